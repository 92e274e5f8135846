// readFile, writeFile, stat and listDir through the real bridge, channel and
// dispatcher, on files made and checked by programs outside the page. The
// folder `work` is granted through the folder dialog; everything else in the
// run's folder is outside the grants.
"use strict";
(async () => {
  const { test, assert } = pagetest;
  const { NOT_ALLOWED, bytes, text, hex, sh, py, tree, wire } = filetest;
  const desk = window.plenwickDesktop;
  const { tmp } = await pagetest.params();
  const root = tmp + "/files";
  const work = root + "/work";

  // Names that need care on their way through percent-encoding, JSON and the
  // file system.
  const NAMES = ["é.txt", "😀 smile.txt", "a b.txt", "100%.txt", "%41.txt", "#hash.txt", "why?.txt", "Ünïcödé 日本.txt"];

  await py(`
import json, os, sys
root, names = json.loads(sys.argv[1]), json.loads(sys.argv[2])
w = root + "/work"
for d in ("order/Z", "links/real", "emptydir", "sub"):
    os.makedirs(os.path.join(w, d))
os.makedirs(root + "/work2")
def put(path, data):
    with open(path, "wb") as f:
        f.write(data)
put(w + "/empty.bin", b"")
put(w + "/all.bin", bytes(range(256)))
for name in names:
    put(os.path.join(w, name), name.encode())
for name in ("order/b.txt", "order/A.txt", "links/file", "links/.hidden"):
    put(os.path.join(w, name), b"")
os.symlink("real", w + "/links/dirlink")
os.symlink("file", w + "/links/filelink")
put(root + "/work2/a.txt", b"sibling")
put(root + "/work.txt", b"beside")
put(root + "/outside.txt", b"outside")`, root, NAMES);
  await filetest.grantFolder(work);

  // The file's bytes as a program outside the shell reads them, in hex; null
  // when there is no such file.
  const onDisk = (path) => py(`
import json, sys
try:
    print(json.dumps(open(json.loads(sys.argv[1]), "rb").read().hex()))
except FileNotFoundError:
    print("null")`, path);

  const allBytes = Uint8Array.from({ length: 256 }, (_, i) => i);

  test("readFile: an empty file, and every byte value exactly", async () => {
    const empty = await desk.readFile(work + "/empty.bin");
    assert.ok(empty instanceof Uint8Array, "a Uint8Array");
    assert.equal(empty.length, 0);
    assert.deepEqual(await desk.readFile(work + "/all.bin"), allBytes);
  });

  test("writeFile creates a new file with every byte value, then replaces it whole", async () => {
    const target = work + "/written.bin";
    assert.equal(await desk.stat(target), null);
    const reversed = allBytes.slice().reverse();
    assert.equal(await desk.writeFile(target, reversed), undefined);
    assert.equal(await onDisk(target), hex(reversed));
    // Shorter content leaves nothing of the longer one behind.
    await desk.writeFile(target, bytes("ab"));
    assert.equal(await onDisk(target), "6162");
    await desk.writeFile(target, new Uint8Array(0));
    assert.equal(await onDisk(target), "");
    assert.equal((await desk.stat(target)).size, 0);
    // A view into a larger buffer sends only its own bytes.
    await desk.writeFile(target, new Uint8Array(allBytes.buffer, 250, 6));
    assert.equal(await onDisk(target), "fafbfcfdfeff");
  });

  test("names with é, emoji, spaces, %, # and ?: read, written and listed under exactly those names", async () => {
    for (const name of NAMES) {
      assert.equal(text(await desk.readFile(work + "/" + name)), name, name);
      await desk.writeFile(work + "/w-" + name, bytes("w:" + name));
    }
    const files = await tree(work);
    const listed = (await desk.listDir(work)).map((e) => e.name);
    for (const name of NAMES) {
      assert.equal(files["w-" + name], hex(bytes("w:" + name)), "on disk: w-" + name);
      assert.ok(listed.includes(name) && listed.includes("w-" + name), "listed: " + name);
    }
    // "%41" stays literal: the path is decoded once, never twice.
    assert.equal(files["A.txt"], undefined);
  });

  test("stat: size and a whole-millisecond mtime, sent as a float; null for folders and missing paths", async () => {
    const target = work + "/fresh.txt";
    const before = Date.now();
    await desk.writeFile(target, bytes("fresh"));
    const after = Date.now();
    const stat = await desk.stat(target);
    assert.keys(stat, ["size", "mtime"]);
    assert.equal(stat.size, 5);
    assert.ok(Number.isInteger(stat.mtime), "an integer number of milliseconds: " + stat.mtime);
    // The file system's clock ticks coarsely; a second either way is plenty.
    assert.ok(stat.mtime >= before - 1000 && stat.mtime <= after + 1000,
      `mtime ${stat.mtime} within ${before}..${after}`);
    const onWire = await wire("pn_stat", { path: target });
    assert.equal(onWire.status, 200);
    assert.equal(onWire.text, `{"size":5,"mtime":${stat.mtime}.0}`);

    const empty = await desk.stat(work + "/empty.bin");
    assert.equal(empty.size, 0);
    assert.ok(Number.isInteger(empty.mtime), "mtime of the empty file: " + empty.mtime);
    assert.equal((await desk.stat(work + "/all.bin")).size, 256);
    assert.equal((await desk.stat(work + "/links/filelink")).size, 0, "a link to a file: the file's");
    for (const path of [work, work + "/", work + "/sub", work + "/links/dirlink", work + "/missing.txt",
      work + "/missing/deeper.txt"]) {
      assert.equal(await desk.stat(path), null, path);
    }
    assert.equal((await wire("pn_stat", { path: work + "/missing.txt" })).text, "null");
  });

  test("listDir: folders first, then names by lower case; links never dir; hidden entries listed", async () => {
    const order = [{ name: "Z", dir: true }, { name: "A.txt", dir: false }, { name: "b.txt", dir: false }];
    assert.deepEqual(await desk.listDir(work + "/order"), order);
    assert.equal((await wire("pn_list_dir", { path: work + "/order" })).text,
      '[{"name":"Z","dir":true},{"name":"A.txt","dir":false},{"name":"b.txt","dir":false}]');
    const links = await desk.listDir(work + "/links");
    assert.deepEqual(links, [{ name: "real", dir: true }, { name: ".hidden", dir: false },
      { name: "dirlink", dir: false }, { name: "file", dir: false }, { name: "filelink", dir: false }]);
    for (const entry of links) assert.keys(entry, ["name", "dir"]);
    assert.deepEqual(await desk.listDir(work + "/emptydir"), []);
    assert.deepEqual(await desk.listDir(work + "/order/"), order, "a trailing slash");
  });

  test("listDir leaves out names that are not UTF-8: their repaired names are other files", async () => {
    // caf\xE9.txt and d\xE9 (é in Latin-1) would be listed repaired, as the
    // names of the files beside them.
    const odd = root + "/odd";
    await py(`
import json, os, sys
odd = os.fsencode(json.loads(sys.argv[1]))
for d in (b"d\\xe9", "d\\ufffd".encode()):
    os.makedirs(os.path.join(odd, d))
for name, data in ((b"caf\\xe9.txt", b"latin"), ("caf\\ufffd.txt".encode(), b"other"), (b"plain.txt", b"")):
    open(os.path.join(odd, name), "wb").write(data)`, odd);
    await filetest.grantFolder(odd);
    assert.deepEqual(await desk.listDir(odd),
      [{ name: "d\uFFFD", dir: true }, { name: "caf\uFFFD.txt", dir: false }, { name: "plain.txt", dir: false }]);
    // The names listed reach exactly the files of those names.
    assert.equal(text(await desk.readFile(odd + "/caf\uFFFD.txt")), "other");
    await desk.writeFile(odd + "/caf\uFFFD.txt", bytes("written"));
    assert.deepEqual(await py(`
import json, os, sys
odd = os.fsencode(json.loads(sys.argv[1]))
print(json.dumps([open(os.path.join(odd, n), "rb").read().decode() for n in (b"caf\\xe9.txt", "caf\\ufffd.txt".encode())]))`,
      odd), ["latin", "written"]);
  });

  test("not_allowed for every path the grants do not cover, from all four commands; nothing is touched", async () => {
    const outside = [
      ["a file outside", root + "/outside.txt"],
      ["the parent folder", root],
      ["a sibling folder whose name begins the same", root + "/work2"],
      ["a file in that sibling", root + "/work2/a.txt"],
      ["a file whose name begins like the folder", root + "/work.txt"],
      ["a relative path", "files/work/all.bin"],
      ["a bare name", "all.bin"],
      ["an empty path", ""],
      ["'..' out of the folder", work + "/../outside.txt"],
      ["'..' that ends inside", work + "/order/../all.bin"],
      ["'..' as the last component", work + "/.."],
      ["the root", "/"],
    ];
    const before = await tree(root);
    for (const [what, path] of outside) {
      const refused = { code: "not_allowed", message: NOT_ALLOWED };
      await assert.rejects(desk.readFile(path), refused, "readFile: " + what);
      await assert.rejects(desk.writeFile(path, bytes("x")), refused, "writeFile: " + what);
      await assert.rejects(desk.stat(path), refused, "stat: " + what);
      await assert.rejects(desk.listDir(path), refused, "listDir: " + what);
    }
    assert.deepEqual(await tree(root), before);
  });

  test("file-system failures keep their code and the system's text; a failed write leaves nothing", async () => {
    const NOT_FOUND = "not_found: No such file or directory (os error 2)";
    const cases = [
      ["readFile of a missing file", () => desk.readFile(work + "/missing.txt"), "not_found", NOT_FOUND],
      ["readFile of a folder", () => desk.readFile(work + "/sub"), "error", "Is a directory (os error 21)"],
      ["listDir of a file", () => desk.listDir(work + "/all.bin"), "error", "Not a directory (os error 20)"],
      ["listDir of a missing folder", () => desk.listDir(work + "/missing"), "not_found", NOT_FOUND],
      ["writeFile into a missing folder", () => desk.writeFile(work + "/missing/new.txt", bytes("x")),
        "not_found", NOT_FOUND],
      ["writeFile over a folder", () => desk.writeFile(work + "/sub", bytes("x")), "error",
        "Is a directory (os error 21)"],
      ["writeFile over the granted folder itself", () => desk.writeFile(work, bytes("x")), "error",
        "Is a directory (os error 21)"],
    ];
    const before = await tree(root);
    for (const [what, call, code, message] of cases) await assert.rejects(call, { code, message }, what);
    assert.deepEqual(await tree(root), before, "no folder made, no temporary file left");
    // And the successful writes before left none either.
    const leftovers = Object.keys(before).filter((p) => /\.pn-\d+-\d+\.tmp$/.test(p));
    assert.deepEqual(leftovers, []);
  });

  test("permission_denied when the system refuses the read", async () => {
    // Root reads any file whatever its mode, but not a write-only kernel
    // setting; anyone else is refused a file of mode 000.
    const uid = (await sh("id -u")).trim();
    let path = work + "/locked.txt";
    if (uid === "0") {
      path = "/proc/sys/vm/compact_memory";
      if ((await sh(`test -e ${path} && ! cat ${path} 2>/dev/null && echo denied || true`)).trim() !== "denied") {
        pagetest.log("skipped: no file here that root may not read");
        return;
      }
      await filetest.grantFile(path);
    } else {
      await sh(`printf secret > '${path}' && chmod 000 '${path}'`);
    }
    await assert.rejects(desk.readFile(path),
      { code: "permission_denied", message: "permission_denied: Permission denied (os error 13)" });
  });

  pagetest.run();
})();
