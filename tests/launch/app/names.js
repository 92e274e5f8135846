// Launch files whose names are not UTF-8. The run is started with (see
// CMakeLists.txt) odd/caf\xE9.txt by its absolute and its relative path,
// odd/book\xE9.pnsheets and odd/plain.svg; odd/caf\uFFFD.txt, the name the
// first would have once repaired, is a file of its own.
"use strict";
(async () => {
  const { test, assert } = pagetest;
  const desk = window.plenwickDesktop;
  const { tmp } = await pagetest.params();
  const odd = tmp + "/odd";
  const notAllowed = { code: "not_allowed" };

  test("names that are not UTF-8 are passed over; the others arrive", async () => {
    assert.deepEqual(await desk.launchFiles(), [odd + "/plain.svg"]);
    assert.equal(new TextDecoder().decode(await desk.readFile(odd + "/plain.svg")),
      '<svg xmlns="http://www.w3.org/2000/svg"/>\n');
  });

  test("nothing they would be repaired to is granted, nor the book's folder", async () => {
    await assert.rejects(desk.readFile(odd + "/caf\uFFFD.txt"), notAllowed);
    await assert.rejects(desk.readFile(odd + "/book\uFFFD.pnsheets"), notAllowed);
    await assert.rejects(desk.listDir(odd), notAllowed);
  });

  pagetest.run();
})();
