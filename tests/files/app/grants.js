// Driven by test_grants_file.py: two runs of the shell with one configuration
// folder. Run 1 starts with two launch files and grants more through the
// dialogs; run 2 finds every grant of run 1 in force without asking again and
// adds two. The driver checks grants.json after each run.
"use strict";
(async () => {
  const { test, assert } = pagetest;
  const { NOT_ALLOWED, bytes, text } = filetest;
  const desk = window.plenwickDesktop;
  const { run, files, odd } = await pagetest.params();
  const launched = files + "/launched.txt";
  const book = files + "/book/book.pnsheets";
  const oddFile = files + "/" + odd;
  const saved = files + "/saved.txt";
  const chosen = files + "/chosen";

  if (run === 1) {
    test("launch files are granted, the pnsheets book with its folder", async () => {
      assert.deepEqual(await desk.launchFiles(), [launched, book]);
      assert.equal(text(await desk.readFile(launched)), "launched");
      assert.equal(text(await desk.readFile(files + "/book/other.txt")), "other");
    });

    test("grants through the dialogs: a folder, an odd name, the launch file again, a saved file", async () => {
      await filetest.grantFolder(chosen);
      await filetest.grantFile(oddFile);
      await filetest.grantFile(launched);
      await pagetest.dialogs(saved);
      assert.equal(await desk.saveDialog(), saved);
      await desk.writeFile(saved, bytes("saved in run 1"));
      assert.equal(text(await desk.readFile(oddFile)), "odd");
    });
  } else {
    test("every grant of the first run holds without a new one", async () => {
      assert.deepEqual(await desk.launchFiles(), []);
      assert.equal(text(await desk.readFile(launched)), "launched");
      assert.equal(text(await desk.readFile(oddFile)), "odd");
      assert.equal(text(await desk.readFile(saved)), "saved in run 1");
      assert.equal(text(await desk.readFile(files + "/book/other.txt")), "other");
      assert.deepEqual((await desk.listDir(chosen)).map((e) => e.name), ["inside.txt"]);
      await assert.rejects(desk.readFile(files + "/never.txt"), { code: "not_allowed", message: NOT_ALLOWED });
    });

    test("a new grant and a repeated one are added to what was read", async () => {
      await filetest.grantFile(files + "/new.txt");
      await filetest.grantFolder(files + "/book");
      await desk.writeFile(files + "/new.txt", bytes("new"));
    });
  }

  pagetest.run();
})();
