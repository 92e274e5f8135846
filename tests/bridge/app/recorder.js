// window.plenwickDesktop against what really crosses the channel. The shell
// runs in recorder mode: every pn_ command is recorded (name, JSON text and
// value, raw bytes, headers) and answered from the answers a case queues.
// shell.json: {"suite": true} (sign-in on), so every member exists.
"use strict";
(() => {
  const { test, assert } = pagetest;
  const desk = window.plenwickDesktop;

  // Runs `act` with the given answers queued and returns what it resolved to
  // and the commands it sent.
  async function exchange(act, ...answers) {
    await pagetest.records();
    if (answers.length) await pagetest.answers(...answers);
    const value = await act();
    const records = await pagetest.records();
    return { value, records };
  }

  function waitRecords(count, what) {
    return pagetest.until(async () => {
      const r = await pagetest.records({ clear: false });
      return r.length >= count ? r : null;
    }, { what: what || count + " recorded commands" });
  }

  function utf8(text) {
    return Array.from(new TextEncoder().encode(text));
  }

  function xpn(headers) {
    const out = {};
    for (const [k, v] of Object.entries(headers)) if (k.startsWith("x-pn-")) out[k] = v;
    return out;
  }

  // ---- Where the script runs and what it defines ------------------------------

  test("the bridge runs before the page's first script", () => {
    assert.deepEqual(window.firstScriptSaw, { desktop: "object", open: "function", control: "function" });
  });

  test("the interface has its members in order, version 1, everything frozen", () => {
    assert.keys(desk, ["version", "openDialog", "saveDialog", "openFolderDialog", "readFile", "writeFile", "stat",
      "listDir", "launchFiles", "onOpenFiles", "info", "account", "cloud", "windows", "control", "updates"]);
    assert.equal(desk.version, 1);
    assert.keys(desk.account, ["status", "signIn", "cancel", "signOut", "openDevicePage", "open", "closeWindow",
      "onChange"]);
    assert.keys(desk.cloud, ["request"]);
    assert.keys(desk.windows, ["open", "list", "focus", "focusHub", "closeSelf", "onChange"]);
    assert.keys(desk.control, ["start", "stop", "server", "newToken", "dropSession", "onRequest"]);
    assert.keys(desk.updates, ["status", "check", "setAuto"]);
    for (const o of [desk, desk.account, desk.cloud, desk.windows, desk.control, desk.updates])
      assert.ok(Object.isFrozen(o));
  });

  test("globals: the interface is enumerable, the hooks are not, none writable or configurable", () => {
    assert.deepEqual(Object.getOwnPropertyDescriptor(window, "plenwickDesktop"),
      { value: desk, writable: false, enumerable: true, configurable: false });
    for (const name of ["__pnDesktopWindows", "__pnDesktopControl", "__pnDesktopAccount", "__pnDesktopOpen"]) {
      const d = Object.getOwnPropertyDescriptor(window, name);
      assert.equal(typeof d.value, "function", name);
      assert.deepEqual([d.writable, d.enumerable, d.configurable], [false, false, false], name);
    }
  });

  test("assignments change nothing the page or the shell sees; strict code gets TypeError", async () => {
    const hook = window.__pnDesktopOpen;
    const read = desk.readFile;
    assert.throws(() => { window.plenwickDesktop = {}; }, { type: TypeError });
    assert.throws(() => { window.__pnDesktopOpen = () => {}; }, { type: TypeError });
    assert.throws(() => { window.__pnDesktopControl = null; }, { type: TypeError });
    assert.throws(() => { desk.readFile = () => 1; }, { type: TypeError });
    assert.throws(() => { desk.account.status = null; }, { type: TypeError });
    assert.throws(() => { desk.extra = 1; }, { type: TypeError });
    assert.throws(() => { delete window.plenwickDesktop; }, { type: TypeError });
    assert.throws(() => Object.defineProperty(window, "plenwickDesktop", { value: 1 }), { type: TypeError });
    // Sloppy code: silently ignored.
    new Function(`window.plenwickDesktop = 1; window.__pnDesktopOpen = 2; window.__pnDesktopAccount = 3;
      plenwickDesktop.readFile = 4; plenwickDesktop.cloud.request = 5; delete plenwickDesktop.info;`)();
    assert.equal(window.plenwickDesktop, desk);
    assert.equal(window.__pnDesktopOpen, hook);
    assert.equal(desk.readFile, read);
    assert.equal(typeof desk.info, "function");
    assert.equal(typeof desk.cloud.request, "function");
    const { records } = await exchange(() => desk.readFile("/after"), { json: [] });
    assert.equal(records.length, 1);
    assert.deepEqual(records[0].args, { path: "/after" });
  });

  test("an embedded frame gets nothing, even with a channel at hand", async () => {
    const frame = document.createElement("iframe");
    const loaded = new Promise((resolve) => { frame.onload = resolve; });
    frame.src = "frame.html";
    document.body.appendChild(frame);
    await loaded;
    const w = frame.contentWindow;
    // Against a fresh window of the same origin, the top window has only the
    // bridge's five globals, the platform's channel, the shell flags and the
    // page's own two (indexed names are its frames).
    const added = Object.getOwnPropertyNames(window).filter((name) => !/^[0-9]+$/.test(name) && !(name in w)).sort();
    assert.deepEqual(added, ["__pnDesktopAccount", "__pnDesktopControl", "__pnDesktopOpen", "__pnDesktopWindows",
      "__pnHost", "__pnShellFlags", "firstScriptSaw", "pagetest", "plenwickDesktop"]);
    for (const name of ["plenwickDesktop", "__pnDesktopWindows", "__pnDesktopControl", "__pnDesktopAccount",
      "__pnDesktopOpen", "__pnShellFlags"])
      assert.equal(w[name], undefined, name);
    // The script's own top-frame check: run it in the frame, where an invoke
    // function exists.
    const calls = [];
    if (!w.__pnHost) w.__pnHost = { invoke: (...a) => { calls.push(a); return Promise.resolve(null); } };
    w.eval(await pagetest.bridgeSource());
    assert.equal(w.plenwickDesktop, undefined);
    assert.equal(w.__pnDesktopOpen, undefined);
    assert.equal(calls.length, 0);
    frame.remove();
  });

  // ---- The member table ---------------------------------------------------------

  const rows = [
    ["openDialog()", () => desk.openDialog(), "pn_open_dialog", { opts: { multiple: false, filters: [], title: null } }],
    ["openDialog(false-like options)", () => desk.openDialog({ multiple: "", filters: 0, title: "" }), "pn_open_dialog",
      { opts: { multiple: false, filters: [], title: null } }],
    ["openDialog(options)", () => desk.openDialog({ multiple: 1, filters: [{ name: "Text", extensions: ["txt"] }],
      title: "Pick", defaultPath: "/ignored" }), "pn_open_dialog",
      { opts: { multiple: true, filters: [{ name: "Text", extensions: ["txt"] }], title: "Pick" } }],
    ["saveDialog({defaultPath: ''})", () => desk.saveDialog({ defaultPath: "" }), "pn_save_dialog",
      { opts: { defaultPath: null, filters: [], title: null } }],
    ["saveDialog(options)", () => desk.saveDialog({ defaultPath: "/tmp/a.txt", filters: [["T", ["t"]]], title: "Save" }),
      "pn_save_dialog", { opts: { defaultPath: "/tmp/a.txt", filters: [["T", ["t"]]], title: "Save" } }],
    ["openFolderDialog()", () => desk.openFolderDialog(), "pn_open_folder_dialog", { opts: { title: null } }],
    ["openFolderDialog(options)", () => desk.openFolderDialog({ title: "Folder", multiple: true }),
      "pn_open_folder_dialog", { opts: { title: "Folder" } }],
    ["stat(path)", () => desk.stat("/a b/ü.txt"), "pn_stat", { path: "/a b/ü.txt" }],
    ["stat(number)", () => desk.stat(42), "pn_stat", { path: "42" }],
    ["listDir(object)", () => desk.listDir({ toString: () => "/dir" }), "pn_list_dir", { path: "/dir" }],
    ["launchFiles()", () => desk.launchFiles(), "pn_launch_files", {}],
    ["info()", () => desk.info(), "pn_info", {}],
    ["account.status()", () => desk.account.status(), "pn_account_status", {}],
    ["account.signIn()", () => desk.account.signIn(), "pn_account_sign_in", {}],
    ["account.cancel()", () => desk.account.cancel(), "pn_account_cancel", {}],
    ["account.signOut()", () => desk.account.signOut(), "pn_account_sign_out", {}],
    ["account.openDevicePage()", () => desk.account.openDevicePage(), "pn_account_open_device", {}],
    ["account.open()", () => desk.account.open(), "pn_account_window", {}],
    ["account.closeWindow()", () => desk.account.closeWindow(), "pn_close_window", {}],
    ["windows.open()", () => desk.windows.open(), "pn_windows_open", { args: { app: "", paths: [], search: "" } }],
    ["windows.open(options)", () => desk.windows.open({ app: 7, paths: [1, "b", null], search: "q=1", x: 2 }),
      "pn_windows_open", { args: { app: "7", paths: ["1", "b", "null"], search: "q=1" } }],
    ["windows.list()", () => desk.windows.list(), "pn_windows_list", {}],
    ["windows.focus(id)", () => desk.windows.focus(3), "pn_windows_focus", { id: "3" }],
    ["windows.focusHub()", () => desk.windows.focusHub(), "pn_windows_focus_hub", {}],
    ["windows.closeSelf()", () => desk.windows.closeSelf(), "pn_close_window", {}],
    ["control.start()", () => desk.control.start(), "pn_control_start", {}],
    ["control.stop()", () => desk.control.stop(), "pn_control_stop", {}],
    ["control.server()", () => desk.control.server(), "pn_control_server", {}],
    ["control.newToken()", () => desk.control.newToken(), "pn_control_new_token", {}],
    ["control.dropSession(id)", () => desk.control.dropSession(5), "pn_control_drop_session", { id: "5" }],
    ["updates.status()", () => desk.updates.status(), "pn_updates_status", {}],
    ["updates.check()", () => desk.updates.check(), "pn_updates_check", {}],
    ["updates.setAuto(1)", () => desk.updates.setAuto(1), "pn_updates_set_auto", { on: true }],
    ["updates.setAuto()", () => desk.updates.setAuto(), "pn_updates_set_auto", { on: false }],
  ];

  for (const [label, act, name, args] of rows) {
    test("member " + label + " sends " + name, async () => {
      const answer = { shell: "says", n: [1, 2] };
      const { value, records } = await exchange(act, { json: answer });
      assert.equal(records.length, 1, "commands sent");
      const r = records[0];
      assert.equal(r.name, name);
      assert.equal(r.window, "main");
      assert.deepEqual(r.args, args);
      assert.equal(r.text, JSON.stringify(args), "the JSON text, members in order");
      assert.equal(r.bytes, null);
      assert.deepEqual(xpn(r.headers), {});
      assert.deepEqual(value, answer, "the answer reaches the page");
    });
  }

  test("members without a value send the command without one", async () => {
    const source = await pagetest.bridgeSource();
    const calls = [];
    const win = { __pnShellFlags: { account: true, suite: true } };
    win.top = win;
    win.__pnHost = { invoke(...a) { calls.push(a); return Promise.resolve(null); } };
    new Function("window", "document", source)(win, { addEventListener() {} });
    const d = win.plenwickDesktop;
    const none = [d.launchFiles, d.info, d.account.status, d.account.signIn, d.account.cancel, d.account.signOut,
      d.account.openDevicePage, d.account.open, d.account.closeWindow, d.windows.list, d.windows.focusHub,
      d.windows.closeSelf, d.control.start, d.control.stop, d.control.server, d.control.newToken,
      d.updates.status, d.updates.check];
    for (const member of none) await member();
    assert.equal(calls.length, none.length);
    for (const c of calls) assert.equal(c.length, 1, "arguments of " + c[0]);
  });

  test("windows.open with paths that are not an array throws at once and sends nothing", async () => {
    await pagetest.records();
    for (const paths of ["a", { length: 1, 0: "a" }, 5, true])
      assert.throws(() => desk.windows.open({ paths }), { type: TypeError }, JSON.stringify(paths));
    assert.deepEqual(await pagetest.records(), []);
  });

  // ---- Bytes ----------------------------------------------------------------------

  test("readFile gives a Uint8Array: the raw answer, or one made from an array", async () => {
    let { value, records } = await exchange(() => desk.readFile("/x"), { bytes: [0, 1, 254, 255] });
    assert.deepEqual(records[0].args, { path: "/x" });
    assert.ok(value instanceof Uint8Array);
    assert.deepEqual(value, new Uint8Array([0, 1, 254, 255]));
    ({ value } = await exchange(() => desk.readFile("/x"), { json: [3, 2, 1] }));
    assert.ok(value instanceof Uint8Array);
    assert.deepEqual(value, new Uint8Array([3, 2, 1]));
    ({ value } = await exchange(() => desk.readFile("/x"), { bytes: [] }));
    assert.deepEqual(value, new Uint8Array([]));
  });

  test("writeFile sends the bytes of any typed array, data view or buffer, and the encoded path", async () => {
    const buffer = new Uint8Array([0, 1, 2, 3, 4, 5, 6, 7]).buffer;
    const cases = [
      [new Uint8Array([9, 8, 7]), [9, 8, 7]],
      [new Uint8Array(buffer, 5, 2), [5, 6]],
      [new Int16Array(buffer, 2, 2), [2, 3, 4, 5]],
      [new DataView(buffer, 1, 3), [1, 2, 3]],
      [buffer, [0, 1, 2, 3, 4, 5, 6, 7]],
      [new Float32Array([1]), [0, 0, 128, 63]],
      [new Uint8Array(0), []],
    ];
    const path = "/tmp/a b/ü#?&%.txt";
    for (const [data, bytes] of cases) {
      const { value, records } = await exchange(() => desk.writeFile(path, data), { json: "ignored" });
      assert.equal(value, undefined);
      assert.equal(records.length, 1);
      const r = records[0];
      assert.equal(r.name, "pn_write_file");
      assert.equal(r.args, null, "a raw body, not JSON");
      assert.deepEqual(r.bytes, bytes, data.constructor.name);
      assert.deepEqual(xpn(r.headers), { "x-pn-path": "%2Ftmp%2Fa%20b%2F%C3%BC%23%3F%26%25.txt" });
    }
    const { records } = await exchange(() => desk.writeFile(17, new Uint8Array([1])));
    assert.equal(records[0].headers["x-pn-path"], "17");
  });

  test("writeFile refuses what is not bytes with a TypeError and sends nothing", async () => {
    await pagetest.records();
    for (const data of ["text", [1, 2], null, undefined, { byteLength: 1 }, 7]) {
      const e = await assert.rejects(() => desk.writeFile("/p", data), {
        type: TypeError, message: "writeFile needs bytes (Uint8Array)" }, String(data));
      assert.equal(e.code, undefined);
    }
    assert.deepEqual(await pagetest.records(), []);
  });

  // ---- The cloud proxy ------------------------------------------------------------

  function cloudReply(status, headers, body) {
    const head = utf8(JSON.stringify(headers));
    const n = head.length;
    return [status >> 8, status & 255, (n >>> 24) & 255, (n >> 16) & 255, (n >> 8) & 255, n & 255, ...head, ...body];
  }
  const emptyReply = { bytes: cloudReply(200, {}, []) };

  test("cloud.request encodes method, path, body and content type", async () => {
    const cases = [
      [{}, "GET", "", "application/octet-stream", []],
      [undefined, "GET", "", "application/octet-stream", []],
      [{ method: "post", path: "/api/v1/sync/a?b=c%20d", body: "héllo" }, "POST", "/api/v1/sync/a?b=c%20d",
        "text/plain; charset=utf-8", utf8("héllo")],
      [{ method: "put", body: "x", contentType: "text/csv" }, "PUT", "", "text/csv", utf8("x")],
      [{ body: { a: 1, b: [true] }, contentType: "text/plain" }, "GET", "", "application/json", utf8('{"a":1,"b":[true]}')],
      [{ body: [1, 2] }, "GET", "", "application/json", utf8("[1,2]")],
      [{ body: 5, method: "patch" }, "PATCH", "", "application/json", utf8("5")],
      [{ body: null, contentType: "image/png" }, "GET", "", "image/png", []],
      [{ body: new Uint16Array([1, 258]), contentType: "image/png" }, "GET", "", "image/png", [1, 0, 2, 1]],
      [{ body: new Uint8Array([7, 8]).buffer, method: "", path: "" }, "GET", "", "application/octet-stream", [7, 8]],
      [{ body: "", method: 0, path: 0, contentType: "" }, "GET", "", "text/plain; charset=utf-8", []],
      [{ method: "delete", path: "/api/v1/me" }, "DELETE", "/api/v1/me", "application/octet-stream", []],
    ];
    for (const [o, method, path, type, bytes] of cases) {
      const { records } = await exchange(() => desk.cloud.request(o), emptyReply);
      assert.equal(records.length, 1);
      const r = records[0];
      const note = JSON.stringify(o);
      assert.equal(r.name, "pn_cloud_request", note);
      assert.equal(r.args, null, note);
      assert.deepEqual(r.bytes, bytes, note);
      assert.deepEqual(xpn(r.headers), { "x-pn-method": method, "x-pn-path": path, "x-pn-content-type": type }, note);
    }
  });

  test("cloud.request decodes the reply: status, headers, a copied body and json()", async () => {
    const body = utf8('{"items":[1,2],"name":"ü"}');
    const headers = { "content-type": "application/json", "x-sync": "7" };
    let { value } = await exchange(() => desk.cloud.request({ path: "/api/v1/sync/x" }),
      { bytes: cloudReply(404, headers, body) });
    assert.keys(value, ["status", "headers", "body", "json"]);
    assert.equal(value.status, 404);
    assert.deepEqual(value.headers, headers);
    assert.ok(value.body instanceof Uint8Array);
    assert.deepEqual(Array.from(value.body), body);
    assert.equal(value.body.byteOffset, 0);
    assert.equal(value.body.buffer.byteLength, body.length, "the body is a copy, not a view of the reply");
    const first = value.json();
    assert.deepEqual(first, { items: [1, 2], name: "ü" });
    assert.notEqual(value.json(), first, "json() parses again on each call");
    // An answer that arrives as an array of numbers is made into bytes first.
    ({ value } = await exchange(() => desk.cloud.request({}), { json: cloudReply(65535, {}, [123, 125]) }));
    assert.equal(value.status, 65535);
    assert.deepEqual(value.headers, {});
    assert.deepEqual(value.json(), {});
  });

  // ---- Error translation ----------------------------------------------------------

  test("rejections become an Error whose code is the text's lower-case prefix, else error", async () => {
    const cases = [
      ["not_allowed: the app can reach only files you opened or saved, or folders you chose", "not_allowed"],
      ["not_found: No such file or directory (os error 2)", "not_found"],
      ["permission_denied: Permission denied (os error 13)", "permission_denied"],
      ["off: not the suite", "off"],
      ["network: the account website cannot be reached", "network"],
      ["signed_out: sign in first", "signed_out"],
      ["install: failed", "install"],
      ["a_b_: x", "a_b_"],
      ["Command pn_x not found", "error"],
      ["invalid args `on` for command `pn_set_fullscreen`: command pn_set_fullscreen missing required key on", "error"],
      ["Not_found: capital", "error"],
      ["not_found:no blank", "error"],
      ["not found: blank inside", "error"],
      ["x1: digit", "error"],
      [": nothing before", "error"],
      [" off: leading blank", "error"],
      ["", "error"],
    ];
    for (const [text, code] of cases) {
      await pagetest.answers({ name: "pn_stat", error: text });
      const e = await assert.rejects(desk.stat("/x"), { type: Error, code }, text);
      assert.equal(e.message, text);
    }
  });

  test("every sending member translates its rejection", async () => {
    const members = [
      () => desk.openDialog(), () => desk.saveDialog(), () => desk.openFolderDialog(), () => desk.readFile("/a"),
      () => desk.writeFile("/a", new Uint8Array(1)), () => desk.stat("/a"), () => desk.listDir("/a"),
      () => desk.launchFiles(), () => desk.info(), () => desk.account.status(), () => desk.account.signIn(),
      () => desk.account.cancel(), () => desk.account.signOut(), () => desk.account.openDevicePage(),
      () => desk.account.open(), () => desk.account.closeWindow(), () => desk.cloud.request({}),
      () => desk.windows.open({}), () => desk.windows.list(), () => desk.windows.focus("x"),
      () => desk.windows.focusHub(), () => desk.windows.closeSelf(), () => desk.control.start(),
      () => desk.control.stop(), () => desk.control.server(), () => desk.control.newToken(),
      () => desk.control.dropSession("s"), () => desk.updates.status(), () => desk.updates.check(),
      () => desk.updates.setAuto(true),
    ];
    for (const member of members) {
      await pagetest.answers({ error: "off: refused" });
      await assert.rejects(member, { type: Error, code: "off", message: "off: refused" }, member.toString());
    }
    await pagetest.records();
  });

  // ---- The fake-window runs: what the channel cannot show ---------------------------

  async function bridgeIn({ host, flags, top, desktop } = {}) {
    const source = await pagetest.bridgeSource();
    const win = {};
    win.top = top === undefined ? win : top;
    if (host !== undefined) win.__pnHost = host;
    if (flags !== undefined) win.__pnShellFlags = flags;
    if (desktop !== undefined) win.plenwickDesktop = desktop;
    const doc = { listeners: {}, fullscreenElement: null, addEventListener(n, f) { this.listeners[n] = f; } };
    new Function("window", "document", source)(win, doc);
    return { win, doc };
  }
  const hookNames = ["__pnDesktopWindows", "__pnDesktopControl", "__pnDesktopAccount", "__pnDesktopOpen"];
  const fileMembers = ["version", "openDialog", "saveDialog", "openFolderDialog", "readFile", "writeFile", "stat",
    "listDir", "launchFiles", "onOpenFiles", "info"];

  test("without an invoke function, or outside the top frame, or defined already, nothing is defined", async () => {
    const invoke = () => Promise.resolve(null);
    for (const [note, setup] of [["no channel", {}], ["null channel", { host: null }],
      ["invoke missing", { host: {} }], ["invoke not a function", { host: { invoke: "x" } }],
      ["not the top frame", { host: { invoke }, top: {} }], ["already defined", { host: { invoke }, desktop: 0 }]]) {
      const { win, doc } = await bridgeIn(setup);
      for (const name of hookNames) assert.equal(Object.getOwnPropertyDescriptor(win, name), undefined, note);
      if (setup.desktop === undefined) assert.equal(win.plenwickDesktop, undefined, note);
      assert.deepEqual(doc.listeners, {}, note);
    }
  });

  test("flags decide the parts: account exactly false, suite exactly true, missing flags", async () => {
    const all = [...fileMembers, "account", "cloud", "windows", "control", "updates"];
    const host = { invoke: () => Promise.resolve(null) };
    const cases = [
      [undefined, [...fileMembers, "account", "cloud", "updates"]],
      [null, [...fileMembers, "account", "cloud", "updates"]],
      [{ account: false, suite: false }, [...fileMembers, "updates"]],
      [{ account: false, suite: true }, [...fileMembers, "windows", "control", "updates"]],
      [{ account: true, suite: true }, all],
      [{ account: 0, suite: "true" }, [...fileMembers, "account", "cloud", "updates"]],
      [{ suite: 1 }, [...fileMembers, "account", "cloud", "updates"]],
    ];
    for (const [flags, keys] of cases) {
      const { win, doc } = await bridgeIn({ host, flags });
      assert.keys(win.plenwickDesktop, keys, JSON.stringify(flags));
      for (const name of hookNames) assert.equal(typeof win[name], "function", name);
      assert.equal(typeof doc.listeners.fullscreenchange, "function");
    }
  });

  test("rejections that are not strings: message, else the value as text", async () => {
    const cases = [
      [{ message: "network: down" }, "network", "network: down"],
      [new Error("permission_denied: no"), "permission_denied", "permission_denied: no"],
      [{ message: "" }, "error", "[object Object]"],
      [{ message: 5 }, "error", "5"],
      [42, "error", "42"],
      [null, "error", "null"],
      [undefined, "error", "undefined"],
      [{ toString: () => "off: text" }, "off", "off: text"],
    ];
    for (const [reason, code, message] of cases) {
      const { win } = await bridgeIn({ host: { invoke: () => Promise.reject(reason) } });
      await assert.rejects(win.plenwickDesktop.info(), { type: Error, code, message }, String(message));
    }
    const { win } = await bridgeIn({ host: { invoke: () => { throw "not_allowed: at once"; } } });
    await assert.rejects(() => win.plenwickDesktop.stat("/x"), { code: "not_allowed", message: "not_allowed: at once" });
  });

  test("the fullscreen listener sends on exactly when an element is fullscreen; failures ignored", async () => {
    const calls = [];
    const { win, doc } = await bridgeIn({ host: { invoke(...a) { calls.push(a); return Promise.reject("x"); } } });
    doc.fullscreenElement = {};
    doc.listeners.fullscreenchange();
    doc.fullscreenElement = null;
    doc.listeners.fullscreenchange();
    assert.deepEqual(calls, [["pn_set_fullscreen", { on: true }], ["pn_set_fullscreen", { on: false }]]);
    assert.ok(win.plenwickDesktop);
  });

  test("the real document's fullscreenchange sends pn_set_fullscreen", async () => {
    await pagetest.records();
    document.dispatchEvent(new Event("fullscreenchange"));
    const records = await waitRecords(1);
    assert.equal(records[0].name, "pn_set_fullscreen");
    assert.equal(records[0].text, '{"on":false}');
    await pagetest.records();
  });

  test("a real element fullscreen sends on true, and its end on false", async () => {
    await pagetest.records();
    // Element fullscreen needs a person's gesture: a real click. Other runs
    // may share the display, so the window gets a title of its own, and the
    // click is repeated until it lands.
    const title = "bridge members " + (await pagetest.params()).tmp;
    document.title = title;
    await pagetest.until(async () => (await pagetest.windowState("main")).title === title, { what: "the title" });
    let entered = null;
    document.addEventListener("click", function onClick() {
      document.removeEventListener("click", onClick);
      entered = document.documentElement.requestFullscreen();
    });
    // (xdotool also fails now and then when another run's window goes away
    // while it searches.)
    let last = null;
    for (let attempt = 0; attempt < 20 && !entered; attempt++) {
      last = await pagetest.runProgram("xdotool", "search", "--sync", "--onlyvisible", "--name",
        "^" + title.replace(/[^A-Za-z0-9 ]/g, ".") + "$", "windowactivate", "--sync", "%1",
        "mousemove", "--window", "%1", "300", "300", "click", "1");
      for (let i = 0; i < 40 && !entered; i++) await pagetest.delay(50);
    }
    assert.ok(entered, "the click reached the page; xdotool said " + JSON.stringify(last));
    await entered;
    assert.ok(document.fullscreenElement);
    await waitRecords(1, "the command for entering");
    await document.exitFullscreen();
    const records = await waitRecords(2, "the command for leaving");
    assert.deepEqual(records.map((r) => [r.name, r.text]),
      [["pn_set_fullscreen", '{"on":true}'], ["pn_set_fullscreen", '{"on":false}']]);
    await pagetest.records();
  });

  // ---- The hooks ------------------------------------------------------------------

  test("open hook: batches wait for onOpenFiles, oldest first; empty or non-arrays ignored", () => {
    const open = window.__pnDesktopOpen;
    const first = ["/a"];
    open(first);
    first.push("/changed");  // the hook kept a copy
    open([]);
    open("not a list");
    open({ length: 1, 0: "/x" });
    open();
    open(["/b", "/c"]);
    const got = [];
    assert.equal(desk.onOpenFiles((paths) => got.push(paths)), undefined);
    assert.deepEqual(got, [["/a"], ["/b", "/c"]]);
    open(["/d"]);
    assert.deepEqual(got, [["/a"], ["/b", "/c"], ["/d"]]);
    // A value that is not a function clears the listener; batches wait again.
    desk.onOpenFiles("nope");
    open(["/e"]);
    assert.equal(got.length, 3);
    const later = [];
    desk.onOpenFiles((paths) => later.push(paths));
    assert.deepEqual(later, [["/e"]]);
    // The last listener set wins.
    desk.onOpenFiles((paths) => got.push(paths));
    open(["/f"]);
    assert.deepEqual(later, [["/e"]]);
    assert.deepEqual(got[got.length - 1], ["/f"]);
    desk.onOpenFiles(null);
  });

  test("open hook: a listener that throws leaves the later batches waiting", () => {
    const open = window.__pnDesktopOpen;
    open(["/1"]);
    open(["/2"]);
    const got = [];
    assert.throws(() => desk.onOpenFiles((p) => { got.push(p); throw new Error("listener"); }), { message: "listener" });
    assert.deepEqual(got, [["/1"]]);
    desk.onOpenFiles((p) => got.push(p));
    assert.deepEqual(got, [["/1"], ["/2"]]);
    desk.onOpenFiles(null);
  });

  test("account and windows hooks reach their listener, if any; its exception leaves the hook", () => {
    for (const [hook, set] of [[window.__pnDesktopAccount, desk.account.onChange],
      [window.__pnDesktopWindows, desk.windows.onChange]]) {
      assert.equal(hook({ state: "x" }), undefined, "no listener: nothing happens");
      const got = [];
      set((v) => got.push(v));
      hook({ state: "signed_in" });
      hook(7);
      assert.deepEqual(got, [{ state: "signed_in" }, 7]);
      set(() => { throw new Error("from the listener"); });
      assert.throws(() => hook({}), { message: "from the listener" });
      set(42);  // not a function: cleared
      hook({});
      assert.equal(got.length, 2);
      set(null);
    }
  });

  async function controlReplies(act, count) {
    await pagetest.records();
    act();
    const records = await waitRecords(count, count + " control replies");
    await pagetest.records();
    for (const r of records) assert.equal(r.name, "pn_control_reply");
    return records.map((r) => r.text);
  }

  test("control hook without a listener answers missing", async () => {
    desk.control.onRequest(null);
    const texts = await controlReplies(() => window.__pnDesktopControl(7, { jsonrpc: "2.0", id: 1, method: "m" },
      { id: "control:tool" }), 1);
    assert.deepEqual(texts, ['{"id":7,"answer":null,"missing":true}']);
  });

  test("control hook hands message, session and reply to the listener; one answer per call", async () => {
    const seen = [];
    desk.control.onRequest((message, session, reply) => {
      seen.push([message, session]);
      reply({ jsonrpc: "2.0", id: message.id, result: { ok: 1 } });
      reply({ second: true });
    });
    const message = { jsonrpc: "2.0", id: 4, method: "tools/list" };
    let texts = await controlReplies(() => window.__pnDesktopControl(11, message, { id: "sess" }), 1);
    assert.deepEqual(seen, [[message, { id: "sess" }]]);
    // A marker call after it: if the second reply had been sent, it would be here too.
    desk.control.onRequest((m, s, reply) => reply());
    const more = await controlReplies(() => window.__pnDesktopControl(12, {}, { id: "s" }), 1);
    assert.deepEqual(texts, ['{"id":11,"answer":{"jsonrpc":"2.0","id":4,"result":{"ok":1}}}']);
    assert.deepEqual(more, ['{"id":12,"answer":null}'], "reply() sends a null answer");
    // A reply given later, from another task.
    let later;
    desk.control.onRequest((m, s, reply) => { later = reply; });
    await pagetest.records();
    window.__pnDesktopControl(13, {}, { id: "s" });
    await pagetest.delay(0);
    assert.deepEqual(await pagetest.records({ clear: false }), []);
    texts = await controlReplies(() => later("late"), 1);
    assert.deepEqual(texts, ['{"id":13,"answer":"late"}']);
    desk.control.onRequest(null);
  });

  test("control hook: a listener that throws answers a JSON-RPC error with the message's id", async () => {
    desk.control.onRequest(() => { throw new Error("broken"); });
    const cases = [
      [{ jsonrpc: "2.0", method: "notifications/x" }, "null"],
      [{ jsonrpc: "2.0", id: 5, method: "m" }, "5"],
      [{ jsonrpc: "2.0", id: "abc" }, '"abc"'],
      [{ id: null }, "null"],
      [null, "null"],
      [0, "null"],
    ];
    for (const [message, id] of cases) {
      const texts = await controlReplies(() => window.__pnDesktopControl(20, message, { id: "s" }), 1);
      assert.deepEqual(texts,
        ['{"id":20,"answer":{"jsonrpc":"2.0","id":' + id + ',"error":{"code":-32603,"message":"Internal error"}}}'],
        JSON.stringify(message));
    }
    // Replied, then threw: only the reply goes.
    desk.control.onRequest((m, s, reply) => { reply("first"); throw new Error("after"); });
    const texts = await controlReplies(() => window.__pnDesktopControl(21, { id: 1 }, {}), 1);
    assert.deepEqual(texts, ['{"id":21,"answer":"first"}']);
    desk.control.onRequest(null);
  });

  test("control hook: reply twice sends one command (counted at the channel)", async () => {
    const calls = [];
    const { win } = await bridgeIn({ host: { invoke(...a) { calls.push(a); return Promise.reject("ignored"); } },
      flags: { suite: true } });
    win.plenwickDesktop.control.onRequest((m, s, reply) => { reply(1); reply(2); reply(); });
    win.__pnDesktopControl(3, {}, {});
    win.plenwickDesktop.control.onRequest((m, s, reply) => { reply(); reply(); throw new Error("x"); });
    win.__pnDesktopControl(4, {}, {});
    win.plenwickDesktop.control.onRequest("clear");
    win.__pnDesktopControl(5, {}, {});
    assert.deepEqual(calls, [["pn_control_reply", { id: 3, answer: 1 }], ["pn_control_reply", { id: 4, answer: null }],
      ["pn_control_reply", { id: 5, answer: null, missing: true }]]);
  });

  pagetest.run();
})();
