// The cloud proxy's own rules, with a scripted website in place of the
// client: the order of its refusals, what goes out, how the reply is put
// together, and which 401 bodies say the token is dead.
#include "account/cloud.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "build_config.hpp"

namespace {

using account::CloudDeps;
using platform::Bytes;
using platform::http::Request;
using platform::http::Response;

// Converts between text and Bytes, so scripted bodies and replies can be written and compared as
// strings.
Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }
std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// A website that records what it got and answers as scripted, calling
// on_head as the client does.
struct Scripted {
  // The token load_token returns; a signed-out case resets it.
  std::optional<std::string> token = "bmu_tok";
  // The scripted response; its body is appended only after on_head has run.
  Response answer;
  // When set, send fails with this text and no response.
  std::optional<std::string> transport_failure;
  // Every request send received, in order; dead holds every token passed to dead_token.
  std::vector<Request> sent;
  std::vector<std::string> dead;

  // The lambdas capture this, so the Scripted object must outlive each cloud_request call that
  // uses them.
  CloudDeps deps() {
    CloudDeps d;
    d.load_token = [this] { return token; };
    d.send = [this](Request r) -> platform::Result<Response> {
      sent.push_back(r);
      if (transport_failure) return platform::fail(*transport_failure);
      Response out = answer;
      // The body is emptied before on_head sees it, so anything on_head writes into it comes
      // before the scripted body appended next.
      out.body.clear();
      if (r.on_head) r.on_head(out, out.body);
      out.body.insert(out.body.end(), answer.body.begin(), answer.body.end());
      return out;
    };
    d.dead_token = [this](const std::string& t) { dead.push_back(t); };
    return d;
  }
};

// Builds a pn_cloud_request command with the headers added in the order given; the body defaults
// to no bytes.
platform::CommandRequest cloud(std::vector<std::pair<std::string, std::string>> headers,
                               std::variant<nlohmann::json, Bytes> body = Bytes{}) {
  platform::CommandRequest r;
  r.name = "pn_cloud_request";
  for (auto& [n, v] : headers) r.headers.add(n, v);
  r.body = std::move(body);
  return r;
}

// No trailing slash, so a path that starts with / gives a single slash in the URL.
const std::string kSite = "https://site.test";

// Each case must fail with exactly this text and send nothing. The path is judged first: absent,
// or holding a control byte or a byte above ASCII, it is missing; empty, holding a space or tab,
// or outside the sync API it is not allowed. Then comes the token, then the method, where an empty
// or spaced method is refused.
TEST(CloudRequest, RefusalsComeInTheirOrderAndReachNoWebsite) {
  // The signed-out text includes the account host from the build config, so the expected string is
  // assembled.
  const std::string signed_out = std::string("signed_out: sign in to ") + build_config::account_host + " first";
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    bool token;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{}, true, "missing path"},
      {{{"x-pn-path", "/api/v1/sync/\x01"}}, true, "missing path"},
      {{{"x-pn-path", "/api/v1/sync/caf\xC3\xA9"}}, true, "missing path"},
      {{{"x-pn-path", ""}}, true, "not_allowed: only the sync API"},
      {{{"x-pn-path", "/api/v1/sync/a b"}}, true, "not_allowed: only the sync API"},
      {{{"x-pn-path", "/api/v1/sync/a\tb"}}, true, "not_allowed: only the sync API"},
      // The path comes before the method and the token; the token before the method.
      {{{"x-pn-method", "PUT"}, {"x-pn-path", "/api/v2/x"}}, false, "not_allowed: only the sync API"},
      {{{"x-pn-method", "PUT"}, {"x-pn-path", "/api/v1/sync/x"}}, false, signed_out},
      {{{"x-pn-path", "/api/v1/sync/x"}}, false, signed_out},
      {{{"x-pn-method", "PUT"}, {"x-pn-path", "/api/v1/sync/x"}}, true, "only GET and POST"},
      {{{"x-pn-method", ""}, {"x-pn-path", "/api/v1/sync/x"}}, true, "only GET and POST"},
      {{{"x-pn-method", "GE T"}, {"x-pn-path", "/api/v1/sync/x"}}, true, "only GET and POST"},
  };
  for (const auto& c : cases) {
    Scripted site;
    // A case without a token clears it, so load_token yields nullopt.
    if (!c.token) site.token.reset();
    auto request = cloud(c.headers);
    auto reply = account::cloud_request(kSite, request, site.deps());
    ASSERT_FALSE(reply.ok()) << c.error;
    EXPECT_EQ(reply.error(), c.error);
    EXPECT_TRUE(site.sent.empty()) << c.error;
  }
}

// GET sends no body and no Content-Type, whatever body is given. The method ignores case, and one
// with a byte above ~ falls back to GET. For POST, a missing or unreadable content type becomes
// application/octet-stream, while an empty one is sent empty. A JSON body goes out compact with
// its keys in byte order, and null, or a string that is not UTF-8, gives an empty body.
TEST(CloudRequest, WhatGoesOut) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    std::variant<nlohmann::json, Bytes> body;
    std::string method;
    std::optional<std::string> type;  // the Content-Type sent; none: no such header
    std::string body_sent;
  };
  // The query string is part of the path and reaches the URL unchanged.
  const std::string p = "/api/v1/sync/a?b=1";
  const std::vector<Case> cases = {
      {{{"x-pn-path", p}}, bytes("ignored"), "GET", std::nullopt, ""},
      {{{"x-pn-method", "get"}, {"x-pn-path", p}}, Bytes{}, "GET", std::nullopt, ""},
      // A method with a byte above "~" counts as missing.
      {{{"x-pn-method", "POST\x80"}, {"x-pn-path", p}}, bytes("x"), "GET", std::nullopt, ""},
      {{{"x-pn-method", "post"}, {"x-pn-path", p}}, bytes(std::string("a\0b", 3)), "POST",
       "application/octet-stream", std::string("a\0b", 3)},
      {{{"x-pn-method", "POST"}, {"x-pn-path", p}, {"x-pn-content-type", ""}}, Bytes{}, "POST", "", ""},
      {{{"x-pn-method", "POST"}, {"x-pn-path", p}, {"x-pn-content-type", "text/x\x7F"}}, Bytes{}, "POST",
       "application/octet-stream", ""},
      {{{"x-pn-method", "POST"}, {"x-pn-path", p}, {"x-pn-content-type", "a/b; q=\"1\""}},
       nlohmann::json{{"b", 1}, {"a", {true, nullptr}}}, "POST", "a/b; q=\"1\"", "{\"a\":[true,null],\"b\":1}"},
      {{{"x-pn-method", "POST"}, {"x-pn-path", p}}, nlohmann::json(nullptr), "POST", "application/octet-stream", ""},
      {{{"x-pn-method", "POST"}, {"x-pn-path", p}}, nlohmann::json("caf\xC3"), "POST", "application/octet-stream",
       ""},
      {{{"x-pn-method", "POST"}, {"x-pn-path", "/api/v1/me"}}, nlohmann::json("s"), "POST",
       "application/octet-stream", "\"s\""},
  };
  for (const auto& c : cases) {
    Scripted site;
    auto request = cloud(c.headers, c.body);
    auto reply = account::cloud_request(kSite, request, site.deps());
    ASSERT_TRUE(reply.ok()) << c.body_sent;
    ASSERT_EQ(site.sent.size(), 1u);
    const Request& sent = site.sent[0];
    EXPECT_EQ(sent.method, c.method);
    // The URL is the site followed by the path header exactly as given.
    for (const auto& [name, value] : c.headers) {
      if (name == "x-pn-path") {
        EXPECT_EQ(sent.url, kSite + value);
      }
    }
    EXPECT_EQ(sent.headers.find("Authorization"), std::optional<std::string_view>("Bearer bmu_tok"));
    const auto type = sent.headers.find("Content-Type");
    EXPECT_EQ(type ? std::optional<std::string>(*type) : std::nullopt, c.type) << c.method;
    EXPECT_EQ(text(sent.body), c.body_sent);
    EXPECT_EQ(sent.max_body, account::kCloudBodyLimit);
    // Only Authorization, plus Content-Type when one is expected, goes out; none of the command's
    // x-pn headers is forwarded.
    EXPECT_EQ(sent.headers.entries().size(), c.type ? 2u : 1u);
  }
  // /api/v1/me is allowed besides the sync API.
  Scripted site;
  auto request = cloud({{"x-pn-path", "/api/v1/me?x=1"}});
  ASSERT_TRUE(account::cloud_request(kSite, request, site.deps()).ok());
  EXPECT_EQ(site.sent.at(0).url, "https://site.test/api/v1/me?x=1");
}

// The reply is two bytes of status, four bytes giving the length of a header object, the object
// itself, then the body; 429 is 0x01 0xAD, since 1*256+173. The object keeps only the recognised
// names, lowercased and in byte order. Of two content-type headers that differ only in case, the
// first wins, a value that is not UTF-8 drops its header, and X-Other is left out.
TEST(CloudRequest, TheReplyAndItsHeaderObject) {
  Scripted site;
  site.answer.status = 429;
  site.answer.headers.add("Retry-After", "30");
  site.answer.headers.add("X-Other", "no");
  site.answer.headers.add("content-type", "application/json");
  site.answer.headers.add("CONTENT-TYPE", "second/one");
  site.answer.headers.add("X-Plenwick-Version", "q\"b\\s\tt");
  site.answer.headers.add("X-Plenwick-Sha256", "caf\xC3\xA9");  // not valid: dropped
  site.answer.body = bytes("{\"a\":1}");
  auto request = cloud({{"x-pn-path", "/api/v1/sync/x"}});
  auto reply = account::cloud_request(kSite, request, site.deps());
  ASSERT_TRUE(reply.ok());
  // Quotes, backslashes and tabs in a value come out JSON-escaped.
  const std::string object = R"({"content-type":"application/json","retry-after":"30","x-plenwick-version":"q\"b\\s\tt"})";
  // The object is short, so its whole length fits in the last of the four length bytes.
  std::string expected = {0x01, static_cast<char>(0xAD), 0, 0, 0, static_cast<char>(object.size())};
  expected += object + "{\"a\":1}";
  EXPECT_EQ(text(reply.value()), expected);

  // No header of the four and no body: 6 + 2 bytes.
  Scripted empty;
  empty.answer.status = 204;
  auto again = cloud({{"x-pn-path", "/api/v1/me"}});
  auto bare = account::cloud_request(kSite, again, empty.deps());
  ASSERT_TRUE(bare.ok());
  // 204 is 0x00 0xCC, and the empty object {} has length 2.
  EXPECT_EQ(text(bare.value()), std::string("\x00\xCC\x00\x00\x00\x02{}", 8));
}

// A failed send and a body cut off at its limit both fail the call with network: followed by the
// client's own text.
TEST(CloudRequest, NetworkFailuresKeepTheClientsText) {
  Scripted down;
  down.transport_failure = "Could not connect";
  auto r1 = cloud({{"x-pn-path", "/api/v1/sync/"}});
  EXPECT_EQ(account::cloud_request(kSite, r1, down.deps()).error(), "network: Could not connect");

  Scripted cut;
  cut.answer.body_error = "the answer's body is over 209715200 bytes";
  auto r2 = cloud({{"x-pn-path", "/api/v1/sync/"}});
  EXPECT_EQ(account::cloud_request(kSite, r2, cut.deps()).error(),
            "network: the answer's body is over 209715200 bytes");
  EXPECT_TRUE(cut.dead.empty());
}

// A 401 naming an expired token passes the token that was sent to dead_token, yet the call still
// succeeds, keeping status 401 as 0x01 0x91, since 256+145.
TEST(CloudRequest, ADeadTokenIsReportedBeforeTheReplyWhichStaysA401) {
  Scripted site;
  site.answer.status = 401;
  site.answer.body = bytes(R"({"code":"token_expired","message":"gone"})");
  auto request = cloud({{"x-pn-path", "/api/v1/sync/x"}});
  auto reply = account::cloud_request(kSite, request, site.deps());
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(site.dead, std::vector<std::string>{"bmu_tok"});
  EXPECT_EQ(reply.value()[0], 0x01);
  EXPECT_EQ(reply.value()[1], 0x91);
  EXPECT_TRUE(text(reply.value()).ends_with(R"({"code":"token_expired","message":"gone"})"));
}

// The token counts as dead only for a 401 whose whole body is one JSON object with a top-level
// string code equal to account_inactive, token_revoked, token_expired or invalid_token, with case
// matching exactly. When code is repeated the last one decides. Nested codes, arrays, a leading
// byte-order mark and trailing text do not count.
TEST(CloudDeadToken, WhichAnswersSayTheTokenIsDead) {
  struct Case {
    int status;
    std::string body;
    bool dead;
  };
  const std::vector<Case> cases = {
      {401, R"({"code":"account_inactive"})", true},
      {401, R"({"code":"token_revoked"})", true},
      {401, R"({"code":"token_expired"})", true},
      {401, R"( {"message":"x","code":"invalid_token"} )", true},
      {401, R"({"code":"token_expired","code":"other"})", false},  // the last one counts, as in any reader
      {401, R"({"code":"other","code":"token_expired"})", true},
      {401, R"({"code":"token_expired","code":5})", false},
      {401, R"({"code":["token_expired"]})", false},
      {401, R"({"data":{"code":"token_expired"}})", false},
      {401, R"({"a":{"code":"x"},"code":"token_revoked"})", true},
      {401, R"(["code","token_expired"])", false},
      {401, R"("token_expired")", false},
      {401, R"({"code":"TOKEN_EXPIRED"})", false},
      {401, R"({"code":"token_expired"} x)", false},
      {401, "\xEF\xBB\xBF{\"code\":\"token_expired\"}", false},
      {401, "", false},
      {401, "token_expired", false},
      {403, R"({"code":"token_expired"})", false},
      {400, R"({"code":"invalid_token"})", false},
  };
  for (const auto& c : cases) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(c.body.data());
    EXPECT_EQ(account::is_dead_token_answer(c.status, data, c.body.size()), c.dead) << c.status << " " << c.body;
  }
  // Deep nesting is followed without a value being built.
  const std::string deep = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') +
                           ",\"code\":\"token_revoked\"}";
  // The code member comes after 100000 nested brackets, yet it is still found at the top level.
  EXPECT_TRUE(account::is_dead_token_answer(401, reinterpret_cast<const std::uint8_t*>(deep.data()), deep.size()));
}

}  // namespace
