// The sign-in window as a person meets it, on a display of its own: over
// `main`, one at most, brought back when minimized, closed by its buttons and
// by Escape.
"use strict";
(async () => {
  const { test, assert, until } = pagetest;
  const { host } = await pagetest.params();
  const { inAccount, ready, open, isOpen, closed, snapshot, push, click, sh, xidOf, transientFor } = signin;
  const title = "Sign in to " + host;
  const labels = async () => (await pagetest.windows()).filter((l) => l === "account");

  test("opened from main: transient for it, 460 by 520 inside, its title, nothing else requested", async () => {
    document.title = "opener-" + Date.now();
    const main = await xidOf(document.title);
    await open();
    const account = await xidOf(title);
    assert.equal(await transientFor(account), main);
    const state = await pagetest.windowState("account");
    assert.deepEqual(state.innerSize, [460, 520]);
    assert.equal(state.title, title);
    assert.equal(await inAccount("document.title"), title);
    assert.equal(await inAccount("location.href"), "plenwick://localhost/.shell/account.html");
    // The page loads nothing of its own: only the bridge's own commands.
    const loaded = await inAccount(
      `performance.getEntriesByType("resource").map((e) => e.name).filter((n) => !n.startsWith("pnipc:"))`);
    assert.deepEqual(loaded, []);
  });

  test("a second open() keeps the same window and its page; never two", async () => {
    await inAccount("window.keptMark = 7");
    await open();
    await open();
    assert.equal(await inAccount("window.keptMark"), 7);
    assert.deepEqual(await labels(), ["account"]);
  });

  test("minimized, open() brings the same window back, active, its page state kept", async () => {
    const account = await xidOf(title);
    await push({ state: "waiting", code: "KEPT-1234", expiresAt: Math.floor(Date.now() / 1000) + 600 });
    await sh(`xdotool windowminimize ${account}`);
    await until(async () => (await pagetest.windowState("account")).minimized === true, { what: "minimized" });
    await open();
    await until(async () => {
      const s = await pagetest.windowState("account");
      return s.minimized === false && s.focused === true;
    }, { what: "un-minimized and active" });
    assert.equal(await xidOf(title), account);
    assert.equal(await inAccount("window.keptMark"), 7);
    const shown = await snapshot();
    assert.deepEqual(shown.views, ["waiting"]);
    assert.equal(shown.code, "KEPT-1234");
    assert.deepEqual(await labels(), ["account"]);
  });

  test('"Not now", "Done" and Escape close the window; the next open() is a fresh page', async () => {
    await push({ state: "signed_out" });
    await click("close");  // "Not now"
    await closed();
    await open();
    assert.equal(await inAccount("window.keptMark === undefined"), true);
    await push({ state: "signed_in", user: { name: "Ada", email: "ada@example.org" } });
    assert.equal((await snapshot()).focus, "close");
    await click("close");  // "Done"
    await closed();

    await open();
    const account = await xidOf(title);
    await sh(`xdotool windowactivate --sync ${account} && sleep 0.1 && xdotool key Escape`);
    await closed();
    assert.equal(await isOpen(), false);
  });

  pagetest.run();
})();
