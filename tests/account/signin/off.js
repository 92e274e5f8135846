// A build whose shell.json turns sign-in off: every account command answers
// "off" or refuses with the code `off`, nothing reaches the website or the
// store, and no window's account hook is ever called, not even in a window
// whose documents have the account interface (no flags script).
"use strict";
(() => {
  const { test, assert } = pagetest;
  const S = window.signin;
  const off = () => S.status("off");

  test("every account command answers off and changes nothing", async () => {
    await S.setup();
    assert.equal(window.plenwickDesktop.account, undefined);
    await pagetest.openWindow("extra-a", "listener.html?name=a", { flags: false });
    await pagetest.wait("ready-a");
    await S.storeToken(S.params().prefix + "kept");
    await S.script("/api/v1/device/code", [S.codeAnswer()], { repeat: true });
    for (const name of ["pn_account_status", "pn_account_cancel", "pn_account_sign_out"]) {
      const reply = await pagetest.shell(name);
      assert.deepEqual(reply, off(), name);
      S.checkKeys(reply);
    }
    for (const name of ["pn_account_sign_in", "pn_account_open_device"])
      assert.equal(await assert.rejection(pagetest.shell(name)), "off: this build has no sign-in", name);
    // The interface of the window without flags translates the code.
    const put = (key, what) => "window.__pnHost.invoke('test_put', {key: '" + key + "', value: " + what + "})";
    await pagetest.evalIn("extra-a", "plenwickDesktop.account.signIn().catch((e) => " + put("code-a", "e.code") + ")");
    assert.equal(await pagetest.wait("code-a"), "off");
    await pagetest.evalIn("extra-a", "plenwickDesktop.account.cancel().then((s) => " + put("cancel-a", "s") + ")");
    assert.deepEqual(await pagetest.wait("cancel-a"), off());
    await pagetest.delay(300);
    assert.deepEqual(await S.seenIn("extra-a"), [], "no hook call");
    assert.deepEqual((await S.web({ cmd: "requests" })).requests, []);
    assert.equal(await S.storedToken(), S.params().prefix + "kept");
  });

  pagetest.run({ timeout: 60000 });
})();
