// The last window closes while a sign-in is under way: the process still ends
// at once and with code 0 (the driver checks both). `case` says where the
// sign-in is: its poll sleeping, its poll's request held by the website, or
// its device-code request held.
"use strict";
(() => {
  const { test, assert } = pagetest;
  const S = window.signin;
  const { desk } = S;

  test("the run ends while the sign-in waits", async () => {
    const params = await S.setup();
    await S.fresh();
    const held = (answer) => Object.assign(answer, { hold: "never" });
    switch (params.case) {
      case "sleeping":
        await S.script("/api/v1/device/code", [S.codeAnswer({ interval: 3600 })]);
        assert.equal((await desk.account.signIn()).state, "waiting");
        break;
      case "polling":
        await S.script("/api/v1/device/code", [S.codeAnswer({ interval: 0 })]);
        await S.script("/api/v1/device/token", [held(S.tokenAnswer(params.prefix + "never"))]);
        assert.equal((await desk.account.signIn()).state, "waiting");
        await S.waitFor("/api/v1/device/token");
        break;
      case "code":
        await S.script("/api/v1/device/code", [held(S.codeAnswer())]);
        desk.account.signIn().catch(() => {});
        await S.waitFor("/api/v1/device/code");
        break;
      default:
        assert.fail("no such case: " + params.case);
    }
  });

  pagetest.run({ timeout: 30000 });
})();
