// pn_write_file straight through the channel, with "x-pn-path" written by
// hand: encoded and decoded traversal, broken escapes, bytes that are not
// UTF-8, and bodies of the wrong kind. Only `work` is granted; nothing may
// appear anywhere else.
"use strict";
(async () => {
  const { test, assert } = pagetest;
  const { NOT_ALLOWED, bytes, hex, py, tree } = filetest;
  const host = window.__pnHost;
  const { tmp } = await pagetest.params();
  const root = tmp + "/files";
  const work = root + "/work";

  await py(`
import json, os, sys
root = json.loads(sys.argv[1])
os.makedirs(root + "/work/sub")
open(root + "/work/kept.txt", "wb").write(b"kept")
open(root + "/outside.txt", "wb").write(b"outside")`, root);
  await filetest.grantFolder(work);

  const write = (header, body = bytes("x")) =>
    host.invoke("pn_write_file", body, header === undefined ? undefined : { headers: { "x-pn-path": header } });

  test("traversal out of the granted folder, encoded or not, is refused and writes nothing", async () => {
    const cases = [
      ["encoded %2e%2e%2f", work + "/%2e%2e%2fescape.txt"],
      ["encoded in capitals, whole path encoded", encodeURIComponent(work) + "%2F%2E%2E%2Fescape.txt"],
      ["encoded dots, plain slashes", work + "/%2e%2e/escape.txt"],
      ["decoded ../", work + "/../escape.txt"],
      ["decoded, two levels", work + "/sub/../../escape.txt"],
      ["'..' that ends inside", work + "/sub/../inside.txt"],
      ["a sibling folder whose name begins the same", root + "/work2/escape.txt"],
      ["the same through an encoded slash", work + "2%2Fescape.txt"],
      // The system reads a path only up to a NUL byte: "/work/..\0/x" would
      // pass as inside "/work" and write beside it.
      ["an encoded NUL that hides '..'", work + "/..%00/escape.txt"],
      ["a relative path", "work/escape.txt"],
      ["an empty header", ""],
    ];
    const before = await tree(root);
    for (const [what, header] of cases) assert.equal(await assert.rejection(write(header)), NOT_ALLOWED, what);
    assert.deepEqual(await tree(root), before);
  });

  test("a header that does not decode to UTF-8 text is a missing path", async () => {
    const cases = [
      ["'%' and one digit at the end", work + "/a%4"],
      ["'%' and one digit before a full stop", work + "/a%4.txt"],
      ["'%' at the end", work + "/a%"],
      ["'%' and two letters that are not hex digits", work + "/a%zz.txt"],
      ["'%' and one hex digit and a letter that is not", work + "/a%4g.txt"],
      ["an escape that is not UTF-8", work + "/%C3%28.txt"],
      ["a lone continuation byte", work + "/%80.txt"],
      ["an overlong encoding of '/'", work + "/%C0%AF.txt"],
      ["a byte above 126, sent unencoded", work + "/\u00e9.txt"],
    ];
    const before = await tree(root);
    for (const [what, header] of cases) assert.equal(await assert.rejection(write(header)), "missing path", what);
    assert.equal(await assert.rejection(write(undefined)), "missing path", "no header at all");
    assert.deepEqual(await tree(root), before);
  });

  test("a JSON body gives expected raw bytes, inside the grants or not", async () => {
    const before = await tree(root);
    for (const header of [work + "/json.txt", root + "/outside.txt", encodeURIComponent(work + "/kept.txt")]) {
      const e = await assert.rejection(host.invoke("pn_write_file", { data: "x" }, { headers: { "x-pn-path": header } }));
      assert.equal(e, "expected raw bytes", header);
    }
    assert.deepEqual(await tree(root), before);
  });

  test("escapes in either case decode once, before the grant check", async () => {
    // "%25" is a percent sign; "%41" after it must stay literal.
    assert.equal(await write(work + "/%c3%A9t%C3%a9 %2541%3F.txt", bytes("ete")), null);
    assert.equal(await write(encodeURIComponent(work + "/sub/new file.txt"), bytes("new")), null);
    const files = await tree(work);
    assert.equal(files["été %41?.txt"], hex(bytes("ete")));
    assert.equal(files["sub/new file.txt"], hex(bytes("new")));
    assert.equal(files["kept.txt"], hex(bytes("kept")));
  });

  pagetest.run();
})();
