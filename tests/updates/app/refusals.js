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
    });
  }
  pagetest.run({ timeout: 60000 });
})();
