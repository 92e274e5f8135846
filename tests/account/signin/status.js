// The status and cancel commands, and the pushes to every window: the first
// status resolves "unknown" by the stored token without pushing, a user is
// fetched and pushed once the website answers, cancel stops a sign-in and
// drops the user, and every window, one whose evaluation fails among them,
// ends on the stored status after a burst of commands.
"use strict";
(() => {
  const { test, assert, until } = pagetest;
  const S = window.signin;
  const { desk } = S;
  let prefix;
  const ann = { email: "ann@example.invalid", name: "Ann" };

  test("the first status with a stored token and no website: signed_in without user, not pushed", async () => {
    prefix = (await S.setup()).prefix;
    await S.storeToken(prefix + "stored");
    await S.script("/api/v1/me", [{ status: 500, body: "" }], { method: "GET" });
    const first = await desk.account.status();
    assert.deepEqual(first, S.status("signed_in"));
    S.checkKeys(first);
    assert.equal((await S.requests("/api/v1/me")).length, 1);

    // The website answers now: the next status fetches the user and pushes.
    await S.script("/api/v1/me", [S.userAnswer(ann.email, ann.name)], { method: "GET" });
    const second = await desk.account.status();
    assert.deepEqual(second, S.status("signed_in", { user: ann }));
    await until(() => S.pushes.length === 1, { what: "the push with the user" });
    assert.deepEqual(S.pushes, [second], "the first status pushed nothing");
    const me = (await S.requests("/api/v1/me"))[1];
    assert.ok(me.headers.some(([n, v]) => n.toLowerCase() === "authorization" && v === "Bearer " + prefix + "stored"));
    // With the user known, status asks the website nothing more.
    assert.deepEqual(await desk.account.status(), second);
    assert.equal((await S.requests("/api/v1/me")).length, 2);
  });

  test("status on waiting or signed_out replies it unchanged and pushes nothing", async () => {
    await S.fresh();
    await S.storeToken(prefix + "stored");
    await S.script("/api/v1/device/code", [S.codeAnswer({ interval: 3600 })]);
    const waiting = await desk.account.signIn();
    assert.deepEqual(await desk.account.status(), waiting);
    await S.clearStore();
    const out = await desk.account.cancel();
    assert.deepEqual(out, S.status("signed_out"));
    assert.deepEqual(await desk.account.status(), out);
    await until(() => S.pushes.length === 2, { what: "two pushes" });
    await pagetest.delay(200);
    assert.deepEqual(S.pushes, [waiting, out]);
    assert.equal((await S.requests("/api/v1/me")).length, 0);
  });

  test("cancel while signed in drops the user; the next status fetches and pushes it", async () => {
    await S.fresh();
    await S.storeToken(prefix + "stored");
    await S.script("/api/v1/me", [S.userAnswer(ann.email, ann.name)], { method: "GET", repeat: true });
    const cancelled = await desk.account.cancel();
    assert.deepEqual(cancelled, S.status("signed_in"));
    assert.deepEqual(await desk.account.status(), S.status("signed_in", { user: ann }));
    assert.deepEqual(await desk.account.cancel(), S.status("signed_in"));
    assert.deepEqual(await desk.account.status(), S.status("signed_in", { user: ann }));
    await until(() => S.pushes.length === 4, { what: "four pushes" });
    assert.deepEqual(S.pushes.map((s) => s.user), [null, ann, null, ann]);
  });

  test("cancel during a sign-in stops its poll, even when the website approves meanwhile", async () => {
    await S.fresh();
    await S.script("/api/v1/device/code", [S.codeAnswer({ interval: 0 })]);
    await S.script("/api/v1/device/token", [Object.assign(S.tokenAnswer(prefix + "late"), { hold: "approve" }),
                                            S.tokenAnswer(prefix + "later")]);
    await S.script("/api/v1/me", [S.userAnswer(ann.email, ann.name)], { method: "GET", repeat: true });
    await desk.account.signIn();
    await S.waitFor("/api/v1/device/token");
    const out = await desk.account.cancel();
    assert.deepEqual(out, S.status("signed_out"));
    await S.release("approve");
    await pagetest.delay(2500);  // another poll would have come by now
    assert.equal((await S.requests("/api/v1/device/token")).length, 1);
    assert.equal(await S.storedToken(), null);
    assert.deepEqual(S.pushes.map((s) => s.state), ["waiting", "signed_out"]);
    assert.deepEqual(await desk.account.status(), out);
  });

  test("a user answer without data.user gives email and name null", async () => {
    await S.fresh();
    await S.script("/api/v1/device/code", [S.codeAnswer()]);
    await S.script("/api/v1/device/token", [S.tokenAnswer(prefix + "nouser")]);
    await S.script("/api/v1/me", [{ json: { data: {} } }], { method: "GET" });
    await desk.account.signIn();
    const done = await S.pushedState("signed_in");
    assert.deepEqual(done, S.status("signed_in", { user: { email: null, name: null } }));
  });

  test("every window hears each change; one whose evaluation fails stops no other", async () => {
    await S.fresh();
    // Opened in this order: the throwing window comes before the other.
    await pagetest.openWindow("extra-a", "listener.html?name=a&throw=1");
    await pagetest.openWindow("extra-b", "listener.html?name=b");
    await pagetest.wait("ready-a");
    await pagetest.wait("ready-b");
    await S.storeToken(prefix + "stored");
    const reply = await desk.account.cancel();
    const last = (list) => list[list.length - 1];
    for (const label of ["extra-a", "extra-b"])
      await until(async () => S.same(last(await S.seenIn(label)), reply), { what: "the push in " + label });
    await S.pushed((s) => S.same(s, reply), "the push in main");

    // A burst of sign-ins (each with its own code) and cancels at once:
    // whatever order they are stored in, every window's last push is the
    // stored status.
    const codes = [];
    for (let i = 0; i < 10; i++) codes.push(S.codeAnswer({ user_code: "CODE-" + i, interval: 3600 }));
    await S.script("/api/v1/device/code", codes);
    const calls = [];
    for (let i = 0; i < 10; i++) calls.push(desk.account.signIn(), desk.account.cancel());
    await Promise.allSettled(calls);
    const stored = await desk.account.status();
    await until(() => S.pushes.length && S.same(last(S.pushes), stored), { what: "main's last push" });
    for (const label of ["extra-a", "extra-b"])
      await until(async () => S.same(last(await S.seenIn(label)), stored), { what: label + "'s last push" });
    assert.ok((await S.seenIn("extra-b")).length >= 2, "window b heard the burst");
    await desk.account.cancel();
  });

  pagetest.run({ timeout: 60000 });
})();
