// The hub of the control tests: a small MCP server behind the bridge's
// control.onRequest, and an operation loop through which the test driver
// (tests/control/harness.py) works the page: start and stop the server,
// renew the token, drop sessions, change the listener, reply by hand.
//
// The driver serves a rendezvous on loopback; its port comes in the page
// test's params. The window `main` posts the server's ControlInfo there once
// it runs, then every window that runs this script fetches its operations
// from /next?who=<label> and posts each result to /result.
(async () => {
  "use strict";
  const label = location.hash ? decodeURIComponent(location.hash.slice(1)) : "main";
  const params = await pagetest.params();
  const base = "http://127.0.0.1:" + params.rendezvous;
  const post = (path, body) => fetch(base + path, { method: "POST", body: JSON.stringify(body) });

  // What reached the listener: {message, session}, oldest first.
  let seen = [];
  let mode = "mcp";

  function mcpAnswer(message, reply) {
    const id = message.id;
    const result = (value) => reply({ jsonrpc: "2.0", id, result: value });
    const params = message.params || {};
    switch (message.method) {
      case "initialize":
        return result({
          protocolVersion: params.protocolVersion,
          capabilities: { tools: {} },
          serverInfo: { name: "control-hub-fixture", version: "1.0.0" },
        });
      case "ping":
        return result({});
      case "tools/list":
        return result({
          tools: [
            { name: "echo", description: "Says how long the text was, and its start",
              inputSchema: { type: "object", properties: { text: { type: "string" } } } },
            { name: "big", description: "Answers a text of the size asked for",
              inputSchema: { type: "object", properties: { size: { type: "number" } } } },
          ],
        });
      case "tools/call": {
        const args = params.arguments || {};
        if (params.name === "echo") {
          const text = String(args.text);
          return result({ content: [{ type: "text", text: text.length + ":" + text.slice(0, 32) }] });
        }
        if (params.name === "big") return result({ content: [{ type: "text", text: "b".repeat(args.size) }] });
        return reply({ jsonrpc: "2.0", id, error: { code: -32602, message: "no such tool" } });
      }
      // The driver's own methods: the answer it wants, now or later.
      case "test/answer":
        return reply(params.answer);
      case "test/echo":
        return reply({ echo: message, plainParams: Object.getPrototypeOf(params) === Object.prototype });
      case "test/deep": {
        let deep = [];
        for (let i = 1; i < params.depth; i++) deep = [deep];
        return reply({ jsonrpc: "2.0", id, result: deep });
      }
      case "test/later":
        return setTimeout(() => reply(params.answer), params.ms);
      case "test/never":
        return undefined;
      case "test/throw":
        throw new Error("listener failed");
      case "test/twice":
        reply(params.first);
        reply(params.second);
        return undefined;
      case "test/manual":
        return undefined;  // the driver replies through the "reply" operation
      default:
        if (message.method && message.method.startsWith("notifications/")) return reply();
        if (!("method" in message)) return reply();  // a client's response
        return reply({ jsonrpc: "2.0", id, error: { code: -32601, message: "Method not found" } });
    }
  }

  function listener(message, session, reply) {
    seen.push({ message, session: session.id });
    if (mode === "throw") throw new Error("listener failed");
    if (mode === "silent") return;
    mcpAnswer(message, reply);
  }

  const control = label === "main" ? window.plenwickDesktop.control : null;
  if (control) control.onRequest(listener);

  function errorOf(e) {
    if (typeof e === "string") return { error: e };
    return { error: String(e && e.message !== undefined ? e.message : e), code: e && e.code };
  }

  const operations = {
    start: () => control.start(),
    stop: () => control.stop(),
    server: () => control.server(),
    newToken: () => control.newToken(),
    dropSession: ({ id }) => control.dropSession(id),
    listen: ({ how }) => {
      mode = how;
      control.onRequest(how === "none" ? null : listener);
      return how;
    },
    seen: () => {
      const out = seen;
      seen = [];
      return out;
    },
    // pn_control_reply sent directly, as the bridge would.
    reply: (args) => window.__pnHost.invoke("pn_control_reply", args),
    openWindow: ({ label, path }) => pagetest.openWindow(label, path + "#" + encodeURIComponent(label)),
    windows: () => pagetest.windows(),
    // A request to the control server from this very page: WebKit adds the
    // page's Origin.
    fetch: async ({ url, init }) => {
      try {
        const r = await fetch(url, init);
        return { status: r.status, type: r.type };
      } catch (e) {
        return { failed: String(e) };
      }
    },
    done: () => window.__pnHost.invoke("test_done", { results: [{ name: "control fixture", ok: true }] }),
  };

  if (label === "main") {
    try {
      await post("/info", { info: await control.start() });
    } catch (e) {
      await post("/info", errorOf(e));
    }
  }
  for (;;) {
    let op;
    try {
      op = await (await fetch(base + "/next?who=" + encodeURIComponent(label))).json();
    } catch (e) {
      await pagetest.delay(100);
      continue;
    }
    if (op.name === "idle") continue;
    let result;
    try {
      result = { value: await operations[op.name](op.args || {}) };
    } catch (e) {
      result = errorOf(e);
    }
    if (op.name === "done") return;
    await post("/result", { id: op.id, result: result === undefined ? null : result });
  }
})();
