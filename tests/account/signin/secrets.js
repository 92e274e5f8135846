// The token and the device code stay inside the shell: canaries of both go
// through every road a sign-in takes (approved, the user fetched, a token
// the store refuses, a text that is no token, a failed poll, sign-out), and
// afterwards neither appears in anything the page could read (replies,
// errors, pushes, the title), in any file under the run's folders (the
// shell's output among them), or in what the proxy saw.
"use strict";
(() => {
  const { test, assert } = pagetest;
  const S = window.signin;
  const { desk } = S;

  test("no canary reaches a page, a file, the output or the proxy", async () => {
    const { prefix, tmp } = await S.setup();
    // Made at run time, so the page's own files do not hold them.
    const tokenMark = "tokcanary" + S.randomText(16);
    const codeMark = "devcanary" + S.randomText(16);
    const token = prefix + tokenMark;
    const seen = [];
    const keep = async (promise) => {
      try {
        seen.push(await promise);
      } catch (e) {
        seen.push(String(e && e.message), String(e && e.code));
      }
    };
    const code = (suffix) => S.codeAnswer({ device_code: codeMark + suffix, user_code: "WDJB-MJHT" });

    await S.fresh();
    await S.script("/api/v1/me", [S.userAnswer("ann@example.invalid", "Ann")], { method: "GET", repeat: true });
    await S.script("/api/v1/logout", [{ status: 200, body: "" }], { method: "POST", repeat: true });
    const roads = [
      [S.pending(), S.tokenAnswer(token)],                              // approved
      [S.tokenAnswer(token + S.randomText(1281 - token.length))],       // refused by the store
      [S.tokenAnswer(prefix + " " + tokenMark)],                        // no token
      [{ status: 400, json: { code: "odd", message: "Odd." } }],        // a failed poll
      [S.pending(), S.tokenAnswer(token)],                              // approved again
    ];
    let n = 0;
    for (const answers of roads) {
      await S.script("/api/v1/device/code", [code(String(n++))]);
      await S.script("/api/v1/device/token", answers);
      const from = S.pushes.length;
      await keep(desk.account.signIn());
      await S.pushed((s) => s.state !== "waiting", "the end of the sign-in", { from });
      await keep(desk.account.status());
      await keep(desk.account.openDevicePage());
    }
    assert.equal(await S.storedToken(), token, "the approved token was stored");
    await keep(desk.account.cancel());
    await keep(desk.account.status());
    await keep(desk.account.signOut());
    await keep(desk.account.openDevicePage());
    seen.push(document.title, (await pagetest.windowState()).title, S.pushes);

    const readable = JSON.stringify(seen);
    assert.ok(!readable.includes(tokenMark), "the token in what the page read");
    assert.ok(!readable.includes(codeMark), "the device code in what the page read");
    // The website did get both, so the marks are the real ones.
    const polls = await S.requests("/api/v1/device/token");
    assert.ok(polls.some((r) => (r.body || "").includes(codeMark)), "the polls carried the device code");
    const logouts = await S.requests("/api/v1/logout");
    assert.ok(logouts.some((r) => JSON.stringify(r.headers).includes(tokenMark)), "the logout carried the token");

    // Every file under the run's folders but the website's own records,
    // the shell's output (shell.log) among them.
    const grep = await S.sh("grep -rl --exclude-dir=website -e " + tokenMark + " -e " + codeMark + " " + tmp + "; echo rc=$?");
    assert.equal(grep.output.trim(), "rc=1", "files holding a canary: " + grep.output);

    const proxied = (await S.web({ cmd: "requests", listener: "proxy" })).requests;
    assert.ok(proxied.length > 0 && proxied.every((r) => r.method === "CONNECT"), "the proxy saw only CONNECTs");
    const viaProxy = JSON.stringify(proxied);
    assert.ok(!viaProxy.includes(tokenMark) && !viaProxy.includes(codeMark), "a canary in what the proxy saw");
  });

  pagetest.run({ timeout: 120000 });
})();
