// The HTTPS client against the test website: what goes on the wire, which
// redirects are followed and with what, the head and body limits, TLS and
// connection reuse.
#include "platform/http_client.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "website_fixture.hpp"

namespace {

using platform::http::Client;
using platform::http::Request;
using platform::http::Response;
using testing_support::json;
using testing_support::TestWebsite;
using Pairs = std::vector<std::pair<std::string, std::string>>;

class HttpClientTest : public testing_support::WebsiteTest {
 protected:
  // Builds a plain GET through the shared helper, so every test starts from the same request
  // defaults.
  static Request get(const std::string& url) { return testing_support::get(url); }
};

TEST_F(HttpClientTest, SendsExactlyTheHeadersAndBodyOfTheRequest) {
  struct Case {
    const char* name;
    std::string method;
    Pairs headers;
    std::string body;
    // Lower-case names, because the website records headers that way. Host and User-Agent are
    // appended in the loop.
    Pairs expected;  // besides Host and User-Agent
  };
  const std::vector<Case> cases = {
      {"get", "GET", {{"X-A", "1"}}, "", {{"accept", "*/*"}, {"x-a", "1"}}},
      {"get with its own accept",
       "GET",
       {{"Accept", "application/json"}},
       "",
       {{"accept", "application/json"}}},
      {"post with a type",
       "POST",
       {{"Content-Type", "text/plain"}},
       "abc",
       {{"accept", "*/*"}, {"content-length", "3"}, {"content-type", "text/plain"}}},
      {"post with an empty type",
       "POST",
       {{"Content-Type", ""}},
       "abc",
       {{"accept", "*/*"}, {"content-length", "3"}, {"content-type", ""}}},
      {"post without a type",
       "POST",
       {},
       std::string("a\0b", 3),
       {{"accept", "*/*"}, {"content-length", "3"}}},
      {"post without a body", "POST", {}, "", {{"accept", "*/*"}, {"content-length", "0"}}},
  };
  Client client(options());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the website's record, so requests("/x").at(0) is this case's request and not an
    // earlier one's.
    site().reset();
    Request r = get(site().site() + "/x");
    r.method = c.method;
    for (const auto& [n, v] : c.headers) r.headers.add(n, v);
    r.body.assign(c.body.begin(), c.body.end());
    auto answer = client.send(std::move(r));
    ASSERT_TRUE(answer.ok()) << answer.error();
    const json record = site().requests("/x").at(0);
    EXPECT_EQ(record["method"], c.method);
    Pairs expected = c.expected;
    // Host carries the port because the site listens on a non-default one.
    expected.emplace_back("host", "127.0.0.1:" + std::to_string(site().site_port));
    expected.emplace_back("user-agent", "test-agent/1");
    EXPECT_EQ(testing_support::header_set(record), testing_support::sorted(expected));
    // With no body the record has no string "body", which is taken here as an empty one.
    std::string sent = record["body"].is_string() ? record["body"].get<std::string>() : "";
    EXPECT_EQ(sent, c.body);
  }
}

// A CR LF in a header value or in the method would start a new header or request line. Both must
// fail before anything is sent.
TEST_F(HttpClientTest, RefusesARequestThatWouldSplitItsHead) {
  Client client(options());
  Request bad_value = get(site().site() + "/x");
  bad_value.headers.add("X-A", "1\r\nX-Injected: 1");
  EXPECT_FALSE(client.send(std::move(bad_value)).ok());
  Request bad_method = get(site().site() + "/x");
  bad_method.method = "GET /y HTTP/1.1\r\n";
  EXPECT_FALSE(client.send(std::move(bad_method)).ok());
  // No request reached the website at all, so both refusals happened before connecting.
  EXPECT_TRUE(site().requests().empty());
}

// A 404 is still an ok Result: only transport failures fail. on_head sees only the final head, and
// the redirect's own headers are not kept in the answer.
TEST_F(HttpClientTest, AnswersEveryStatusAndKeepsOnlyTheFinalHead) {
  site().script("/a",
                json::array({{{"status", 302}, {"headers", {{"Location", "/b"}, {"X-Redirect", "1"}}}}}));
  site().script(
      "/b",
      json::array(
          {{{"status", 404}, {"headers", {{"X-Final", "yes"}, {"Retry-After", "30"}}}, {"body", "gone"}}}));
  Client client(options());
  int heads = 0;
  Request r = get(site().site() + "/a");
  r.on_head = [&](const Response& head, platform::Bytes& body) {
    ++heads;
    EXPECT_EQ(head.status, 404);
    EXPECT_TRUE(head.headers.find("x-final"));
    // Bytes that on_head puts into `body` come before the received body, which gives "PFXgone".
    body = {'P', 'F', 'X'};
  };
  auto answer = client.send(std::move(r));
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(heads, 1);
  EXPECT_EQ(answer->status, 404);
  EXPECT_EQ(answer->headers.find("retry-after").value_or(""), "30");
  EXPECT_FALSE(answer->headers.find("x-redirect"));
  EXPECT_EQ(testing_support::body_text(*answer), "PFXgone");
  EXPECT_FALSE(answer->body_error);
}

// /r0 redirects to /r1 and so on up to /r{hops}, which answers "end". 10 hops means 10 redirects
// followed; with 11 the client stops before asking /r11.
TEST_F(HttpClientTest, FollowsTenRedirectsAndFailsOnTheEleventh) {
  for (int hops : {10, 11}) {
    SCOPED_TRACE(hops);
    site().reset();
    for (int i = 0; i < hops; ++i)
      site().script("/r" + std::to_string(i), json::array({{{"redirect", "/r" + std::to_string(i + 1)}}}));
    site().script("/r" + std::to_string(hops), json::array({{{"body", "end"}}}));
    Client client(options());
    auto answer = client.send(get(site().site() + "/r0"));
    if (hops == 10) {
      ASSERT_TRUE(answer.ok()) << answer.error();
      EXPECT_EQ(testing_support::body_text(*answer), "end");
    } else {
      EXPECT_FALSE(answer.ok());
      EXPECT_TRUE(site().requests("/r11").empty());
    }
  }
}

TEST_F(HttpClientTest, RedirectsGoOnlyToHttps) {
  const std::string port = std::to_string(site().site_port);
  for (const std::string& target : {"http://127.0.0.1:" + port + "/b", "ftp://127.0.0.1:" + port + "/b"}) {
    SCOPED_TRACE(target);
    site().reset();
    // A 307 keeps the method and the body, so following it to http would send "secret"
    // unencrypted. The count of 1 shows only /a was asked.
    site().script("/a", json::array({{{"status", 307}, {"redirect", target}}}));
    Client client(options());
    Request r = get(site().site() + "/a");
    r.method = "POST";
    r.body = {'s', 'e', 'c', 'r', 'e', 't'};
    auto answer = client.send(std::move(r));
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "a redirect to an address that is not https was refused");
    EXPECT_EQ(site().requests().size(), 1u);
  }
  Client client(options());
  // A first address that is not https fails as well, not only a redirect to one.
  EXPECT_FALSE(client.send(get("http://127.0.0.1:" + port + "/a")).ok());
}

TEST_F(HttpClientTest, AuthorizationGoesOnlyToTheFirstOrigin) {
  struct Case {
    const char* name;
    std::string first;
    std::string target;
    const char* listener;
    bool keeps;
  };
  const std::vector<Case> cases = {
      {"same origin", site().site() + "/a", "/b", "site", true},
      {"another port", site().site() + "/a", site().site2() + "/b", "site2", false},
      {"another host", "https://brindlemoss.app/a", "https://other.brindlemoss.app/b", "site", false},
      {"same host through the proxy", "https://brindlemoss.app/a", "https://brindlemoss.app/b", "site", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    site().reset();
    site().script("/a", json::array({{{"redirect", c.target}}}));
    site().script("/b", json::array({{{"body", "ok"}}}));
    auto o = options();
    if (c.first.rfind("https://127.0.0.1", 0) != 0) o.proxy = platform::http::Proxy{site().proxy_url(), ""};
    Client client(o);
    Request r = get(c.first);
    r.headers.add("Authorization", "Bearer bmu_canary");
    auto answer = client.send(std::move(r));
    ASSERT_TRUE(answer.ok()) << answer.error();
    const json first = site().requests("/a").at(0);
    const json second = site().requests("/b").at(0);
    EXPECT_EQ(TestWebsite::header(first, "authorization"), "Bearer bmu_canary");
    EXPECT_EQ(second["listener"], c.listener);
    // Authorization survives only a same-origin hop. Another port of the same host counts as
    // another origin.
    EXPECT_EQ(TestWebsite::header(second, "authorization").is_null(), !c.keeps);
  }
}

TEST_F(HttpClientTest, ChecksEveryHopBeforeItGoesAndARefusedOneGetsNothing) {
  struct Case {
    const char* name;
    std::string first;
    std::string location;
    std::string target;  // of the second hop
    bool authorized;
  };
  const std::vector<Case> cases = {
      {"same origin", site().site() + "/a", "/b?q=1", "/b?q=1", true},
      {"another port of the same host", site().site() + "/a", site().site2() + "/b", "/b", true},
      {"the host in capitals, with a final dot", "https://brindlemoss.app/a", "https://BRINDLEMOSS.APP./b", "/b",
       true},
      {"dot segments resolved", "https://brindlemoss.app/a/c", "../x/../b", "/b", true},
      {"another host", "https://brindlemoss.app/a", "https://other.brindlemoss.app/b", "/b", false},
  };
  for (const bool refuse : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (refuse ? ", refused" : ""));
      site().reset();
      site().script(c.first.substr(c.first.find('/', 8)), json::array({{{"status", 307}, {"redirect", c.location}}}));
      site().script("/b", json::array({{{"body", "ok"}}}));
      auto o = options();
      if (c.first.rfind("https://127.0.0.1", 0) != 0) o.proxy = platform::http::Proxy{site().proxy_url(), ""};
      Client client(o);
      Request r = get(c.first);
      r.method = "POST";
      r.body = {'s', 'e', 'c', 'r', 'e', 't'};
      std::vector<platform::http::Hop> hops;
      r.check_hop = [&](const platform::http::Hop& hop) {
        hops.push_back(hop);
        // When `refuse` is set, only the first hop is allowed: hops.size() is 1 only during that
        // call.
        return !refuse || hops.size() == 1;
      };
      auto answer = client.send(std::move(r));
      ASSERT_EQ(hops.size(), 2u);
      EXPECT_EQ(hops[0].url, c.first);
      // `authorized` is true for the first hop even though this request sets no Authorization
      // header.
      EXPECT_TRUE(hops[0].authorized);
      // `target` is the resolved path of the second hop, after the query is kept, the host is
      // lower-cased and dot segments are removed.
      EXPECT_EQ(hops[1].target, c.target);
      // Here the other port of the same host still counts as authorized; only another host does
      // not.
      EXPECT_EQ(hops[1].authorized, c.authorized);
      if (refuse) {
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.error(), "a redirect was refused");
        EXPECT_EQ(site().requests("/b").size(), 0u);
        // Exactly one request reached the "site" listener, the first hop, so a refused hop sends
        // nothing.
        EXPECT_EQ(site().requests("", "site").size(), 1u);
      } else {
        ASSERT_TRUE(answer.ok()) << answer.error();
        EXPECT_EQ(testing_support::body_text(*answer), "ok");
        EXPECT_EQ(site().requests("/b").at(0)["body"], "secret");
      }
    }
  }
  // The first address refused: nothing goes at all.
  site().reset();
  Client client(options());
  Request r = get(site().site() + "/a");
  r.check_hop = [](const platform::http::Hop&) { return false; };
  auto answer = client.send(std::move(r));
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "the request was refused");
  EXPECT_TRUE(site().requests().empty());
}

TEST_F(HttpClientTest, LimitsEachHeadTo64KiB) {
  struct Case {
    int size;
    bool redirect;  // the long head is a redirect's
    bool passes;
  };
  // The limit is inclusive: 65536 passes and 65537 fails. A redirect's oversized head fails the
  // whole send, even though /b's head is small.
  for (const Case c : {Case{60 * 1024, false, true}, Case{65536, false, true}, Case{65537, false, false},
                       Case{70 * 1024, false, false}, Case{70 * 1024, true, false}}) {
    SCOPED_TRACE(std::to_string(c.size) + (c.redirect ? " redirect" : ""));
    site().reset();
    json answer = {{"head_size", c.size}, {"body", "ok"}};
    if (c.redirect) {
      answer["redirect"] = "/b";
      site().script("/b", json::array({{{"body", "ok"}}}));
    }
    site().script("/a", json::array({answer}));
    auto o = options();
    // The limit counts only the head's bytes, so the body "ok" plays no part in these cases.
    o.max_head = 64 * 1024;
    Client client(o);
    auto result = client.send(get(site().site() + "/a"));
    EXPECT_EQ(result.ok(), c.passes) << (result.ok() ? "" : result.error());
    if (!c.passes) {
      EXPECT_EQ(result.error(), "the answer's head is over 65536 bytes");
    }
  }
}

TEST_F(HttpClientTest, LimitsTheBodyAndRefusesAnAnnouncedOneBeforeReadingIt) {
  struct Case {
    const char* name;
    json answer;
    bool whole;
  };
  const std::vector<Case> cases = {
      {"at the limit", {{"fill", {{"size", 1000}}}}, true},
      {"one over, with a length", {{"fill", {{"size", 1001}}}}, false},
      {"one over, chunked", {{"fill", {{"size", 1001}}}, {"length", "chunked"}}, false},
      {"one over, to the close", {{"fill", {{"size", 1001}}}, {"length", "none"}}, false},
      // Announced, never sent: waiting for it would run into the time limit.
      {"announced over", {{"body", "abc"}, {"length", 300 * 1024 * 1024}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    site().reset();
    site().script("/a", json::array({c.answer}));
    auto o = options();
    o.max_body = 1000;
    Client client(o);
    auto answer = client.send(get(site().site() + "/a"));
    // An oversized body still gives an ok Result with the status. The failure is reported in
    // body_error instead.
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer->status, 200);
    if (c.whole) {
      EXPECT_FALSE(answer->body_error);
      EXPECT_EQ(answer->body.size(), 1000u);
    } else {
      EXPECT_EQ(answer->body_error.value_or(""), "the answer's body is over 1000 bytes");
    }
  }
  // The request's own limit, counted without the bytes on_head put first.
  site().reset();
  site().script("/a", json::array({{{"fill", {{"size", 2000}}}}}));
  Client client(options());
  Request r = get(site().site() + "/a");
  r.max_body = 2000;
  // Here 2000 bytes are received on top of the 500 from on_head, 2500 in all, with no error,
  // because the limit applies to the 2000 alone.
  r.on_head = [](const Response&, platform::Bytes& body) { body.assign(500, 'p'); };
  auto answer = client.send(std::move(r));
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_FALSE(answer->body_error);
  EXPECT_EQ(answer->body.size(), 2500u);
}

TEST_F(HttpClientTest, ChecksTheCertificateAndTheHostName) {
  site().script("/a", json::array({{{"body", "ok"}}}), nullptr, true);
  auto via_proxy = options();
  via_proxy.proxy = platform::http::Proxy{site().proxy_url(), ""};
  {
    Client client(via_proxy);
    // This name matches the test certificate and is reached through the proxy, so the send
    // succeeds.
    auto answer = client.send(get("https://brindlemoss.app/a"));
    ASSERT_TRUE(answer.ok()) << answer.error();
  }
  {
    Client client(via_proxy);
    // A name the certificate does not cover must fail the TLS check even through the same proxy.
    auto answer = client.send(get("https://wrong.example/a"));
    EXPECT_FALSE(answer.ok());
  }
  {
    auto system_store = options();
    // Clearing ca_file falls back to the system store, which does not trust the test website's
    // certificate.
    system_store.ca_file.clear();
    Client client(system_store);
    auto answer = client.send(get(site().site() + "/a"));
    EXPECT_FALSE(answer.ok());
  }
  // Only the request through the right name and the right CA got through.
  EXPECT_EQ(site().requests("/a").size(), 1u);
}

TEST_F(HttpClientTest, ReusesConnectionsWithinOneClientOnly) {
  site().script("/a", json::array({{{"body", "ok"}}}), nullptr, true);
  Client first(options());
  ASSERT_TRUE(first.send(get(site().site() + "/a")).ok());
  ASSERT_TRUE(first.send(get(site().site() + "/a")).ok());
  Client second(options());
  ASSERT_TRUE(second.send(get(site().site() + "/a")).ok());
  const json records = site().requests("/a");
  ASSERT_EQ(records.size(), 3u);
  // "connection" identifies the website-side connection. The first two sends share one, and a new
  // Client opens its own.
  EXPECT_EQ(records[0]["connection"], records[1]["connection"]);
  EXPECT_NE(records[1]["connection"], records[2]["connection"]);
}

TEST_F(HttpClientTest, TheTimeLimitCoversRedirectsAndBody) {
  auto o = options();
  // One budget of 2000 ms for the whole send: every redirect, the final head and the body.
  o.time_limit = std::chrono::milliseconds(2000);
  Client client(o);
  // The final head comes in time (about 1.2 s), its body does not (2.7 s).
  site().script("/a", json::array({{{"redirect", "/b"}, {"delay", 1.2}}}));
  site().script("/b", json::array({{{"body", "late"}, {"body_delay", 1.5}}}));
  auto answer = client.send(get(site().site() + "/a"));
  ASSERT_TRUE(answer.ok()) << answer.error();
  // A late body leaves the Result ok, with the head, and sets body_error.
  EXPECT_TRUE(answer->body_error);
  // Two heads of 1.2 s each: the final one is too late.
  site().reset();
  site().script("/a", json::array({{{"redirect", "/b"}, {"delay", 1.2}}}));
  site().script("/b", json::array({{{"body", "late"}, {"delay", 1.2}}}));
  // 1.2 s + 1.2 s = 2.4 s passes the 2 s budget before the final head, so the send itself fails.
  EXPECT_FALSE(client.send(get(site().site() + "/a")).ok());
}

TEST_F(HttpClientTest, EndsEveryRequestWhenTheApplicationEnds) {
  site().script("/slow", json::array({{{"delay", 30}, {"body", "late"}}}));
  site().script("/a", json::array({{{"body", "ok"}}}), nullptr, true);
  // Overwritten by the thread's send; the initial failure only gives the variable a value.
  platform::Result<Response> in_flight = platform::fail("not sent");
  std::thread waiting([&] {
    Client client(options());
    in_flight = client.send(get(site().site() + "/slow"));
  });
  // Waits until the slow request is at the website, so the abort hits a request already in flight.
  site().wait("/slow");
  platform::http::abort_all_requests();
  waiting.join();
  Client client(options());
  // While aborting is on, a new send fails at once with the same text.
  auto later = client.send(get(site().site() + "/a"));
  // Turns aborting off again; the last line shows sends work afterwards.
  platform::http::abort_all_requests(false);
  ASSERT_FALSE(in_flight.ok());
  EXPECT_EQ(in_flight.error(), "the application is ending");  // not the 20 s time limit's text
  ASSERT_FALSE(later.ok());
  EXPECT_EQ(later.error(), "the application is ending");
  EXPECT_TRUE(client.send(get(site().site() + "/a")).ok());
}

TEST(HttpStatusText, NamesTheStandardReason) {
  EXPECT_EQ(platform::http::status_text(404), "404 Not Found");
  EXPECT_EQ(platform::http::status_text(500), "500 Internal Server Error");
  EXPECT_EQ(platform::http::status_text(429), "429 Too Many Requests");
  // A code with no standard reason gives the number alone.
  EXPECT_EQ(platform::http::status_text(599), "599");
}

}  // namespace
