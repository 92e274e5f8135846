// openDevicePage through the system's opener, with a stand-in browser
// registered as the https handler in the run's XDG settings: the waiting
// code, cleaned, goes to the site's approval page; without a code the page
// hears "no code is waiting"; a browser that cannot start is the opener's
// own failure.
"use strict";
(() => {
  const { test, assert, until } = pagetest;
  const S = window.signin;
  const { desk } = S;
  let tmp;

  async function browserSaw() {
    const r = await pagetest.runProgram("cat", tmp + "/browser.txt");
    return r.code === 0 ? r.output.split("\n").filter((l) => l) : [];
  }

  test("no code waiting", async () => {
    tmp = (await S.setup()).tmp;
    await S.fresh();
    await assert.rejects(desk.account.openDevicePage(), { code: "error", message: "no code is waiting" });
  });

  test("the waiting code's letters, digits and hyphens go to the site's approval page", async () => {
    await S.fresh();
    const complete = S.site() + "/device?code=AB";
    await S.script("/api/v1/device/code", [S.codeAnswer({ user_code: "AB C-12/3", interval: 3600,
                                                           verification_uri_complete: complete })]);
    const waiting = await desk.account.signIn();
    assert.equal(waiting.code, "AB C-12/3");
    await until(async () => (await browserSaw()).length === 1, { what: "the sign-in's page in the browser" });
    assert.equal(await desk.account.openDevicePage(), null);
    await until(async () => (await browserSaw()).length === 2, { what: "the approval page in the browser" });
    assert.deepEqual(await browserSaw(), [complete, S.site() + "/device?code=ABC-123"]);
  });

  test("a browser that cannot be started fails the command with the opener's text", async () => {
    const gone = await pagetest.runProgram("rm", tmp + "/bin/pn-test-browser");
    assert.equal(gone.code, 0, gone.output);
    const error = await assert.rejects(desk.account.openDevicePage(), { code: "error" });
    assert.ok(error.message.length > 0 && error.message !== "no code is waiting", error.message);
    await pagetest.log("the opener's text: " + error.message);
    assert.equal((await desk.account.status()).state, "waiting");
    await desk.account.cancel();
  });

  pagetest.run({ timeout: 60000 });
})();
