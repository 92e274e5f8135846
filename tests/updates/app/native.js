// The real message dialogs, answered as a person would (xdotool).
(() => {
  const { test, assert } = pagetest;
  const u = plenwickDesktop.updates;
  const answer = (title, keys) => updatesTest.sh(`'${window.params.answer_dialog}' '${title}' ${keys}`);

  test("Not now on the real dialog declines", async () => {
    const check = u.check();
    await answer("Update available", "Return");  // "Not now" has the focus
    assert.equal(await check, "declined");
  });

  test("closing the real dialog declines", async () => {
    const check = u.check();
    await answer("Update available", "Escape");
    assert.equal(await check, "declined");
  });

  test("the no-update dialog shows and is not awaited", async () => {
    assert.equal(await u.check(), "current");
    await answer("No update", "Return");
  });
  pagetest.run({ timeout: 60000 });
})();
