// The shell flags decide which parts of the interface a page gets. Each run
// has its own shell.json; the parameters say what the page must see.
"use strict";
(async () => {
  const { test, assert } = pagetest;
  const params = await pagetest.params();
  const fileMembers = ["version", "openDialog", "saveDialog", "openFolderDialog", "readFile", "writeFile", "stat",
    "listDir", "launchFiles", "onOpenFiles", "info"];
  const parts = { account: ["account", "cloud"], suite: ["windows", "control"] };
  const hooks = ["__pnDesktopWindows", "__pnDesktopControl", "__pnDesktopAccount", "__pnDesktopOpen"];

  function expectedKeys({ account, suite }) {
    return [...fileMembers, ...(account ? parts.account : []), ...(suite ? parts.suite : []), "updates"];
  }

  test("the flags object is frozen and says what shell.json says", () => {
    const flags = window.__pnShellFlags;
    assert.deepEqual(flags, params.flags);
    assert.keys(flags, ["account", "suite"]);
    assert.ok(Object.isFrozen(flags));
  });

  test("the interface has exactly the parts the flags allow; the hooks always exist", () => {
    assert.keys(window.plenwickDesktop, expectedKeys(params.flags));
    for (const name of hooks) assert.equal(typeof window[name], "function", name);
  });

  test("the parts the flags allow are there, and pn_info agrees", async () => {
    const info = await window.plenwickDesktop.info();
    assert.equal(info.suite, params.flags.suite);
  });

  if (params.noFlagsWindow) {
    test("a document without the flags script keeps account and cloud and loses windows and control", async () => {
      await pagetest.openWindow("plain", "second.html?key=plain", { flags: false });
      const seen = await pagetest.wait("plain");
      assert.equal(seen.flags, "undefined");
      assert.deepEqual(seen.keys, expectedKeys({ account: true, suite: false }));
      assert.deepEqual(seen.hooks, ["function", "function", "function", "function"]);
      assert.equal(seen.info.windowId, "plain");
    });
  }

  pagetest.run();
})();
