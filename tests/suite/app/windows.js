// The hub opens, lists, focuses and closes application windows; what each
// refusal says; launch paths; the events the hub hears.
"use strict";
(async () => {
  const { test, assert, until, delay } = pagetest;
  const desk = window.plenwickDesktop;
  const W = desk.windows;
  const { tmp } = await pagetest.params();
  const { events, heard, count, hears, sh, open, loaded, state, becomes, xid, wm, closeByHand } = suite;

  test("the first window: app-alpha-1 on its start page with the search, titled alpha", async () => {
    const opened = await W.open({ app: "alpha", search: "?doc=7&x=%20y" });
    assert.keys(opened, ["id"]);
    assert.equal(opened.id, "app-alpha-1");
    const page = await loaded("app-alpha-1");
    assert.equal(page.href, "plenwick://localhost/apps/alpha/index.html?doc=7&x=%20y");
    assert.deepEqual([page.first, page.second], [[], []]);  // opened without paths
    assert.ok(page.hasWindows);
    await hears("app-alpha-1", "opened");
    assert.keys(events.find((e) => e.id === "app-alpha-1"), ["id", "type"]);
    assert.equal((await state("app-alpha-1")).title, "alpha");
    // No place remembered: maximized.
    await becomes("app-alpha-1", (s) => s.maximized, "maximized");
  });

  test("a lone question mark passes, 512 bytes of search pass, the next window of any application numbers on", async () => {
    assert.equal(await open("beta", { search: "?" }), "app-beta-2");
    assert.equal((await loaded("app-beta-2")).href, "plenwick://localhost/apps/beta/index.html?");
    const long = "?" + "q".repeat(511);
    assert.equal(await open("alpha", { search: long }), "app-alpha-3");
    assert.equal((await loaded("app-alpha-3")).href, "plenwick://localhost/apps/alpha/index.html" + long);
  });

  test("refusals, checked in order; a refused call uses no number", async () => {
    const never = tmp + "/never/granted.txt";
    const cases = [
      [{ app: "Alpha" }, "error", "unknown app"],
      [{ app: "al-pha" }, "error", "unknown app"],
      [{ app: "al_pha" }, "error", "unknown app"],
      [{ app: "" }, "error", "unknown app"],
      [{ app: "a".repeat(33) }, "error", "unknown app"],
      [{ app: "quorle" }, "error", "unknown app"],  // its start page exists
      [{ app: "delta" }, "error", "unknown app delta"],
      [{ app: "b".repeat(32) }, "error", "unknown app " + "b".repeat(32)],
      [{ app: "alpha", search: "doc=1" }, "error", "bad search"],
      [{ app: "alpha", search: "?a b" }, "error", "bad search"],
      [{ app: "alpha", search: "?a#b" }, "error", "bad search"],
      [{ app: "alpha", search: "?a\\b" }, "error", "bad search"],
      [{ app: "alpha", search: "?caf\u00e9" }, "error", "bad search"],
      [{ app: "alpha", search: "?" + "q".repeat(512) }, "error", "bad search"],
      [{ app: "Alpha", search: "bad", paths: [never] }, "error", "unknown app"],
      [{ app: "alpha", search: "bad", paths: [never] }, "error", "bad search"],
      [{ app: "alpha", paths: [never] }, "not_allowed", "not_allowed: " + never],
    ];
    for (const [args, code, message] of cases)
      await assert.rejects(W.open(args), { code, message }, JSON.stringify(args).slice(0, 60));
    assert.equal(await open("beta"), "app-beta-4");
    await loaded("app-beta-4");
  });

  test("an application window may not open windows", async () => {
    await pagetest.evalIn("app-alpha-1", `plenwickDesktop.windows.open({ app: "beta" }).then(
      (r) => pagetest.put("from-app", { answer: r }),
      (e) => pagetest.put("from-app", { code: e.code, message: e.message }))`);
    assert.deepEqual(await pagetest.wait("from-app"),
      { code: "not_allowed", message: "not_allowed: only the hub opens windows" });
  });

  test("paths: both reach the window's first launchFiles, none the second; a pnsheets path grants its folder", async () => {
    const folder = tmp + "/files";
    await sh(`mkdir -p '${folder}' && printf a > '${folder}/a.txt' && printf s > '${folder}/sheet.pnsheets'`);
    // A save dialog grants the file alone.
    await pagetest.dialogs(folder + "/a.txt", folder + "/sheet.pnsheets");
    const a = await desk.saveDialog({});
    const sheet = await desk.saveDialog({});
    assert.deepEqual([a, sheet], [folder + "/a.txt", folder + "/sheet.pnsheets"]);
    await assert.rejects(desk.listDir(folder), { code: "not_allowed" });
    assert.equal(await open("beta", { paths: [a, sheet] }), "app-beta-5");
    const page = await loaded("app-beta-5");
    assert.deepEqual(page.first, [a, sheet]);
    assert.deepEqual(page.second, []);
    const names = (await desk.listDir(folder)).map((e) => e.name).sort();
    assert.deepEqual(names, ["a.txt", "sheet.pnsheets"]);
  });

  test("list: main first as quorle, then labels byte by byte; titles follow pages; popups never", async () => {
    const popup = window.open("/popup.html");
    assert.ok(popup);
    await until(async () => (await pagetest.windows()).includes("popup-0"), { what: "popup-0" });
    await pagetest.evalIn("app-beta-2", "document.title = 'Beta doc'");
    const list = await until(async () => {
      const l = await W.list();
      return l.find((e) => e.id === "app-beta-2").title === "Beta doc" ? l : null;
    }, { what: "the page's title in the list" });
    for (const e of list) assert.keys(e, ["id", "app", "title", "focused"]);
    assert.deepEqual(list.map((e) => [e.id, e.app]), [
      ["main", "quorle"], ["app-alpha-1", "alpha"], ["app-alpha-3", "alpha"],
      ["app-beta-2", "beta"], ["app-beta-4", "beta"], ["app-beta-5", "beta"],
    ]);
    assert.equal(list[0].title, "hub");
    assert.equal(list[1].title, "alpha");
    await assert.rejects(W.focus("popup-0"), { code: "error", message: "unknown window" });
    popup.close();
    await until(async () => !(await pagetest.windows()).includes("popup-0"), { what: "popup-0 closed" });
  });

  test("one focus event per activation; focus(id) brings a minimized window back", async () => {
    await wm.activate("main");
    await becomes("main", (s) => s.focused, "focused");
    await wm.activate("app-alpha-1");
    await becomes("app-alpha-1", (s) => s.focused, "focused");
    await hears("app-alpha-1", "focus");
    const before = count("app-alpha-1", "focus");
    await wm.activate("main");
    await becomes("main", (s) => s.focused, "focused");
    await wm.activate("app-alpha-1");
    await becomes("app-alpha-1", (s) => s.focused, "focused");
    await delay(1000);
    assert.equal(count("app-alpha-1", "focus"), before + 1);
    assert.ok(!heard("main", "focus"));
    const entry = (await W.list()).find((e) => e.id === "app-alpha-1");
    assert.equal(entry.focused, true);

    await wm.minimize("app-alpha-1");
    await becomes("app-alpha-1", (s) => s.minimized, "minimized");
    assert.equal(await W.focus("app-alpha-1"), null);
    await becomes("app-alpha-1", (s) => !s.minimized && s.focused, "back and focused");
    assert.equal(await W.focus("main"), null);
    await becomes("main", (s) => s.focused, "focused");
    await wm.activate("app-beta-4");
    await becomes("app-beta-4", (s) => s.focused, "focused");
    assert.equal(await W.focusHub(), null);
    await becomes("main", (s) => s.focused, "focused again");
  });

  test("unknown windows", async () => {
    for (const id of ["account", "popup-0", "popup-9", "app-nope-99", "app-alpha", "bogus", ""])
      await assert.rejects(W.focus(id), { code: "error", message: "unknown window" }, id);
  });

  test("closeSelf from the hub does nothing and answers null", async () => {
    assert.equal(await W.closeSelf(), null);
    await delay(500);
    assert.ok((await pagetest.windows()).includes("main"));
  });

  test("closed by the window manager and by closeSelf: the hub hears it; numbers are never used again", async () => {
    await closeByHand("app-beta-2");
    await pagetest.evalIn("app-alpha-3", "plenwickDesktop.windows.closeSelf()");
    await hears("app-alpha-3", "closed");
    const ids = (await W.list()).map((e) => e.id);
    assert.deepEqual(ids, ["main", "app-alpha-1", "app-beta-4", "app-beta-5"]);
    await assert.rejects(W.focus("app-beta-2"), { message: "unknown window" });
    assert.equal(await open("alpha"), "app-alpha-6");
    await hears("app-alpha-6", "opened");
  });

  pagetest.run({ timeout: 60000 });
})();
