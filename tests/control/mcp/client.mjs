// An independent MCP client against the running shell: the official
// TypeScript SDK's Client over its Streamable HTTP client transport, the
// bearer token in the transport's headers.
//
//   node client.mjs <ControlInfo as JSON> <rendezvous port>
//
// The hub fixture answers as a small MCP server; the rendezvous (the Python
// driver) runs operations in the hub page: seen, dropSession, newToken, stop,
// start. Prints one line per case and exits non-zero when one failed.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

let info = JSON.parse(process.argv[2]);
const rendezvous = "http://127.0.0.1:" + process.argv[3];

// Every HTTP exchange any transport made: method and status.
const wire = [];
async function recordingFetch(input, init) {
  const response = await fetch(input, init);
  wire.push({ method: (init && init.method) || "GET", status: response.status });
  return response;
}

async function page(name, args = {}) {
  const response = await fetch(rendezvous + "/page", { method: "POST", body: JSON.stringify({ name, args }) });
  const answer = await response.json();
  if ("error" in answer) throw new Error("page operation " + name + ": " + answer.error);
  return answer.value;
}

async function connect(token = info.token) {
  const transport = new StreamableHTTPClientTransport(new URL(info.url), {
    requestInit: { headers: { Authorization: "Bearer " + token } },
    fetch: recordingFetch,
  });
  const client = new Client({ name: "control-test-client", version: "1.0.0" });
  await client.connect(transport);
  return { client, transport };
}

function assert(condition, message) {
  if (!condition) throw new Error(message);
}
function equal(actual, expected, note) {
  const a = JSON.stringify(actual);
  const e = JSON.stringify(expected);
  if (a !== e) throw new Error((note ? note + ": " : "") + a + " !== " + e);
}
async function until(fn, what, timeout = 10000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > end) throw new Error("timed out waiting for " + what);
    await new Promise((r) => setTimeout(r, 50));
  }
}
// The HTTP status of a failed call.
async function failure(promise) {
  try {
    await promise;
  } catch (e) {
    return e.code;
  }
  throw new Error("the call succeeded");
}

let failed = 0;
let passed = 0;
async function test(name, fn) {
  const started = Date.now();
  try {
    await fn();
    passed++;
    console.log(`ok    ${name} (${((Date.now() - started) / 1000).toFixed(2)} s)`);
  } catch (e) {
    failed++;
    console.log(`FAIL  ${name}\n        ${String(e && e.stack ? e.stack : e).split("\n").join("\n        ")}`);
  }
}

let mcp;

await test("connect: initialize 200, the initialized notification 202, the event-stream GET refused 405", async () => {
  await page("seen");
  mcp = await connect();
  await until(() => wire.some((w) => w.method === "GET"), "the transport's GET");
  equal(wire.map((w) => `${w.method} ${w.status}`), ["POST 200", "POST 202", "GET 405"]);
  equal(mcp.client.getServerVersion(), { name: "control-hub-fixture", version: "1.0.0" });
  const seen = await page("seen");
  equal(seen.map((s) => s.message.method), ["initialize", "notifications/initialized"]);
});

await test("tools/list", async () => {
  const { tools } = await mcp.client.listTools();
  equal(tools.map((t) => t.name), ["echo", "big"]);
});

await test("tools/call with a result over 32 KiB (a chunked answer)", async () => {
  const result = await mcp.client.callTool({ name: "big", arguments: { size: 40000 } });
  equal(result.content[0].text.length, 40000);
});

await test("tools/call with an argument near 4 MiB", async () => {
  const text = "a".repeat(4 * 1024 * 1024 - 200);
  const result = await mcp.client.callTool({ name: "echo", arguments: { text } });
  equal(result.content[0].text, text.length + ":" + "a".repeat(32));
});

await test("16 calls at once", async () => {
  const calls = [];
  for (let i = 0; i < 16; i++) calls.push(mcp.client.callTool({ name: "echo", arguments: { text: "call " + i } }));
  const results = await Promise.all(calls);
  results.forEach((r, i) => equal(r.content[0].text, `${("call " + i).length}:call ${i}`));
});

await test("the session key the page gets is the transport's", async () => {
  await mcp.client.ping();
  const seen = await page("seen");
  assert(seen.length >= 19, "the page saw " + seen.length + " messages");
  const keys = [...new Set(seen.map((s) => s.session))];
  equal(keys, [mcp.transport.sessionId]);
  assert(/^[0-9a-f]{32}$/.test(mcp.transport.sessionId), "session id " + mcp.transport.sessionId);
});

await test("terminateSession: 204; the key is gone", async () => {
  const key = mcp.transport.sessionId;
  wire.length = 0;
  await mcp.transport.terminateSession();
  equal(wire.map((w) => `${w.method} ${w.status}`), ["DELETE 204"]);
  equal(await page("dropSession", { id: key }), false);
  await mcp.client.close();
});

await test("after dropSession of the key the next call fails 404, and a new client connects", async () => {
  mcp = await connect();
  equal(await page("dropSession", { id: mcp.transport.sessionId }), true);
  equal(await failure(mcp.client.ping()), 404);
  await mcp.client.close();
  mcp = await connect();
  await mcp.client.ping();
});

await test("after newToken() the next call fails 401, and a client with the new token connects", async () => {
  const token = await page("newToken");
  assert(token !== info.token && /^[A-Za-z0-9_-]{43}$/.test(token), "new token " + token);
  equal(await failure(mcp.client.ping()), 401);
  await mcp.client.close();
  info = { ...info, token };
  mcp = await connect();
  await mcp.client.ping();
});

await test("after stop and start the next call fails 404, and a new client connects", async () => {
  equal(await page("stop"), null);
  const again = await page("start");
  equal(again, info, "same port, same token");
  equal(await failure(mcp.client.ping()), 404);
  await mcp.client.close();
  mcp = await connect();
  await mcp.client.ping();
  await mcp.client.close();
});

await test("a wrong token: 401 and nothing reaches the page", async () => {
  await page("seen");
  wire.length = 0;
  const wrong = info.token.slice(0, 42) + (info.token.endsWith("A") ? "B" : "A");
  equal(await failure(connect(wrong)), 401);
  equal(wire.map((w) => `${w.method} ${w.status}`), ["POST 401"]);
  equal(await page("seen"), []);
});

console.log(`${passed} passed, ${failed} failed`);
process.exit(failed || !passed ? 1 : 0);
