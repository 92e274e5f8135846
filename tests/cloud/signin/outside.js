// The built-in page as the scheme serves it, and loaded where it has no
// bridge (a popup, a frame).
"use strict";
(async () => {
  const { test, assert, until } = pagetest;
  const outside = "This window works only inside the Plenwick desktop app.";

  const sha256 = async (bytes) =>
    Array.from(new Uint8Array(await crypto.subtle.digest("SHA-256", bytes)), (b) => b.toString(16).padStart(2, "0")).join("");

  test("the built-in page: the generated file's bytes, its type and the configured headers only", async () => {
    // The build's generated page, copied into the root for this run.
    const expected = new Uint8Array(await (await fetch("/expected/account.html")).arrayBuffer());
    assert.ok(expected.length > 1000);
    for (const [address, init] of [["/.shell/account.html", {}], ["/.shell/account.html?v=1&x", {}],
                                   ["/.shell/account.html", { method: "POST", body: "b" }]]) {
      const response = await fetch(address, { cache: "no-store", ...init });
      assert.equal(response.status, 200, address);
      assert.deepEqual(Array.from(response.headers.entries()),
                       [["content-type", "text/html; charset=utf-8"], ["x-extra", "one"]], address);
      const body = new Uint8Array(await response.arrayBuffer());
      assert.equal(body.length, expected.length, address);
      assert.equal(await sha256(body), await sha256(expected), address);
    }
  });

  test("any other spelling of the path is a file under the root", async () => {
    for (const address of ["/.shell/account%2Ehtml", "/%2Eshell/account.html", "/.shell//account.html"]) {
      const response = await fetch(address, { cache: "no-store" });
      assert.equal(response.status, 200, address);
      assert.equal(await response.text(), "decoy: a file of that name in the root\n", address);
      assert.equal(response.headers.get("x-content-type-options"), "nosniff", address);
    }
  });

  test("in a frame the page has no bridge and says only that", async () => {
    const frame = document.createElement("iframe");
    frame.src = "/.shell/account.html";
    document.body.appendChild(frame);
    await until(() => frame.contentDocument && frame.contentDocument.readyState === "complete" &&
                      frame.contentDocument.body && frame.contentDocument.body.textContent === outside,
                { what: "the frame's notice" });
    assert.equal(frame.contentDocument.body.childElementCount, 0);
    frame.remove();
  });

  test("in a popup the page has no bridge and says only that", async () => {
    const popup = window.open("/.shell/account.html");
    assert.ok(popup);
    await until(() => popup.document && popup.document.readyState === "complete" && popup.document.body &&
                      popup.document.body.textContent === outside, { what: "the popup's notice" });
    assert.equal(popup.document.body.childElementCount, 0);
    assert.equal(typeof popup.plenwickDesktop, "undefined");
    popup.close();
    await until(async () => (await pagetest.windows()).length === 1, { what: "the popup closed" });
  });

  pagetest.run();
})();
