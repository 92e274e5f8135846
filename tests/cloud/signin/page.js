// The sign-in page through the real shell: each pushed status drawn (views,
// the note, the code, the who line, the time left, the focus), outside texts
// shown as text, and its look in the scheme of the run.
"use strict";
(async () => {
  const { test, assert, until } = pagetest;
  const { host, dark } = await pagetest.params();
  const { inAccount, open, snapshot, push } = signin;
  const now = () => Math.floor(Date.now() / 1000);

  test("each state shows its view, its primary button focused; others show none", async () => {
    await open();
    const cases = [
      [{ state: "signed_out" }, ["signed_out"], "sign-in"],
      [{ state: "waiting", code: "ABCD-1234" }, ["waiting"], "open"],
      [{ state: "signed_in", user: null }, ["signed_in"], "close"],
      [{ state: "unknown" }, [], null],
      [{ state: "off" }, [], null],
    ];
    for (const [status, views, focus] of cases) {
      const shown = await push(status);
      assert.deepEqual(shown.views, views, status.state);
      if (focus) {
        assert.equal(shown.focus, focus, status.state);
        assert.equal(shown.primary, true, status.state);
      }
    }
  });

  test("texts from outside are text: markup in them shows as characters", async () => {
    const markup = '<b id="x">bold</b><img src="x" onerror="window.ran = 1">&amp;';
    let shown = await push({ state: "signed_out", reason: "error", message: markup });
    assert.equal(shown.note, markup);
    shown = await push({ state: "waiting", code: markup });
    assert.equal(shown.code, markup);
    shown = await push({ state: "signed_in", user: { name: markup, email: "<i>a@b</i>" } });
    assert.equal(shown.who, markup + " (<i>a@b</i>)");
    assert.equal(shown.elements, 0);
    assert.equal(await inAccount('window.ran === undefined && document.getElementById("x") === null'), true);
  });

  test("the note shows the message only when there is one, and only signed out", async () => {
    const cases = [
      [{ state: "signed_out", reason: "denied", message: "The request was denied on the website." },
       "The request was denied on the website."],
      [{ state: "signed_out", message: "" }, null],
      [{ state: "signed_out", message: null }, null],
      [{ state: "signed_out" }, null],
      [{ state: "waiting", code: "C", message: "hidden here" }, null],
    ];
    for (const [status, note] of cases) assert.equal((await push(status)).note, note, JSON.stringify(status));
  });

  test("the who line", async () => {
    const cases = [
      [{ name: "Ada Lovelace", email: "ada@example.org" }, "Ada Lovelace (ada@example.org)"],
      [{ name: "", email: "ada@example.org" }, "ada@example.org"],
      [{ name: null, email: "ada@example.org" }, "ada@example.org"],
      [{ name: "Ada", email: null }, "Ada"],
      [{ name: null, email: null }, "Signed in."],
      [{ name: "", email: "" }, "Signed in."],
      [null, "Signed in."],
    ];
    for (const [user, who] of cases)
      assert.equal((await push({ state: "signed_in", user })).who, who, JSON.stringify(user));
  });

  test("the code, and the time left as it runs out", async () => {
    const cases = [
      [{ code: "WXYZ-9876", expiresAt: now() + 90 }, "WXYZ-9876", "The code works for 2 more minutes."],
      [{ code: "WXYZ-9876", expiresAt: now() + 60 }, "WXYZ-9876", "The code works for 1 more minute."],
      [{ code: "WXYZ-9876", expiresAt: now() + 901 }, "WXYZ-9876", "The code works for 16 more minutes."],
      [{ code: "WXYZ-9876", expiresAt: now() - 1 }, "WXYZ-9876", "The code has run out."],
      [{ code: "WXYZ-9876", expiresAt: 0 }, "WXYZ-9876", ""],
      [{ expiresAt: now() + 600 }, "", "The code works for 10 more minutes."],
    ];
    for (const [status, code, left] of cases) {
      const shown = await push({ state: "waiting", ...status });
      assert.equal(shown.code, code, JSON.stringify(status));
      assert.equal(shown.left, left, JSON.stringify(status));
    }
    // Counted again every 15 seconds: one second left, then none.
    assert.equal((await push({ state: "waiting", code: "A", expiresAt: now() + 1 })).left,
                 "The code works for 1 more minute.");
    await until(async () => (await snapshot()).left === "The code has run out.",
                { what: "the code run out", timeout: 20000, interval: 500 });
    // Another status stops the count.
    assert.equal((await push({ state: "signed_out" })).left, "");
  });

  test("the look: colours of the " + (dark ? "dark" : "light") + " scheme as computed, and the fonts", async () => {
    await push({ state: "waiting", code: "LOOK-0001" });
    const look = await inAccount(`(() => {
      const css = (s) => getComputedStyle(document.querySelector(s));
      const primary = document.querySelector('[data-view="waiting"] button.primary');
      primary.focus();
      return {
        dark: matchMedia("(prefers-color-scheme: dark)").matches,
        sheet: css("body").backgroundColor,
        ink: css("body").color,
        muted: css("[data-view=waiting] .muted").color,
        codeBorder: css("[data-code]").borderTopColor,
        button: css('[data-act="cancel"]').borderTopColor,
        action: css('[data-view="waiting"] button.primary').backgroundColor,
        onAction: css('[data-view="waiting"] button.primary').color,
        focusVisible: primary.matches(":focus-visible"),
        outline: getComputedStyle(primary).outlineColor,
        bodyFont: css("body").fontFamily,
        codeFont: css("[data-code]").fontFamily,
        codeWeight: css("[data-code]").fontWeight,
        codeSelect: css("[data-code]").webkitUserSelect,
      };
    })()`);
    const light = { sheet: "rgb(251, 250, 247)", ink: "rgb(29, 31, 36)", muted: "rgb(90, 95, 106)",
                    action: "rgb(179, 18, 46)", onAction: "rgb(255, 255, 255)" };
    const night = { sheet: "rgb(21, 24, 29)", ink: "rgb(232, 230, 225)", muted: "rgb(163, 167, 176)",
                    action: "rgb(255, 107, 129)", onAction: "rgb(21, 24, 29)" };
    const want = dark ? night : light;
    assert.equal(look.dark, Boolean(dark));
    for (const key of ["sheet", "ink", "muted", "action", "onAction"]) assert.equal(look[key], want[key], key);
    assert.equal(look.codeBorder, want.ink);
    assert.equal(look.button, want.ink);
    if (look.focusVisible) assert.equal(look.outline, want.action);
    assert.equal(look.bodyFont, 'system-ui, "Segoe UI", sans-serif');
    assert.equal(look.codeFont, 'ui-monospace, "Cascadia Mono", Consolas, monospace');
    assert.equal(look.codeWeight, "700");
    assert.equal(look.codeSelect, "all");
    // The note bar, in the signed-out view.
    await push({ state: "signed_out", message: "m" });
    assert.equal(await inAccount('getComputedStyle(document.querySelector("[data-reason]")).borderLeftColor'),
                 want.action);
    assert.equal(await inAccount('getComputedStyle(document.querySelector("[data-reason]")).borderLeftWidth'), "4px");
  });

  test("the page's texts name the host", async () => {
    const texts = await inAccount(`Array.from(document.querySelectorAll("h1, button")).map((e) => e.textContent)`);
    assert.deepEqual(texts, ["Sign in to " + host, "Get a code", "Not now", "Approve this code on the website",
                             "Open " + host + "/device", "Cancel", "Signed in", "Sign out", "Done"]);
    assert.equal(await inAccount("document.documentElement.lang"), "en");
  });

  pagetest.run({ timeout: 45000 });
})();
