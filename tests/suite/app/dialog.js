// A file dialog of one application window is modal to that window alone: the
// hub takes input while it is open. Real GTK dialogs (PN_TEST_NATIVE_DIALOGS).
"use strict";
(async () => {
  const { test, assert, until, delay } = pagetest;
  const { sh, open, loaded, becomes, wm } = suite;

  test("while app-alpha-1 shows a dialog, the hub takes typing", async () => {
    assert.equal(await open("alpha"), "app-alpha-1");
    await loaded("app-alpha-1");
    await pagetest.evalIn("app-alpha-1",
      `plenwickDesktop.openDialog({ title: "Pick in alpha" }).then((r) => pagetest.put("alpha-dialog", r))`);
    const find = "xdotool search --onlyvisible --name '^Pick in alpha$' | head -n 1";
    const dialog = await until(async () => (await pagetest.runProgram("sh", "-c", find)).output.trim(),
      { what: "the dialog" });
    let answer;
    pagetest.wait("alpha-dialog").then((r) => (answer = { r }));
    // Cancelled as a person would, also when the typing went astray.
    const cancel = () => until(async () => {
      if (answer) return true;
      await pagetest.runProgram("sh", "-c", `timeout 10 xdotool windowactivate --sync ${dialog}; sleep 0.2 && xdotool key Escape`);
      await delay(500);
      return answer !== undefined;
    }, { what: "the dialog cancelled" });
    try {
      const box = document.getElementById("box");
      box.value = "";
      box.focus();
      await wm.activate("main");
      await becomes("main", (s) => s.focused, "focused");
      await sh("xdotool type --delay 30 typed");
      await until(() => box.value === "typed", { what: "the typing in the hub, not " + JSON.stringify(box.value) });
      // The dialog is still up, and answers its own window when cancelled.
      await sh(`xwininfo -id ${dialog} | grep -q IsViewable`);
    } finally {
      await cancel();
    }
    assert.equal(answer.r, null);
  });

  pagetest.run({ timeout: 90000 });
})();
