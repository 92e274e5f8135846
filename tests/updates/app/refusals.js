// Accepted updates that must not install: each ends "install: ..." (or,
// for an older or equal release, "current"); the driver checks afterwards
// that the program's folder is unchanged and nothing was started.
(() => {
  const { test, assert } = pagetest;
  for (const c of window.params.cases) {
    test(c.what, async () => {
      await pagetest.dialogs(true);
      if (c.result) {
        assert.equal(await plenwickDesktop.updates.check(), c.result);
      } else {
        await updatesTest.checkRejects("install", c.error);
      }
      if (c.second_start) {
        // The folder was swapped back and the claim taken back: a second
        // start hands its file to this copy and ends.
        await plenwickDesktop.launchFiles();
        const opened = new Promise((resolve) => plenwickDesktop.onOpenFiles(resolve));
        const second = await pagetest.runProgram(window.params.program, window.params.doc);
        assert.equal(second.code, 0, second.output);
        assert.deepEqual(await opened, [window.params.doc]);
      }
    });
  }
  pagetest.run({ timeout: 60000 });
})();
