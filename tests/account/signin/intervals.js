// The poll's intervals timed on the website's own clock: interval 0 polls
// every second and slow_down asks for more; a 429 without a code adds five
// seconds. (The rules as a table: tests/unit/account_state_test.cpp.)
"use strict";
(() => {
  const { test, assert } = pagetest;
  const S = window.signin;
  const { desk } = S;
  let params;

  test("setup", async () => {
    params = await S.setup();
  });

  // The gaps between the polls' arrivals, in seconds of the website's clock.
  async function gapsOf(count) {
    const polls = await S.waitFor("/api/v1/device/token", count);
    const gaps = [];
    for (let i = 1; i < polls.length; i++) gaps.push(polls[i].time - polls[i - 1].time);
    return gaps;
  }
  function near(gap, seconds, note) {
    // A sleep never ends early; the poll's own round trip comes on top.
    assert.ok(gap >= seconds - 0.05 && gap < seconds + 1.5, note + ": " + gap.toFixed(3) + " s, not " + seconds);
  }

  const cases = {
    slow_down: ["interval 0 polls every second; slow_down with interval 3 at 1 s waits 3 s, without one 1 + 5", async () => {
      await S.fresh();
      await S.script("/api/v1/device/code", [S.codeAnswer({ interval: 0 })]);
      await S.script("/api/v1/device/token", [
        S.pending(), S.pending(),
        { status: 400, json: { code: "slow_down", interval: 3 } },
        { status: 400, json: { code: "slow_down" } },
        S.tokenAnswer(params.prefix + "timed"),
      ]);
      const started = (await S.web({ cmd: "time" })).now;
      await desk.account.signIn();
      const first = (await S.waitFor("/api/v1/device/token"))[0];
      near(first.time - started, 1, "the first poll after the code");
      const gaps = await gapsOf(5);
      near(gaps[0], 1, "interval 0");
      near(gaps[1], 1, "interval 0 again");
      near(gaps[2], 3, "slow_down with interval 3");
      near(gaps[3], 8, "slow_down without interval: 3 + 5");
      assert.equal((await S.pushedState("signed_in")).state, "signed_in");
    }],
    too_many: ["a 429 without a code adds 5 seconds; with authorization_pending it keeps the interval", async () => {
      await S.fresh();
      await S.script("/api/v1/device/code", [S.codeAnswer({ interval: 1 })]);
      await S.script("/api/v1/device/token", [
        { status: 429, body: "" },
        S.codeOnly(429, "authorization_pending"),
        S.tokenAnswer(params.prefix + "timed"),
      ]);
      await desk.account.signIn();
      const gaps = await gapsOf(3);
      near(gaps[0], 6, "429 without a code");
      near(gaps[1], 6, "429 with authorization_pending");
      assert.equal((await S.pushedState("signed_in")).state, "signed_in");
    }],
  };

  pagetest.params().then((p) => {
    const [name, fn] = cases[p.case];
    test(name, fn);
    pagetest.run({ timeout: 60000 });
  });
})();
