// A build whose shell.json names no usable feed (params.expect: "off"), or
// a feed address that is not an address ("bad").
(() => {
  const { test, assert } = pagetest;
  const u = plenwickDesktop.updates;
  const p = window.params;
  const updatesJson = `${p.tmp}/config/${p.identifier}/updates.json`;

  if (p.expect === "off") {
    test("no feed: not available, never automatic, the check is off", async () => {
      assert.deepEqual(await u.status(), { available: false, auto: false });
      assert.deepEqual(await u.setAuto(true), { available: false, auto: false });
      assert.equal(await updatesTest.sh(`cat '${updatesJson}'`), '{"auto":true}');
      assert.equal(await u.check(), "off");
      assert.deepEqual(await updatesTest.messages(), []);
    });
  } else {
    test("a feed address that does not parse", async () => {
      assert.deepEqual(await u.status(), { available: true, auto: false });
      const e = await assert.rejects(u.check(), { code: "error" });
      assert.equal(e.message, "bad feed address");
      // The busy flag was cleared: the next check fails the same way.
      await assert.rejects(u.check(), { code: "error", message: "bad feed address" });
    });
  }
  pagetest.run();
})();
