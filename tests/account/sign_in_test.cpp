// Sign-in, cancel, sign-out and the status command in-process, against the
// test website and the real Secret Service (SignIn_real runs inside
// `secret-service.sh real`), with an application whose main loop is a thread
// of its own: the races each forced by the website holding an answer until
// the test has acted, a stress run of all four commands at once, and the end
// of the application while polls sleep or wait for an answer.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "account/account.hpp"
#include "account/sign_in.hpp"
#include "account/token_store.hpp"
#include "build_config.hpp"
#include "fake_app.hpp"
#include "platform/credentials.hpp"
#include "platform/http_client.hpp"
#include "platform/threads.hpp"
#include "website_fixture.hpp"

namespace {

using account::Account;
using account::AccountStatus;
using testing_support::json;
using testing_support::TestWebsite;
using namespace std::chrono_literals;

// Tokens in the scripted answers carry the build's prefix.
const std::string kPrefix = build_config::token_prefix;

// A window that keeps every status pushed into it.
class PushWindow : public testing_support::StubWindow {
 public:
  explicit PushWindow(std::string label) : StubWindow(std::move(label)) {}
  void eval(std::string script) override {
    static const std::string head = "window.__pnDesktopAccount&&window.__pnDesktopAccount(";
    std::lock_guard lock(mutex_);
    // A prefix test plus the closing ')'. Short-circuiting means back() is reached only when the
    // prefix matched, so the string is not empty there.
    if (script.rfind(head, 0) != 0 || script.back() != ')') {
      // A non-push is kept, marked, so any test checking the last push against a status fails.
      pushes_.push_back("not a push: " + script);
      return;
    }
    // Keeps only the argument: head + "{…}" + ")" gives "{…}", the status JSON.
    pushes_.push_back(script.substr(head.size(), script.size() - head.size() - 1));
  }
  std::vector<std::string> pushes() const {
    std::lock_guard lock(mutex_);
    return pushes_;
  }

 private:
  // Locked because eval runs on the loop thread while the test thread reads pushes().
  mutable std::mutex mutex_;
  std::vector<std::string> pushes_;
};

class RecordingOpener : public platform::Opener {
 public:
  // Records the URL instead of opening a browser, and always reports success.
  platform::Status open_url(const std::string& url) override {
    std::lock_guard lock(mutex_);
    opened_.push_back(url);
    return platform::ok();
  }
  std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
};

// An application whose main loop is a thread of its own, running what is
// posted in order, with the real secret store and two windows.
class LoopApp : public testing_support::FakeApp {
 public:
  // The windows are added before the loop thread starts, so a posted push finds both.
  LoopApp() : store_(platform::make_system_credential_store()) {
    add_window(main_window);
    add_window(other_window);
    loop_ = std::thread([this] { run(); });
  }
  // Sets closed_ under the lock before waking, so post() refuses from then on. run() still runs
  // whatever was queued before it returns.
  ~LoopApp() override {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    wake_.notify_all();
    loop_.join();
  }

  bool post(std::function<void()> fn) override {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      queue_.push_back(std::move(fn));
    }
    wake_.notify_all();
    return true;
  }
  bool on_main_thread() const override { return std::this_thread::get_id() == loop_.get_id(); }
  platform::CredentialStore& credentials() override { return *store_; }
  platform::Opener& opener() override { return browser; }

  // Waits until everything posted so far has run.
  void drain() {
    // The loop runs posts one at a time in order, so when this marker has run, everything posted
    // before it has too.
    std::promise<void> done;
    auto ran = done.get_future();
    // If the app is closing, post fails and the assertion returns without waiting.
    ASSERT_TRUE(post([&done] { done.set_value(); }));
    ran.wait();
  }

  std::shared_ptr<PushWindow> main_window = std::make_shared<PushWindow>("main");
  std::shared_ptr<PushWindow> other_window = std::make_shared<PushWindow>("app-x-1");
  RecordingOpener browser;

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return closed_ || !queue_.empty(); });
      // Only reached empty after closing, because the wait returns on an empty queue only when
      // closed_ is set.
      if (queue_.empty()) return;
      auto fn = std::move(queue_.front());
      queue_.pop_front();
      // Unlocks while the task runs, so a task can post more work without deadlocking on mutex_.
      lock.unlock();
      fn();
      lock.lock();
    }
  }

  std::shared_ptr<platform::CredentialStore> store_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool closed_ = false;
  std::thread loop_;
};

json code_answer(const std::string& device_code, json extra = json::object()) {
  json data = {{"device_code", device_code},
               {"user_code", "ABCD-1234"},
               {"verification_uri", "https://example.invalid/device"},
               {"interval", 0}};
  // Keys in `extra` override or add to the defaults: interval 0, user code ABCD-1234.
  data.update(extra);
  return {{"json", {{"data", data}}}};
}
json token_answer(const std::string& token) { return {{"json", {{"data", {{"access_token", token}}}}}}; }
// A 400 with authorization_pending keeps the poll going.
json pending_answer() { return {{"status", 400}, {"json", {{"code", "authorization_pending"}}}}; }
json user_answer(const std::string& name) {
  return {{"json", {{"data", {{"user", {{"email", name + "@example.invalid"}, {"name", name}}}}}}}};
}
json held(json answer, const std::string& key) {
  // The website holds this answer until release(key) is called with the same key.
  answer["hold"] = key;
  return answer;
}

std::string json_of(const AccountStatus& status) { return account::status_json(status); }

class SignIn_real : public testing_support::WebsiteTest {
 protected:
  void SetUp() override {
    WebsiteTest::SetUp();
    // The test's own name makes the credential entry unique, so tests never share a stored token.
    app_id = std::string("app.test.signin.") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    app = std::make_unique<LoopApp>();
    account = std::make_unique<Account>(site().site(), app_id, "Test (PC-7)", true);
    // Clears any token left by an earlier run before the test starts.
    account::delete_token(app->credentials(), app_id);
    // Default answers for the user fetch and the sign-out, used by tests that do not script their
    // own.
    site().script("/api/v1/me", json::array({user_answer("Ann")}), "GET", true);
    site().script("/api/v1/logout", json::array({{{"status", 200}, {"body", ""}}}), "POST", true);
  }
  void TearDown() override {
    // Every held answer goes, so that no poll waits for its time limit.
    for (const char* key : {"code", "token", "old", "me", "logout", "never"}) site().release(key);
    // Ends the polls before the token is deleted and Account and app are destroyed.
    account->end_sign_ins();
    account::delete_token(app->credentials(), app_id);
    account.reset();
    app.reset();
  }

  std::optional<std::string> stored() { return account::load_token(app->credentials(), app_id); }
  void store(const std::string& token) {
    ASSERT_TRUE(account::store_token(account::credential_entry(app->credentials(), app_id), token).ok());
  }

  // Waits (bounded) until every poll thread has ended, then for the pushes.
  void settle() {
    // Bounded at 300 × 50 ms = 15 s.
    for (int i = 0; i < 300 && account->running_polls() > 0; ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(account->running_polls(), 0u) << "a poll is still running";
    // A finished poll may still have a push queued; draining delivers it to the windows.
    app->drain();
  }
  // Waits (bounded) for the stored status to have that state.
  void await_state(const std::string& state) {
    // Bounded at 300 × 20 ms = 6 s.
    for (int i = 0; i < 300 && account->snapshot().state != state; ++i) std::this_thread::sleep_for(20ms);
    ASSERT_EQ(account->snapshot().state, state);
  }

  // Every window's pushes end on the stored status.
  void expect_pushes_end_on_the_stored_status() {
    app->drain();
    const std::string stored_status = json_of(account->snapshot());
    for (const auto& window : {app->main_window, app->other_window}) {
      const auto pushes = window->pushes();
      ASSERT_FALSE(pushes.empty()) << window->label();
      EXPECT_EQ(pushes.back(), stored_status) << window->label();
    }
  }

  bool pushed(const std::string& state) {
    for (const auto& p : app->main_window->pushes())
      if (json::parse(p)["state"] == state) return true;
    return false;
  }

  std::string app_id;
  std::unique_ptr<LoopApp> app;
  std::unique_ptr<Account> account;
};

TEST_F(SignIn_real, ApprovedAfterPendingPollsStoresTheTokenAndPushesTheUser) {
  const std::string complete = site().site() + "/device?code=ABCD-1234";
  site().script("/api/v1/device/code",
                json::array({code_answer("dev-1", {{"verification_uri_complete", complete}})}));
  // Two pending answers, then the token, so exactly three polls are expected.
  site().script("/api/v1/device/token",
                json::array({pending_answer(), pending_answer(), token_answer(kPrefix + "approved")}));

  auto reply = account::pn_account_sign_in(*app, *account);
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply->state, "waiting");
  EXPECT_EQ(reply->code.value_or(""), "ABCD-1234");
  EXPECT_EQ(reply->verification_uri.value_or(""), "https://example.invalid/device");
  const auto now = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  // code_answer sends no expiry, so expires_at should be about now + 600 s, give or take 5 s.
  EXPECT_NEAR(static_cast<double>(reply->expires_at.value_or(0)), static_cast<double>(now + 600), 5.0);

  await_state("signed_in");
  settle();
  EXPECT_EQ(stored().value_or("none"), kPrefix + "approved");
  EXPECT_EQ(account->snapshot().user, json({{"email", "Ann@example.invalid"}, {"name", "Ann"}}));
  // The browser opens verification_uri_complete, not the plain verification_uri.
  EXPECT_EQ(app->browser.opened(), std::vector<std::string>{complete});

  const auto code_requests = site().requests("/api/v1/device/code");
  ASSERT_EQ(code_requests.size(), 1u);
  // The request body is JSON indented by two spaces, with the client name given to Account.
  EXPECT_EQ(code_requests[0]["body"], "{\n  \"client_name\": \"Test (PC-7)\",\n  \"platform\": \"linux\"\n}");
  EXPECT_EQ(TestWebsite::header(code_requests[0], "Content-Type"), "application/json; charset=utf-8");
  const auto polls = site().requests("/api/v1/device/token");
  ASSERT_EQ(polls.size(), 3u);
  for (const auto& poll : polls) EXPECT_EQ(poll["body"], "{\n  \"device_code\": \"dev-1\"\n}");
  // One client for all polls: they share its connection.
  EXPECT_EQ(polls[0]["connection"], polls[2]["connection"]);
  // Interval 0 polls every second, on the website's clock.
  for (std::size_t i = 1; i < polls.size(); ++i) {
    const double gap = polls[i]["time"].get<double>() - polls[i - 1]["time"].get<double>();
    EXPECT_GE(gap, 0.9);
    EXPECT_LT(gap, 2.5);
  }

  const auto pushes = app->main_window->pushes();
  // Exactly two pushes: "waiting" after the code, then the final signed-in status.
  ASSERT_EQ(pushes.size(), 2u);
  EXPECT_EQ(json::parse(pushes[0])["state"], "waiting");
  EXPECT_EQ(pushes[1], json_of(account->snapshot()));
  expect_pushes_end_on_the_stored_status();
}

TEST_F(SignIn_real, ACancelWhileTheCodeRequestIsInFlightLeavesNoWaiting) {
  site().script("/api/v1/device/code",
                json::array({held(code_answer("dev-1", {{"verification_uri_complete", site().site() + "/device"}}),
                                  "code")}));
  site().script("/api/v1/device/token", json::array({token_answer(kPrefix + "late")}), nullptr, true);
  auto sign_in = std::async(std::launch::async, [&] { return account::pn_account_sign_in(*app, *account); });
  site().wait("/api/v1/device/code");
  EXPECT_EQ(account::pn_account_cancel(*app, *account).state, "signed_out");
  site().release("code");

  auto reply = sign_in.get();
  ASSERT_TRUE(reply.ok()) << reply.error();
  // A cancel during the code request wins: the reply is the stored signed-out status, not
  // "waiting".
  EXPECT_EQ(json_of(reply.value()), json_of(account::signed_out()));  // the status as stored
  settle();
  EXPECT_EQ(account->snapshot().state, "signed_out");
  EXPECT_FALSE(pushed("waiting"));
  EXPECT_TRUE(app->browser.opened().empty());
  std::this_thread::sleep_for(1500ms);  // a poll would have asked by now
  EXPECT_TRUE(site().requests("/api/v1/device/token").empty());
  EXPECT_FALSE(stored());
  expect_pushes_end_on_the_stored_status();
}

TEST_F(SignIn_real, ASignOutWhileAnApprovingAnswerIsHeldDropsTheToken) {
  site().script("/api/v1/device/code", json::array({code_answer("dev-1")}));
  site().script("/api/v1/device/token", json::array({held(token_answer(kPrefix + "late"), "token")}));
  ASSERT_TRUE(account::pn_account_sign_in(*app, *account).ok());
  site().wait("/api/v1/device/token");
  const AccountStatus out = account::pn_account_sign_out(*app, *account);
  EXPECT_EQ(json_of(out), json_of(account::signed_out()));
  site().release("token");

  settle();
  EXPECT_FALSE(stored());
  EXPECT_EQ(account->snapshot(), account::signed_out());
  EXPECT_FALSE(pushed("signed_in"));
  // The token was dropped before any user fetch, so /me was never asked.
  EXPECT_TRUE(site().requests("/api/v1/me").empty());
  expect_pushes_end_on_the_stored_status();
}

TEST_F(SignIn_real, ANewerSignInSilencesTheOlderPollEvenWhenItsTokenArrives) {
  site().script("/api/v1/device/code", json::array({code_answer("dev-A"), code_answer("dev-B")}));
  site().script("/api/v1/device/token",
                json::array({held(token_answer(kPrefix + "older"), "old"), token_answer(kPrefix + "newer")}));
  ASSERT_TRUE(account::pn_account_sign_in(*app, *account).ok());
  site().wait("/api/v1/device/token");
  ASSERT_TRUE(account::pn_account_sign_in(*app, *account).ok());
  await_state("signed_in");
  // The older token arrives only after the newer sign-in is done and must not replace it.
  site().release("old");

  settle();
  EXPECT_EQ(stored().value_or("none"), kPrefix + "newer");
  EXPECT_EQ(account->snapshot().state, "signed_in");
  const auto polls = site().requests("/api/v1/device/token");
  // One poll each: the older poll makes no further request after its held answer.
  ASSERT_EQ(polls.size(), 2u);
  EXPECT_EQ(polls[0]["body"], "{\n  \"device_code\": \"dev-A\"\n}");
  EXPECT_EQ(polls[1]["body"], "{\n  \"device_code\": \"dev-B\"\n}");
  expect_pushes_end_on_the_stored_status();
}

TEST_F(SignIn_real, TheStatusCommandsUserFetchDoesNotOutliveASignOut) {
  store(kPrefix + "kept");
  site().script("/api/v1/me", json::array({held(user_answer("Ann"), "me")}), "GET");
  auto status = std::async(std::launch::async, [&] { return account::pn_account_status(*app, *account); });
  site().wait("/api/v1/me");
  EXPECT_EQ(account::pn_account_sign_out(*app, *account), account::signed_out());
  site().release("me");

  // The held user answer arrives after the sign-out, and the status call returns the stored
  // status.
  EXPECT_EQ(status.get(), account::signed_out());  // the status as stored
  settle();
  EXPECT_EQ(account->snapshot(), account::signed_out());
  EXPECT_FALSE(pushed("signed_in"));
  EXPECT_FALSE(stored());
  expect_pushes_end_on_the_stored_status();
}

TEST_F(SignIn_real, ASignOutWaitingForTheWebsiteLeavesANewerSignInsToken) {
  store(kPrefix + "old");
  site().script("/api/v1/logout", json::array({held({{"status", 200}, {"body", ""}}, "logout")}), "POST");
  site().script("/api/v1/device/code", json::array({code_answer("dev-1")}));
  site().script("/api/v1/device/token", json::array({token_answer(kPrefix + "new")}));
  auto sign_out = std::async(std::launch::async, [&] { return account::pn_account_sign_out(*app, *account); });
  site().wait("/api/v1/logout");
  EXPECT_FALSE(stored()) << "the token goes before the website is told";
  ASSERT_TRUE(account::pn_account_sign_in(*app, *account).ok());
  await_state("signed_in");
  site().release("logout");

  EXPECT_EQ(sign_out.get().state, "signed_in");  // overtaken: the status as stored
  settle();
  EXPECT_EQ(stored().value_or("none"), kPrefix + "new");
  EXPECT_EQ(account->snapshot().state, "signed_in");
  const auto logouts = site().requests("/api/v1/logout");
  ASSERT_EQ(logouts.size(), 1u);
  // The sign-out told the website about the old token, read before it was deleted.
  EXPECT_EQ(TestWebsite::header(logouts[0], "Authorization"), "Bearer " + kPrefix + "old");
  expect_pushes_end_on_the_stored_status();
}

TEST_F(SignIn_real, ACancelDuringThePollsUserFetchKeepsTheTokenAndItsStatus) {
  site().script("/api/v1/device/code", json::array({code_answer("dev-1")}));
  site().script("/api/v1/device/token", json::array({token_answer(kPrefix + "mine")}));
  site().script("/api/v1/me", json::array({held(user_answer("Ann"), "me")}), "GET");
  ASSERT_TRUE(account::pn_account_sign_in(*app, *account).ok());
  site().wait("/api/v1/me");
  AccountStatus signed_in;
  signed_in.state = "signed_in";
  // The token is already stored and the user fetch is held, so the cancel returns "signed_in" with
  // no user.
  EXPECT_EQ(account::pn_account_cancel(*app, *account), signed_in);
  site().release("me");

  settle();
  EXPECT_EQ(account->snapshot(), signed_in);  // the poll's user never lands
  EXPECT_EQ(stored().value_or("none"), kPrefix + "mine");
  expect_pushes_end_on_the_stored_status();
}

// For eight seconds one thread signs in, one cancels or signs out, and two
// ask the status, each at random moments; every sign-in is approved at its
// first poll. Once everything has ended, "signed_in" is stored exactly when
// a token is, and every window's last push is the stored status.
TEST_F(SignIn_real, StressSignedInExactlyWhenATokenIsStored) {
  site().script("/api/v1/device/code", json::array({code_answer("dev-s")}), nullptr, true);
  site().script("/api/v1/device/token",
                json::array({{{"delay", 0.02}, {"json", {{"data", {{"access_token", kPrefix + "stress"}}}}}}}),
                nullptr, true);
  site().script("/api/v1/me", json::array({{{"delay", 0.02}, {"json", user_answer("Ann")["json"]}}}), "GET", true);
  const auto end = std::chrono::steady_clock::now() + 8s;
  auto role = [&](unsigned seed, int least_ms, int most_ms, std::function<void(std::mt19937&)> act) {
    // Copies `act` and the bounds into the thread and shares only `end`.
    return std::thread([=, &end] {
      std::mt19937 random(seed);
      while (std::chrono::steady_clock::now() < end) {
        act(random);
        // Sleeps from least_ms to most_ms − 1 ms: 1000 to 1599 ms for the sign-in thread.
        std::this_thread::sleep_for(std::chrono::milliseconds(least_ms + random() % (most_ms - least_ms)));
      }
    });
  };
  std::vector<std::thread> threads;
  threads.push_back(role(1, 1000, 1600, [&](std::mt19937&) { (void)account::pn_account_sign_in(*app, *account); }));
  threads.push_back(role(2, 500, 2500, [&](std::mt19937& random) {
    // About 3 times in 10 a cancel, otherwise a sign-out.
    if (random() % 10 < 3) (void)account::pn_account_cancel(*app, *account);
    else (void)account::pn_account_sign_out(*app, *account);
  }));
  for (unsigned seed : {3u, 4u})
    threads.push_back(role(seed, 1, 150, [&](std::mt19937&) { (void)account::pn_account_status(*app, *account); }));
  for (auto& thread : threads) thread.join();
  settle();
  const AccountStatus last = account->snapshot();
  // Checked only after every thread has joined and every poll has ended.
  EXPECT_EQ(last.state == "signed_in", stored().has_value()) << json_of(last);
  // Every sign-in is approved at its first poll, so nothing may be left waiting.
  EXPECT_NE(last.state, "waiting");
  expect_pushes_end_on_the_stored_status();
  // The website did hand over tokens on the way.
  EXPECT_GT(site().requests("/api/v1/device/token").size(), 0u);
}

// The system refuses the poll its thread: that sign-in fails with the
// system's text, and every page hears that it ended; the record goes on,
// and the next sign-in polls as usual.
TEST_F(SignIn_real, ASignInWhosePollGetsNoThreadEndsWithAnError) {
  int starts = 0;
  account = std::make_unique<Account>(site().site(), app_id, "Test (PC-7)", true,
                                      [&starts](std::function<void()> fn) -> platform::Result<std::thread> {
                                        // Only the first thread start fails, with the system's
                                        // text; later starts are real threads.
                                        if (++starts == 1) return platform::fail("Resource temporarily unavailable");
                                        return platform::start_thread(std::move(fn));
                                      });
  site().script("/api/v1/device/code", json::array({code_answer("dev-1"), code_answer("dev-2")}));
  site().script("/api/v1/device/token", json::array({token_answer(kPrefix + "second")}));

  auto refused = account::pn_account_sign_in(*app, *account);
  ASSERT_FALSE(refused.ok());
  // The error is "Could not start the sign-in: " followed by the system's text, and the stored
  // status carries the same text.
  const std::string message = "Could not start the sign-in: Resource temporarily unavailable";
  EXPECT_EQ(refused.error(), message);
  AccountStatus ended;
  ended.state = "signed_out";
  ended.reason = "error";
  ended.message = message;
  EXPECT_EQ(account->snapshot(), ended);
  expect_pushes_end_on_the_stored_status();
  EXPECT_EQ(account->running_polls(), 0u);
  // No poll ran, so the website was never asked for a token.
  EXPECT_TRUE(site().requests("/api/v1/device/token").empty());

  auto again = account::pn_account_sign_in(*app, *account);
  ASSERT_TRUE(again.ok()) << again.error();
  await_state("signed_in");
  settle();
  EXPECT_EQ(stored().value_or("none"), kPrefix + "second");
  expect_pushes_end_on_the_stored_status();
}

// The application's end: polls sleeping for an hour or waiting for a held
// answer all end, so the process can exit; none publishes.
TEST_F(SignIn_real, EndingSignInsStopsSleepingAndWaitingPolls) {
  // An interval of 3600 s keeps this poll asleep between polls.
  site().script("/api/v1/device/code", json::array({code_answer("dev-1", {{"interval", 3600}})}));
  ASSERT_TRUE(account::pn_account_sign_in(*app, *account).ok());
  // A second account with its own credential entry, whose poll waits on the held token answer.
  Account waiting_account(site().site(), app_id + ".2", "Test (PC-7)", true);
  site().script("/api/v1/device/code", json::array({code_answer("dev-2")}));
  site().script("/api/v1/device/token", json::array({held(token_answer(kPrefix + "never"), "never")}));
  ASSERT_TRUE(account::pn_account_sign_in(*app, waiting_account).ok());
  site().wait("/api/v1/device/token");
  ASSERT_EQ(account->running_polls() + waiting_account.running_polls(), 2u);

  // Requests are aborted first, so the poll waiting on the held answer returns. The check right
  // after expects both polls gone.
  platform::http::abort_all_requests();
  account->end_sign_ins();
  waiting_account.end_sign_ins();
  platform::http::abort_all_requests(false);
  EXPECT_EQ(account->running_polls() + waiting_account.running_polls(), 0u);
  // The ended poll published nothing, so the status stays "waiting" and no token was stored.
  EXPECT_EQ(waiting_account.snapshot().state, "waiting");
  EXPECT_FALSE(account::load_token(app->credentials(), app_id + ".2"));
  // After the end nothing starts a poll.
  EXPECT_FALSE(account->start_poll([] {}).value());
}

}  // namespace
