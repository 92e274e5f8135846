// Helpers of the sign-in window cases: the window `account` opened through
// the bridge, script run in its page (answers come back through test_put),
// statuses pushed into it as the shell pushes them, and the person at the
// window manager (xdotool, xprop).
"use strict";
const signin = (() => {
  const { assert, until, delay } = pagetest;
  const desk = window.plenwickDesktop;
  let calls = 0;

  // The value of `expr` (awaited) in the account window's page, or, when it
  // throws, an Error with its message. With `patience` (ms) undefined when the
  // page does not answer by then (no page yet, or one without the channel).
  async function inAccount(expr, patience) {
    const key = "account:" + ++calls;
    await pagetest.evalIn("account", `(async () => {
      let out;
      try { out = { value: await (${expr}) }; } catch (e) { out = { error: String(e && e.message || e) }; }
      window.__pnHost.invoke("test_put", { key: ${JSON.stringify(key)}, value: out });
    })()`);
    const answer = pagetest.wait(key);
    const out = patience === undefined ? await answer : await Promise.race([answer, delay(patience)]);
    if (out === undefined) return undefined;
    if (out.error !== undefined) throw new Error("in the account page: " + out.error);
    return out.value === undefined ? null : out.value;
  }

  // The page has loaded and drawn a view.
  const drawn = `document.readyState === "complete" &&
    Array.from(document.querySelectorAll("[data-view]")).some((e) => !e.hidden)`;
  const ready = () =>
    until(async () => (await pagetest.windows()).includes("account") && (await inAccount(drawn, 500)) === true,
          { what: "the sign-in page drawn", timeout: 20000 });

  async function open() {
    assert.equal(await desk.account.open(), null);
    await ready();
  }
  const isOpen = async () => (await pagetest.windows()).includes("account");
  const closed = () => until(async () => !(await isOpen()), { what: "the sign-in window closed" });

  // What the page shows: the visible views, the note (null when hidden), the
  // code, the time left, the who line, how many elements the filled ones hold,
  // and the focused button's action.
  const snapshot = () => inAccount(`(() => {
    const q = (s) => document.querySelector(s);
    const shown = (e) => getComputedStyle(e).display !== "none";
    const note = q("[data-reason]");
    const filled = ["[data-reason]", "[data-code]", "[data-left]", "[data-who]"];
    const a = document.activeElement;
    return {
      views: Array.from(document.querySelectorAll("[data-view]")).filter(shown).map((e) => e.getAttribute("data-view")),
      note: shown(note) ? note.textContent : null,
      code: q("[data-code]").textContent,
      left: q("[data-left]").textContent,
      who: q("[data-who]").textContent,
      elements: filled.reduce((n, s) => n + q(s).childElementCount, 0),
      focus: a && a.getAttribute("data-act"),
      primary: Boolean(a && a.classList.contains("primary")),
    };
  })()`);

  // A status as the shell pushes it (its guarded hook call), then what shows.
  async function push(status) {
    await pagetest.evalIn("account", `window.__pnDesktopAccount && window.__pnDesktopAccount(${JSON.stringify(status)})`);
    return snapshot();
  }

  // A click on the visible button of that action, as the page gets one. Not
  // awaited in the page: the click may close it.
  const click = (act) =>
    pagetest.evalIn("account", `Array.from(document.querySelectorAll('button[data-act="${act}"]'))
      .find((e) => e.offsetParent !== null).click()`);

  async function sh(script) {
    const ran = await pagetest.runProgram("sh", "-c", script);
    assert.equal(ran.code, 0, script + ": " + ran.output);
    return ran.output.trim();
  }

  // The X window whose title is exactly `title` (one, visible).
  const xidOf = (title) =>
    until(async () => {
      const ran = await pagetest.runProgram("xdotool", "search", "--onlyvisible", "--name", "^" + title + "$");
      const found = ran.output.split(/\s+/).filter(Boolean);
      return found.length === 1 ? Number(found[0]) : null;
    }, { what: "the X window " + title });

  // The window a window is transient for (WM_TRANSIENT_FOR), or null.
  async function transientFor(xid) {
    const out = await sh(`xprop -id ${xid} WM_TRANSIENT_FOR`);
    const m = /window id # (0x[0-9a-f]+)/i.exec(out);
    return m ? Number(m[1]) : null;
  }

  return { inAccount, ready, open, isOpen, closed, snapshot, push, click, sh, xidOf, transientFor };
})();
