// The benchmark's page side, the same for the shell and for the bare baseline.
//
// The typical page (made by bench/run_bench.py) loads this script first. Its
// configuration is a JSON object: in the address ("?cfg=...") or, in the
// shell's first document, in the launch file the shell was started with (a
// ".pnsheets" file, so its folder is granted). The result goes back as JSON:
// in the shell through writeFile (cfg.results, in that granted folder); in the
// baseline as a POST to bare://localhost/result. A failure is reported as
// {"error": text}.
//
// Modes (cfg.mode):
//   startup  the epoch time of the load event (the driver knows the exec time)
//   serve    load the page again and again; the load times after cfg.warmup
//   rtt      round trips, one at a time and cfg.width in flight: through the
//            bridge (in the shell) and to the floor's handlers (in the bare
//            program, and in the shell when cfg.floor says they are beside it)
//   files    cfg.op "read", "write" or "cloud" (a GET from the account
//            website) of cfg.size bytes, cfg.runs times,
//            through the bridge and, in turns, through the floor's handlers
//            (the bare program has only the latter); cfg.width transfers at
//            once (default 1), all of the same side
(() => {
  "use strict";

  const desktop = window.plenwickDesktop;
  const inShell = typeof desktop === "object" && desktop !== null;

  function configFromAddress() {
    const text = new URLSearchParams(location.search).get("cfg");
    return text ? JSON.parse(text) : null;
  }

  async function configuration() {
    const given = configFromAddress();
    if (given) return given;
    if (!inShell) throw new Error("no configuration in the address");
    const files = await desktop.launchFiles();
    if (!files.length) throw new Error("the shell was started without a launch file");
    return JSON.parse(new TextDecoder().decode(await desktop.readFile(files[0])));
  }

  async function report(cfg, result) {
    const text = JSON.stringify(result);
    if (inShell) {
      await desktop.writeFile(cfg.results, new TextEncoder().encode(text));
    } else {
      await fetch("bare://localhost/result", { method: "POST", body: text });
    }
  }

  function again(cfg) {
    location.replace("index.html?cfg=" + encodeURIComponent(JSON.stringify(cfg)));
  }

  function loadedParts() {
    return { scripts: window.__pnLoaded || 0, bundle: window.__pnBundle === true };
  }

  // ---- Round trips ------------------------------------------------------------------

  // Milliseconds for n calls, one at a time.
  async function oneAtATime(call, n) {
    const start = performance.now();
    for (let i = 0; i < n; i++) await call();
    return performance.now() - start;
  }

  // Milliseconds for n calls, `width` of them in flight at any time.
  async function inFlight(call, n, width) {
    let left = n;
    async function lane() {
      while (left > 0) {
        left--;
        await call();
      }
    }
    const start = performance.now();
    await Promise.all(Array.from({ length: width }, lane));
    return performance.now() - start;
  }

  // The world relay of the baseline: events through the shared document.
  let relayNext = 0;
  const relayWaiting = new Map();
  document.addEventListener("pnbench-reply", (event) => {
    const detail = String(event.detail);
    const space = detail.indexOf(" ");
    const id = Number(detail.slice(0, space));
    const resolve = relayWaiting.get(id);
    relayWaiting.delete(id);
    if (resolve) resolve(detail.slice(space + 1));
  });
  function relayCall(text) {
    const id = relayNext++;
    return new Promise((resolve) => {
      relayWaiting.set(id, resolve);
      document.dispatchEvent(new CustomEvent("pnbench-call", { detail: id + " " + text }));
    });
  }

  function sleep(ms) {
    return new Promise((resolve) => setTimeout(resolve, ms));
  }

  // The floor's handlers: the bare program has them from the start; the
  // shell with the floor beside it adds them once its window exists.
  async function floorReady() {
    const deadline = performance.now() + 20000;
    for (;;) {
      const handlers = window.webkit && window.webkit.messageHandlers;
      if (handlers && handlers.bench) {
        const reply = await Promise.race([relayCall("{}"), sleep(100).then(() => null)]);
        if (reply === "{}") return;
      }
      if (performance.now() > deadline) throw new Error("the floor's handlers never came");
      await sleep(20);
    }
  }

  function rttCalls(cfg) {
    const calls = {};
    if (inShell) {
      calls.pn_info = () => desktop.info();
      calls.invoke = () => window.__pnHost.invoke("pn_info");
    }
    if (!inShell || cfg.floor) {
      calls.fetch_echo = () =>
        fetch("bare://localhost/echo", {
          method: "POST",
          headers: { "Content-Type": "application/json" },
          body: "{}",
        }).then((r) => r.json());
      calls.message = () => window.webkit.messageHandlers.bench.postMessage("{}").then((r) => JSON.parse(r));
      calls.world_relay = () => relayCall("{}").then((r) => JSON.parse(r));
    }
    return calls;
  }

  // Each run is cfg.rounds rounds; each round gives every kind of call a
  // short block (cfg.block calls one at a time, then cfg.flightBlock with
  // cfg.width in flight), in turns. A burst of load on the machine then falls
  // on all kinds alike, and the page clock's coarse ticks average out over
  // the blocks. The figures are milliseconds per call.
  async function rtt(cfg) {
    if (!inShell || cfg.floor) await floorReady();
    const calls = rttCalls(cfg);
    const names = Object.keys(calls);
    const checks = {};
    for (const name of names) checks[name] = JSON.stringify(await calls[name]()).slice(0, 80);
    for (const name of names) {
      await oneAtATime(calls[name], cfg.warmup);
      await inFlight(calls[name], cfg.warmup, cfg.width);
    }
    const out = {};
    for (const name of names) out[name] = { one: [], flight: [] };
    for (let r = 0; r < cfg.runs; r++) {
      const one = {};
      const flight = {};
      for (const name of names) {
        one[name] = 0;
        flight[name] = 0;
      }
      for (let round = 0; round < cfg.rounds; round++) {
        const order = round % 2 ? names.slice().reverse() : names;
        for (const name of order) one[name] += await oneAtATime(calls[name], cfg.block);
        for (const name of order) flight[name] += await inFlight(calls[name], cfg.flightBlock, cfg.width);
      }
      for (const name of names) {
        out[name].one.push(one[name] / (cfg.rounds * cfg.block));
        out[name].flight.push(flight[name] / (cfg.rounds * cfg.flightBlock));
      }
    }
    return { mode: "rtt", checks, results: out };
  }

  // ---- Files ------------------------------------------------------------------------

  function pattern(size) {
    const bytes = new Uint8Array(size);
    for (let i = 0; i < size; i++) bytes[i] = (i * 31 + (i >>> 11)) & 255;
    return bytes;
  }

  // Resets this UI process's peak memory to what is resident now (kB).
  async function peak(reset) {
    return (await fetch("bare://localhost/peak" + (reset ? "?reset" : ""))).json();
  }

  // The longest main-loop stall of the UI process since the last reset (ms).
  async function stall(reset) {
    return (await (await fetch("bare://localhost/stall" + (reset ? "?reset" : ""))).json()).max_ms;
  }

  // One transfer of cfg.size bytes by one side: "shell" through the bridge;
  // "bare" fetched from the floor's read handler or POSTed to its sink (which
  // only reads the body); "store" POSTed to its plain write. For op "cloud":
  // a cloud GET of cfg.cloudPath through the bridge, against the floor's
  // plain libcurl GET of cfg.cloudUrl.
  function transferOf(cfg, side, data) {
    if (cfg.op === "cloud") {
      return side === "shell"
        ? () => desktop.cloud.request({ path: cfg.cloudPath }).then((r) => r.body)
        : () =>
            fetch("bare://localhost/cloud?url=" + encodeURIComponent(cfg.cloudUrl))
              .then((r) => r.arrayBuffer())
              .then((b) => new Uint8Array(b));
    }
    if (cfg.op === "read") {
      return side === "shell"
        ? () => desktop.readFile(cfg.path)
        : () =>
            fetch("bare://localhost/read?path=" + encodeURIComponent(cfg.path))
              .then((r) => r.arrayBuffer())
              .then((b) => new Uint8Array(b));
    }
    if (side === "shell") return () => desktop.writeFile(cfg.out, data).then(() => cfg.size);
    const address =
      side === "store" ? "bare://localhost/store?path=" + encodeURIComponent(cfg.out + ".bare") : "bare://localhost/sink";
    return () =>
      fetch(address, {
        method: "POST",
        headers: { "Content-Type": "application/octet-stream" },
        body: data,
      }).then((r) => r.json());
  }

  // Each run moves the bytes once by every side, in turns, and notes the time,
  // how far the UI process's resident memory rose above where it stood, and
  // the longest stall of its main loop meanwhile.
  async function transfer(cfg) {
    const data = cfg.op === "write" ? pattern(cfg.size) : null;
    let sides = cfg.op === "write" ? ["shell", "store", "bare"] : ["shell", "bare"];
    if (!inShell) sides = sides.slice(1);
    const out = {};
    for (const side of sides) out[side] = { times: [], extra_mb: [], stall_ms: [] };
    for (let i = 0; i < cfg.warmup + cfg.runs; i++) {
      const order = i % 2 ? sides.slice().reverse() : sides;
      for (const side of order) {
        const once = transferOf(cfg, side, data);
        const before = await peak(true);
        await stall(true);
        const start = performance.now();
        let got = await Promise.all(Array.from({ length: cfg.width || 1 }, () => once()));
        const took = performance.now() - start;
        const stalled = await stall(false);
        const after = await peak(false);
        for (const one of got) {
          const size = typeof one === "number" ? one : one.length;
          if (size !== cfg.size) throw new Error(side + " " + cfg.op + " moved " + size + " bytes, not " + cfg.size);
        }
        got = null;
        if (i < cfg.warmup) continue;
        out[side].times.push(took);
        out[side].extra_mb.push((after.hwm - before.rss) / 1000);
        out[side].stall_ms.push(stalled);
      }
    }
    return { mode: "files", op: cfg.op, size: cfg.size, results: out };
  }

  // ---- The run ------------------------------------------------------------------------

  async function onLoad(loadAt, loadTime) {
    let cfg = { results: null };
    try {
      cfg = await configuration();
      if (cfg.mode === "startup") {
        await report(cfg, { mode: "startup", load_epoch_ms: loadAt, load_ms: loadTime, loaded: loadedParts() });
      } else if (cfg.mode === "serve") {
        cfg.times = cfg.times || [];
        cfg.times.push(loadTime);
        if (cfg.times.length < cfg.warmup + cfg.runs) {
          again(cfg);
          return;
        }
        await report(cfg, { mode: "serve", times: cfg.times.slice(cfg.warmup), loaded: loadedParts() });
      } else if (cfg.mode === "rtt") {
        await report(cfg, await rtt(cfg));
      } else if (cfg.mode === "files") {
        await report(cfg, await transfer(cfg));
      } else {
        throw new Error("unknown mode " + cfg.mode);
      }
    } catch (e) {
      try {
        await report(cfg, { error: String((e && e.message) || e) });
      } catch (_) {
        document.title = "bench failed: " + String((e && e.message) || e);
      }
    }
  }

  window.addEventListener("load", () => {
    const now = performance.now();
    const loadAt = performance.timeOrigin + now;
    // The load event's own work is over before anything else starts.
    setTimeout(() => onLoad(loadAt, now), 0);
  });
})();
