// What the channel tests send: every command with the places in its body
// where a value goes, the bad values, and one way to send a body exactly as
// given and judge its answer.
"use strict";
window.bodies = (() => {
  const { assert } = pagetest;
  const encoder = new TextEncoder();

  // Every command, each with bodies in which "@" is a hole for a value: in
  // each named argument in turn (the arguments before it given good values,
  // so that the reader reaches the hole), and for commands without named
  // arguments in a member that nothing reads.
  const commands = {
    pn_info: ['{"x":@}'],
    pn_set_fullscreen: ['{"on":@}'],
    pn_read_file: ['{"path":@}'],
    pn_write_file: ['{"x":@}'],
    pn_stat: ['{"path":@}'],
    pn_list_dir: ['{"path":@}'],
    pn_open_dialog: ['{"opts":@}', '{"opts":{"multiple":false,"filters":[{"name":"n","extensions":@}],"title":null}}',
      '{"opts":{"multiple":false,"filters":[],"title":@}}'],
    pn_save_dialog: ['{"opts":@}', '{"opts":{"defaultPath":@,"filters":[],"title":null}}'],
    pn_open_folder_dialog: ['{"opts":@}', '{"opts":{"title":@}}'],
    pn_launch_files: ['{"x":@}'],
    pn_account_status: ['{"x":@}'],
    pn_account_sign_in: ['{"x":@}'],
    pn_account_cancel: ['{"x":@}'],
    pn_account_sign_out: ['{"x":@}'],
    pn_account_open_device: ['{"x":@}'],
    pn_account_window: ['{"x":@}'],
    pn_cloud_request: ['{"x":@}'],
    pn_windows_open: ['{"args":@}', '{"args":{"app":"a","paths":@,"search":""}}'],
    pn_windows_list: ['{"x":@}'],
    pn_windows_focus: ['{"id":@}'],
    pn_windows_focus_hub: ['{"x":@}'],
    pn_close_window: ['{"x":@}'],
    pn_control_start: ['{"x":@}'],
    pn_control_stop: ['{"x":@}'],
    pn_control_server: ['{"x":@}'],
    pn_control_new_token: ['{"x":@}'],
    pn_control_drop_session: ['{"id":@}'],
    pn_control_reply: ['{"id":@}', '{"id":1,"answer":@}', '{"id":1,"answer":null,"missing":@}'],
    pn_updates_status: ['{"x":@}'],
    pn_updates_set_auto: ['{"on":@}'],
    pn_updates_check: ['{"x":@}'],
  };

  function bytesOf(value) {
    return typeof value === "string" ? encoder.encode(value) : value;
  }

  function concat(parts) {
    const arrays = parts.map(bytesOf);
    const out = new Uint8Array(arrays.reduce((n, a) => n + a.length, 0));
    let at = 0;
    for (const a of arrays) {
      out.set(a, at);
      at += a.length;
    }
    return out;
  }

  // The template with its hole filled: text, or bytes when the value is bytes.
  function fill(template, value) {
    const at = template.indexOf("@");
    if (typeof value === "string") return template.slice(0, at) + value + template.slice(at + 1);
    return concat([template.slice(0, at), value, template.slice(at + 1)]);
  }

  // A repeatable stream of pseudo-random bytes.
  function randomBytes(size, seed) {
    const out = new Uint8Array(size);
    let x = seed >>> 0 || 1;
    for (let i = 0; i < size; i++) {
      x ^= x << 13;
      x ^= x >>> 17;
      x ^= x << 5;
      out[i] = x & 255;
    }
    return out;
  }

  const deepArrays = (levels) => "[".repeat(levels) + "]".repeat(levels);
  const deepObjects = (levels) => '{"a":'.repeat(levels) + "0" + "}".repeat(levels);

  // Sends one request exactly as given; fails when no answer comes within
  // `limit` ms (a hang, not a slow answer: the machine may be loaded).
  async function send(name, body, { type = "application/json", headers = {}, limit = 60000 } = {}) {
    const start = performance.now();
    const request = fetch("pnipc://localhost/" + encodeURIComponent(name), {
      method: "POST",
      headers: Object.assign({ "Content-Type": type }, headers),
      body,
    }).then(async (response) => ({ status: response.status, text: await response.text() }));
    let timer;
    const hang = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(name + ": no answer in " + limit + " ms")), limit);
    });
    try {
      const answer = await Promise.race([request, hang]);
      answer.ms = performance.now() - start;
      return answer;
    } finally {
      clearTimeout(timer);
    }
  }

  // An answer is the command's normal one (200) or an error text (400 with a
  // JSON string). Returns {error: text} or {value: the body's text}.
  function judge(answer, note) {
    assert.ok(answer.status === 200 || answer.status === 400, note + ": status " + answer.status);
    if (answer.status === 200) return { value: answer.text };
    let text;
    try {
      text = JSON.parse(answer.text);
    } catch (e) {
      assert.fail(note + ": the error answer is not JSON: " + answer.text.slice(0, 200));
    }
    assert.equal(typeof text, "string", note + ": the error answer is not a text");
    return { error: text };
  }

  // The shell still answers, and as itself.
  async function stillAnswering(note) {
    const info = await window.__pnHost.invoke("pn_info");
    assert.equal(info.windowId, "main", note);
  }

  return { commands, fill, concat, randomBytes, deepArrays, deepObjects, send, judge, stillAnswering };
})();
