// Helpers shared by the update pages.
window.updatesTest = {
  // The message dialogs shown since the run began.
  async messages() {
    return (await pagetest.dialogsAsked()).filter((d) => d.kind === "message");
  },
  // Runs a shell command line to its end; its output, trimmed.
  async sh(line) {
    const r = await pagetest.runProgram("sh", "-c", line);
    pagetest.assert.equal(r.code, 0, "`" + line + "` failed: " + r.output);
    return r.output.trim();
  },
  async checkRejects(code, prefix) {
    const e = await pagetest.assert.rejects(plenwickDesktop.updates.check(), { code });
    pagetest.assert.ok(e.message.startsWith(prefix), "the error was: " + e.message);
    return e;
  },
};
