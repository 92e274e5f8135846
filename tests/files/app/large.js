// A file of more than 100 MB each way through the real bridge: one made by a
// program outside the page and read, one made in the page and written, each
// checked by its length and SHA-256 against what that program sees.
"use strict";
(async () => {
  const { test, assert } = pagetest;
  const { hex, sh } = filetest;
  const desk = window.plenwickDesktop;
  const { tmp } = await pagetest.params();
  const folder = tmp + "/big";
  // Not a multiple of any chunk size the channel might use.
  const SIZE = 100 * 1024 * 1024 + 4099;

  await sh(`mkdir -p '${folder}'`);
  await filetest.grantFolder(folder);

  const sha256 = async (bytes) => hex(new Uint8Array(await crypto.subtle.digest("SHA-256", bytes)));
  const sha256sum = async (path) => (await sh(`sha256sum < '${path}'`)).split(" ")[0];

  test("readFile of a file over 100 MB: every byte", async () => {
    const path = folder + "/made-outside.bin";
    await sh(`head -c ${SIZE} /dev/urandom > '${path}'`);
    const expected = await sha256sum(path);
    const read = await desk.readFile(path);
    assert.equal(read.length, SIZE);
    assert.equal(await sha256(read), expected);
  });

  test("writeFile of a file over 100 MB: every byte", async () => {
    const path = folder + "/made-in-page.bin";
    const data = new Uint8Array(SIZE);
    // getRandomValues fills at most 64 KiB a call.
    for (let at = 0; at < SIZE; at += 65536) crypto.getRandomValues(data.subarray(at, Math.min(at + 65536, SIZE)));
    const expected = await sha256(data);
    await desk.writeFile(path, data);
    assert.equal((await desk.stat(path)).size, SIZE);
    assert.equal(await sha256sum(path), expected);
  });

  pagetest.run({ timeout: 120000 });
})();
