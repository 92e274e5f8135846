// The real dispatcher behind the real bridge and channel.
// shell.json: {"app": "bridgetest", "name": "Bridge Test", "version": "2.3.4"}.
// Dialog answers (dialogs.json): the first waits for the mailbox key "go".
"use strict";
(() => {
  const { test, assert } = pagetest;
  const desk = window.plenwickDesktop;
  const host = window.__pnHost;

  // A request on the channel exactly as given: the body's text and type.
  async function post(name, body, type) {
    const headers = type === undefined ? {} : { "Content-Type": type };
    const response = await fetch("pnipc://localhost/" + name, { method: "POST", headers, body });
    const text = await response.text();
    return { status: response.status, text };
  }

  async function errorText(promise, note) {
    const reason = await assert.rejection(promise, note);
    assert.equal(typeof reason, "string", note);
    return reason;
  }

  const args = (key, command, reason) => "invalid args `" + key + "` for command `" + command + "`: " + reason;
  const missing = (key, command) => args(key, command, "command " + command + " missing required key " + key);
  const bytesPayload = (key, command) =>
    args(key, command, "command " + command + " expected a value for key " + key + " but the IPC call used a bytes payload");

  test("pn_info from the window main", async () => {
    const info = await desk.info();
    assert.deepEqual(info, { app: "bridgetest", name: "Bridge Test", platform: "linux", shell: "0.4.0", suite: false,
      version: "2.3.4", windowId: "main" });
    assert.keys(info, ["app", "name", "platform", "shell", "suite", "version", "windowId"]);
  });

  test("pn_info from another window names that window", async () => {
    await pagetest.openWindow("second", "second.html?key=second");
    const seen = await pagetest.wait("second");
    assert.equal(seen.info.windowId, "second");
    assert.equal(seen.info.name, "Bridge Test");
  });

  test("only the exact name is a command", async () => {
    for (const name of ["PN_STAT", "Pn_stat", "pn_stat ", " pn_stat", "pn_sta", "pn_statx", "pn_stat\t", "pn_",
      "pn_info_", "pn_set_fullscreen2", "test", "pn_updates_checks"]) {
      const text = await errorText(host.invoke(name, { path: "/" }), JSON.stringify(name));
      assert.equal(text, "Command " + name + " not found");
    }
  });

  test("every command name is handled", async () => {
    // Each is sent so that it cannot act: its named arguments missing, a JSON
    // body where raw bytes belong, a command that only reports, or one that
    // this build (no suite, no update feed) refuses. Left out: the commands
    // that would close this window, open the sign-in window or talk to the
    // account website.
    const names = ["pn_info", "pn_set_fullscreen", "pn_read_file", "pn_write_file", "pn_stat", "pn_list_dir",
      "pn_open_dialog", "pn_save_dialog", "pn_open_folder_dialog", "pn_launch_files", "pn_account_status",
      "pn_account_cancel", "pn_account_open_device", "pn_cloud_request", "pn_windows_open", "pn_windows_list",
      "pn_windows_focus", "pn_windows_focus_hub", "pn_control_start", "pn_control_stop", "pn_control_server",
      "pn_control_new_token", "pn_control_drop_session", "pn_control_reply", "pn_updates_status",
      "pn_updates_set_auto", "pn_updates_check"];
    for (const name of names) {
      const outcome = await host.invoke(name, {}).then((v) => ({ v }), (e) => ({ e }));
      if ("e" in outcome) assert.notEqual(outcome.e, "Command " + name + " not found", name);
    }
  });

  test("argument failures: missing, wrong type, bytes payload", async () => {
    const cases = [
      ["pn_set_fullscreen", {}, missing("on", "pn_set_fullscreen")],
      ["pn_set_fullscreen", { on: "true" }, args("on", "pn_set_fullscreen", 'invalid type: string "true", expected a boolean')],
      ["pn_set_fullscreen", { on: 1 }, args("on", "pn_set_fullscreen", "invalid type: integer `1`, expected a boolean")],
      ["pn_set_fullscreen", { on: null }, args("on", "pn_set_fullscreen", "invalid type: null, expected a boolean")],
      ["pn_set_fullscreen", new Uint8Array([1]), bytesPayload("on", "pn_set_fullscreen")],
      ["pn_stat", { Path: "/" }, missing("path", "pn_stat")],
      ["pn_stat", { path: 5 }, args("path", "pn_stat", "invalid type: integer `5`, expected a string")],
      ["pn_stat", { path: ["/"] }, args("path", "pn_stat", "invalid type: sequence, expected a string")],
      ["pn_stat", new Uint8Array([47]), bytesPayload("path", "pn_stat")],
      ["pn_list_dir", { path: { p: "/" } }, args("path", "pn_list_dir", "invalid type: map, expected a string")],
      ["pn_read_file", {}, missing("path", "pn_read_file")],
      ["pn_read_file", new Uint8Array(0), bytesPayload("path", "pn_read_file")],
      ["pn_open_dialog", {}, missing("opts", "pn_open_dialog")],
      ["pn_open_dialog", { opts: "x" }, args("opts", "pn_open_dialog", 'invalid type: string "x", expected struct DialogOpts')],
      ["pn_save_dialog", { opts: null }, args("opts", "pn_save_dialog", "invalid type: null, expected struct DialogOpts")],
      ["pn_open_folder_dialog", { opts: { title: 3 } },
        args("opts", "pn_open_folder_dialog", "invalid type: integer `3`, expected a string")],
      ["pn_windows_focus", { id: 3 }, args("id", "pn_windows_focus", "invalid type: integer `3`, expected a string")],
      ["pn_control_drop_session", {}, missing("id", "pn_control_drop_session")],
      ["pn_updates_set_auto", { on: "yes" }, args("on", "pn_updates_set_auto", 'invalid type: string "yes", expected a boolean')],
      ["pn_control_reply", { answer: 1, missing: true }, missing("id", "pn_control_reply")],
      ["pn_control_reply", { id: "5" }, args("id", "pn_control_reply", 'invalid type: string "5", expected u64')],
      ["pn_control_reply", { id: 2, missing: "yes" },
        args("missing", "pn_control_reply", 'invalid type: string "yes", expected a boolean')],
      ["pn_control_reply", new Uint8Array([1]), bytesPayload("id", "pn_control_reply")],
    ];
    const asked = (await pagetest.dialogsAsked()).length;
    for (const [name, body, text] of cases)
      assert.equal(await errorText(host.invoke(name, body), name + " " + JSON.stringify(body)), text);
    assert.equal((await pagetest.dialogsAsked()).length, asked, "no dialog was shown for a refused command");
    const state = await pagetest.windowState("main");
    assert.equal(state.fullscreen, false, "a refused pn_set_fullscreen changed nothing");
  });

  test("a member the page's text names twice inside a record is refused", async () => {
    const r = await post("pn_open_dialog", '{"opts":{"title":"a","title":"b"}}', "application/json");
    assert.equal(r.status, 400);
    assert.equal(JSON.parse(r.text), args("opts", "pn_open_dialog", "duplicate field `title`"));
  });

  test("unsigned integers: whole numbers from 0 to 2^64-1, written without fraction or exponent", async () => {
    const refused = [
      ["-1", "invalid value: integer `-1`, expected u64"],
      ["1.5", "invalid type: floating point `1.5`, expected u64"],
      ["1.0", "invalid type: floating point `1.0`, expected u64"],
      ["1e3", "invalid type: floating point `1000.0`, expected u64"],
      ["18446744073709551616", "invalid type: floating point `1.8446744073709552e+19`, expected u64"],
      ["null", "invalid type: null, expected u64"],
    ];
    for (const [id, reason] of refused) {
      const r = await post("pn_control_reply", '{"id":' + id + ',"answer":null}', "application/json");
      assert.equal(r.status, 400, id);
      assert.equal(JSON.parse(r.text), args("id", "pn_control_reply", reason), id);
    }
    for (const id of ["0", "7", "18446744073709551615"]) {
      for (const rest of ["", ',"missing":null', ',"missing":false', ',"answer":{"x":[1]},"missing":true']) {
        const r = await post("pn_control_reply", '{"id":' + id + rest + "}", "application/json");
        assert.ok(!JSON.parse(r.text || "null")?.toString().startsWith("invalid args"), id + rest + ": " + r.text);
      }
    }
  });

  test("members a command does not name are ignored; so is any body of a command without arguments", async () => {
    const info = await host.invoke("pn_info", { windowId: "forged", extra: [1, { a: 2 }], on: "x" });
    assert.equal(info.windowId, "main");
    const fromBytes = await host.invoke("pn_info", new Uint8Array([1, 2, 3]));
    assert.equal(fromBytes.windowId, "main");
    assert.equal(await host.invoke("pn_set_fullscreen", { on: false, path: 5, junk: {} }), null);
    const listed = await host.invoke("pn_launch_files", { path: 1 });
    assert.ok(Array.isArray(listed));
  });

  test("a task command answers after later commands that run at once", async () => {
    let settled = false;
    const dialog = desk.openDialog({ title: "Later" }).then((v) => { settled = true; return v; });
    // The dialog now waits for "go"; commands that run at once still answer.
    assert.equal((await desk.info()).windowId, "main");
    await assert.rejects(desk.stat("/not/granted"), { code: "not_allowed" });
    assert.ok(Array.isArray(await desk.launchFiles()));
    await pagetest.until(async () => (await pagetest.dialogsAsked()).some((d) => d.title === "Later"),
      { what: "the dialog" });
    assert.equal(settled, false);
    await pagetest.put("go");
    assert.deepEqual(await dialog, ["/tmp/bridge-chosen.txt"]);
    const asked = (await pagetest.dialogsAsked()).find((d) => d.title === "Later");
    assert.deepEqual(asked, { kind: "open", owner: "main", title: "Later", filters: [], startFolder: null, fileName: null });
  });

  test("a shell text with a code reaches the page as that code", async () => {
    const e = await assert.rejects(desk.stat("/not/granted"), { type: Error, code: "not_allowed" });
    assert.ok(e.message.startsWith("not_allowed: "), e.message);
    await assert.rejects(desk.listDir("/"), { code: "not_allowed" });
  });

  async function fullscreen(want) {
    return pagetest.until(async () => (await pagetest.windowState("main")).fullscreen === want,
      { what: "fullscreen " + want });
  }

  test("pn_set_fullscreen: the window follows; the same state again changes nothing", async () => {
    assert.equal((await pagetest.windowState("main")).fullscreen, false);
    assert.equal(await host.invoke("pn_set_fullscreen", { on: false }), null);
    assert.equal((await pagetest.windowState("main")).fullscreen, false);
    assert.equal(await host.invoke("pn_set_fullscreen", { on: true }), null);
    await fullscreen(true);
    assert.equal(await host.invoke("pn_set_fullscreen", { on: true }), null);
    assert.equal((await pagetest.windowState("main")).fullscreen, true);
    await errorText(host.invoke("pn_set_fullscreen", { on: "false" }));
    assert.equal((await pagetest.windowState("main")).fullscreen, true);
    assert.equal(await host.invoke("pn_set_fullscreen", { on: false }), null);
    await fullscreen(false);
  });

  test("bad input on the channel gets an error answer, and the shell goes on", async () => {
    const bad = [
      ["pn_stat", "{bad", "application/json"],
      ["pn_stat", '{"path":"/x', "application/json"],
      ["pn_stat", "", "application/json"],
      ["pn_stat", '{"path":"/"} trailing', "application/json"],
      ["pn_stat", "\xff\xfe", "application/json"],
      ["pn_stat", '{"path":"/"}', "text/plain"],
      ["pn_stat", '{"path":"/"}', undefined],
      ["pn_info", "{bad", "application/json"],
      ["pn_stat", '{"path":"/"}', "application/octet-stream"],
    ];
    for (const [name, body, type] of bad) {
      const r = await post(name, body, type);
      assert.ok(r.status >= 400 && r.status < 600, JSON.stringify([name, body, type]) + " answered " + r.status);
      assert.equal((await desk.info()).windowId, "main");
    }
    // A large body is answered too.
    const big = JSON.stringify({ path: "/" + "x".repeat(8 * 1024 * 1024) });
    const r = await post("pn_stat", big, "application/json");
    assert.ok(r.status === 200 || r.status >= 400, "answered " + r.status);
    assert.equal((await desk.info()).windowId, "main");
  });

  pagetest.run({ timeout: 60000 });
})();
