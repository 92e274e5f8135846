// The three dialog commands behind the real bridge and dispatcher, with the
// scripted stand-in answering the dialogs: what each dialog is asked, what is
// granted from its answer, and the answers that show no dialog at all.
"use strict";
(async () => {
  const { test, assert } = pagetest;
  const desk = window.plenwickDesktop;
  const host = window.__pnHost;
  const { tmp, only } = await pagetest.params();
  const root = tmp + "/files";
  const text = (bytes) => new TextDecoder().decode(bytes);
  const bytes = (value) => new TextEncoder().encode(value);

  async function sh(script) {
    const ran = await pagetest.runProgram("sh", "-c", script);
    assert.equal(ran.code, 0, script + ": " + ran.output);
  }

  const askedCount = async () => (await pagetest.dialogsAsked()).length;
  const lastAsked = async () => (await pagetest.dialogsAsked()).at(-1);
  const asked = (fields) => Object.assign({ kind: "open", owner: "main", title: null, filters: [], startFolder: null,
    fileName: null }, fields);

  const notAllowed = { code: "not_allowed" };

  await sh(`cd '${tmp}' && mkdir -p files/one files/many files/sheets/sub files/save files/chosen/inner ` +
    `&& printf a > files/one/a.txt && printf b > files/one/b.txt ` +
    `&& printf x > files/many/x.txt && printf y > files/many/y.txt && printf z > files/many/z.txt ` +
    `&& printf book > files/sheets/book.pnsheets && printf notes > files/sheets/notes.txt ` +
    `&& printf deep > files/sheets/sub/deep.txt ` +
    `&& printf top > files/chosen/top.txt && printf inner > files/chosen/inner/deep.txt`);

  test("openDialog without multiple: a one-element array; that file alone is granted", async () => {
    await pagetest.dialogs(root + "/one/a.txt");
    const paths = await desk.openDialog({ title: "Open one" });
    assert.deepEqual(paths, [root + "/one/a.txt"]);
    assert.deepEqual(await lastAsked(), asked({ title: "Open one" }));
    assert.equal(text(await desk.readFile(paths[0])), "a");
    await assert.rejects(desk.readFile(root + "/one/b.txt"), notAllowed);
    await assert.rejects(desk.listDir(root + "/one"), notAllowed);
  });

  test("openDialog with multiple: the paths in the dialog's order, each granted", async () => {
    const chosen = [root + "/many/z.txt", root + "/many/x.txt", root + "/many/y.txt"];
    await pagetest.dialogs(chosen);
    const paths = await desk.openDialog({ multiple: true });
    assert.deepEqual(paths, chosen);
    assert.deepEqual(await lastAsked(), asked({ kind: "open_multiple" }));
    for (const p of paths) assert.equal(text(await desk.readFile(p)), p.slice(-5, -4), p);
  });

  test("opening a pnsheets file grants its whole folder", async () => {
    await pagetest.dialogs(root + "/sheets/book.pnsheets");
    assert.deepEqual(await desk.openDialog(), [root + "/sheets/book.pnsheets"]);
    const names = (await desk.listDir(root + "/sheets")).map((e) => e.name).sort();
    assert.deepEqual(names, ["book.pnsheets", "notes.txt", "sub"]);
    assert.equal(text(await desk.readFile(root + "/sheets/sub/deep.txt")), "deep");
  });

  test("filters: leading full stops go, empty extensions and filters without any are dropped", async () => {
    const filters = [
      { name: "Pictures", extensions: [".png", "png", "..JPG"] },
      { name: "Nothing", extensions: ["", ".", ".."] },
      { name: "Text", extensions: ["txt", ""] },
    ];
    const kept = [{ name: "Pictures", extensions: ["png", "png", "JPG"] }, { name: "Text", extensions: ["txt"] }];
    await pagetest.dialogs(null, null);
    assert.equal(await desk.openDialog({ title: "Pictures", filters }), null);
    assert.deepEqual(await lastAsked(), asked({ title: "Pictures", filters: kept }));
    assert.equal(await desk.saveDialog({ filters }), null);
    assert.deepEqual(await lastAsked(), asked({ kind: "save", filters: kept }));
  });

  test("the array form of opts: multiple, filters, title, defaultPath", async () => {
    await pagetest.dialogs(null, null);
    assert.equal(await host.invoke("pn_open_dialog", { opts: [true, [["Text", [".txt"]]], "As array"] }), null);
    assert.deepEqual(await lastAsked(),
      asked({ kind: "open_multiple", title: "As array", filters: [{ name: "Text", extensions: ["txt"] }] }));
    assert.equal(await host.invoke("pn_save_dialog", { opts: [false, [], null, "given.txt"] }), null);
    assert.deepEqual(await lastAsked(), asked({ kind: "save", fileName: "given.txt" }));
  });

  test("the owner is the window whose page asked", async () => {
    await pagetest.dialogs(null);
    await pagetest.openWindow("second", "second.html");
    assert.deepEqual(await pagetest.wait("second"), { value: null });
    assert.deepEqual(await lastAsked(), asked({ owner: "second", title: "From the second window" }));
  });

  test("saveDialog: the name always, the start folder only for a granted defaultPath", async () => {
    const draft = root + "/save/draft.txt";
    await pagetest.dialogs(draft);
    assert.equal(await desk.saveDialog({ defaultPath: draft, title: "Save draft" }), draft);
    assert.deepEqual(await lastAsked(), asked({ kind: "save", title: "Save draft", fileName: "draft.txt" }));
    // Only the chosen file is granted, and nothing is written yet.
    assert.equal(await desk.stat(draft), null);
    await desk.writeFile(draft, bytes("saved"));
    assert.equal(text(await desk.readFile(draft)), "saved");
    await assert.rejects(desk.writeFile(root + "/save/other.txt", bytes("no")), notAllowed);

    // Saved once, the same suggestion opens in its folder.
    await pagetest.dialogs(null, null, null);
    assert.equal(await desk.saveDialog({ defaultPath: draft }), null);
    assert.deepEqual(await lastAsked(), asked({ kind: "save", startFolder: root + "/save", fileName: "draft.txt" }));
    // A name alone, and a path that is not absolute: the name only.
    assert.equal(await desk.saveDialog({ defaultPath: "bare.txt" }), null);
    assert.deepEqual(await lastAsked(), asked({ kind: "save", fileName: "bare.txt" }));
    assert.equal(await desk.saveDialog({ defaultPath: "save/draft.txt" }), null);
    assert.deepEqual(await lastAsked(), asked({ kind: "save", fileName: "draft.txt" }));
  });

  test("openFolderDialog: filters ignored; everything beneath is readable, writable, listable", async () => {
    const folder = root + "/chosen";
    await pagetest.dialogs(folder);
    const opts = { title: "Choose", filters: [{ name: "Text", extensions: ["txt"] }], multiple: true,
      defaultPath: folder + "/top.txt" };
    assert.equal(await host.invoke("pn_open_folder_dialog", { opts }), folder);
    assert.deepEqual(await lastAsked(), asked({ kind: "folder", title: "Choose" }));
    assert.equal(text(await desk.readFile(folder + "/inner/deep.txt")), "inner");
    await desk.writeFile(folder + "/inner/new.txt", bytes("new"));
    assert.equal((await desk.stat(folder + "/inner/new.txt")).size, 3);
    const names = (await desk.listDir(folder + "/inner")).map((e) => e.name).sort();
    assert.deepEqual(names, ["deep.txt", "new.txt"]);
    await assert.rejects(desk.readFile(root + "/one/b.txt"), notAllowed);

    // A file in a granted folder: the save dialog opens there.
    await pagetest.dialogs(null);
    assert.equal(await desk.saveDialog({ defaultPath: folder + "/inner/later.txt" }), null);
    assert.deepEqual(await lastAsked(),
      asked({ kind: "save", startFolder: folder + "/inner", fileName: "later.txt" }));
  });

  test("a chosen name that is not UTF-8 is passed over: not granted, not handed to the page", async () => {
    // Made outside the page: names with the byte E9 (é in Latin-1), and the
    // names they would have once repaired, which are other files.
    const odd = root + "/odd";
    const made = await pagetest.runProgram("python3", "-c", `
import os, sys
odd = os.fsencode(sys.argv[1])
for d in (b"d\\xe9", "d\\ufffd".encode()):
    os.makedirs(os.path.join(odd, d, b"inner"))
for name in (b"caf\\xe9.txt", "caf\\ufffd.txt".encode(), b"book\\xe9.pnsheets", b"plain.txt"):
    open(os.path.join(odd, name), "wb").write(name)`, odd);
    assert.equal(made.code, 0, made.output);
    // A path as bytes: each character of the text one byte.
    const latin1 = (path) => ({ bytes: Array.from(path, (c) => c.charCodeAt(0)) });
    const repaired = (path) => path.replace("\xE9", "\uFFFD");

    await pagetest.dialogs(latin1(odd + "/caf\xE9.txt"));
    assert.equal(await desk.openDialog(), null);
    assert.deepEqual(await lastAsked(), asked());
    await assert.rejects(desk.readFile(repaired(odd + "/caf\xE9.txt")), notAllowed);

    await pagetest.dialogs([latin1(odd + "/caf\xE9.txt"), odd + "/plain.txt", latin1(odd + "/book\xE9.pnsheets")]);
    assert.deepEqual(await desk.openDialog({ multiple: true }), [odd + "/plain.txt"]);
    assert.equal(text(await desk.readFile(odd + "/plain.txt")), "plain.txt");
    await assert.rejects(desk.listDir(odd), notAllowed);  // the book's folder stays closed

    await pagetest.dialogs(latin1(odd + "/new\xE9.txt"));
    assert.equal(await desk.saveDialog({ defaultPath: "new.txt" }), null);
    await assert.rejects(desk.writeFile(repaired(odd + "/new\xE9.txt"), bytes("no")), notAllowed);

    await pagetest.dialogs(latin1(odd + "/d\xE9"));
    assert.equal(await desk.openFolderDialog(), null);
    await assert.rejects(desk.listDir(repaired(odd + "/d\xE9")), notAllowed);
    await assert.rejects(desk.readFile(repaired(odd + "/caf\xE9.txt")), notAllowed);
  });

  test("a cancelled dialog answers null", async () => {
    await pagetest.dialogs(null, null, null, null);
    assert.equal(await desk.openDialog(), null);
    assert.equal(await desk.openDialog({ multiple: true }), null);
    assert.equal(await desk.saveDialog({ defaultPath: "x.txt" }), null);
    assert.equal(await desk.openFolderDialog(), null);
  });

  test("several dialogs pending at once, answered out of order", async () => {
    const start = await askedCount();
    await pagetest.dialogs({ answer: root + "/one/b.txt", after: "first" }, { answer: root + "/save/late.txt", after: "second" });
    let firstDone = false;
    const first = desk.openDialog({ title: "first" }).finally(() => (firstDone = true));
    await pagetest.until(async () => (await askedCount()) === start + 1, { what: "the first dialog" });
    const second = desk.saveDialog({ title: "second" });
    await pagetest.until(async () => (await askedCount()) === start + 2, { what: "the second dialog" });

    await pagetest.put("second");
    assert.equal(await second, root + "/save/late.txt");
    assert.equal(firstDone, false, "the first dialog is still open");
    await pagetest.put("first");
    assert.deepEqual(await first, [root + "/one/b.txt"]);
    assert.equal(text(await desk.readFile(root + "/one/b.txt")), "b");
  });

  test("unreadable opts: the dispatcher's argument failure, and no dialog", async () => {
    // Sent as text, so that a member can be given twice.
    async function post(command, body) {
      const response = await fetch("pnipc://localhost/" + command,
        { method: "POST", headers: { "Content-Type": "application/json" }, body });
      assert.notEqual(response.status, 200, body);
      return JSON.parse(await response.text());
    }
    const failure = (command, reason) => "invalid args `opts` for command `" + command + "`: " + reason;
    const cases = [
      ["{}", (c) => "command " + c + " missing required key opts"],
      ['{"opts":{"title":"a","title":"b"}}', () => "duplicate field `title`"],
      ['{"opts":{"filters":[{"name":"a","extensions":[],"name":"b"}]}}', () => "duplicate field `name`"],
      ['{"opts":{"filters":null}}', () => "invalid type: null, expected a sequence"],
      ['{"opts":{"filters":[{"name":"a"}]}}', () => "missing field `extensions`"],
      ['{"opts":[false,[],null,null,"fifth"]}', () => "invalid length 5, expected struct DialogOpts with 4 elements"],
    ];
    const before = await askedCount();
    // The folder dialog reads the whole record too, though it uses only the title.
    for (const command of ["pn_open_dialog", "pn_save_dialog", "pn_open_folder_dialog"])
      for (const [body, reason] of cases) assert.equal(await post(command, body), failure(command, reason(command)), command + " " + body);
    assert.equal(await askedCount(), before, "no dialog was shown");
  });

  pagetest.run({ timeout: 60000, only });
})();
