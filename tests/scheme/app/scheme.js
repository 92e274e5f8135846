"use strict";
const { test, assert, until } = pagetest;

async function get(path, init) {
  const response = await fetch(path, init);
  const body = new Uint8Array(await response.arrayBuffer());
  return { status: response.status, headers: response.headers, text: new TextDecoder().decode(body), size: body.length };
}

pagetest.params().then((params) => {
  if (params.expectMaximized !== undefined) {
    test("the window main opens maximized only on a first start", async () => {
      const state = await until(async () => {
        const s = await pagetest.windowState("main");
        return s && s.visible ? s : null;
      }, { what: "main to be shown" });
      assert.equal(state.maximized, params.expectMaximized);
    });
    return pagetest.run();
  }

  test("the start page comes from the root through the scheme", async () => {
    assert.equal(location.href, "plenwick://localhost/index.html");
    assert.equal(document.title, "scheme tests");
  });

  test("a file answers 200 with its type, nosniff and no-cache after the extra headers", async () => {
    const r = await get("/style.css");
    assert.equal(r.status, 200);
    assert.equal(r.text, "body { color: black; }\n");
    assert.equal(r.headers.get("content-type"), "text/css; charset=utf-8");
    assert.equal(r.headers.get("x-content-type-options"), "nosniff");
    assert.equal(r.headers.get("cache-control"), "no-cache");
    assert.equal(r.headers.get("x-extra"), "one");
    assert.equal(r.headers.get("a-first"), "sorted");
  });

  test("content types follow the extension in any case, none gives octet-stream", async () => {
    assert.equal((await get("/UPPER.JSON")).headers.get("content-type"), "application/json; charset=utf-8");
    assert.equal((await get("/NOEXT")).headers.get("content-type"), "application/octet-stream");
  });

  test("folders serve their index.html, with or without a final slash", async () => {
    for (const path of ["/sub", "/sub/", "/sub//", "/sub//index.html", "/./sub/./index.html"]) {
      const r = await get(path);
      assert.equal(r.status, 200, path);
      assert.equal(r.text, "<!doctype html><title>sub</title>sub index\n", path);
    }
    assert.equal((await get("/noindex/")).status, 404);
  });

  test("a missing file answers 404 Not found with the extra headers", async () => {
    const r = await get("/missing.txt");
    assert.equal(r.status, 404);
    assert.equal(r.text, "Not found");
    assert.equal(r.headers.get("content-type"), "text/plain; charset=utf-8");
    assert.equal(r.headers.get("x-extra"), "one");
    assert.equal(r.headers.get("x-content-type-options"), null);
  });

  test("a file that resolves but cannot be read answers 500, empty, with only the extra headers", async () => {
    const r = await get("/unreadable.txt");
    assert.equal(r.status, 500);
    assert.equal(r.size, 0);
    assert.equal(r.headers.get("x-extra"), "one");
    assert.equal(r.headers.get("cache-control"), null);
  });

  test("HEAD answers the same status and headers with an empty body", async () => {
    const head = await get("/style.css", { method: "HEAD" });
    assert.equal(head.status, 200);
    assert.equal(head.size, 0);
    assert.equal(head.headers.get("content-type"), "text/css; charset=utf-8");
    assert.equal(head.headers.get("x-extra"), "one");
    assert.equal((await get("/missing.txt", { method: "HEAD" })).status, 404);
  });

  test("paths that could leave the root or hold refused characters answer 404 whatever is on disk", async () => {
    const refused = [
      "/..%2fsecret.txt", "/sub/..%2F..%2Fsecret.txt", "/%2e%2e%2fsecret.txt", "/%5C..%5Csecret.txt",
      "/a:b.txt", "/a%3Ab.txt", "/a%5Cb.txt", "/style.css%00", "/%", "/%4", "/%zz", "/%C3%28",
    ];
    for (const path of refused) {
      const r = await get(path);
      assert.equal(r.status, 404, path);
      assert.equal(r.text, "Not found", path);
    }
    // "+" is not a space, and stays a plus.
    assert.equal((await get("/a+b.txt")).text, "plus\n");
  });

  test("many requests of one page are served side by side, each with its own file", async () => {
    const paths = Array.from({ length: 24 }, (_, i) => `/sub/f${i}.txt`);
    const answers = await Promise.all(paths.map((p) => get(p)));
    answers.forEach((r, i) => {
      assert.equal(r.status, 200, paths[i]);
      assert.equal(r.text, `file ${i}\n`, paths[i]);
    });
  });

  test("a window on a missing page shows the scheme's Not found", async () => {
    await pagetest.openWindow("missing", "nothing-here/index.html");
    const text = pagetest.wait("missing-text");
    const probe =
      "if (document.readyState === 'complete' && !window.__probed) { window.__probed = true;" +
      " window.__pnHost.invoke('test_put', {key: 'missing-text', value: document.body ? document.body.innerText : ''}); }";
    let done = false;
    text.then(() => (done = true));
    while (!done) {
      await pagetest.evalIn("missing", probe).catch(() => {});
      await pagetest.delay(100);
    }
    assert.equal((await text).trim(), "Not found");
  });

  pagetest.run();
});
