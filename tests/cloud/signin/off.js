// A build with sign-in off: no account or cloud in the bridge, and both
// commands refused when sent through the channel anyway.
"use strict";
(async () => {
  const { test, assert } = pagetest;
  const off = "off: this build has no sign-in";

  test("the commands sent through the channel fail with the off text", async () => {
    assert.equal(plenwickDesktop.account, undefined);
    assert.equal(plenwickDesktop.cloud, undefined);
    assert.equal(await assert.rejection(window.__pnHost.invoke("pn_account_window", {})), off);
    assert.equal(await assert.rejection(window.__pnHost.invoke("pn_cloud_request", new Uint8Array([1]), {
      headers: { "x-pn-method": "POST", "x-pn-path": "/api/v1/sync/x", "x-pn-content-type": "text/plain" },
    })), off);
    assert.equal(await assert.rejection(window.__pnHost.invoke("pn_cloud_request", new Uint8Array(0))), off);
    assert.deepEqual(await pagetest.windows(), ["main"]);
  });

  test("the page in a window of the shell's own, its bridge without account, says only that", async () => {
    await pagetest.openWindow("account", ".shell/account.html");
    const text = await pagetest.until(() => signin.inAccount("document.readyState === 'complete' && document.body.textContent", 500),
                                      { what: "the notice" });
    assert.equal(text, "This window works only inside the Plenwick desktop app.");
    await pagetest.evalIn("account", "window.close()");
  });

  pagetest.run();
})();
