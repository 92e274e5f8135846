// Helpers shared by the file pages: fixtures made and checked by programs
// outside the page (so a fault of the shell that reads and writes alike
// cannot hide itself), grants through the scripted dialogs, raw answers of the
// command channel.
"use strict";
(() => {
  const { assert } = pagetest;
  const desk = window.plenwickDesktop;
  const encoder = new TextEncoder();
  const decoder = new TextDecoder();

  // Runs a program to its end; a non-zero exit fails the case.
  async function run(...argv) {
    const ran = await pagetest.runProgram(...argv);
    assert.equal(ran.code, 0, argv.join(" ") + ": " + ran.output);
    return ran.output;
  }

  window.filetest = Object.freeze({
    NOT_ALLOWED: "not_allowed: the app can reach only files you opened or saved, or folders you chose",
    bytes: (value) => encoder.encode(value),
    text: (bytes) => decoder.decode(bytes),
    hex: (bytes) => Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join(""),
    run,
    sh: (script) => run("sh", "-c", script),
    // Runs Python code with the JSON-encoded arguments as sys.argv[1:]; its
    // standard output is parsed as JSON when it is not empty.
    async py(code, ...args) {
      const out = await run("python3", "-c", code, ...args.map((a) => JSON.stringify(a)));
      return out.trim() === "" ? null : JSON.parse(out);
    },
    // Every file beneath `folder` (recursively, links not followed) as
    // {relative path: content in hex}; folders as {path + "/": null}.
    tree(folder) {
      return window.filetest.py(`
import json, os, sys
top = json.loads(sys.argv[1])
out = {}
for here, dirs, files in os.walk(top):
    rel = os.path.relpath(here, top)
    for d in dirs:
        out[os.path.normpath(os.path.join(rel, d)) + "/"] = None
    for f in files:
        path = os.path.join(here, f)
        out[os.path.normpath(os.path.join(rel, f))] = None if os.path.islink(path) else open(path, "rb").read().hex()
print(json.dumps(out))`, folder);
    },
    // Grants a folder the way a person does: through the folder dialog.
    async grantFolder(folder) {
      await pagetest.dialogs(folder);
      assert.equal(await desk.openFolderDialog(), folder);
    },
    async grantFile(file) {
      await pagetest.dialogs(file);
      assert.deepEqual(await desk.openDialog(), [file]);
    },
    // A command's answer as the channel puts it on the wire: status and text.
    async wire(command, args) {
      const response = await fetch("pnipc://localhost/" + command, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify(args),
      });
      return { status: response.status, text: await response.text() };
    },
  });
})();
