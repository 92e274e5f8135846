// The real GTK file dialogs (no stand-in), answered by a person played by
// xdotool (person.sh): the page's call waits while the dialog is up, and what
// the person picked is granted.
"use strict";
(async () => {
  const { test, assert } = pagetest;
  const desk = window.plenwickDesktop;
  const { tmp, only } = await pagetest.params();
  const picks = tmp + "/picks";
  const text = (bytes) => new TextDecoder().decode(bytes);

  async function sh(script) {
    const ran = await pagetest.runProgram("sh", "-c", script);
    assert.equal(ran.code, 0, script + ": " + ran.output);
    return ran.output;
  }

  // The person answers the dialog titled `title` while the page waits for it.
  async function answered(call, kind, title, path) {
    const ran = await pagetest.runProgram(tmp + "/app/person.sh", kind, title, ...(path === undefined ? [] : [path]));
    assert.equal(ran.code, 0, "person.sh: " + ran.output);
    // The dialog answers as it closes. One that stays open is closed here,
    // so the run does not wait on it to its end.
    const late = Symbol("late");
    const value = await Promise.race([call, pagetest.delay(30000).then(() => late)]);
    if (value === late) {
      await pagetest.runProgram(tmp + "/app/person.sh", "cancel", title);
      assert.fail("the dialog " + title + " stayed open after the person answered");
    }
    return value;
  }

  await sh(`mkdir -p '${picks}/folder/inner' && printf 'typed by hand' > '${picks}/hand.txt' ` +
    `&& printf 'beneath' > '${picks}/folder/inner/deep.txt' && printf 'sibling' > '${picks}/sibling.txt'`);

  test("openDialog: the person types a path; the file is granted and readable", async () => {
    const call = desk.openDialog({ title: "Pick by hand", filters: [{ name: "Text", extensions: ["txt"] }] });
    const paths = await answered(call, "open", "Pick by hand", picks + "/hand.txt");
    assert.deepEqual(paths, [picks + "/hand.txt"]);
    assert.equal(text(await desk.readFile(paths[0])), "typed by hand");
    await assert.rejects(desk.readFile(picks + "/sibling.txt"), { code: "not_allowed" });
  });

  test("a filter accepts its extensions in any letter case, and nothing else", async () => {
    // Listed by name, the first file would be a.png without the filter,
    // A.txt.bak with an unanchored pattern, c.txt with a case-sensitive one.
    await sh(`mkdir -p '${picks}/typed' && cd '${picks}/typed' && printf shout > B.TXT && touch a.png A.txt.bak c.txt`);
    const call = desk.openDialog({ title: "Pick a text", filters: [{ name: "Text", extensions: [".txt"] }] });
    const paths = await answered(call, "first", "Pick a text", picks + "/typed");
    assert.deepEqual(paths, [picks + "/typed/B.TXT"]);
    assert.equal(text(await desk.readFile(paths[0])), "shout");
  });

  test("saveDialog: the person types where to save; the page may write there", async () => {
    const call = desk.saveDialog({ title: "Save by hand", defaultPath: "suggested.txt" });
    const path = await answered(call, "save", "Save by hand", picks + "/saved.txt");
    assert.equal(path, picks + "/saved.txt");
    await desk.writeFile(path, new TextEncoder().encode("written after saving"));
    assert.equal(text(await desk.readFile(path)), "written after saving");
  });

  test("openFolderDialog: the person types a folder; everything beneath it is granted", async () => {
    const call = desk.openFolderDialog({ title: "Folder by hand" });
    const folder = await answered(call, "folder", "Folder by hand", picks + "/folder");
    assert.equal(folder, picks + "/folder");
    assert.equal(text(await desk.readFile(folder + "/inner/deep.txt")), "beneath");
    const names = (await desk.listDir(folder)).map((e) => e.name);
    assert.deepEqual(names, ["inner"]);
  });

  test("Escape closes the dialog and the call answers null", async () => {
    const call = desk.openDialog({ title: "Cancel by hand" });
    assert.equal(await answered(call, "cancel", "Cancel by hand"), null);
  });

  test("a download's save dialog on the main thread, answered by typing", async () => {
    const target = picks + "/downloaded.txt";
    const link = document.createElement("a");
    link.href = URL.createObjectURL(new Blob(["made in the page"], { type: "text/plain" }));
    link.download = "made.txt";
    document.body.appendChild(link);
    const person = pagetest.runProgram(tmp + "/app/person.sh", "save", "Save", target);
    link.click();
    const ran = await person;
    assert.equal(ran.code, 0, "person.sh: " + ran.output);
    // WebKit writes the file in place: it may be seen before it is whole.
    await pagetest.until(() => desk.readFile(target).then((b) => text(b) === "made in the page", () => false),
      { what: "the downloaded file" });
  });

  pagetest.run({ timeout: 90000, only });
})();
