// Files named on the command line. The run is started with (see
// CMakeLists.txt): a drawing by its absolute path, the options "-" and "-x",
// "docs/notes.txt" relative to the working folder (the run's folder), a
// folder, a missing file, a relative folder and a pnsheets book.
"use strict";
(async () => {
  const { test, assert } = pagetest;
  const desk = window.plenwickDesktop;
  const { tmp, source } = await pagetest.params();
  const files = source + "/files";
  const text = (bytes) => new TextDecoder().decode(bytes);
  const notAllowed = { code: "not_allowed" };

  test("the first launchFiles() gives exactly the files, granted; the second gives []", async () => {
    const expected = [files + "/drawing.svg", tmp + "/docs/notes.txt", files + "/sheets/book.pnsheets"];
    assert.deepEqual(await desk.launchFiles(), expected);
    assert.deepEqual(await desk.launchFiles(), []);
    assert.equal(text(await desk.readFile(expected[0])), '<svg xmlns="http://www.w3.org/2000/svg"/>\n');
    assert.equal(text(await desk.readFile(expected[1])), "notes, named relative to the working folder\n");
  });

  test("a drawing grants only itself; the folder argument grants nothing", async () => {
    await assert.rejects(desk.readFile(files + "/beside.txt"), notAllowed);
    await assert.rejects(desk.listDir(files), notAllowed);
    await assert.rejects(desk.listDir(tmp + "/docs"), notAllowed);
  });

  test("a pnsheets launch file grants its folder", async () => {
    const names = (await desk.listDir(files + "/sheets")).map((e) => e.name).sort();
    assert.deepEqual(names, ["book.pnsheets", "other.txt"]);
    assert.equal(text(await desk.readFile(files + "/sheets/other.txt")), "next to the book\n");
  });

  test("another window gets no launch files of main's", async () => {
    await pagetest.openWindow("second", "second.html");
    assert.deepEqual(await pagetest.wait("second"), { value: [] });
  });

  pagetest.run();
})();
