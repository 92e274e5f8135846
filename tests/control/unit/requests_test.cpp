// The chain of checks, in process: every refusal and edge case, what reached
// the scripted hub, sessions and their ends, and the answer's shape.
#include <gtest/gtest.h>

#include <system_error>

#include "control/json_rpc.hpp"
#include "control/requests.hpp"
#include "support.hpp"

namespace {

using namespace control_test;
using control::HubAnswer;

// kPing is the request most rows send. kOk is the scripted hub's answer to it, with its keys in
// byte order so its dump equals the body text exactly.
const Json kPing = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}};
const Json kOk = {{"id", 1}, {"jsonrpc", "2.0"}, {"result", "ok"}};

// Runs the whole chain on a recorded exchange and expects exactly one answer. This works only when
// the hub answers before handle_control_request returns, as the scripted hub does.
control::HttpResponse send(const std::shared_ptr<control::ControlServer>& server, const Request& request) {
  auto exchange = std::make_shared<RecordingExchange>(request.build());
  control::handle_control_request(exchange, server);
  auto response = exchange->answer();
  EXPECT_EQ(exchange->answers, 1);
  return response;
}

// One chain case: the request, the expected status and JSON body, headers that must match, and
// whether the message reached the hub.
struct Row {
  const char* name;
  Request request;
  unsigned status;
  Json body;  // null: no body expected
  std::vector<std::pair<std::string, std::string>> headers = {};
  // Refusals default to false: a refused request must never reach the hub.
  bool reaches_hub = false;
};

// Changes a copy and returns it, so a row can adjust post(kPing) in place.
Request with(Request r, std::function<void(Request&)> change) {
  change(r);
  return r;
}

// Defaults to /control. The /mcp rows name their target.
Request post(const Json& message, const char* target = "/control") { return Request("POST", target).message(message); }

// The rows that combine two faults fix the order of the checks. Too large comes before Origin,
// Host before Origin and path, path before token, and token before the query-string refusal.
std::vector<Row> chain() {
  // These refusals carry a null id, as do all rows that fail before a message is read.
  const Json unauthorized = rpc_error(nullptr, -32000, "A valid token is needed (Authorization: Bearer \xE2\x80\xA6)");
  const std::pair<std::string, std::string> www{"WWW-Authenticate", "Bearer realm=\"Plenwick Quorle\""};
  const Json web = rpc_error(nullptr, -32000, "Requests from web pages are refused");
  const Json host = rpc_error(nullptr, -32000, "Forbidden host");
  const Json parse = rpc_error(nullptr, -32700, "Parse error");
  const Json media = rpc_error(nullptr, -32000, "Content-Type must be application/json");
  const Json post_only = rpc_error(nullptr, -32000, "POST only");
  const Json no_stream = rpc_error(nullptr, -32000, "No event stream here: POST JSON-RPC messages");
  return {
      {"a ping passes every check", post(kPing), 200, kOk, {}, true},
      {"too large", with(post(kPing), [](Request& r) { r.http.too_large = true; }), 413,
       rpc_error(nullptr, -32000, "Too large"), {{"Connection", "close"}}},
      {"too large beats a web page's Origin",
       with(post(kPing), [](Request& r) { r.http.too_large = true; r.set("Origin", "http://a.example"); }), 413,
       rpc_error(nullptr, -32000, "Too large")},
      {"no Host", with(post(kPing), [](Request& r) { r.set("Host", std::nullopt); }), 403, host},
      {"localhost with the port", with(post(kPing), [](Request& r) { r.set("Host", "localhost:47615"); }), 200, kOk, {}, true},
      {"LOCALHOST in capitals", with(post(kPing), [](Request& r) { r.set("Host", "LOCALHOST:47615"); }), 200, kOk, {}, true},
      {"localhost without a port", with(post(kPing), [](Request& r) { r.set("Host", "localhost"); }), 403, host},
      {"another port", with(post(kPing), [](Request& r) { r.set("Host", "127.0.0.1:47616"); }), 403, host},
      {"a rebinding name", with(post(kPing), [](Request& r) { r.set("Host", "rebind.test:47615"); }), 403, host},
      {"GET with an Origin and a wrong Host: Host first",
       with(Request("GET", "/mcp"), [](Request& r) { r.set("Host", "evil.test:47615").set("Origin", "http://evil.test"); }),
       403, host},
      {"an empty Origin", with(post(kPing), [](Request& r) { r.set("Origin", ""); }), 403, web},
      {"Origin null", with(post(kPing), [](Request& r) { r.set("Origin", "null"); }), 403, web},
      {"a wrong path with a wrong token: path first",
       with(post(kPing, "/other"), [](Request& r) { r.set("Authorization", "Bearer wrong"); }), 404,
       rpc_error(nullptr, -32000, "Not found")},
      {"a trailing slash", post(kPing, "/mcp/"), 404, rpc_error(nullptr, -32000, "Not found")},
      {"the path in capitals", post(kPing, "/MCP"), 404, rpc_error(nullptr, -32000, "Not found")},
      {"nothing decoded", post(kPing, "/%6Dcp"), 404, rpc_error(nullptr, -32000, "Not found")},
      {"a query with a wrong token: 401",
       with(post(kPing, "/mcp?x=1"), [](Request& r) { r.set("Authorization", "Bearer wrong"); }), 401, unauthorized, {www}},
      {"a query with the right token: 400", post(kPing, "/mcp?x=1"), 400, rpc_error(nullptr, -32000, "No query strings")},
      {"a lone question mark", post(kPing, "/control?"), 400, rpc_error(nullptr, -32000, "No query strings")},
      {"no Authorization", with(post(kPing), [](Request& r) { r.set("Authorization", std::nullopt); }), 401, unauthorized, {www}},
      {"the scheme in lower case", with(post(kPing), [](Request& r) { r.set("Authorization", "bearer " + kToken); }), 401,
       unauthorized, {www}},
      {"two blanks after the scheme",
       with(post(kPing), [](Request& r) { r.set("Authorization", "Bearer  " + kToken); }), 401, unauthorized, {www}},
      {"the token and one byte more",
       with(post(kPing), [](Request& r) { r.set("Authorization", "Bearer " + kToken + "x"); }), 401, unauthorized, {www}},
      {"the token one byte off", with(post(kPing), [](Request& r) {
         // Same length as the token with only its last byte changed, so only the content differs,
         // not the size.
         std::string t = kToken;
         t.back() = 'X';
         r.set("Authorization", "Bearer " + t);
       }), 401, unauthorized, {www}},
      {"GET on /control", Request("GET", "/control"), 405, no_stream, {{"Allow", "POST, DELETE"}}},
      {"get in lower case", Request("get", "/mcp"), 405, no_stream, {{"Allow", "POST, DELETE"}}},
      {"DELETE on /control", Request("DELETE", "/control"), 405, post_only, {{"Allow", "POST"}}},
      {"DELETE on /mcp without a session", Request("DELETE", "/mcp"), 404, rpc_error(nullptr, -32000, "No such session")},
      {"DELETE of an unknown session", with(Request("DELETE", "/mcp"), [](Request& r) { r.set("Mcp-Session-Id", "nope"); }),
       404, rpc_error(nullptr, -32000, "No such session")},
      {"HEAD on /control", Request("HEAD", "/control"), 405, post_only, {{"Allow", "POST"}}},
      {"PUT on /mcp", Request("PUT", "/mcp"), 405, post_only, {{"Allow", "POST, DELETE"}}},
      {"post in lower case passes", with(post(kPing), [](Request& r) { r.http.method = "post"; }), 200, kOk, {}, true},
      {"application/json in capitals with a charset",
       with(post(kPing), [](Request& r) { r.set("Content-Type", "Application/JSON; charset=utf-8"); }), 200, kOk, {}, true},
      {"application/json and a blank",
       with(post(kPing), [](Request& r) { r.set("Content-Type", "application/json ;x=1"); }), 200, kOk, {}, true},
      {"text/json", with(post(kPing), [](Request& r) { r.set("Content-Type", "text/json"); }), 415, media},
      {"application/json-seq", with(post(kPing), [](Request& r) { r.set("Content-Type", "application/json-seq"); }), 415, media},
      {"no Content-Type", with(post(kPing), [](Request& r) { r.set("Content-Type", std::nullopt); }), 415, media},
      {"an empty body", Request().body(""), 400, parse},
      {"not JSON", Request().body("{\"id\":"), 400, parse},
      {"two values", Request().body("{}{}"), 400, parse},
      {"text that is not UTF-8", Request().body("{\"method\":\"\xff\"}"), 400, parse},
      {"a byte-order mark before the body is passed over",
       Request().body("\xEF\xBB\xBF" + kPing.dump()), 200, kOk, {}, true},
      {"an empty array", Request().body("[]"), 400, rpc_error(nullptr, -32600, "Batches are not supported")},
      {"a batch", Request().body("[" + kPing.dump() + "]"), 400, rpc_error(nullptr, -32600, "Batches are not supported")},
      {"a lone number", Request().body("5"), 400, rpc_error(nullptr, -32600, "Invalid request")},
      {"a string", Request().body("\"ping\""), 400, rpc_error(nullptr, -32600, "Invalid request")},
      {"null", Request().body("null"), 400, rpc_error(nullptr, -32600, "Invalid request")},
      {"a notification on /mcp before initialize",
       post({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}, "/mcp"), 400,
       rpc_error(nullptr, -32000, "Mcp-Session-Id is required (initialize first)")},
      {"a request on /mcp without a session: its id", post(kPing, "/mcp"), 400,
       rpc_error(1, -32000, "Mcp-Session-Id is required (initialize first)")},
      {"a session that never was: its id",
       with(post({{"jsonrpc", "2.0"}, {"id", "x"}, {"method", "ping"}}, "/mcp"),
            [](Request& r) { r.set("Mcp-Session-Id", "0123456789abcdef0123456789abcdef"); }),
       404, rpc_error("x", -32000, "This session has ended; initialize again")},
      {"a null id with a method: 200", post({{"jsonrpc", "2.0"}, {"id", nullptr}, {"method", "ping"}}), 200,
       Json{{"id", nullptr}, {"jsonrpc", "2.0"}, {"result", "ok"}}, {}, true},
      {"a notification: 202 once the hub answered", post({{"jsonrpc", "2.0"}, {"method", "notifications/x"}}), 202,
       nullptr, {}, true},
      {"a client's response: 202", post({{"jsonrpc", "2.0"}, {"id", 4}, {"result", {}}}), 202, nullptr, {}, true},
  };
}

TEST(ControlChain, EveryRefusalAndEdgeCase) {
  // Every row gets a fresh hub and server, so no session or hub count leaks from one row into the
  // next.
  for (const auto& row : chain()) {
    SCOPED_TRACE(row.name);
    ScriptedHub hub;
    auto server = make_server(hub);
    auto r = send(server, row.request);
    EXPECT_EQ(r.status, row.status);
    // A null expected body means no body and no Content-Type. Otherwise the body must equal the
    // compact dump and be sent as application/json.
    if (row.body.is_null()) {
      EXPECT_FALSE(r.body.has_value());
      EXPECT_FALSE(header(r, "Content-Type"));
    } else {
      ASSERT_TRUE(r.body.has_value());
      EXPECT_EQ(*r.body, row.body.dump());
      EXPECT_EQ(header(r, "Content-Type"), "application/json");
    }
    // Every answer carries these two headers, refusals included.
    EXPECT_EQ(header(r, "Cache-Control"), "no-store");
    EXPECT_EQ(header(r, "X-Content-Type-Options"), "nosniff");
    for (const auto& [name, value] : row.headers) EXPECT_EQ(header(r, name), value) << name;
    // reached() counts the messages the hub got: one only for rows that pass every check.
    EXPECT_EQ(hub.reached(), row.reaches_hub ? 1u : 0u);
    // No answer carries any header beginning with Access-Control-.
    for (const auto& [name, value] : r.headers) EXPECT_NE(name.rfind("Access-Control-", 0), 0u) << name;
  }
}

TEST(ControlChain, AnEmptyTokenMatchesNothing) {
  ScriptedHub hub;
  // The server is built with an empty token. A Bearer header with nothing after the scheme must
  // still be refused and never reach the hub.
  auto server = make_server(hub, "");
  auto r = send(server, with(post(kPing), [](Request& q) { q.set("Authorization", "Bearer "); }));
  EXPECT_EQ(r.status, 401u);
  EXPECT_EQ(hub.reached(), 0u);
}

TEST(ControlChain, TheAnswerComesOutCompactWithKeysInByteOrder) {
  ScriptedHub hub;
  // The hub answers with keys out of order at several depths.
  hub.answer = [](const Json&, const std::string&) {
    return HubAnswer::answer(Json::parse(R"({"z":1,"\u00e9":{"b":[{"y":1,"x":2}],"a":null},"A":true,"a":"x"})"));
  };
  auto server = make_server(hub);
  auto r = send(server, post(kPing));
  // The body is compact, and keys are sorted by bytes at every depth. That puts A before a before
  // z, and the non-ASCII key last because its first byte is above every ASCII byte.
  EXPECT_EQ(*r.body, "{\"A\":true,\"a\":\"x\",\"z\":1,\"\xC3\xA9\":{\"a\":null,\"b\":[{\"x\":2,\"y\":1}]}}");
}

TEST(ControlChain, WhatTheHubGetsAndWhatComesBackWithoutAnAnswer) {
  struct Case {
    const char* name;
    HubAnswer answer;
    Json message;
    unsigned status;
    Json body;
  };
  const Json request = {{"jsonrpc", "2.0"}, {"id", "r"}, {"method", "tools/call"}};
  const Json notification = {{"jsonrpc", "2.0"}, {"method", "notifications/x"}};
  const std::vector<Case> cases = {
      {"a null answer to a request: No answer", HubAnswer::null(), request, 200, rpc_error("r", -32603, "No answer")},
      {"no answer to a request: Internal error", HubAnswer::none(), request, 200,
       rpc_error("r", -32603, "Internal error")},
      {"no answer to a notification: still 202", HubAnswer::none(), notification, 202, nullptr},
      {"a null answer to a notification: 202", HubAnswer::null(), notification, 202, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHub hub;
    // Each case's hub returns that case's answer whatever message it gets.
    hub.answer = [&](const Json&, const std::string&) { return c.answer; };
    auto server = make_server(hub);
    // X-Plenwick-Session is set to tool, which becomes the session key control:tool, as checked
    // below.
    auto r = send(server, with(post(c.message), [](Request& q) { q.set("X-Plenwick-Session", "tool"); }));
    EXPECT_EQ(r.status, c.status);
    // A missing body compares as JSON null, so the notification cases expect nullptr.
    EXPECT_EQ(r.body ? Json::parse(*r.body) : Json(), c.body);
    ASSERT_EQ(hub.seen.size(), 1u);
    EXPECT_EQ(hub.seen[0].message, c.message);
    EXPECT_EQ(hub.seen[0].key, "control:tool");
    // Answers on /control never name an Mcp-Session-Id.
    EXPECT_FALSE(header(r, "Mcp-Session-Id"));
  }
}

TEST(ControlChain, AnAnswerNestedPastTheLimitIsNoAnswer) {
  // An answer nested exactly to the limit goes through. One level deeper is replaced by an
  // internal error.
  for (const auto& [depth, internal] : {std::pair{control::kMaxJsonDepth, false}, std::pair{control::kMaxJsonDepth + 1, true}}) {
    SCOPED_TRACE(depth);
    ScriptedHub hub;
    hub.answer = [depth = depth](const Json&, const std::string&) {
      Json deep = Json::array();
      // Starts at depth 1 with an empty array and wraps it depth minus 1 times. For depth 3: []
      // becomes [[]], then [[[]]].
      for (std::size_t i = 1; i < depth; ++i) deep = Json::array({deep});
      return HubAnswer::answer(deep);
    };
    auto server = make_server(hub);
    auto r = send(server, post(kPing));
    EXPECT_EQ(r.status, 200u);
    // The answer becomes an internal error with the ping's id 1 only when it is nested past the
    // limit.
    EXPECT_EQ(body_json(r) == rpc_error(1, -32603, "Internal error"), internal);
  }
}

TEST(ControlChain, HandOffsWaitWithoutHoldingTheCallerAndEachGetsItsOwnAnswer) {
  std::mutex mutex;
  std::vector<std::pair<Json, control::HandOffDone>> waiting;
  // Built directly with a hand-off that answers nothing at once. It keeps each message's id with
  // its done callback and returns a cancel that does nothing.
  auto server = std::make_shared<control::ControlServer>(
      nullptr, kToken, kPort, [&](const Json& m, const std::string&, control::HandOffDone done) {
        std::lock_guard lock(mutex);
        waiting.emplace_back(m["id"], std::move(done));
        return control::HandOffCancel([] {});
      });
  std::vector<std::shared_ptr<RecordingExchange>> exchanges;
  for (int i = 0; i < 8; ++i) {
    exchanges.push_back(std::make_shared<RecordingExchange>(post({{"jsonrpc", "2.0"}, {"id", i}, {"method", "m"}}).build()));
    control::handle_control_request(exchanges.back(), server);  // returns while the hub waits
  }
  // All eight hand-offs were queued before any answer, each call having returned without waiting.
  ASSERT_EQ(waiting.size(), 8u);
  // No exchange is answered yet.
  for (const auto& e : exchanges) EXPECT_EQ(e->answers, 0);
  // Answered in the other order, from threads of their own.
  std::vector<std::thread> answering;
  // Answers go out last to first, each from its own thread, and each echoes its message's id as
  // the result.
  for (auto it = waiting.rbegin(); it != waiting.rend(); ++it)
    answering.emplace_back([it] { it->second(HubAnswer::answer(it->first)); });
  // Joins before checking, so every answer has been written.
  for (auto& t : answering) t.join();
  // Each exchange gets the id it sent, despite the reversed order and the threads.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(body_json(exchanges[i]->answer()), Json(i));
}

// ---- Sessions ----------------------------------------------------------------------------

Json initialize_message() { return {{"jsonrpc", "2.0"}, {"id", 0}, {"method", "initialize"}, {"params", Json::object()}}; }

TEST(ControlSessions, InitializeMakesAKeyTheAnswerNamesAndLaterRequestsUse) {
  ScriptedHub hub;
  auto server = make_server(hub);
  // A client-supplied Mcp-Session-Id on initialize is ignored, and the server makes its own key.
  auto r = send(server, with(post(initialize_message(), "/mcp"), [](Request& q) { q.set("Mcp-Session-Id", "ignored"); }));
  ASSERT_EQ(r.status, 200u);
  const auto key = header(r, "Mcp-Session-Id");
  ASSERT_TRUE(key);
  // The key is 32 characters, all lowercase hex digits.
  EXPECT_EQ(key->size(), 32u);
  EXPECT_EQ(key->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_FALSE(server->has_session("ignored"));
  auto next = send(server, with(post(kPing, "/mcp"), [&](Request& q) { q.set("Mcp-Session-Id", *key); }));
  EXPECT_EQ(next.status, 200u);
  EXPECT_EQ(header(next, "Mcp-Session-Id"), *key);
  // seen.at(1) is the ping. On /mcp the hub's key is the session id itself, with no control:
  // prefix.
  EXPECT_EQ(hub.seen.at(1).key, *key);
  // DELETE ends it once.
  auto del = with(Request("DELETE", "/mcp"), [&](Request& q) { q.set("Mcp-Session-Id", *key); });
  // The first DELETE ends the session. The second finds nothing and gets 404.
  EXPECT_EQ(send(server, del).status, 204u);
  EXPECT_EQ(send(server, del).status, 404u);
}

TEST(ControlSessions, TheThirtyThirdInitializeEvictsExactlyTheLeastRecentlyUsed) {
  ScriptedHub hub;
  auto server = make_server(hub);
  std::vector<std::string> keys;
  // 31 MCP sessions plus the one /control name below fill the table to 32.
  for (int i = 0; i < 31; ++i) keys.push_back(*header(send(server, post(initialize_message(), "/mcp")), "Mcp-Session-Id"));
  send(server, with(post(kPing), [](Request& q) { q.set("X-Plenwick-Session", "caller"); }));  // a /control key counts
  ASSERT_EQ(server->session_count(), 32u);
  // Using the oldest makes the second-oldest the one to go.
  send(server, with(post(kPing, "/mcp"), [&](Request& q) { q.set("Mcp-Session-Id", keys[0]); }));
  // The 33rd session evicts the least recently used: keys[1], because keys[0] was just used.
  auto newest = header(send(server, post(initialize_message(), "/mcp")), "Mcp-Session-Id");
  EXPECT_EQ(server->session_count(), 32u);
  EXPECT_TRUE(server->has_session(*newest));
  EXPECT_TRUE(server->has_session(keys[0]));
  EXPECT_FALSE(server->has_session(keys[1]));
  // A /control name takes part in eviction and is not the one chosen here.
  EXPECT_TRUE(server->has_session("control:caller"));
}

TEST(ControlSessions, AnErrorAnswerToInitializeEndsTheSessionYetTheAnswerNamesIt) {
  ScriptedHub hub;
  // The hub answers initialize with an error whose id is 0, the initialize id.
  hub.answer = [](const Json&, const std::string&) { return HubAnswer::answer(rpc_error(0, -32602, "bad version")); };
  auto server = make_server(hub);
  auto r = send(server, post(initialize_message(), "/mcp"));
  EXPECT_EQ(r.status, 200u);
  auto key = header(r, "Mcp-Session-Id");
  ASSERT_TRUE(key);
  // The answer still names the key, but the session is not kept and the table stays empty.
  EXPECT_FALSE(server->has_session(*key));
  EXPECT_EQ(server->session_count(), 0u);
}

// Only the integer -32002 ends a session. The same number as a fraction or as text does not, and
// neither does a value past 64 bits.
TEST(ControlSessions, WhichErrorCodesEndASession) {
  struct Case {
    const char* name;
    Json error_code;
    bool ends;
  };
  const std::vector<Case> cases = {
      {"-32002", -32002, true},
      {"another code", -32001, false},
      {"-32002 as a fraction", -32002.5, false},
      {"-32002 written as text", "-32002", false},
      {"a code past 64 bits", Json::parse("18446744073709551615"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHub hub;
    hub.answer = [&](const Json&, const std::string&) {
      // The error answer uses this case's code.
      return HubAnswer::answer({{"error", {{"code", c.error_code}, {"message", "m"}}}, {"id", 1}, {"jsonrpc", "2.0"}});
    };
    auto server = make_server(hub);
    auto request = with(post(kPing), [](Request& q) { q.set("X-Plenwick-Session", "tool"); });
    EXPECT_EQ(send(server, request).status, 200u);
    // The session survives exactly when the code does not end it.
    EXPECT_EQ(server->has_session("control:tool"), !c.ends);
    // The next request under the name starts over.
    send(server, request);
    // Whether or not it ended, the next request under the same name goes to the hub under the same
    // key.
    EXPECT_EQ(hub.seen.back().key, "control:tool");
  }
  // -32002 ends an MCP session too, for any message.
  ScriptedHub hub;
  auto server = make_server(hub);
  // A real MCP session first, to test -32002 on /mcp.
  auto key = *header(send(server, post(initialize_message(), "/mcp")), "Mcp-Session-Id");
  hub.answer = [](const Json&, const std::string&) { return HubAnswer::answer(rpc_error(1, -32002, "gone")); };
  auto r = send(server, with(post(kPing, "/mcp"), [&](Request& q) { q.set("Mcp-Session-Id", key); }));
  // The answer still names the session it just ended.
  EXPECT_EQ(header(r, "Mcp-Session-Id"), key);
  EXPECT_FALSE(server->has_session(key));
}

TEST(ControlSessions, ASessionEndedDuringTheHandOffIsNotBroughtBack) {
  ScriptedHub hub;
  // The hub is built before the server exists, so the pointer is filled in once make_server
  // returns.
  control::ControlServer* raw = nullptr;
  hub.answer = [&](const Json& m, const std::string& key) {
    raw->end_session(key);  // a DELETE while the page works on it
    return HubAnswer::answer(m["id"]);
  };
  auto server = make_server(hub);
  raw = server.get();
  auto r = send(server, with(post(kPing), [](Request& q) { q.set("X-Plenwick-Session", "tool"); }));
  // The answer still gets through: the hub echoes the ping's id as the result.
  EXPECT_EQ(body_json(r), Json(1));
  // Ending the session during the hand-off wins. Finishing the hand-off does not create it again.
  EXPECT_FALSE(server->has_session("control:tool"));
}

TEST(ControlSessions, ControlCallerNames) {
  // The value is cut to its first 64 characters, and then disallowed characters such as blanks,
  // slashes and tabs are removed, while - and _ stay. If nothing is left, or the header is missing
  // or empty, the name is control. In the last case, 63 x's and the multi-byte character make 64
  // characters, so y and z are cut off, and removing that character leaves 63 x's.
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, "control:control"},
      {"my-tool_2", "control:my-tool_2"},
      {"a b/c\td", "control:abcd"},
      {"!!! ///", "control:control"},
      {"", "control:control"},
      {std::string(64, 'x') + "yyyy", "control:" + std::string(64, 'x')},
      {std::string(63, 'x') + "\xC3\xA9" + "yz", "control:" + std::string(63, 'x')},  // é is one character
  };
  for (const auto& [value, key] : cases) {
    SCOPED_TRACE(value.value_or("(none)"));
    ScriptedHub hub;
    auto server = make_server(hub);
    send(server, with(post(kPing), [&](Request& q) { q.set("X-Plenwick-Session", value); }));
    ASSERT_EQ(hub.seen.size(), 1u);
    EXPECT_EQ(hub.seen[0].key, key);
    // The session exists under the cleaned-up key.
    EXPECT_TRUE(server->has_session(key));
  }
}

TEST(ControlSessions, TheOldestOfAnEmptyTableIsNone) {
  // oldest_session of an empty table returns an empty result.
  EXPECT_FALSE(control::oldest_session({}));
}

}  // namespace
