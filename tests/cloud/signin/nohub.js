// Run by the window app-alpha-1 of a suite build: the sign-in window is no
// application window, and once the hub is closed it opens without a parent.
"use strict";
(async () => {
  const { test, assert, until } = pagetest;
  const { host } = await pagetest.params();
  const W = plenwickDesktop.windows;
  const { open, inAccount, closed, sh, xidOf, transientFor } = signin;
  const title = "Sign in to " + host;

  test("windows.list() never shows it and focus() does not know it", async () => {
    await open();
    assert.equal(await transientFor(await xidOf(title)), await xidOf("hub-signin"));
    assert.deepEqual((await W.list()).map((e) => e.id), ["main", "app-alpha-1"]);
    await assert.rejects(W.focus("account"), { code: "error", message: "unknown window" });
    inAccount("plenwickDesktop.account.closeWindow()", 500);
    await closed();
  });

  test("with main closed it opens without a parent; never two", async () => {
    await sh(`wmctrl -i -c ${await xidOf("hub-signin")}`);
    await until(async () => !(await pagetest.windows()).includes("main"), { what: "the hub gone" });
    await open();
    await open();
    assert.equal(await transientFor(await xidOf(title)), null);
    assert.deepEqual((await pagetest.windowState("account")).innerSize, [460, 520]);
    assert.deepEqual((await pagetest.windows()).sort(), ["account", "app-alpha-1"]);
    assert.deepEqual((await W.list()).map((e) => e.id), ["app-alpha-1"]);
    inAccount("plenwickDesktop.account.closeWindow()", 500);
    await closed();
  });

  pagetest.run();
})();
