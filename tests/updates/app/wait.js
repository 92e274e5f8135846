// A page that stays while the start-up check happens (or does not), as the
// driver says: it records when the shell started on the system's monotonic
// clock,
// sets the automatic choice when asked, then waits for the driver's file
// (or for the given time) and reports the message dialogs it saw.
(() => {
  const { test, assert } = pagetest;
  const p = window.params;
  test(p.what, async () => {
    const started = await pagetest.runProgram("python3", p.shell_started);
    assert.equal(started.code, 0, started.output);
    await updatesTest.sh(`echo '${started.output.trim()}' > '${p.loaded}'`);
    if (p.set_auto !== undefined) {
      assert.deepEqual(await plenwickDesktop.updates.setAuto(p.set_auto), { available: true, auto: p.set_auto });
    }
    if (p.until_file) {
      await pagetest.until(async () => (await pagetest.runProgram("test", "-e", p.until_file)).code === 0,
                           { timeout: 70000, interval: 250, what: "the driver's signal" });
    } else if (p.stay_ms) {
      await pagetest.delay(p.stay_ms);
    }
    assert.deepEqual(await updatesTest.messages(), [], "the start-up check showed a dialog");
  });
  pagetest.run({ timeout: 90000 });
})();
