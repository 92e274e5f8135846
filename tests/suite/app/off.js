// A single-application build: the bridge has no windows member, and the
// window commands, sent through the channel, answer "off".
"use strict";
(async () => {
  const { test, assert, delay } = pagetest;

  test("outside the suite every window command answers off", async () => {
    assert.equal(window.plenwickDesktop.windows, undefined);
    const commands = [
      ["pn_windows_open", { args: { app: "alpha", paths: [], search: "" } }],
      ["pn_windows_list", {}],
      ["pn_windows_focus", { id: "main" }],
      ["pn_windows_focus_hub", {}],
    ];
    for (const [name, args] of commands)
      assert.equal(await assert.rejection(pagetest.shell(name, args)), "off: not the suite", name);
    // Closing is not the suite's alone: from main it does nothing.
    assert.equal(await pagetest.shell("pn_close_window", {}), null);
    await delay(300);
    assert.deepEqual(await pagetest.windows(), ["main"]);
  });

  pagetest.run();
})();
