// The account client's pure rules: what a token is, how long it is in
// UTF-16, which proxy the environment names, what counts as a JSON body, and
// how answer heads are read.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "account/token_store.hpp"
#include "account/website.hpp"
#include "build_config.hpp"
#include "fake_app.hpp"
#include "platform/http_head.hpp"

namespace {

// The cases build tokens around the configured prefix, so they do not depend on its text.
const std::string kPrefix = build_config::token_prefix;

TEST(AccountToken, IsThePrefixFollowedByVisibleAscii) {
  // Together the cases show the rule: the text must begin with the whole prefix, and every byte
  // after it must be visible ASCII ('!' through '~'). Space, tab, CR/LF, NUL, DEL and UTF-8 bytes
  // are all refused, and the bare prefix is accepted. The NUL case is built with an explicit
  // length of 3 so the string is not cut at the NUL.
  const std::vector<std::pair<std::string, bool>> cases = {
      {kPrefix, true},
      {kPrefix + "abcXYZ019!~", true},
      {kPrefix.substr(0, 3), false},
      {"", false},
      {"xmu_abc", false},
      {"abc" + kPrefix, false},
      {kPrefix + "a b", false},
      {kPrefix + "a\tb", false},
      {kPrefix + "a\r\nX-Injected: 1", false},
      {kPrefix + std::string("a\0b", 3), false},
      {kPrefix + "\x7f", false},
      {kPrefix + "caf\xC3\xA9", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(account::is_valid_token(text), valid) << text;
}

// Two-byte and three-byte UTF-8 sequences count as one unit and four-byte sequences as two.
TEST(AccountToken, CountsUtf16Units) {
  EXPECT_EQ(account::utf16_units(""), 0u);
  EXPECT_EQ(account::utf16_units("abc"), 3u);
  EXPECT_EQ(account::utf16_units("caf\xC3\xA9"), 4u);       // é: one unit
  EXPECT_EQ(account::utf16_units("\xE2\x82\xAC"), 1u);      // €: one unit
  EXPECT_EQ(account::utf16_units("\xF0\x9F\x98\x80"), 2u);  // an emoji: a surrogate pair
  // The literal is split so "\xFF" does not swallow the 'b' as a longer hex escape; 'a', U+FFFD
  // and 'b' give 3.
  EXPECT_EQ(account::utf16_units("a\xFF"
                                 "b"),
            3u);  // an invalid byte: one U+FFFD
}

// The label is the account host, a dot, and the service name.
TEST(AccountToken, TheStoreRefusesMoreThan1280UnitsBeforeWriting) {
  testing_support::MemoryCredentials store;
  const auto entry = account::credential_entry(store, "app.test");
  EXPECT_EQ(entry.label, std::string(build_config::account_host) + ".app.test");
  // This is exactly 1280 bytes of ASCII, so 1280 units, the most allowed. One more 'a' gives 1281
  // units (2562 bytes), which is refused. The final load still returns longest, so the refused
  // write changed nothing.
  const std::string longest = kPrefix + std::string(1280 - kPrefix.size(), 'a');
  EXPECT_TRUE(account::store_token(entry, longest).ok());
  auto refused = account::store_token(entry, longest + "a");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars");
  EXPECT_EQ(account::load_token(store, "app.test").value_or(""), longest);
}

std::optional<platform::http::Proxy> proxy_of(const std::map<std::string, std::string>& env) {
  // The map stands in for the environment: an unset name gives nullptr, as getenv does.
  return account::proxy_from_environment([&](const char* name) -> const char* {
    auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  });
}

TEST(AccountProxy, TakesTheFirstSetVariableAndBothNoProxyLists) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<std::string> url;
    std::string no_proxy;
  };
  // The cases show all_proxy before https_proxy before http_proxy, and ALL_PROXY and HTTP_PROXY
  // winning over their lowercase forms. An empty value counts as unset. The no-proxy lists are
  // joined uppercase first with a comma, and they alone give no proxy.
  const std::vector<Case> cases = {
      {{}, std::nullopt, ""},
      {{{"http_proxy", "h"}, {"HTTP_PROXY", "H"}}, "H", ""},
      {{{"http_proxy", "h"}, {"https_proxy", "s"}}, "s", ""},
      {{{"HTTPS_PROXY", "S"}, {"https_proxy", "s"}, {"all_proxy", "a"}}, "a", ""},
      {{{"ALL_PROXY", "A"}, {"all_proxy", "a"}, {"HTTP_PROXY", "H"}}, "A", ""},
      {{{"ALL_PROXY", ""}, {"HTTPS_PROXY", "S"}}, "S", ""},  // empty is not set
      {{{"HTTPS_PROXY", "S"}, {"NO_PROXY", "a.example"}}, "S", "a.example"},
      {{{"HTTPS_PROXY", "S"}, {"no_proxy", "b.example"}}, "S", "b.example"},
      {{{"HTTPS_PROXY", "S"}, {"NO_PROXY", "a.example"}, {"no_proxy", "b.example,.c"}},
       "S",
       "a.example,b.example,.c"},
      {{{"NO_PROXY", "a.example"}}, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto proxy = proxy_of(c.env);
    ASSERT_EQ(proxy.has_value(), c.url.has_value());
    if (!proxy) continue;
    EXPECT_EQ(proxy->url, *c.url);
    EXPECT_EQ(proxy->no_proxy, c.no_proxy);
  }
}

// A 200 response whose body is the given bytes, with no body_error.
platform::http::Response answer(const std::string& body) {
  platform::http::Response r;
  r.status = 200;
  r.body.assign(body.begin(), body.end());
  return r;
}

TEST(AccountJsonBody, IsOneJsonValueReadWhole) {
  // Any failure reads as null, so a body that is literally null cannot be told apart from a
  // failure.
  EXPECT_EQ(account::read_json_body(answer("{\"a\":[1,2]}")), nlohmann::json({{"a", {1, 2}}}));
  EXPECT_EQ(account::read_json_body(answer("\"text\"")), "text");
  EXPECT_TRUE(account::read_json_body(answer("null")).is_null());
  // The cases refuse an empty body, a truncated value, two values, trailing text, a byte order
  // mark, an invalid UTF-8 byte inside a string, and a trailing comma.
  for (const std::string bad : {"", "{", "{} {}", "{}x", "\xEF\xBB\xBF{}", "{\"a\":\"\xFF\"}", "[1,]"})
    EXPECT_TRUE(account::read_json_body(answer(bad)).is_null()) << bad;
  auto cut = answer("{}");
  // A body that parses still reads as null once the transfer has recorded an error.
  cut.body_error = "the connection was lost";
  EXPECT_TRUE(account::read_json_body(cut).is_null());
}

TEST(HttpHead, ReadsTheFinalAnswersHeadOnly) {
  platform::http::HeadReader reader(1000, /*follows_redirects=*/true);
  using Step = platform::http::HeadReader::Step;
  // With redirects followed, the 100 and 302 heads end with more and their headers are dropped.
  // Only the 404 head ends with final_head. In it, values lose surrounding spaces, a folded line
  // and a line without a colon are dropped, and "Retry-After:30" works without a space. Lines
  // after the final head change nothing.
  const std::vector<std::pair<std::string, Step>> lines = {
      {"HTTP/1.1 100 Continue\r\n", Step::more},
      {"\r\n", Step::more},
      {"HTTP/1.1 302 Found\r\n", Step::more},
      {"Location: /b\r\n", Step::more},
      {"X-Redirect: 1\r\n", Step::more},
      {"\r\n", Step::more},
      {"HTTP/2 404 \r\n", Step::more},
      {"Content-Type:  text/plain \r\n", Step::more},
      {" folded\r\n", Step::more},
      {"no colon\r\n", Step::more},
      {"Retry-After:30\r\n", Step::more},
      {"\r\n", Step::final_head},
      {"X-Trailer: t\r\n", Step::more},
  };
  for (const auto& [line, step] : lines) EXPECT_EQ(reader.line(line), step) << line;
  EXPECT_EQ(reader.status(), 404);
  EXPECT_TRUE(reader.has_final());
  const auto& entries = reader.headers().entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], (platform::Headers::Entry{"Content-Type", "text/plain"}));
  EXPECT_EQ(entries[1], (platform::Headers::Entry{"Retry-After", "30"}));
}

TEST(HttpHead, ARedirectIsFinalWhenNotFollowed) {
  platform::http::HeadReader reader(1000, /*follows_redirects=*/false);
  EXPECT_EQ(reader.line("HTTP/1.1 302 Found\r\n"), platform::http::HeadReader::Step::more);
  EXPECT_EQ(reader.line("Location: /b\r\n"), platform::http::HeadReader::Step::more);
  // Without following, the 302 head's blank line ends reading as the final head.
  EXPECT_EQ(reader.line("\r\n"), platform::http::HeadReader::Step::final_head);
  EXPECT_EQ(reader.status(), 302);
}

TEST(HttpHead, CountsEveryByteOfEachHeadAgainstTheLimit) {
  using Step = platform::http::HeadReader::Step;
  const std::string status = "HTTP/1.1 200 OK\r\n";                  // 17 bytes
  const std::string header = "X: " + std::string(10, 'a') + "\r\n";  // 15 bytes
  // 17 + 15 + the 2-byte blank line is 34, so a limit of 34 passes while 33 fails on the blank
  // line. The closing CRLF counts.
  for (const auto& [limit, last] :
       std::vector<std::pair<std::size_t, Step>>{{34, Step::final_head}, {33, Step::too_long}}) {
    platform::http::HeadReader reader(limit, true);
    EXPECT_EQ(reader.line(status), Step::more);
    EXPECT_EQ(reader.line(header), Step::more);
    EXPECT_EQ(reader.line("\r\n"), last) << limit;
  }
  // Each answer has its own count.
  platform::http::HeadReader reader(34, true);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(reader.line("HTTP/1.1 100 Continue\r\n"), Step::more);
    EXPECT_EQ(reader.line("\r\n"), Step::more);
  }
}

}  // namespace
