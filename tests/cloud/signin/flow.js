// The sign-in page following a real sign-in through the shell, against the
// test website: the code shown and the approval page opened, approval,
// refusals and a website that cannot be reached, sign-out, and a sign-in
// that goes on once the window is closed.
"use strict";
(async () => {
  const { test, assert, until } = pagetest;
  const { host, prefix } = await pagetest.params();
  const desk = plenwickDesktop;
  const { open, snapshot, click, closed, inAccount } = signin;
  const site = "https://" + host;
  const web = (c) => pagetest.website(c);
  const script = (path, answers, extra = {}) => web({ cmd: "script", path, answers, ...extra });
  const codeAnswer = (code) => ({
    json: { data: { device_code: "dev-" + code, user_code: code, verification_uri: site + "/device",
                    verification_uri_complete: site + "/device?code=" + code, interval: 0, expires_in: 600 } },
  });
  const pending = { status: 400, json: { code: "authorization_pending" } };
  const token = (text, extra = {}) => ({ json: { data: { access_token: text } }, ...extra });
  const shows = (check, what) =>
    until(async () => {
      const s = await snapshot();
      return check(s) ? s : null;
    }, { what });

  test('"Get a code" shows the code and opens the approval page; approval signs in with no click', async () => {
    await script("/api/v1/device/code", [codeAnswer("QRST-2345")]);
    await script("/api/v1/device/token", [pending, token(prefix + "flow-1", { hold: "approve" })]);
    await script("/api/v1/me", [{ json: { data: { user: { email: "ann@example.invalid", name: "Ann" } } } }],
                 { repeat: true });
    await open();
    assert.deepEqual((await snapshot()).views, ["signed_out"]);
    const before = (await pagetest.opened()).length;
    await click("sign-in");
    let shown = await shows((s) => s.views[0] === "waiting", "the waiting view");
    assert.equal(shown.code, "QRST-2345");
    assert.equal(shown.left, "The code works for 10 more minutes.");
    assert.equal(shown.focus, "open");
    const approval = site + "/device?code=QRST-2345";
    await until(async () => (await pagetest.opened()).length === before + 1, { what: "the approval page opened" });
    await click("open");
    await until(async () => (await pagetest.opened()).length === before + 2, { what: "the device page opened" });
    assert.deepEqual((await pagetest.opened()).slice(before), [approval, approval]);

    await web({ cmd: "wait", path: "/api/v1/device/token", count: 2 });
    await web({ cmd: "release", key: "approve" });
    shown = await shows((s) => s.views[0] === "signed_in", "the signed-in view");
    assert.equal(shown.who, "Ann (ann@example.invalid)");
    assert.equal(shown.focus, "close");
  });

  test('"Sign out" shows the signed-out view', async () => {
    await script("/api/v1/logout", [{ status: 200, body: "" }], { repeat: true });
    await click("sign-out");
    const shown = await shows((s) => s.views[0] === "signed_out", "the signed-out view");
    assert.equal(shown.note, null);
    assert.equal((await desk.account.status()).state, "signed_out");
  });

  test("denied, expired and an error end in the signed-out view with the message in the note", async () => {
    const cases = [
      [{ status: 400, json: { code: "access_denied" } }, "The sign-in was turned down on the website."],
      [{ status: 400, json: { code: "expired_token" } }, "The code ran out before it was approved. Ask for a new one."],
      [{ status: 500, json: { code: "server_error", message: "The website is resting." } }, "The website is resting."],
      // The website's message is text, never markup.
      [{ status: 500, json: { code: "server_error", message: '<img src="x" onerror="window.ran=1"><b>Down</b>' } },
       '<img src="x" onerror="window.ran=1"><b>Down</b>'],
    ];
    for (const [answer, message] of cases) {
      await script("/api/v1/device/code", [codeAnswer("ABCD-0001")]);
      await script("/api/v1/device/token", [pending, answer]);
      await click("sign-in");
      const shown = await shows((s) => s.views[0] === "signed_out" && s.note === message, message);
      assert.equal(shown.elements, 0);
    }
    assert.equal(await inAccount("window.ran === undefined"), true);
  });

  test("with the website down the note shows the client's text and the status stays", async () => {
    await script("/api/v1/device/code", [{ redirect: "http://127.0.0.1:1/" }], { repeat: true });
    const before = await desk.account.status();
    const error = await assert.rejects(desk.account.signIn(), { code: "network" });
    assert.ok(error.message.startsWith("network: ") && error.message.length > 9, error.message);
    await click("sign-in");
    const shown = await shows((s) => s.note === error.message.slice("network: ".length), "the client's text");
    assert.deepEqual(shown.views, ["signed_out"]);
    assert.deepEqual(await desk.account.status(), before);
  });

  test("closing the window leaves a running sign-in polling", async () => {
    await script("/api/v1/device/code", [codeAnswer("WXYZ-7777")]);
    await script("/api/v1/device/token", [pending, token(prefix + "flow-2", { hold: "later" })]);
    await click("sign-in");
    await shows((s) => s.views[0] === "waiting", "the waiting view");
    await pagetest.evalIn("account", 'document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }))');
    await closed();
    assert.equal((await desk.account.status()).state, "waiting");
    await web({ cmd: "release", key: "later" });
    await until(async () => (await desk.account.status()).state === "signed_in", { what: "signed in" });
  });

  pagetest.run();
})();
