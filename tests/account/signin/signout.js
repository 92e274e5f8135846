// Sign-out against the website's logout answers: the token goes in every
// case, and the message tells of an unreachable website exactly when a token
// was there and the website could not be told.
"use strict";
(() => {
  const { test, assert } = pagetest;
  const S = window.signin;
  const { desk } = S;
  let prefix;
  const unreachable = () => "Signed out on this computer. The website could not be reached: the sign-in is also " +
    "listed on " + S.params().host + "/account/security, where you can remove it.";

  test("setup", async () => {
    prefix = (await S.setup()).prefix;
  });

  test("logout 200, 401, 500 and no server", async () => {
    const cases = [
      [{ status: 200, body: "" }, null],
      [{ status: 204, body: "" }, null],
      [{ status: 401, json: { code: "token_revoked" } }, null],
      [{ status: 500, body: "" }, "unreachable"],
      [S.noAnswer(), "unreachable"],
    ];
    for (const [answer, message] of cases) {
      await S.fresh();
      const token = prefix + S.randomText(16);
      await S.storeToken(token);
      await S.script("/api/v1/logout", [answer], { method: "POST" });
      const out = await desk.account.signOut();
      const expected = S.status("signed_out", { message: message && unreachable() });
      assert.deepEqual(out, expected, JSON.stringify(answer));
      assert.deepEqual(await S.pushed(() => true, "the sign-out"), expected);
      assert.equal(await S.storedToken(), null, "the token is gone");
      const logout = (await S.requests("/api/v1/logout"))[0];
      assert.equal(logout.method, "POST");
      assert.equal(logout.body, "");
      assert.ok(logout.headers.some(([n, v]) => n.toLowerCase() === "authorization" && v === "Bearer " + token));
    }
  });

  test("with no token, or a stored text that is no token: no request, no message, the text goes", async () => {
    for (const stored of [null, "xyz_not_a_token", prefix.slice(0, 2)]) {
      await S.fresh();
      if (stored) await S.storeToken(stored);
      await S.script("/api/v1/logout", [{ status: 500, body: "" }], { method: "POST" });
      assert.deepEqual(await desk.account.signOut(), S.status("signed_out"));
      assert.equal((await S.requests("/api/v1/logout")).length, 0);
      assert.deepEqual(await S.items(), []);
    }
  });

  test("sign-out during a sign-in stops it", async () => {
    await S.fresh();
    await S.script("/api/v1/device/code", [S.codeAnswer({ interval: 3600 })]);
    assert.equal((await desk.account.signIn()).state, "waiting");
    assert.deepEqual(await desk.account.signOut(), S.status("signed_out"));
    await assert.rejects(desk.account.openDevicePage(), { code: "error", message: "no code is waiting" });
  });

  pagetest.run({ timeout: 60000 });
})();
