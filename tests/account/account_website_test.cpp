// The account website calls against the test website: the exact requests,
// JSON bodies up to their limit, the user and logout answers, and the
// proxies of the environment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "account/website.hpp"
#include "build_config.hpp"
#include "website_fixture.hpp"

namespace {

using testing_support::json;
using testing_support::TestWebsite;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// This token must reach only the website's Authorization header. The tests search errors and proxy
// records for it.
constexpr const char* kCanary = "bmu_canary7Q2";

class AccountWebsiteTest : public testing_support::WebsiteTest {
 protected:
  // The expected User-Agent is the fixed prefix followed by the build version.
  static std::string agent() { return std::string("Plenwick-desktop/") + build_config::version; }
  // The expected Host header includes the test site's port.
  std::string host() const { return "127.0.0.1:" + std::to_string(site().site_port); }
};

// A proxy setting (or none) as account_agent would read it from this
// environment.
platform::http::Options options_with_env(const std::map<std::string, std::string>& env) {
  // Only the proxy differs from account_options. The lookup gives nullptr for an unset name and ""
  // for one that is set but empty.
  auto o = account::account_options();
  o.proxy = account::proxy_from_environment([&](const char* name) -> const char* {
    auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  });
  return o;
}

TEST_F(AccountWebsiteTest, SendsExactlyTheseRequests) {
  site().script("/api/v1/device/code", json::array({{{"json", {{"data", nullptr}}}}}));
  {
    auto client = account::account_agent();
    auto answer = account::post_json(client, site().site() + "/api/v1/device/code",
                                     {{"platform", "linux"}, {"client_name", "Brindlemoss (PC-7)"}});
    ASSERT_TRUE(answer.ok()) << answer.error();
  }
  (void)account::fetch_user(site().site(), kCanary);
  (void)account::revoke_token(site().site(), kCanary);

  // The expected body has sorted keys, a two-space indent and no trailing newline. Its size gives
  // the expected content-length.
  const std::string body = "{\n  \"client_name\": \"Brindlemoss (PC-7)\",\n  \"platform\": \"linux\"\n}";
  struct Expected {
    const char* path;
    const char* method;
    Pairs headers;  // besides Host, User-Agent and Accept
    std::string body;
  };
  const std::vector<Expected> expected = {
      {"/api/v1/device/code",
       "POST",
       {{"content-length", std::to_string(body.size())}, {"content-type", "application/json; charset=utf-8"}},
       body},
      {"/api/v1/me", "GET", {{"authorization", std::string("Bearer ") + kCanary}}, ""},
      {"/api/v1/logout",
       "POST",
       {{"authorization", std::string("Bearer ") + kCanary}, {"content-length", "0"}},
       ""},
  };
  const json records = site().requests();
  // Exactly three records in this order means no retries and no extra requests.
  ASSERT_EQ(records.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].path);
    EXPECT_EQ(records[i]["path"], expected[i].path);
    EXPECT_EQ(records[i]["method"], expected[i].method);
    Pairs headers = expected[i].headers;
    headers.insert(headers.end(), {{"host", host()}, {"user-agent", agent()}, {"accept", "*/*"}});
    // Both sides are compared as sorted pairs, so header order does not matter but any extra
    // header fails.
    EXPECT_EQ(testing_support::header_set(records[i]), testing_support::sorted(headers));
    EXPECT_EQ(records[i]["body"], expected[i].body);
  }
}

TEST_F(AccountWebsiteTest, ReadsJsonBodiesOfAtMostTenMebibytes) {
  const std::size_t limit = account::kJsonBodyLimit;
  struct Case {
    const char* name;
    json answer;
    bool parses;
  };
  // The limit is checked from both sides, with a content-length and with chunked transfer: the
  // limit itself parses and one more byte does not.
  const std::vector<Case> cases = {
      {"10 MiB", {{"fill", testing_support::json_of_size(limit)}}, true},
      {"10 MiB chunked", {{"fill", testing_support::json_of_size(limit)}, {"length", "chunked"}}, true},
      {"10 MiB + 1", {{"fill", testing_support::json_of_size(limit + 1)}}, false},
      {"10 MiB + 1 chunked",
       {{"fill", testing_support::json_of_size(limit + 1)}, {"length", "chunked"}},
       false},
      {"trailing text", {{"body", "{\"a\":1} x"}}, false},
      {"two values", {{"body", "{} {}"}}, false},
      {"surrounded by white space", {{"body", " \r\n\t{\"a\":1}\n"}}, true},
      {"empty", {{"body", ""}}, false},
  };
  auto client = account::account_agent();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    site().script("/j", json::array({c.answer}));
    auto answer = client.send(testing_support::get(site().site() + "/j"));
    ASSERT_TRUE(answer.ok()) << answer.error();
    const json value = account::read_json_body(*answer);
    // Anything other than a single JSON value, with optional white space around it, comes back as
    // null.
    EXPECT_EQ(value.is_object(), c.parses);
    if (!c.parses) {
      EXPECT_TRUE(value.is_null());
    }
  }
}

TEST_F(AccountWebsiteTest, FetchesTheUserOrNamesTheStatus) {
  struct Case {
    const char* name;
    json answer;
    json user;          // null: an error is expected
    const char* error;  // the error, when known
  };
  // A missing user or data member, or a body that does not parse, yields both fields as null
  // rather than an error.
  const json nulls = {{"email", nullptr}, {"name", nullptr}};
  const std::vector<Case> cases = {
      {"user",
       {{"json", {{"data", {{"user", {{"email", "a@b.c"}, {"name", "Ann"}, {"id", 7}}}}}}}},
       {{"email", "a@b.c"}, {"name", "Ann"}},
       nullptr},
      {"members of any kind",
       {{"json", {{"data", {{"user", {{"email", 5}, {"name", {1, 2}}}}}}}}},
       {{"email", 5}, {"name", {1, 2}}},
       nullptr},
      {"no user", {{"json", {{"data", json::object()}}}}, nulls, nullptr},
      {"no data", {{"json", json::object()}}, nulls, nullptr},
      {"empty body", {{"body", ""}}, nulls, nullptr},
      {"not JSON", {{"body", "<html>"}}, nulls, nullptr},
      {"404",
       {{"status", 404}, {"json", {{"data", {{"user", {{"email", "a"}}}}}}}},
       nullptr,
       "404 Not Found"},
      {"500", {{"status", 500}}, nullptr, "500 Internal Server Error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    site().script("/api/v1/me", json::array({c.answer}));
    auto user = account::fetch_user(site().site(), kCanary);
    if (c.user.is_null()) {
      ASSERT_FALSE(user.ok());
      EXPECT_EQ(user.error(), c.error);
    } else {
      ASSERT_TRUE(user.ok()) << user.error();
      EXPECT_EQ(*user, c.user);
      // The dump comparison also checks key order, not only equality.
      EXPECT_EQ(user->dump(), c.user.dump());  // "email" before "name"
    }
  }
  // No website at all: the client's description, without the token.
  auto unreachable = account::fetch_user("https://127.0.0.1:1", kCanary);
  ASSERT_FALSE(unreachable.ok());
  EXPECT_FALSE(unreachable.error().empty());
  EXPECT_EQ(unreachable.error().find(kCanary), std::string::npos);
}

TEST_F(AccountWebsiteTest, RevokeCountsBelow300And401AsDone) {
  for (const auto& [status, done] : std::vector<std::pair<int, bool>>{
           {200, true}, {204, true}, {299, true}, {401, true}, {400, false}, {403, false}, {500, false}}) {
    SCOPED_TRACE(status);
    site().script("/api/v1/logout", json::array({{{"status", status}, {"body", "x"}}}));
    EXPECT_EQ(account::revoke_token(site().site(), kCanary), done);
  }
  EXPECT_FALSE(account::revoke_token("https://127.0.0.1:1", kCanary));
}

TEST_F(AccountWebsiteTest, TakesTheFirstOfTheSixProxyVariables) {
  const std::vector<std::string> names = {"ALL_PROXY",   "all_proxy",  "HTTPS_PROXY",
                                          "https_proxy", "HTTP_PROXY", "http_proxy"};
  std::map<std::string, int> ports;
  // Each variable gets its own proxy listener, so the CONNECT's listener name shows which variable
  // was used.
  for (const auto& n : names) ports[n] = site().add_proxy(n);
  site().script("/ping", json::array({{{"body", "pong"}}}), nullptr, true);
  for (std::size_t first = 0; first < names.size(); ++first) {
    SCOPED_TRACE(names[first]);
    site().command({{"cmd", "requests"}, {"clear", true}});
    std::map<std::string, std::string> env;
    // Each round sets one variable and every variable after it in precedence, so the first one set
    // must be the only one used.
    for (std::size_t i = first; i < names.size(); ++i) env[names[i]] = site().proxy_url(ports[names[i]]);
    // The variable just before is set but empty, so it must be skipped rather than taken as no
    // proxy.
    if (first > 0) env[names[first - 1]] = "";  // set but empty: passed over
    platform::http::Client client(options_with_env(env));
    auto answer = client.send(testing_support::get("https://brindlemoss.app/ping"));
    ASSERT_TRUE(answer.ok()) << answer.error();
    std::vector<std::string> used;
    for (const auto& r : site().requests())
      if (r["method"] == "CONNECT") used.push_back(r["listener"]);
    EXPECT_EQ(used, std::vector<std::string>{names[first]});
  }
}

TEST_F(AccountWebsiteTest, HostsOfNoProxyGoDirect) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> lists;
    bool direct;
  };
  const std::vector<Case> cases = {
      {"NO_PROXY", {{"NO_PROXY", "127.0.0.1"}}, true},
      {"no_proxy", {{"no_proxy", "127.0.0.1"}}, true},
      {"either list", {{"NO_PROXY", "other.example"}, {"no_proxy", "localhost, 127.0.0.1"}}, true},
      {"another host", {{"NO_PROXY", "other.example"}}, false},
      {"none", {}, false},
  };
  site().script("/ping", json::array({{{"body", "pong"}}}), nullptr, true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    site().command({{"cmd", "requests"}, {"clear", true}});
    auto env = c.lists;
    env["HTTPS_PROXY"] = site().proxy_url();
    platform::http::Client client(options_with_env(env));
    auto answer = client.send(testing_support::get(site().site() + "/ping"));
    ASSERT_TRUE(answer.ok()) << answer.error();
    // An empty proxy log means the request went direct. /ping is reached once either way.
    EXPECT_EQ(site().requests("", "proxy").empty(), c.direct);
    EXPECT_EQ(site().requests("/ping").size(), 1u);
  }
}

// account_agent reads the process environment; the proxy sees the CONNECT
// and never the token.
TEST_F(AccountWebsiteTest, TheProxyNeverSeesTheToken) {
  site().script("/api/v1/me", json::array({{{"json", {{"data", {{"user", {{"email", "a@b"}}}}}}}}}));
  // account_agent reads the real environment, so the variable is set here and unset before any
  // assertion can return.
  setenv("HTTPS_PROXY", site().proxy_url().c_str(), 1);
  auto user = account::fetch_user("https://brindlemoss.app", kCanary);
  const bool logout = account::revoke_token("https://brindlemoss.app", kCanary);
  unsetenv("HTTPS_PROXY");
  ASSERT_TRUE(user.ok()) << user.error();
  EXPECT_EQ((*user)["email"], "a@b");
  EXPECT_FALSE(logout);  // not scripted: 404
  const json connects = site().requests("", "proxy");
  // There are two CONNECTs, one for each call.
  ASSERT_EQ(connects.size(), 2u);
  for (const auto& c : connects) {
    EXPECT_EQ(c["method"], "CONNECT");
    EXPECT_EQ(c["path"], "brindlemoss.app:443");
    EXPECT_TRUE(TestWebsite::header(c, "authorization").is_null());
    EXPECT_EQ(c.dump().find(kCanary), std::string::npos);
  }
  EXPECT_EQ(TestWebsite::header(site().requests("/api/v1/me").at(0), "authorization"),
            std::string("Bearer ") + kCanary);
}

// The shipped program trusts only the system's store: the test CA fails.
TEST_F(AccountWebsiteTest, TheSystemStoreRefusesTheTestWebsite) {
  site().script("/api/v1/me", json::array({{{"json", json::object()}}}), nullptr, true);
  // An empty CA file leaves only the system store. It is restored before the assertions.
  platform::http::set_default_ca_file("");
  auto user = account::fetch_user(site().site(), kCanary);
  platform::http::set_default_ca_file(site().ca_file);
  EXPECT_FALSE(user.ok());
  // The handshake fails, so the website never records the request.
  EXPECT_TRUE(site().requests("/api/v1/me").empty());
}

}  // namespace
