// Downloads started in a page: the download handler asks the stand-in where
// to save (a "Save" dialog with the suggested name); a cancelled one leaves no
// file, a saved one is written there and granted. blob: downloads are made
// by WebKit; plenwick: addresses (files of the app itself) by the shell.
"use strict";
(async () => {
  const { test, assert } = pagetest;
  const desk = window.plenwickDesktop;
  const { tmp, only } = await pagetest.params();
  const out = tmp + "/out";
  const downloads = tmp + "/home/Downloads";
  const text = (bytes) => new TextDecoder().decode(bytes);

  async function sh(script) {
    const ran = await pagetest.runProgram("sh", "-c", script);
    assert.equal(ran.code, 0, script + ": " + ran.output);
    return ran.output;
  }

  // Every file below the run's folder with this name (none expected).
  const found = (name) => sh(`find '${tmp}' -name '${name}' -print`);

  const askedCount = async () => (await pagetest.dialogsAsked()).length;
  async function nextAsked(count) {
    return pagetest.until(async () => (await pagetest.dialogsAsked())[count], { what: "the download's dialog" });
  }
  const saveAsked = (fileName, owner = "main") =>
    ({ kind: "save", owner, title: "Save", filters: [], startFolder: downloads, fileName });

  function click(doc, href, name) {
    const link = doc.createElement("a");
    link.href = href;
    link.download = name;
    doc.body.appendChild(link);
    link.click();
    link.remove();
  }
  const blobUrl = (content) => URL.createObjectURL(new Blob([content], { type: "text/plain" }));

  // Starts a download whose dialog answers `answer`; resolves with what the
  // dialog was asked.
  async function download(doc, href, name, answer) {
    const count = await askedCount();
    await pagetest.dialogs(answer);
    click(doc, href, name);
    return nextAsked(count);
  }

  // Awaits the file's content. WebKit writes its downloads in place, so a
  // file may be seen before it is whole.
  const written = (path, content) =>
    pagetest.until(() => desk.readFile(path).then((b) => text(b) === content, () => false),
      { what: content + " in " + path });

  await sh(`mkdir -p '${out}'`);
  const report = await (await fetch("files/report.txt")).text();

  test("blob: a cancelled download leaves no file; a saved one is written, granted, readable", async () => {
    assert.deepEqual(await download(document, blobUrl("never"), "cancelled-blob.txt", null), saveAsked("cancelled-blob.txt"));
    assert.deepEqual(await download(document, blobUrl("made in the page"), "saved-blob.txt", out + "/blob.txt"),
      saveAsked("saved-blob.txt"));
    await written(out + "/blob.txt", "made in the page");
    // The first download would have been written by now.
    assert.equal(await found("cancelled-blob.txt"), "");
  });

  test("plenwick: a file of the app is saved where the person chose, and granted", async () => {
    assert.deepEqual(await download(document, "files/report.txt", "report.txt", out + "/report.txt"),
      saveAsked("report.txt"));
    await written(out + "/report.txt", report);
    assert.equal((await desk.stat(out + "/report.txt")).size, report.length);
  });

  test("plenwick: cancelled, or not found by the scheme, nothing is written", async () => {
    assert.deepEqual(await download(document, "files/report.txt?cancelled", "report.txt", null), saveAsked("report.txt"));
    assert.deepEqual(await download(document, "files/missing.txt", "missing.txt", out + "/missing.txt"),
      saveAsked("missing.txt"));
    // A download after them, written: theirs would have been too.
    await download(document, "files/report.txt", "report.txt", out + "/after.txt");
    await written(out + "/after.txt", report);
    assert.equal(await sh(`ls -A '${out}'`), "after.txt\nblob.txt\nreport.txt\n");
    assert.equal(await found("missing.txt"), "");
    assert.equal(await sh(`ls -A '${downloads}' 2>/dev/null || true`), "", "nothing in the Downloads folder");
  });

  test("a download to a name that is not UTF-8 is refused, of either kind", async () => {
    // The name it would have once repaired is another file.
    const odd = tmp + "/odd";
    await sh(`mkdir -p '${odd}' && printf other > '${odd}/caf\u{FFFD}.txt'`);
    const latin1 = { bytes: Array.from(odd + "/caf\xE9.txt", (c) => c.charCodeAt(0)) };
    await download(document, blobUrl("from a blob"), "caf.txt", latin1);
    await download(document, "files/report.txt", "report.txt", latin1);
    // A download after them, written: theirs would have been too.
    await download(document, blobUrl("after"), "after.txt", odd + "/after.txt");
    await written(odd + "/after.txt", "after");
    assert.equal(await sh(`cd '${odd}' && ls -A && cat 'caf\u{FFFD}.txt'`), "after.txt\ncaf\u{FFFD}.txt\nother");
    await assert.rejects(desk.readFile(odd + "/caf\u{FFFD}.txt"), { code: "not_allowed" });

    // A plenwick: address whose name decodes to such bytes is suggested undecoded.
    assert.deepEqual(await download(document, "files/caf%E9.txt", "caf.txt", null), saveAsked("caf%E9.txt"));
  });

  test("a popup's downloads go through the same handler", async () => {
    const popup = window.open("popup.html");
    try {
      // Its first document is about:blank, until popup.html replaces it.
      await pagetest.until(() => popup.location.pathname === "/popup.html" && popup.document.readyState === "complete",
        { what: "the popup's page" });
      const label = (await pagetest.windows()).find((l) => l.startsWith("popup-"));
      assert.ok(label, "a popup window");
      assert.deepEqual(await download(popup.document, "files/report.txt", "report.txt", out + "/from-popup.txt"),
        saveAsked("report.txt", label));
      await written(out + "/from-popup.txt", report);
      const blob = popup.URL.createObjectURL(new popup.Blob(["popup blob"]));
      assert.deepEqual(await download(popup.document, blob, "popup.txt", out + "/popup-blob.txt"), saveAsked("popup.txt", label));
      await written(out + "/popup-blob.txt", "popup blob");
    } finally {
      popup.close();
    }
  });

  pagetest.run({ timeout: 60000, only });
})();
