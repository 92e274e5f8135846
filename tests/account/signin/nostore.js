// Without a Secret Service: an approved sign-in cannot keep its token, so the
// website's sign-in is ended again and the status says why, exactly.
"use strict";
(() => {
  const { test, assert } = pagetest;
  const S = window.signin;
  const { desk } = S;

  test("an approved sign-in without a Secret Service: logout, and the store's own text", async () => {
    const { prefix } = await S.setup();
    await S.fresh();
    const token = prefix + S.randomText(20);
    await S.script("/api/v1/device/code", [S.codeAnswer()]);
    await S.script("/api/v1/device/token", [S.pending(), S.tokenAnswer(token)]);
    await S.script("/api/v1/logout", [{ status: 200, body: "" }], { method: "POST" });
    await desk.account.signIn();
    const end = await S.pushed((s) => s.state !== "waiting", "the end");
    const expected = S.signedOut("error",
      "This computer's credential store refused the sign-in (credential store: Couldn't access platform secure " +
      "storage: The name org.freedesktop.secrets was not provided by any .service files).");
    assert.deepEqual(end, expected);
    assert.deepEqual(await desk.account.status(), expected);
    const logouts = await S.requests("/api/v1/logout");
    assert.equal(logouts.length, 1);
    assert.ok(logouts[0].headers.some(([n, v]) => n.toLowerCase() === "authorization" && v === "Bearer " + token));
    assert.equal((await S.requests("/api/v1/me")).length, 0);
    // Sign-out and cancel find no token: no request, no error.
    assert.deepEqual(await desk.account.signOut(), S.status("signed_out"));
    assert.deepEqual(await desk.account.cancel(), S.status("signed_out"));
    assert.equal((await S.requests("/api/v1/logout")).length, 1);
  });

  pagetest.run({ timeout: 60000 });
})();
