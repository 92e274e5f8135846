// Helpers of the cloud cases: the test website, the stored token, raw
// commands beside the bridge's.
"use strict";
const cloud = (() => {
  const { assert } = pagetest;
  const site = (command) => pagetest.website(command);

  async function script(path, answers, extra = {}) {
    await site({ cmd: "script", path, answers, ...extra });
  }
  // What the website got on its site listener, oldest first.
  async function seen(path) {
    const c = { cmd: "requests", listener: "site" };
    if (path !== undefined) c.path = path;
    return (await site(c)).requests;
  }
  const reset = () => site({ cmd: "reset" });

  // Stores the text as the token, as a finished sign-in does.
  async function store(text) {
    const probe = await pagetest.accountProbe(text);
    assert.equal(probe.stored, true, "stored " + text);
  }
  const found = async () => (await pagetest.accountProbe()).found;

  const request = (o) => plenwickDesktop.cloud.request(o);
  // The command as the bridge sends it, or with a JSON body, or without a
  // header: the raw answer (a Uint8Array) or the error text.
  const raw = (body, headers) => window.__pnHost.invoke("pn_cloud_request", body, { headers });

  function header(record, name) {
    const hit = record.headers.find(([n]) => n.toLowerCase() === name.toLowerCase());
    return hit ? hit[1] : null;
  }
  const bytesOf = (b64) => Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
  const text = (bytes) => new TextDecoder().decode(bytes);

  // The parts of a raw CloudReply.
  function parts(bytes) {
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const n = view.getUint32(2);
    return { status: view.getUint16(0), n, headers: text(bytes.subarray(6, 6 + n)), body: bytes.subarray(6 + n) };
  }

  return { site, script, seen, reset, store, found, request, raw, header, bytesOf, text, parts };
})();
