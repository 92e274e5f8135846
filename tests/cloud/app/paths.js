// The paths a page may reach, the methods, the bodies and their content
// types, byte for byte at the website.
"use strict";
(async () => {
  const { test, assert } = pagetest;
  const { host, prefix } = await pagetest.params();
  const { script, seen, reset, store, request, raw, header, bytesOf, text } = cloud;
  const token = prefix + "paths-1";
  const signedOut = "signed_out: sign in to " + host + " first";

  test("allowed paths reach the website as given; refused ones reach nothing", async () => {
    await store(token);
    await reset();
    const allowed = [
      "/api/v1/sync/", "/api/v1/sync/a?b=1", "/api/v1/me", "/api/v1/me?x=1", "/api/v1/sync/a%20b",
      "/api/v1/sync/%41%7e", "/api/v1/sync/a.b/.c", "/api/v1/sync/~!$&'()*+,;=:@?q=/x%2",
    ];
    const refused = [
      "/api/v1/me/", "/api/v1/sync", "/API/v1/sync/x", "/api/v1/SYNC/x", "/api/v1/mex", "/api/v1/me#x",
      "api/v1/sync/x", "/api/v2/sync/x", "/x/api/v1/sync/",
      "/api/v1/sync/..", "/api/v1/sync/a..b", "/api/v1/me?..",
      "/api/v1/sync/a#b", "/api/v1/sync/a\\b",
      "/api/v1/sync/a%2Fb", "/api/v1/sync/a%2fb", "/api/v1/sync/%2E%2E/x", "/api/v1/sync/%2e", "/api/v1/sync/%2E",
      "/api/v1/sync/%5C", "/api/v1/sync/%5c", "/api/v1/me?a=%2F",
      "/api/v1/sync/a b", "/api/v1/sync/a\tb", "",
    ];
    for (const path of allowed) {
      const reply = await request({ path });
      assert.equal(reply.status, 404, path);  // not scripted: the website's own answer
      assert.equal(reply.json().code, "not_scripted", path);
    }
    for (const path of refused)
      await assert.rejects(request({ path }), { code: "not_allowed", message: "not_allowed: only the sync API" },
                           JSON.stringify(path));
    // A byte outside tab and " ".."~" makes the header count as missing.
    await assert.rejects(request({ path: "/api/v1/sync/caf\u00e9" }), { code: "error", message: "missing path" });
    assert.equal(await assert.rejection(raw(new Uint8Array(0), { "x-pn-method": "GET" })), "missing path");
    const got = await seen();
    assert.deepEqual(got.map((r) => [r.method, r.path]), allowed.map((p) => ["GET", p]));
    for (const r of got) assert.equal(header(r, "authorization"), "Bearer " + token, r.path);
  });

  test("methods: post is POST, a byte above ~ gives GET, PUT is refused after the token", async () => {
    await reset();
    const path = "/api/v1/sync/m";
    await request({ path, method: "post", body: "p" });
    await request({ path, method: "g\u00e9t" });
    await request({ path });
    assert.deepEqual((await seen(path)).map((r) => r.method), ["POST", "GET", "GET"]);
    await assert.rejects(request({ path, method: "PUT" }), { code: "error", message: "only GET and POST" });
    await assert.rejects(request({ path, method: "delete" }), { code: "error", message: "only GET and POST" });
    assert.equal(await assert.rejection(raw(new Uint8Array(0), { "x-pn-path": path, "x-pn-method": "" })),
                 "only GET and POST");
    assert.equal((await seen(path)).length, 3);
  });

  test("bodies arrive byte for byte with their content types", async () => {
    await reset();
    const path = "/api/v1/sync/body";
    const every = new Uint8Array(3 * 1024 * 1024 + 7);
    for (let i = 0; i < every.length; i++) every[i] = (i * 31 + (i >> 8)) & 0xff;
    const sent = [
      [{ body: "h\u00e9llo \u2713" }, new TextEncoder().encode("h\u00e9llo \u2713"), "text/plain; charset=utf-8"],
      [{ body: "", contentType: "text/x-note" }, new Uint8Array(0), "text/x-note"],
      [{ body: { b: [1, "\u00e9"], a: null }, contentType: "ignored/x" },
       new TextEncoder().encode('{"b":[1,"\u00e9"],"a":null}'), "application/json"],
      [{ body: null }, new Uint8Array(0), "application/octet-stream"],
      [{}, new Uint8Array(0), "application/octet-stream"],
      [{ body: every }, every, "application/octet-stream"],
      [{ body: every.buffer, contentType: "application/x-sheet; v=2" }, every, "application/x-sheet; v=2"],
    ];
    for (const [o, bytes] of sent) {
      const reply = await request({ path, method: "POST", ...o });
      assert.equal(reply.status, 404);
    }
    const got = await seen(path);
    assert.equal(got.length, sent.length);
    got.forEach((r, i) => {
      const [, bytes, type] = sent[i];
      assert.equal(r.method, "POST", i);
      assert.deepEqual(bytesOf(r.body_b64), bytes, "body " + i);
      assert.equal(header(r, "content-type"), type, "type " + i);
      assert.equal(header(r, "content-length"), String(bytes.length), "length " + i);
    });
  });

  test("content types given, missing and empty; a JSON body goes as its compact text", async () => {
    await reset();
    const path = "/api/v1/sync/types";
    const post = { "x-pn-method": "POST", "x-pn-path": path };
    await raw(new Uint8Array([1, 2]), { ...post, "x-pn-content-type": "text/x; q=\"1\"" });
    await raw(new Uint8Array([3]), post);
    await raw(new Uint8Array([4]), { ...post, "x-pn-content-type": "" });
    await raw(new Uint8Array([5]), { ...post, "x-pn-content-type": "caf\u00e9" });
    await raw({ z: 1, a: [true, "\u00e9"] }, post);
    await raw(null, post);
    const got = await seen(path);
    assert.deepEqual(got.map((r) => header(r, "content-type")),
                     ["text/x; q=\"1\"", "application/octet-stream", "", "application/octet-stream",
                      "application/octet-stream", "application/octet-stream"]);
    assert.deepEqual(got.map((r) => r.body), ["\u0001\u0002", "\u0003", "\u0004", "\u0005",
                                              '{"a":[true,"\u00e9"],"z":1}', ""]);
  });

  test("a redirect takes the token only to paths the rules allow; a refused hop is sent nothing", async () => {
    await store(token);
    await reset();
    const other = "other." + host;
    const refusedHops = [
      // [status, method, Location]
      [302, "GET", "/api/v1/logout"],
      [302, "POST", "/admin/x"],
      [307, "GET", "/api/v1/logout"],
      [307, "POST", "/admin/x"],
      [308, "POST", "/api/v1/logout"],
      [301, "GET", "/api/v1/me/"],
      [303, "POST", "/api/v1/sync"],
      [302, "GET", "https://" + host.toUpperCase() + "/admin/x"],
      [307, "POST", "/api/v1/sync/../../admin/x"],
      [302, "GET", "/api/v1/sync/%2E%2E/x"],
    ];
    let n = 0;
    for (const [status, method, location] of refusedHops) {
      const path = "/api/v1/sync/hop" + n++;
      await script(path, [{ status, redirect: location }]);
      await assert.rejects(request({ path, method, body: "secret-body" }),
                           { code: "not_allowed", message: "not_allowed: only the sync API" },
                           status + " " + method + " " + location);
    }
    // Away to another host (without the token), then back to the website.
    await script("/api/v1/sync/away", [{ status: 307, redirect: "https://" + other + "/elsewhere" }]);
    await script("/elsewhere", [{ status: 307, redirect: "https://" + host + "/admin/x" }]);
    await assert.rejects(request({ path: "/api/v1/sync/away", method: "POST", body: "secret-body" }),
                         { code: "not_allowed", message: "not_allowed: only the sync API" });

    const got = await seen();
    assert.deepEqual(got.map((r) => [r.method, r.path]),
                     [...refusedHops.map(([, method], i) => [method, "/api/v1/sync/hop" + i]),
                      ["POST", "/api/v1/sync/away"], ["POST", "/elsewhere"]]);
    const elsewhere = got[got.length - 1];
    assert.equal(header(elsewhere, "host"), other);
    assert.equal(header(elsewhere, "authorization"), null);
    assert.equal(elsewhere.body, "secret-body");
  });

  test("a redirect the rules allow is followed with the token; to another host, without it", async () => {
    await store(token);
    await reset();
    const other = "other." + host;
    await script("/api/v1/sync/to-me", [{ status: 302, redirect: "/api/v1/me?from=sync" }]);
    await script("/api/v1/me", [{ json: { me: true } }]);
    await script("/api/v1/sync/to-other", [{ status: 307, redirect: "https://" + other + "/files/f" }]);
    await script("/files/f", [{ body: "file" }]);
    assert.deepEqual((await request({ path: "/api/v1/sync/to-me", method: "POST", body: "b" })).json(), { me: true });
    assert.equal(text((await request({ path: "/api/v1/sync/to-other" })).body), "file");
    const followed = await seen();
    assert.deepEqual(followed.map((r) => [r.method, r.path, header(r, "authorization")]),
                     [["POST", "/api/v1/sync/to-me", "Bearer " + token], ["GET", "/api/v1/me?from=sync", "Bearer " + token],
                      ["GET", "/api/v1/sync/to-other", "Bearer " + token], ["GET", "/files/f", null]]);
  });

  test("a PUT with no token gives the signed-out text, and so does every request", async () => {
    await store("not-a-token");
    await reset();
    const path = "/api/v1/sync/x";
    await assert.rejects(request({ path, method: "PUT" }), { code: "signed_out", message: signedOut });
    await assert.rejects(request({ path }), { code: "signed_out", message: signedOut });
    await assert.rejects(request({ path: "/api/v1/sync" }), { code: "not_allowed" });
    assert.equal((await seen()).length, 0);
  });

  pagetest.run();
})();
