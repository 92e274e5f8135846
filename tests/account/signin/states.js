// The sign-in's states through the real bridge: every way a poll ends, the
// token's length at the store's limit, the device-code request's refusals,
// the code's lifetime and interval as the website gives them, and which
// approval addresses go to the browser.
"use strict";
(() => {
  const { test, assert, until } = pagetest;
  const S = window.signin;
  const { desk, MESSAGES } = S;
  let prefix;

  test("setup", async () => {
    prefix = (await S.setup()).prefix;
  });

  // One sign-in whose polls get these answers; the push it ends with.
  async function signInWith(tokenAnswers, { me = S.userAnswer("ann@example.invalid", "Ann"), code = {}, stored } = {}) {
    await S.fresh();
    if (stored) await S.storeToken(stored);
    await S.script("/api/v1/device/code", [S.codeAnswer(code)]);
    await S.script("/api/v1/device/token", tokenAnswers);
    await S.script("/api/v1/me", [me], { method: "GET", repeat: true });
    await S.script("/api/v1/logout", [{ status: 200, body: "" }], { method: "POST", repeat: true });
    const waiting = await desk.account.signIn();
    assert.equal(waiting.state, "waiting");
    return S.pushed((s) => s.state !== "waiting", "the end of the sign-in");
  }

  test("approved after pending polls: the token is stored, every push and reply is whole", async () => {
    await S.fresh();
    const complete = S.site() + "/device?code=WDJB-MJHT";
    const token = prefix + S.randomText(24);
    await S.script("/api/v1/device/code", [S.codeAnswer({ verification_uri_complete: complete })]);
    await S.script("/api/v1/device/token", [S.pending(), S.pending(), S.tokenAnswer(token)]);
    await S.script("/api/v1/me", [S.userAnswer("ann@example.invalid", "Ann")], { method: "GET" });
    const openedBefore = (await pagetest.opened()).length;
    const now = Math.floor(Date.now() / 1000);
    const waiting = await desk.account.signIn();
    S.checkKeys(waiting);
    assert.equal(waiting.state, "waiting");
    assert.equal(waiting.code, "WDJB-MJHT");
    assert.equal(waiting.verificationUri, S.site() + "/device");
    assert.ok(Math.abs(waiting.expiresAt - (now + 600)) <= 5, "expiresAt " + waiting.expiresAt);
    assert.deepEqual(waiting, S.status("waiting", { code: waiting.code, verificationUri: waiting.verificationUri,
                                                   expiresAt: waiting.expiresAt }));
    assert.deepEqual((await pagetest.opened()).slice(openedBefore), [complete]);

    const done = await S.pushedState("signed_in");
    const expected = S.status("signed_in", { user: { email: "ann@example.invalid", name: "Ann" } });
    assert.deepEqual(done, expected);
    S.checkKeys(done);
    assert.keys(done.user, ["email", "name"]);
    assert.deepEqual(S.pushes, [waiting, expected]);
    assert.deepEqual(await desk.account.status(), expected);
    assert.equal((await S.requests("/api/v1/device/token")).length, 3);
    // One item, the token as its UTF-8 text, labelled "{host}.{identifier}".
    assert.deepEqual(await S.items(), [{ label: S.params().host + "." + S.params().id, secret: token }]);
  });

  test("denied, expired_token and the other codes end the sign-in with their reasons", async () => {
    const cases = [
      [S.codeOnly(400, "access_denied", "ignored"), S.signedOut("denied", MESSAGES.denied)],
      [S.codeOnly(400, "expired_token"), S.signedOut("expired", MESSAGES.expired)],
      [S.codeOnly(500, "server_error", "The website is resting."), S.signedOut("error", "The website is resting.")],
      [S.codeOnly(400, "weird_code"), S.signedOut("error", MESSAGES.failed)],
      [{ status: 403, json: { message: 7 } }, S.signedOut("error", MESSAGES.failed)],
    ];
    for (const [answer, expected] of cases) {
      const end = await signInWith([S.pending(), answer]);
      assert.deepEqual(end, expected, JSON.stringify(answer));
      assert.equal(await S.storedToken(), null);
      assert.deepEqual(await desk.account.status(), expected);
    }
  });

  test("429 with authorization_pending goes on polling", async () => {
    const token = prefix + "after429";
    const end = await signInWith([S.codeOnly(429, "authorization_pending"), S.tokenAnswer(token)]);
    assert.equal(end.state, "signed_in");
    assert.equal(await S.storedToken(), token);
  });

  test("200 without a token: nothing is stored, a text that is no token is revoked", async () => {
    const cases = [
      [{ json: { data: {} } }, null],
      [{ json: { data: { access_token: 42 } } }, null],
      [{ body: "not json" }, null],
      [S.tokenAnswer("abc_prefixless"), "abc_prefixless"],
      [S.tokenAnswer(prefix + "with space"), prefix + "with space"],
      [S.tokenAnswer(prefix.slice(0, 3)), prefix.slice(0, 3)],
    ];
    for (const [answer, revoked] of cases) {
      const end = await signInWith([answer], { stored: prefix + "earlier" });
      assert.deepEqual(end, S.signedOut("error", MESSAGES.noToken), JSON.stringify(answer));
      // Nothing stored: the earlier token is still the one there.
      assert.equal(await S.storedToken(), prefix + "earlier");
      const logouts = await S.requests("/api/v1/logout");
      const bearer = (r) => (r.headers.find(([n]) => n.toLowerCase() === "authorization") || [])[1];
      assert.deepEqual(logouts.map(bearer), revoked === null ? [] : ["Bearer " + revoked], JSON.stringify(answer));
    }
  });

  test("1280 characters are stored, 1281 are refused by the store and revoked", async () => {
    const longest = prefix + S.randomText(1280 - prefix.length);
    let end = await signInWith([S.tokenAnswer(longest)]);
    assert.equal(end.state, "signed_in");
    assert.equal(await S.storedToken(), longest);

    const tooLong = longest + "x";
    end = await signInWith([S.tokenAnswer(tooLong)]);
    assert.deepEqual(end, S.signedOut("error",
      "This computer's credential store refused the sign-in (credential store: Attribute 'password encoded as " +
      "UTF-16' is longer than platform limit of 2560 chars)."));
    assert.equal(await S.storedToken(), null, "nothing stored: the store was cleared by fresh()");
    const logouts = await S.requests("/api/v1/logout");
    assert.equal(logouts.length, 1);
    assert.ok(logouts[0].headers.some(([n, v]) => n.toLowerCase() === "authorization" && v === "Bearer " + tooLong));
  });

  test("the device-code request refused or not answered", async () => {
    const cases = [
      [{ status: 429, json: { message: "Slow down there." } }, "throttled", "Slow down there."],
      [{ status: 429, body: "" }, "throttled", MESSAGES.noCode],
      [{ status: 500, json: { message: "Down for repairs." } }, "error", "Down for repairs."],
      [{ status: 500, body: "oops" }, "error", MESSAGES.noCode],
      [{ json: { data: { user_code: "AB" } } }, "error", MESSAGES.noCode],
      [{ json: { data: { device_code: 5 }, message: "Odd." } }, "error", "Odd."],
    ];
    for (const [answer, reason, message] of cases) {
      await S.fresh();
      await S.script("/api/v1/device/code", [answer]);
      const error = await assert.rejects(desk.account.signIn(), { code: "error", message });
      assert.equal(error.message, message);
      assert.deepEqual(await S.pushed(() => true, "the refusal"), S.signedOut(reason, message));
      assert.deepEqual(await desk.account.status(), S.signedOut(reason, message));
    }

    // No answer at all: a network error, and the status stays as it was.
    await S.fresh();
    await S.script("/api/v1/device/code", [S.noAnswer()]);
    const before = await desk.account.status();
    await assert.rejects(desk.account.signIn(), { code: "network", message: /^network: / });
    assert.deepEqual(await desk.account.status(), before);
    assert.equal(S.pushes.length, 0);
  });

  test("expires_in 0 ends expired without a poll; a string or a fraction counts as 600", async () => {
    let end = await signInWith([S.tokenAnswer(prefix + "never")], { code: { expires_in: 0 } });
    assert.deepEqual(end, S.signedOut("expired", MESSAGES.expired));
    assert.equal((await S.requests("/api/v1/device/token")).length, 0);

    for (const expires of ["600", 600.5, -5]) {
      await S.fresh();
      await S.script("/api/v1/device/code", [S.codeAnswer({ expires_in: expires, interval: 3600 })]);
      const now = Math.floor(Date.now() / 1000);
      const waiting = await desk.account.signIn();
      assert.ok(Math.abs(waiting.expiresAt - (now + 600)) <= 5, JSON.stringify(expires) + ": " + waiting.expiresAt);
    }
  });

  test("huge lifetimes and intervals saturate: no wrap, no hurried polls", async () => {
    await S.fresh();
    const max = "18446744073709551615";
    await S.script("/api/v1/device/code", [{ body: '{"data":{"device_code":"d","user_code":"U","expires_in":' + max +
                                                   ',"interval":' + max + "}}", headers: [["Content-Type", "application/json"]] }]);
    await S.script("/api/v1/device/token", [S.pending()], { repeat: true });
    const waiting = await desk.account.signIn();
    assert.equal(waiting.expiresAt, 18446744073709551615);
    await pagetest.delay(1500);
    assert.equal((await S.requests("/api/v1/device/token")).length, 0, "no poll within the first seconds");
    assert.deepEqual(S.pushes, [waiting]);
    // A slow_down asking for the largest interval saturates too.
    await S.fresh();
    await S.script("/api/v1/device/code", [S.codeAnswer({ interval: 0 })]);
    await S.script("/api/v1/device/token", [{ status: 400, body: '{"code":"slow_down","interval":' + max + "}" }],
                   { repeat: true });
    await desk.account.signIn();
    await S.waitFor("/api/v1/device/token");
    await pagetest.delay(1500);
    assert.equal((await S.requests("/api/v1/device/token")).length, 1, "slow_down to the largest interval");
    assert.equal(S.pushes.length, 1);
  });

  test("verification_uri_complete goes to the browser only on the site", async () => {
    const host = S.params().host;
    const cases = [
      [S.site(), true],
      [S.site() + "/device?code=X", true],
      ["https://" + host + ".other.example/device", false],
      ["https://other." + host + "/device", false],
      ["https://" + host + ":444/device", false],
      ["https://" + host + "@other.example/", false],
      ["http://" + host + "/device", false],
      [42, false],
    ];
    for (const [uri, opens] of cases) {
      await S.fresh();
      await S.script("/api/v1/device/code", [S.codeAnswer({ verification_uri_complete: uri, interval: 3600 })]);
      const before = (await pagetest.opened()).length;
      const waiting = await desk.account.signIn();
      assert.equal(waiting.state, "waiting");
      assert.deepEqual((await pagetest.opened()).slice(before), opens ? [uri] : [], String(uri));
    }
    // The page's own button still opens the site's approval page.
    const before = (await pagetest.opened()).length;
    await desk.account.openDevicePage();
    assert.deepEqual((await pagetest.opened()).slice(before), [S.site() + "/device?code=WDJB-MJHT"]);
    await desk.account.cancel();
  });

  pagetest.run({ timeout: 60000 });
})();
