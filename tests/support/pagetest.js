// A tiny in-page test library for the shell's end-to-end tests.
//
//   <script src="pagetest.js"></script>
//   <script>
//     const { test, assert } = pagetest;
//     test("info answers", async () => {
//       assert.equal((await plenwickDesktop.info()).windowId, "main");
//     });
//     pagetest.run();
//   </script>
//
// run() runs every case in order (each bounded by a timeout), then reports
// the results through the test shell's test_done command, which ends the
// run. Test commands go straight to the platform's channel
// (window.__pnHost.invoke), never through window.plenwickDesktop.
(function () {
  "use strict";

  const host = window.__pnHost;
  const cases = [];
  const pageErrors = [];
  let started = false;

  // A test command: resolves with its answer, rejects with its error text.
  function shell(command, args) {
    if (!host || typeof host.invoke !== "function") return Promise.reject(new Error("no command channel in this page"));
    return host.invoke(command, args === undefined ? {} : args);
  }

  function show(value) {
    if (value instanceof Uint8Array) return "Uint8Array[" + Array.from(value).join(",") + "]";
    try {
      const text = JSON.stringify(value);
      return text === undefined ? String(value) : text;
    } catch (e) {
      return String(value);
    }
  }

  class AssertionError extends Error {}

  function fail(message, note) {
    throw new AssertionError(note ? note + ": " + message : message);
  }

  // Structural equality: same type, same members (order aside), same
  // elements; typed arrays by content; numbers with Object.is.
  function same(a, b) {
    if (Object.is(a, b)) return true;
    if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
    if (ArrayBuffer.isView(a) || ArrayBuffer.isView(b)) {
      if (!ArrayBuffer.isView(a) || !ArrayBuffer.isView(b) || a.constructor !== b.constructor) return false;
      if (a.length !== b.length) return false;
      for (let i = 0; i < a.length; i++) if (!Object.is(a[i], b[i])) return false;
      return true;
    }
    if (Array.isArray(a) !== Array.isArray(b)) return false;
    const ka = Object.keys(a);
    const kb = Object.keys(b);
    if (ka.length !== kb.length) return false;
    for (const k of ka) if (!Object.prototype.hasOwnProperty.call(b, k) || !same(a[k], b[k])) return false;
    return true;
  }

  // Checks an error against {code, message, name, type}: each given member
  // must match (message may be a RegExp; type a constructor).
  function checkError(error, expected, note) {
    if (!expected) return error;
    if (expected.type && !(error instanceof expected.type))
      fail("expected a " + expected.type.name + ", got " + show(String(error)), note);
    if (expected.name !== undefined && (!error || error.name !== expected.name))
      fail("expected error name " + show(expected.name) + ", got " + show(error && error.name), note);
    if ("code" in expected && (!error || error.code !== expected.code))
      fail("expected code " + show(expected.code) + ", got " + show(error && error.code) + " (" + show(error && error.message) + ")", note);
    if (expected.message !== undefined) {
      const message = error && error.message;
      const ok = expected.message instanceof RegExp ? expected.message.test(message) : message === expected.message;
      if (!ok) fail("expected message " + show(String(expected.message)) + ", got " + show(message), note);
    }
    return error;
  }

  const assert = {
    ok(value, note) {
      if (!value) fail("expected a true value, got " + show(value), note);
    },
    equal(actual, expected, note) {
      if (!Object.is(actual, expected)) fail("expected " + show(expected) + ", got " + show(actual), note);
    },
    notEqual(actual, unexpected, note) {
      if (Object.is(actual, unexpected)) fail("did not expect " + show(actual), note);
    },
    deepEqual(actual, expected, note) {
      if (!same(actual, expected)) fail("expected " + show(expected) + ", got " + show(actual), note);
    },
    // The object's own enumerable keys, in order.
    keys(object, expected, note) {
      const actual = Object.keys(object);
      if (!same(actual, expected)) fail("expected keys " + show(expected) + ", got " + show(actual), note);
    },
    throws(fn, expected, note) {
      try {
        fn();
      } catch (e) {
        return checkError(e, expected, note);
      }
      fail("expected an exception", note);
    },
    // promiseOrFn: a promise, or a function returning one (a synchronous
    // throw from it fails the assertion: it should have rejected).
    async rejects(promiseOrFn, expected, note) {
      let promise = promiseOrFn;
      if (typeof promiseOrFn === "function") {
        try {
          promise = promiseOrFn();
        } catch (e) {
          fail("threw synchronously instead of rejecting: " + String(e), note);
        }
      }
      if (!promise || typeof promise.then !== "function") fail("expected a promise, got " + show(promise), note);
      try {
        const value = await promise;
        fail("expected a rejection, got " + show(value), note);
      } catch (e) {
        if (e instanceof AssertionError) throw e;
        return checkError(e, expected, note);
      }
    },
    // The raw rejection value of a promise (a command's error text arrives
    // as a string from window.__pnHost.invoke).
    async rejection(promise, note) {
      let value;
      try {
        value = await promise;
      } catch (e) {
        return e;
      }
      fail("expected a rejection, got " + show(value), note);
    },
    fail(message) {
      fail(message);
    },
  };

  function delay(ms) {
    return new Promise((resolve) => setTimeout(resolve, ms));
  }

  // Awaits a condition: polls fn (which may be async) until it returns a
  // true value, which until() then returns; fails after `timeout` ms.
  async function until(fn, { timeout = 20000, interval = 25, what = "condition" } = {}) {
    const end = Date.now() + timeout;
    for (;;) {
      const value = await fn();
      if (value) return value;
      if (Date.now() > end) fail("timed out waiting for " + what);
      await delay(interval);
    }
  }

  function withTimeout(promise, ms, name) {
    let timer;
    const limit = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new AssertionError("case timed out after " + ms + " ms")), ms);
    });
    return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
  }

  function describeError(e) {
    if (e instanceof AssertionError) return e.message + (e.stack ? "\n" + e.stack : "");
    if (e && e.stack) return String(e) + (e.code !== undefined ? " (code " + show(e.code) + ")" : "") + "\n" + e.stack;
    return "threw " + show(e) + (e && e.code !== undefined ? " (code " + show(e.code) + ")" : "");
  }

  function test(name, fn) {
    if (started) throw new Error("pagetest: test() after run()");
    cases.push({ name, fn });
  }

  async function report(results) {
    try {
      await shell("test_done", { results });
    } catch (e) {
      console.error("pagetest: cannot report", e);
    }
  }

  // Runs the cases in order, reports and ends the run. Options: timeout (ms
  // per case, default 30000), only (a name: run that case alone).
  async function run({ timeout = 30000, only } = {}) {
    if (started) return;
    started = true;
    const results = [];
    for (const c of cases) {
      if (only !== undefined && c.name !== only) continue;
      const start = Date.now();
      try {
        await withTimeout(Promise.resolve().then(c.fn), timeout, c.name);
        results.push({ name: c.name, ok: true, ms: Date.now() - start });
      } catch (e) {
        results.push({ name: c.name, ok: false, message: describeError(e), ms: Date.now() - start });
      }
    }
    for (const message of pageErrors) results.push({ name: "page error", ok: false, message });
    await report(results);
  }

  // A script error before run() would otherwise leave the run to its
  // timeout: report it at once. Later ones fail the run as "page error".
  function pageError(message) {
    if (!started) {
      started = true;
      report([{ name: "page script", ok: false, message }]);
    } else {
      pageErrors.push(message);
    }
  }
  window.addEventListener("error", (event) => {
    pageError((event.message || "error") + " at " + (event.filename || "?") + ":" + (event.lineno || 0));
  });
  window.addEventListener("unhandledrejection", (event) => {
    const r = event.reason;
    pageError("unhandled rejection: " + (r && r.stack ? r.stack : show(r)));
  });

  window.pagetest = Object.freeze({
    test,
    run,
    assert,
    until,
    delay,
    shell,
    // The test shell's helpers, by name.
    log: (message) => shell("test_log", { message: String(message) }),
    params: () => shell("test_params"),
    // Loads the page of cases the run's parameters name (`page` + ".js"),
    // after `before(params)` when given.
    loadCases: (before) =>
      shell("test_params").then((params) => {
        if (before) before(params);
        const script = document.createElement("script");
        script.src = params.page + ".js";
        document.body.appendChild(script);
      }),
    recorder: (on) => shell("test_recorder", { on: on !== false }),
    answers: (...answers) => shell("test_answers", { answers }),
    records: ({ clear = true } = {}) => shell("test_records", { clear }),
    put: (key, value) => shell("test_put", { key, value: value === undefined ? null : value }),
    wait: (key) => shell("test_wait", { key }),
    dialogs: (...answers) => shell("test_dialogs", { answers }),
    dialogsAsked: () => shell("test_dialogs_asked"),
    opened: () => shell("test_opened"),
    windows: () => shell("test_windows"),
    moveWindow: (label, x, y, { unmaximize = false } = {}) => shell("test_move_window", { label, x, y, unmaximize }),
    placePopup: (label) => shell("test_place_popup", { label }),
    popupPlacement: (x, y, width, height) => shell("test_popup_placement", { x, y, width, height }),
    windowState: (label) => shell("test_window", label === undefined ? {} : { label }),
    evalIn: (label, script) => shell("test_eval", { label, script }),
    openWindow: (label, path, { flags = true, title } = {}) =>
      shell("test_open_window", title === undefined ? { label, path, flags } : { label, path, flags, title }),
    bridgeSource: () => shell("test_bridge_source"),
    // Runs a program (xdotool, say) to its end: {code, output}.
    runProgram: (...argv) => shell("test_run", { argv }),
    // A control command of the test website (WEBSITE): its answer object.
    website: (command) => shell("test_website", { command }),
    accountProbe: (store) => shell("test_account_probe", store === undefined ? {} : { store }),
  });
})();
