// What comes back: every status as a reply, the header object, an empty
// body, a token that reaches no page, and many requests in flight.
"use strict";
(async () => {
  const { test, assert, delay } = pagetest;
  const { host, prefix } = await pagetest.params();
  const { script, seen, reset, store, request, raw, header, parts, text } = cloud;

  test("every status is a reply, with its body and headers", async () => {
    await store(prefix + "answers-1");
    await reset();
    for (const status of [200, 201, 404, 409, 429, 500, 503]) {
      const headers = status === 429 ? [["Retry-After", "30"]] : [];
      await script("/api/v1/sync/s" + status, [{ status, json: { status }, headers }]);
      const reply = await request({ path: "/api/v1/sync/s" + status });
      assert.equal(reply.status, status);
      assert.deepEqual(reply.json(), { status });
      assert.deepEqual(reply.headers, status === 429 ? { "content-type": "application/json", "retry-after": "30" }
                                                     : { "content-type": "application/json" });
      assert.keys(reply, ["status", "headers", "body", "json"]);
      assert.ok(reply.body instanceof Uint8Array);
    }
  });

  test("the header object holds only the four, the first of a repeat, valid values only", async () => {
    const cases = [
      [[["X-Plenwick-Version", "2"], ["Content-Type", "text/csv"], ["X-Other", "no"], ["Set-Cookie", "a=1"],
        ["Retry-After", "5"], ["X-Plenwick-Sha256", "ab12"], ["retry-after", "99"], ["CONTENT-TYPE", "x/y"]],
       [["content-type", "text/csv"], ["retry-after", "5"], ["x-plenwick-sha256", "ab12"],
        ["x-plenwick-version", "2"]]],
      // Quotes, backslashes and tabs survive; a byte above "~" drops the header,
      // even when a later value of it would do.
      [[["X-Plenwick-Version", "a\"b\\c\td"], ["Retry-After", "caf\u00e9"], ["Retry-After", "7"],
        ["Content-Type", "\u00e9"]],
       [["x-plenwick-version", "a\"b\\c\td"]]],
      [[["X-Whatever", "1"]], []],
    ];
    let n = 0;
    for (const [headers, expected] of cases) {
      const path = "/api/v1/sync/h" + n++;
      await script(path, [{ body: "b", headers }]);
      const reply = await request({ path });
      assert.deepEqual(Object.entries(reply.headers), expected, path);
      assert.equal(text(reply.body), "b");
    }
  });

  test("a redirect hop's headers are not the answer's", async () => {
    await reset();
    await script("/api/v1/sync/hop", [{ redirect: "https://" + host + "/api/v1/sync/final", status: 307,
                                        headers: [["Retry-After", "7"], ["X-Plenwick-Version", "hop"]] }]);
    await script("/api/v1/sync/final", [{ json: { final: true }, headers: [["X-Plenwick-Sha256", "f"]] }]);
    const reply = await request({ path: "/api/v1/sync/hop", method: "POST", body: "again" });
    assert.equal(reply.status, 200);
    assert.deepEqual(reply.json(), { final: true });
    assert.deepEqual(reply.headers, { "content-type": "application/json", "x-plenwick-sha256": "f" });
    const got = await seen();
    assert.deepEqual(got.map((r) => [r.method, r.path, r.body]),
                     [["POST", "/api/v1/sync/hop", "again"], ["POST", "/api/v1/sync/final", "again"]]);
  });

  test("an empty body gives 6 + N bytes", async () => {
    for (const [answer, object] of [[{ status: 204 }, "{}"], [{ body: "", headers: [["Retry-After", "1"]] }, '{"retry-after":"1"}']]) {
      await script("/api/v1/sync/empty", [answer]);
      const bytes = await raw(new Uint8Array(0), { "x-pn-path": "/api/v1/sync/empty" });
      const p = parts(bytes);
      assert.equal(p.headers, object);
      assert.equal(p.n, new TextEncoder().encode(object).length);
      assert.equal(bytes.length, 6 + p.n);
    }
  });

  test("the token reaches no page: not in an answer's headers, nor in any error", async () => {
    const canary = prefix + "Canary-93fd1c";
    await store(canary);
    await reset();
    const echo = [["X-Echo", "Bearer " + canary], ["Authorization", "Bearer " + canary], ["Content-Type", "text/plain"]];
    await script("/api/v1/sync/echo", [{ body: "ok", headers: echo }]);
    const reply = await request({ path: "/api/v1/sync/echo" });
    assert.deepEqual(reply.headers, { "content-type": "text/plain" });
    assert.equal(header((await seen("/api/v1/sync/echo"))[0], "authorization"), "Bearer " + canary);

    const failing = [
      ["/api/v1/sync/plain", { redirect: "http://" + host + "/api/v1/sync/x" }],
      ["/api/v1/sync/head", { head_size: 70000 }],
      ["/api/v1/sync/long", { body: "x", length: 300 * 1024 * 1024 }],
      ["/api/v1/sync/cut", { body: "x", length: 10, close: true }],
    ];
    const texts = [];
    for (const [path, answer] of failing) {
      await script(path, [answer]);
      const error = await assert.rejects(request({ path }), { code: "network" }, path);
      texts.push(error.message);
    }
    texts.push(await assert.rejection(raw(new Uint8Array(0), { "x-pn-path": "/api/v1/sync/x", "x-pn-method": "PUT" })));
    for (const t of texts) assert.ok(!t.includes(canary) && !t.includes("Canary"), t);
  });

  test("dozens of requests in flight each get their own answer", async () => {
    await store(prefix + "answers-2");
    await reset();
    const count = 40;
    for (let i = 0; i < count; i++)
      await script("/api/v1/sync/n/" + i, [{ json: { i }, delay: (i % 5) * 0.05, headers: [["X-Plenwick-Version", String(i)]] }]);
    const replies = await Promise.all(Array.from({ length: count }, (_, i) =>
      request({ path: "/api/v1/sync/n/" + i, method: i % 2 ? "POST" : "GET", body: "b" + i })));
    replies.forEach((r, i) => {
      assert.equal(r.status, 200, i);
      assert.deepEqual(r.json(), { i }, i);
      assert.equal(r.headers["x-plenwick-version"], String(i), i);
    });
    const got = await seen();
    assert.equal(got.length, count);
    for (const r of got.filter((r) => r.method === "POST")) assert.equal(r.body, "b" + r.path.split("/").pop());
  });

  pagetest.run();
})();
