// Run by the window app-alpha-1 once the hub is gone; reports the run.
"use strict";
(async () => {
  const { test, assert, until } = pagetest;
  const W = plenwickDesktop.windows;
  const windows = () => pagetest.windows();

  test("with the hub closed, application windows stay and work", async () => {
    await pagetest.wait("hub-closing");
    await until(async () => !(await windows()).includes("main"), { what: "the hub gone" });
    assert.deepEqual(await windows(), ["app-alpha-1", "app-beta-2"]);
    await assert.rejects(W.focusHub(), { code: "error", message: "no hub" });
    assert.deepEqual((await W.list()).map((e) => e.id), ["app-alpha-1", "app-beta-2"]);
    assert.equal(await W.focus("app-beta-2"), null);
    await until(async () => (await pagetest.windowState("app-beta-2")).focused, { what: "app-beta-2 focused" });
    assert.equal(await W.focus("app-alpha-1"), null);
    await until(async () => (await pagetest.windowState("app-alpha-1")).focused, { what: "app-alpha-1 focused" });
    await assert.rejects(W.open({ app: "beta" }), { code: "not_allowed" });
  });

  test("their closing reaches no page, and the others go on", async () => {
    await pagetest.evalIn("app-beta-2", "plenwickDesktop.windows.closeSelf()");
    await until(async () => !(await windows()).includes("app-beta-2"), { what: "app-beta-2 closed" });
    assert.deepEqual((await W.list()).map((e) => e.id), ["app-alpha-1"]);
  });

  // Reporting closes the last window; the program then ends with code 0.
  pagetest.run();
})();
