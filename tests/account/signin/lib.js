// What the sign-in pages share: the account interface and every status it
// pushes, the test website's answers, and the run's Secret Service as
// secret-tool sees it.
"use strict";
window.signin = (() => {
  const { assert, until } = pagetest;
  const desk = window.plenwickDesktop;
  const pushes = [];
  if (desk && desk.account) desk.account.onChange((status) => pushes.push(status));

  let params = null;
  async function setup() {
    params = await pagetest.params();
    return params;
  }
  const site = () => "https://" + params.host;

  // ---- Statuses ------------------------------------------------------------------
  const KEYS = ["state", "user", "code", "verificationUri", "expiresAt", "reason", "message"];
  function status(state, members = {}) {
    const s = {};
    for (const k of KEYS) s[k] = k === "state" ? state : (members[k] === undefined ? null : members[k]);
    return s;
  }
  const signedOut = (reason, message) => status("signed_out", { reason, message });
  const MESSAGES = {
    noCode: "The website did not give a code. Try again in a minute.",
    expired: "The code ran out before it was approved. Ask for a new one.",
    denied: "The sign-in was turned down on the website.",
    noToken: "The website's answer had no token.",
    failed: "The sign-in did not work. Try again.",
  };
  function checkKeys(s, note) {
    assert.keys(s, KEYS, note);
  }
  // The same status whatever the order of its keys (what another window
  // reports comes back through the shell with its keys sorted).
  const canonical = (value) => JSON.stringify(value, (k, v) =>
    v && typeof v === "object" && !Array.isArray(v)
      ? Object.fromEntries(Object.keys(v).sort().map((key) => [key, v[key]])) : v);
  const same = (a, b) => canonical(a) === canonical(b);

  // Waits for a push that the predicate accepts (among those not yet taken
  // when `from` is given: pushes[from..]).
  async function pushed(predicate, what, { from = 0, timeout = 20000 } = {}) {
    return until(() => pushes.slice(from).find(predicate), { timeout, what: "a push: " + what });
  }
  const pushedState = (state, options) => pushed((s) => s.state === state, state, options);

  // ---- The website -----------------------------------------------------------------
  const web = (command) => pagetest.website(command);
  const script = (path, answers, { method = null, repeat = false, append = false } = {}) =>
    web({ cmd: "script", path, method, answers, repeat, append });
  const requests = async (path) => (await web({ cmd: "requests", path })).requests;
  const waitFor = async (path, count = 1) => (await web({ cmd: "wait", path, count, timeout: 20 })).requests;
  const release = (key) => web({ cmd: "release", key });

  function codeAnswer(data = {}, extra = {}) {
    return Object.assign({
      json: {
        data: Object.assign({
          device_code: "dev-" + Math.random().toString(36).slice(2),
          user_code: "WDJB-MJHT",
          verification_uri: site() + "/device",
          interval: 0,
        }, data),
      },
    }, extra);
  }
  const tokenAnswer = (token, extra = {}) => Object.assign({ json: { data: { access_token: token } } }, extra);
  const codeOnly = (status, code, message) =>
    ({ status, json: message === undefined ? { code } : { code, message } });
  const pending = () => codeOnly(400, "authorization_pending");
  const userAnswer = (email, name) => ({ json: { data: { user: { email, name } } } });
  // A request that never reaches an answer: the client refuses the
  // redirect to plain http.
  const noAnswer = () => ({ redirect: "http://127.0.0.1:1/" });

  // ---- The Secret Service ---------------------------------------------------------------
  const sh = (command) => pagetest.runProgram("sh", "-c", command);
  const quote = (text) => "'" + String(text).replace(/'/g, "'\\''") + "'";
  const attrs = () => "service " + quote(params.id) + " username " + quote(params.host);
  async function storedToken() {
    const r = await sh("secret-tool lookup " + attrs());
    return r.code === 0 ? r.output : null;
  }
  async function storeToken(text) {
    const r = await sh("printf %s " + quote(text) + " | secret-tool store --label=tool " + attrs());
    assert.equal(r.code, 0, "secret-tool store: " + r.output);
  }
  async function clearStore() {
    await sh("secret-tool clear " + attrs());
  }
  // Every item with the two attributes: [{label, secret}].
  async function items() {
    const r = await sh("secret-tool search --all --unlock " + attrs() + " 2>&1");
    const found = [];
    for (const line of r.output.split("\n")) {
      if (line.startsWith("[")) found.push({});
      const m = /^(label|secret) = (.*)$/.exec(line);
      if (m && found.length) found[found.length - 1][m[1]] = m[2];
    }
    return found;
  }

  // A fresh start for a case: no script, no record, no token, every sign-in
  // stopped (its status pushed and dropped from the list).
  async function fresh() {
    await web({ cmd: "reset" });
    await clearStore();
    const s = await desk.account.cancel();
    await until(() => pushes.length && JSON.stringify(pushes[pushes.length - 1]) === JSON.stringify(s),
                { what: "the cancel's push" });
    pushes.length = 0;
    return s;
  }

  // What the page in another window (listener.html) has heard so far.
  let reports = 0;
  async function seenIn(label) {
    const key = "seen-" + label + "-" + ++reports;
    await pagetest.evalIn(label, "window.report(" + JSON.stringify(key) + ")");
    return pagetest.wait(key);
  }

  function randomText(n, alphabet = "abcdefghijklmnopqrstuvwxyz0123456789") {
    let out = "";
    for (let i = 0; i < n; i++) out += alphabet[Math.floor(Math.random() * alphabet.length)];
    return out;
  }

  return {
    desk, pushes, setup, site, params: () => params, status, signedOut, MESSAGES, checkKeys, same, pushed, pushedState,
    web, script, requests, waitFor, release, codeAnswer, tokenAnswer, codeOnly, pending, userAnswer, noAnswer,
    sh, storedToken, storeToken, clearStore, items, fresh, seenIn, randomText,
  };
})();
