// A 401 that says the token is dead signs the computer out; any other 401
// changes nothing; only the token the request carried is removed.
"use strict";
(async () => {
  const { test, assert } = pagetest;
  const { host, prefix } = await pagetest.params();
  const { site, script, seen, reset, store, found, request, header } = cloud;
  const path = "/api/v1/sync/doc";
  const pushes = [];
  plenwickDesktop.account.onChange((status) => pushes.push(status));
  const revoked = {
    state: "signed_out", user: null, code: null, verificationUri: null, expiresAt: null, reason: "revoked",
    message: "This computer was signed out on " + host +
      ". Sign in again to use your cloud drawings; nothing on this computer was lost.",
  };
  // The request's reply, with the pushes this page had heard when it came.
  const replyAndPushes = (o) => request(o).then((reply) => ({ reply, heard: pushes.slice() }));
  const quiet = async () => {
    await pagetest.delay(300);
    return pushes.length;
  };

  test("each dead-token code removes the token; the reply is still the 401", async () => {
    for (const code of ["account_inactive", "token_revoked", "token_expired", "invalid_token"]) {
      await store(prefix + "dead-" + code);
      await script(path, [{ status: 401, json: { code, message: "m" } }]);
      pushes.length = 0;
      const { reply, heard } = await replyAndPushes({ path });
      assert.deepEqual(heard, [revoked], "pushed before the reply: " + code);
      assert.equal(reply.status, 401, code);
      assert.deepEqual(reply.json(), { code, message: "m" }, code);
      assert.equal(await found(), false, code);
    }
  });

  test("any other 401 changes nothing", async () => {
    await store(prefix + "alive");
    const others = [
      { status: 401, json: { code: "other" } },
      { status: 401, json: { error: { code: "token_expired" } } },
      { status: 401, body: "token_expired" },
      { status: 401, body: "" },
      { status: 403, json: { code: "token_expired" } },
    ];
    pushes.length = 0;
    for (const answer of others) {
      await script(path, [answer]);
      const reply = await request({ path });
      assert.equal(reply.status, answer.status);
      assert.equal(await found(), true, JSON.stringify(answer));
    }
    assert.equal(await quiet(), 0);
  });

  test("a token stored while the request was in flight stays", async () => {
    await store(prefix + "old");
    await reset();
    await script(path, [{ status: 401, json: { code: "token_revoked" }, hold: "late" }]);
    const pending = request({ path });
    await site({ cmd: "wait", path });
    await store(prefix + "new");  // a sign-in ends meanwhile
    pushes.length = 0;
    await site({ cmd: "release", key: "late" });
    assert.equal((await pending).status, 401);
    assert.equal(await found(), true);
    assert.equal(await quiet(), 0, "nothing pushed");
    await script(path, [{ body: "ok" }]);
    await request({ path });
    const got = await seen(path);
    assert.deepEqual(got.map((r) => header(r, "authorization")), ["Bearer " + prefix + "old", "Bearer " + prefix + "new"]);
  });

  test("two dead-token answers at once", async () => {
    await store(prefix + "twice");
    await reset();
    await script(path, [{ status: 401, json: { code: "invalid_token" }, hold: "both" }], { repeat: true });
    pushes.length = 0;
    const pending = [replyAndPushes({ path }), replyAndPushes({ path })];
    await site({ cmd: "wait", path, count: 2 });
    await site({ cmd: "release", key: "both" });
    const replies = await Promise.all(pending);
    assert.deepEqual(replies.map((r) => r.reply.status), [401, 401]);
    for (const { heard } of replies) assert.ok(heard.length >= 1, "a push before each reply");
    assert.equal(await found(), false);
    await quiet();
    assert.ok(pushes.length >= 1 && pushes.every((s) => JSON.stringify(s) === JSON.stringify(revoked)),
              JSON.stringify(pushes));
  });

  pagetest.run();
})();
