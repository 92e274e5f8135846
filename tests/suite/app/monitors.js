// Places on a display with two monitors (1920x1080 at 0,0 and 1280x1024 at
// 1920,0), across runs (runs.py): params.step names the run.
"use strict";
(async () => {
  const { test, assert } = pagetest;
  const { step } = await pagetest.params();
  const { sh, open, becomes, at, sized, wm, place, closeByHand } = suite;
  const monitorCount = async () => Number((await sh("xrandr --listmonitors")).match(/Monitors: (\d+)/)[1]);

  if (step === "second-monitor") {
    test("a place on the second monitor reopens there", async () => {
      assert.equal(await monitorCount(), 2);
      assert.equal(await open("alpha"), "app-alpha-1");
      await becomes("app-alpha-1", (s) => s.maximized, "maximized");
      await place("app-alpha-1", 2100, 100, 1000, 700);
      await closeByHand("app-alpha-1");
      assert.equal(await open("alpha"), "app-alpha-2");
      await at("app-alpha-2", 2100, 100);
      await sized("app-alpha-2", 1000, 700);
    });
  }

  if (step === "one-monitor") {
    test("with the second monitor switched off, the window opens maximized at 1440 by 900", async () => {
      assert.equal(await monitorCount(), 1);
      assert.equal(await open("alpha"), "app-alpha-1");
      await becomes("app-alpha-1", (s) => s.maximized, "maximized");
      await wm.unmaximize("app-alpha-1");
      await sized("app-alpha-1", 1440, 900);
    });
  }

  pagetest.run({ timeout: 60000 });
})();
