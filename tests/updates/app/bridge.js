// Status, the automatic-update choice and the check's outcomes, through the
// real bridge against the feed the driver scripted, answer by answer in the
// order of these cases.
(() => {
  const { test, assert } = pagetest;
  const u = plenwickDesktop.updates;
  const p = window.params;
  const updatesJson = `${p.tmp}/config/${p.identifier}/updates.json`;

  test("status, then setAuto both ways", async () => {
    const status = await u.status();
    assert.keys(status, ["available", "auto"]);
    assert.deepEqual(status, { available: true, auto: false });
    assert.deepEqual(await u.setAuto(true), { available: true, auto: true });
    assert.equal(await updatesTest.sh(`cat '${updatesJson}'`), '{"auto":true}');
    assert.deepEqual(await u.setAuto(false), { available: true, auto: false });
    assert.equal(await updatesTest.sh(`cat '${updatesJson}'`), '{"auto":false}');
    assert.deepEqual(await u.status(), { available: true, auto: false });
    const refused = await assert.rejection(pagetest.shell("pn_updates_set_auto", {}));
    assert.ok(/^invalid args `on` for command `pn_updates_set_auto`/.test(refused), refused);
  });

  test("204 gives current and the no-update dialog", async () => {
    assert.equal(await u.check(), "current");
    const shown = await updatesTest.messages();
    assert.equal(shown.length, 1);
    assert.deepEqual(shown[0], {
      kind: "message", owner: null, title: "No update",
      text: "Brindlemoss 0.4.0 is the newest version.", buttons: ["OK"],
    });
  });

  test("404 gives network", async () => {
    await updatesTest.checkRejects("network", "network: Could not fetch a valid release JSON from the remote");
  });

  test("the same version is current", async () => {
    assert.equal(await u.check(), "current");
  });

  test("an https redirect is followed", async () => {
    assert.equal(await u.check(), "current");
  });

  test("a redirect to http fails", async () => {
    await updatesTest.checkRejects("network", "network: ");
  });

  test("Not now declines", async () => {
    await pagetest.dialogs(false);
    assert.equal(await u.check(), "declined");
    const shown = await updatesTest.messages();
    assert.deepEqual(shown[shown.length - 1], {
      kind: "message", owner: null, title: "Update available",
      text: "Brindlemoss 0.5.0 is available (you have 0.4.0).\n\nInstall it now? Brindlemoss closes and opens " +
            "again; save your work first.",
      buttons: ["Install now", "Not now"],
    });
  });

  test("closing the dialog declines", async () => {
    await pagetest.dialogs(null);
    assert.equal(await u.check(), "declined");
  });

  test("a second quick check is busy while the first waits in its dialog", async () => {
    await pagetest.dialogs({ answer: false, after: "answer" });
    const before = (await updatesTest.messages()).length;
    const first = u.check();
    await pagetest.until(async () => (await updatesTest.messages()).length > before, { what: "the dialog" });
    assert.equal(await u.check(), "busy");
    await pagetest.put("answer", true);
    assert.equal(await first, "declined");
    // Once the first has answered, the next one runs.
    assert.equal(await u.check(), "current");
  });

  test("a release only for other systems names both keys", async () => {
    const e = await updatesTest.checkRejects("network", "network: ");
    assert.ok(e.message.includes("linux-x86_64-tar") && e.message.includes("linux-x86_64`"), e.message);
  });

  test("a feed answer that is not a release description", async () => {
    await updatesTest.checkRejects("network", "network: the release description");
  });

  pagetest.run();
})();
