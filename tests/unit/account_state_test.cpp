// The account status and the device-code sign-in's pure rules: the status's
// JSON form, how the device-code and poll answers are read (intervals and
// lifetimes as tables, their sums saturating), which approval addresses
// open, and the status, cancel and open-device commands against a store in
// memory (no website: the one they could reach does not answer).
#include <gtest/gtest.h>

#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "account/account.hpp"
#include "account/device_code.hpp"
#include "account/sign_in.hpp"
#include "account/token_store.hpp"
#include "build_config.hpp"
#include "fake_app.hpp"

namespace {

using account::AccountStatus;
using account::PollStep;
using nlohmann::json;

// The largest 64-bit value, which every saturating sum below stops at.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
const std::string kPrefix = build_config::token_prefix;
// The account site's https origin, which approval addresses are compared against.
const std::string kSite = std::string("https://") + build_config::account_host;

TEST(AccountStatusJson, WritesAllSevenKeysInOrderWithNullForWhatIsAbsent) {
  // The seven keys always come in this order, and whatever the status lacks is written as null.
  // signed_out fills only reason and message.
  EXPECT_EQ(account::status_json(account::signed_out("denied", account::kDeniedMessage)),
            R"({"state":"signed_out","user":null,"code":null,"verificationUri":null,"expiresAt":null,)"
            R"("reason":"denied","message":"The sign-in was turned down on the website."})");
  AccountStatus waiting;
  waiting.state = "waiting";
  waiting.code = "AB-12";
  waiting.verification_uri = "https://x.example/device";
  waiting.expires_at = kMax;
  EXPECT_EQ(account::status_json(waiting),
            R"({"state":"waiting","user":null,"code":"AB-12","verificationUri":"https://x.example/device",)"
            R"("expiresAt":18446744073709551615,"reason":null,"message":null})");
  AccountStatus signed_in;
  signed_in.state = "signed_in";
  // Inside user the keys come out sorted ("a" before "b"), and "</script>" and U+2028 are written
  // as they are, without escaping. Only the top-level keys keep a fixed order.
  signed_in.user = json{{"email", json{{"b", 1}, {"a", "</script>\u2028"}}}, {"name", nullptr}};
  const std::string text = account::status_json(signed_in);
  EXPECT_EQ(text,
            "{\"state\":\"signed_in\",\"user\":{\"email\":{\"a\":\"</script>\u2028\",\"b\":1},\"name\":null},"
            "\"code\":null,\"verificationUri\":null,\"expiresAt\":null,\"reason\":null,\"message\":null}");

  // The command reply is the same object, keys in the same order; the hook
  // call carries the same text.
  const auto reply = account::reply_with_status(signed_in);
  // The OrderedJson kind keeps the reply's keys in the same order as status_json, so its dump
  // matches byte for byte.
  ASSERT_EQ(reply.kind, platform::CommandAnswer::Kind::OrderedJson);
  EXPECT_EQ(reply.ordered.dump(), text);
  // The hook script calls the page's function only if it exists, passing the status text as a
  // literal.
  EXPECT_EQ(account::account_hook_script(signed_in),
            "window.__pnDesktopAccount&&window.__pnDesktopAccount(" + text + ")");
}

TEST(DeviceCodeAnswer, TakesEachMemberOnlyWithItsType) {
  struct Row {
    const char* body;
    bool read;
    std::optional<std::string> user_code;
    std::uint64_t expires_in;
    std::uint64_t interval;
  };
  // device_code must be a string inside a data object, or nothing is read; a top-level device_code
  // does not count. user_code is kept only when it is a string. expires_in and interval fall back
  // to 600 and 5 when missing or not a non-negative integer that fits in 64 bits. Strings,
  // fractional or integral floats, negatives, 2^64, null and true all fall back. An expires_in of
  // 0 stays 0, while an interval of 0 becomes 1.
  const std::vector<Row> rows = {
      {"null", false, {}, 0, 0},
      {R"({"device_code":"d"})", false, {}, 0, 0},
      {R"({"data":{}})", false, {}, 0, 0},
      {R"({"data":{"device_code":5}})", false, {}, 0, 0},
      {R"({"data":{"device_code":"d"}})", true, {}, 600, 5},
      {R"({"data":{"device_code":"d","user_code":"U","expires_in":30,"interval":2}})", true, "U", 30, 2},
      {R"({"data":{"device_code":"d","user_code":7,"expires_in":0,"interval":0}})", true, {}, 0, 1},
      {R"({"data":{"device_code":"d","expires_in":"600","interval":"2"}})", true, {}, 600, 5},
      {R"({"data":{"device_code":"d","expires_in":600.5,"interval":1.0}})", true, {}, 600, 5},
      {R"({"data":{"device_code":"d","expires_in":-1,"interval":-3}})", true, {}, 600, 5},
      {R"({"data":{"device_code":"d","expires_in":18446744073709551615,"interval":18446744073709551615}})", true,
       {}, kMax, kMax},
      {R"({"data":{"device_code":"d","expires_in":18446744073709551616,"interval":1e300}})", true, {}, 600, 5},
      {R"({"data":{"device_code":"d","expires_in":null,"interval":true}})", true, {}, 600, 5},
  };
  for (const auto& row : rows) {
    const auto code = account::read_device_code(json::parse(row.body, nullptr, false));
    ASSERT_EQ(code.has_value(), row.read) << row.body;
    if (!code) continue;
    EXPECT_EQ(code->device_code, "d");
    EXPECT_EQ(code->user_code, row.user_code) << row.body;
    EXPECT_EQ(code->expires_in, row.expires_in) << row.body;
    EXPECT_EQ(code->interval, row.interval) << row.body;
  }
  const auto full = account::read_device_code(json::parse(
      R"({"data":{"device_code":"d","verification_uri":"https://v","verification_uri_complete":"https://v?c"}})"));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->verification_uri.value_or(""), "https://v");
  EXPECT_EQ(full->verification_uri_complete.value_or(""), "https://v?c");
  // expires_at adds the lifetime to the start time, saturating: 1000 + 600 = 1600, and 1000 + kMax
  // stops at kMax.
  EXPECT_EQ(account::expires_at(1000, 600), 1600u);
  EXPECT_EQ(account::expires_at(1000, kMax), kMax);
}

TEST(DeviceCodeAnswer, TheRequestsBodies) {
  // dump(2) shows the key order and that the platform member is written as "linux".
  EXPECT_EQ(account::device_code_request("Brindlemoss (PC-7)").dump(2),
            "{\n  \"client_name\": \"Brindlemoss (PC-7)\",\n  \"platform\": \"linux\"\n}");
  EXPECT_EQ(account::device_token_request("dc").dump(2), "{\n  \"device_code\": \"dc\"\n}");
}

TEST(PollAnswer, EachCodeAndItsNextInterval) {
  using K = PollStep::Kind;
  struct Row {
    int status;
    const char* body;
    std::uint64_t interval;
    K kind;
    std::uint64_t next;  // for Again
    const char* message;  // for Failed
  };
  // The rows fit this rule for slow_down: with a usable interval, the next one is the larger of
  // that interval and the current plus 1 (3 against 7 gives 8; 20 gives 20). Without one, it is
  // the current plus 5 (7 gives 12). authorization_pending keeps the interval, even at 429. A 429
  // with any other code adds 5. All sums saturate at kMax. Codes match case-sensitively, so
  // "Slow_Down" fails. A Failed step carries the body's message when it is a string and the
  // generic text otherwise.
  const std::vector<Row> rows = {
      {400, R"({"code":"slow_down","interval":3})", 7, K::Again, 8, ""},
      {400, R"({"code":"slow_down"})", 7, K::Again, 12, ""},
      {400, R"({"code":"slow_down","interval":20})", 7, K::Again, 20, ""},
      {400, R"({"code":"slow_down","interval":"30"})", 7, K::Again, 12, ""},
      {400, R"({"code":"slow_down","interval":-1})", 7, K::Again, 12, ""},
      {400, R"({"code":"slow_down"})", kMax - 2, K::Again, kMax, ""},
      {400, R"({"code":"slow_down","interval":3})", kMax, K::Again, kMax, ""},
      {400, R"({"code":"slow_down","interval":18446744073709551615})", 1, K::Again, kMax, ""},
      {400, R"({"code":"authorization_pending"})", 7, K::Again, 7, ""},
      {429, R"({"code":"authorization_pending"})", 7, K::Again, 7, ""},
      {429, R"({})", 7, K::Again, 12, ""},
      {429, R"({"code":7})", 1, K::Again, 6, ""},
      {429, "null", kMax - 1, K::Again, kMax, ""},
      {400, R"({"code":"access_denied","message":"x"})", 5, K::Denied, 0, ""},
      {410, R"({"code":"expired_token"})", 5, K::Expired, 0, ""},
      {500, R"({"code":"server_broke","message":"The website is down."})", 5, K::Failed, 0,
       "The website is down."},
      {400, R"({"message":5})", 5, K::Failed, 0, "The sign-in did not work. Try again."},
      {503, "null", 5, K::Failed, 0, "The sign-in did not work. Try again."},
      {401, R"({"code":"Slow_Down"})", 5, K::Failed, 0, "The sign-in did not work. Try again."},
  };
  for (const auto& row : rows) {
    const PollStep step = account::read_poll_answer(row.status, json::parse(row.body), row.interval);
    EXPECT_EQ(step.kind, row.kind) << row.status << " " << row.body;
    if (row.kind == K::Again) EXPECT_EQ(step.interval, row.next) << row.status << " " << row.body;
    if (row.kind == K::Failed) EXPECT_EQ(step.message, row.message) << row.body;
  }
}

TEST(PollAnswer, AStatus200KeepsOnlyAPrefixedVisibleAsciiToken) {
  struct Row {
    const char* body;
    PollStep::Kind kind;
    std::string token;
  };
  const std::string longest = kPrefix + std::string(1280 - kPrefix.size(), 'x');
  // At status 200, only a string data.access_token that passes the token rule gives Token. Other
  // strings give NoToken but are still passed back in token, and non-strings pass back an empty
  // token. A body without data, such as a slow_down code, also gives NoToken.
  const std::vector<Row> rows = {
      {R"({"data":{"access_token":"bmu_ok!~"}})", PollStep::Kind::Token, "bmu_ok!~"},
      {R"({"data":{"access_token":"abc"}})", PollStep::Kind::NoToken, "abc"},
      {R"({"data":{"access_token":"bmu_a b"}})", PollStep::Kind::NoToken, "bmu_a b"},
      {R"({"data":{"access_token":"bmu_\r\nX: 1"}})", PollStep::Kind::NoToken, "bmu_\r\nX: 1"},
      {R"({"data":{"access_token":"bmu"}})", PollStep::Kind::NoToken, "bmu"},
      {R"({"data":{"access_token":""}})", PollStep::Kind::NoToken, ""},
      {R"({"data":{"access_token":5}})", PollStep::Kind::NoToken, ""},
      {R"({"data":{}})", PollStep::Kind::NoToken, ""},
      {R"({"code":"slow_down"})", PollStep::Kind::NoToken, ""},
      {"null", PollStep::Kind::NoToken, ""},
  };
  for (const auto& row : rows) {
    const PollStep step = account::read_poll_answer(200, json::parse(row.body), 5);
    EXPECT_EQ(step.kind, row.kind) << row.body;
    EXPECT_EQ(step.token, row.token) << row.body;
  }
  // Length is the store's business, not the reader's.
  const PollStep long_one = account::read_poll_answer(200, {{"data", {{"access_token", longest + "x"}}}}, 5);
  EXPECT_EQ(long_one.kind, PollStep::Kind::Token);
}

TEST(ApprovalPage, OpensOnlyAddressesOnTheSite) {
  // Only https on the site's own host with no port is accepted, followed by the end or a '/'. A
  // longer host, a port, a user part, an extra character, '?' right after the host, http and a
  // cut-short origin are all refused.
  const std::vector<std::pair<std::string, bool>> rows = {
      {kSite, true},
      {kSite + "/", true},
      {kSite + "/device?code=AB-1", true},
      {kSite + ".other.example/", false},
      {kSite + ":444/device", false},
      {kSite + "@other.example/", false},
      {kSite + "x/device", false},
      {kSite + "?code=1", false},
      {"http://" + std::string(build_config::account_host) + "/device", false},
      {kSite.substr(0, kSite.size() - 1), false},
      {"", false},
  };
  for (const auto& [uri, opens] : rows) EXPECT_EQ(account::opens_verification_page(kSite, uri), opens) << uri;
  // The code keeps only ASCII letters, digits and '-': "AB C-12/3" becomes "ABC-123". UTF-8 bytes,
  // '_', '&', '=' and '#' are dropped, and an empty code leaves the parameter empty.
  EXPECT_EQ(account::device_page_url(kSite, "AB C-12/3"), kSite + "/device?code=ABC-123");
  EXPECT_EQ(account::device_page_url(kSite, "\xC3\x84q_9&x=1#"), kSite + "/device?code=q9x1");
  EXPECT_EQ(account::device_page_url(kSite, ""), kSite + "/device?code=");
}

// ---- The record and its commands ------------------------------------------------

class EvalWindow : public testing_support::StubWindow {
 public:
  explicit EvalWindow(std::string label) : StubWindow(std::move(label)) {}
  // Records each evaluated script in order, under the mutex, so tests can later compare the pushes
  // this window received.
  void eval(std::string script) override {
    std::lock_guard lock(mutex);
    scripts.push_back(std::move(script));
  }
  std::mutex mutex;
  std::vector<std::string> scripts;
};

class FailingOpener : public platform::Opener {
 public:
  // Every open fails with this text, so a test can check that the opener's error reaches the
  // command's answer unchanged.
  platform::Status open_url(const std::string&) override { return platform::fail("no browser here"); }
};

// Two windows are registered so tests can check that each push reaches every window. Setting
// failing swaps in the opener that always fails.
class AccountApp : public testing_support::FakeApp {
 public:
  AccountApp() {
    add_window(main);
    add_window(other);
  }
  platform::Opener& opener() override {
    if (failing) return failing_opener;
    return FakeApp::opener();
  }
  std::shared_ptr<EvalWindow> main = std::make_shared<EvalWindow>("main");
  std::shared_ptr<EvalWindow> other = std::make_shared<EvalWindow>("popup-0");
  bool failing = false;
  FailingOpener failing_opener;
};

// Nothing answers on port 1 of the loopback address: the user is never
// fetched.
account::Account unreachable_account(bool enabled = true) {
  // The service name "app.test.state" is the one store() below writes under. The last argument
  // turns sign-in on or off.
  return account::Account("https://127.0.0.1:1", "app.test.state", "Test (PC-7)", enabled);
}

void store(AccountApp& app, const std::string& text) {
  // Writes the raw text without the token checks, so tests can plant texts that are not tokens.
  // The ASSERT returns only from this helper.
  ASSERT_TRUE(app.credentials().store("app.test.state", build_config::account_host, "label", text).ok());
}

TEST(AccountRecord, WithSignInOffEverythingIsOffAndNoHookIsCalled) {
  AccountApp app;
  auto account = unreachable_account(false);
  store(app, kPrefix + "stored");
  // With sign-in off, status, cancel and sign-out all answer "off", while sign-in and open-device
  // fail with the same error. publishing signed_out leaves the snapshot "off", nothing is pushed
  // or opened, and sign-out keeps the stored token.
  const std::string off =
      R"({"state":"off","user":null,"code":null,"verificationUri":null,"expiresAt":null,"reason":null,"message":null})";
  EXPECT_EQ(account::status_json(account::pn_account_status(app, account)), off);
  EXPECT_EQ(account::status_json(account::pn_account_cancel(app, account)), off);
  EXPECT_EQ(account::status_json(account::pn_account_sign_out(app, account)), off);
  auto sign_in = account::pn_account_sign_in(app, account);
  ASSERT_FALSE(sign_in.ok());
  EXPECT_EQ(sign_in.error(), "off: this build has no sign-in");
  auto open = account::pn_account_open_device(app, account);
  ASSERT_FALSE(open.ok());
  EXPECT_EQ(open.error(), "off: this build has no sign-in");
  account::publish_signed_out(account, app, "revoked", account::revoked_message());
  EXPECT_EQ(account::status_json(account.snapshot()), off);
  EXPECT_TRUE(app.main->scripts.empty());
  EXPECT_TRUE(app.opener_.opened.empty());
  EXPECT_EQ(account::load_token(app.credentials(), "app.test.state").value_or(""), kPrefix + "stored");
}

TEST(AccountRecord, StatusResolvesUnknownByTheStoreWithoutPushing) {
  struct Row {
    std::optional<std::string> stored;
    const char* state;
  };
  // An unknown status is decided by the store: a valid token gives signed_in, and no text, a
  // non-token or a short text gives signed_out. The result becomes the snapshot without any push.
  const std::vector<Row> rows = {
      {std::nullopt, "signed_out"},
      {kPrefix + "tok", "signed_in"},
      {"xyz_not_a_token", "signed_out"},
      {"bm", "signed_out"},
  };
  for (const auto& row : rows) {
    AccountApp app;
    auto account = unreachable_account();
    if (row.stored) store(app, *row.stored);
    AccountStatus expected;
    expected.state = row.state;
    // The website cannot be reached: a signed_in status stays without user.
    EXPECT_EQ(account::pn_account_status(app, account), expected);
    EXPECT_EQ(account.snapshot(), expected);
    EXPECT_TRUE(app.main->scripts.empty());
    // A text that is no token stays where it is.
    auto raw = app.credentials().lookup("app.test.state", build_config::account_host);
    EXPECT_EQ(raw.value(), row.stored);
  }
}

TEST(AccountRecord, StatusLeavesWaitingAndSignedOutAsTheyAre) {
  AccountApp app;
  auto account = unreachable_account();
  store(app, kPrefix + "tok");
  AccountStatus waiting;
  waiting.state = "waiting";
  waiting.code = "AB";
  waiting.expires_at = 5;
  // A stored waiting or signed_out status is answered as it is, even though a valid token sits in
  // the store.
  for (const AccountStatus& status : {waiting, account::signed_out("error", "x")}) {
    ASSERT_TRUE(account.store(status));
    EXPECT_EQ(account::pn_account_status(app, account), status);
    EXPECT_EQ(account.snapshot(), status);
  }
  EXPECT_TRUE(app.main->scripts.empty());
}

TEST(AccountRecord, CancelPublishesByTheStoredTokenAndDropsTheUser) {
  AccountApp app;
  auto account = unreachable_account();
  AccountStatus with_user;
  with_user.state = "signed_in";
  with_user.user = json{{"email", "a@b"}, {"name", "A"}};
  ASSERT_TRUE(account.store(with_user));
  store(app, kPrefix + "tok");
  // begin_attempt numbers an attempt. After cancel, that number is no longer current, so the
  // attempt's later results can be told apart as stale.
  const std::uint64_t before = account.begin_attempt().attempt;

  AccountStatus signed_in;
  signed_in.state = "signed_in";
  // Cancel rebuilds the status from the store alone: the token gives signed_in with no user. Once
  // the store is cleared, it gives signed_out.
  EXPECT_EQ(account::pn_account_cancel(app, account), signed_in);
  EXPECT_FALSE(account.is_current(before));
  app.credentials().clear("app.test.state", build_config::account_host);
  EXPECT_EQ(account::pn_account_cancel(app, account), account::signed_out());
  // Each cancel pushes its status to both windows, in call order.
  for (const auto& window : {app.main, app.other})
    EXPECT_EQ(window->scripts, (std::vector<std::string>{account::account_hook_script(signed_in),
                                                          account::account_hook_script(account::signed_out())}));
}

TEST(AccountRecord, AnOlderPushIsNeverEvaluatedAfterANewerOne) {
  auto account = unreachable_account();
  // A push number is taken only when it is above every one taken so far; equal or lower numbers
  // are refused.
  EXPECT_TRUE(account.take_push(2));
  EXPECT_FALSE(account.take_push(1));
  EXPECT_FALSE(account.take_push(2));
  EXPECT_TRUE(account.take_push(3));
}

TEST(AccountRecord, OpenDeviceOpensTheCleanedCodeOfAWaitingStatus) {
  AccountApp app;
  auto account = unreachable_account();
  // Only a waiting status with a code can open the page. No status, waiting without a code, and
  // signed_out with a code are all refused.
  auto refused = account::pn_account_open_device(app, account);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "no code is waiting");

  AccountStatus waiting;
  waiting.state = "waiting";
  ASSERT_TRUE(account.store(waiting));  // a waiting status without a code
  EXPECT_EQ(account::pn_account_open_device(app, account).error(), "no code is waiting");
  AccountStatus signed_out_with_code = account::signed_out();
  signed_out_with_code.code = "AB";
  ASSERT_TRUE(account.store(signed_out_with_code));
  EXPECT_EQ(account::pn_account_open_device(app, account).error(), "no code is waiting");

  waiting.code = "AB C-12/3";
  ASSERT_TRUE(account.store(waiting));
  EXPECT_TRUE(account::pn_account_open_device(app, account).ok());
  // The cleaned code is appended to the account's own base address, which here is the loopback
  // one.
  EXPECT_EQ(app.opener_.opened, std::vector<std::string>{"https://127.0.0.1:1/device?code=ABC-123"});
  app.failing = true;
  auto failed = account::pn_account_open_device(app, account);
  ASSERT_FALSE(failed.ok());
  // The opener's failure text comes back as the command's error.
  EXPECT_EQ(failed.error(), "no browser here");
}

}  // namespace
