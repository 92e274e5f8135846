// The hand-off in process: the script the hub gets, request ids, the hub
// missing or refusing the script, pn_control_reply, and no pending entry left
// behind on any way out.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "control/commands.hpp"
#include "control/handoff.hpp"
#include "control/json_rpc.hpp"
#include "fake_app.hpp"
#include "support.hpp"

namespace {

using namespace control_test;
using control::HubAnswer;

// The window `main` as the hand-off sees it: records each script, says
// whether it ran, and, when told to, answers like the bridge would, from
// another thread.
class HubWindow : public testing_support::StubWindow {
 public:
  explicit HubWindow(control::Control& control) : StubWindow("main"), control_(control) {}
  void eval(std::string script) override { eval(std::move(script), nullptr); }
  // Reads the request id out of the script, records the script under the mutex, and reports to
  // done whether it ran. When it ran and a reply is set, the reply goes back from a detached
  // thread, so the answer arrives off the calling thread.
  void eval(std::string script, std::function<void(bool)> done) override {
    const std::uint64_t id = parse_hand_off(script).first;
    {
      std::lock_guard lock(mutex);
      scripts.push_back(script);
    }
    // done is called before the reply thread starts, so the hand-off knows the script ran before
    // any reply can come.
    if (done) done(runs);
    if (runs && reply) {
      std::thread([this, id, answer = *reply] {
        EXPECT_TRUE(control::control_reply(control_, "main", id, answer, std::nullopt).ok());
      }).detach();
    }
  }
  std::mutex mutex;
  std::vector<std::string> scripts;
  bool runs = true;
  std::optional<Json> reply;

 private:
  control::Control& control_;
};

class ControlHandOff : public ::testing::Test {
 protected:
  // The record must be managed by the app before the hub is built, because HubWindow keeps a
  // reference to it and replies through it.
  ControlHandOff() {
    app.manage(record);
    hub = std::make_shared<HubWindow>(*record);
  }
  // The number of hand-offs waiting for a reply, read under the record's own mutex.
  std::size_t pending() {
    std::lock_guard lock(record->pending_mutex);
    return record->pending.size();
  }
  // A hand-off; its answer comes through the future. `cancel` gets the way
  // to give it up.
  std::future<HubAnswer> ask(const Json& message, const std::string& key, control::HandOffCancel* cancel = nullptr) {
    // The promise lives in a shared_ptr so the callback can own it for as long as the hand-off
    // keeps the callback.
    auto promise = std::make_shared<std::promise<HubAnswer>>();
    auto future = promise->get_future();
    auto given_up = control::ask_hub_page(app, message, key, [promise](HubAnswer a) { promise->set_value(std::move(a)); });
    // Without a cancel pointer, the cancel handle returned here is dropped.
    if (cancel) *cancel = std::move(given_up);
    return future;
  }
  testing_support::FakeApp app;
  std::shared_ptr<control::Control> record = std::make_shared<control::Control>();
  std::shared_ptr<HubWindow> hub;
};

TEST_F(ControlHandOff, TheScriptCallsTheHookWithTheMessageAsJsonTextOrReportsNobodyListens) {
  const Json message = Json::parse(R"({"b":1,"__proto__":{"x":1},"a":"\u2028"})");
  // The message's keys come out sorted, and its JSON text is embedded as an escaped string literal
  // for JSON.parse. The character in "a" stays as raw bytes. The session key's quote is escaped.
  // When the hook is absent, the script itself calls pn_control_reply with missing true.
  EXPECT_EQ(control::hand_off_script(7, message, "control:a\"b"),
            "window.__pnDesktopControl?window.__pnDesktopControl(7,JSON.parse("
            "\"{\\\"__proto__\\\":{\\\"x\\\":1},\\\"a\\\":\\\"\xE2\x80\xA8\\\",\\\"b\\\":1}\"),"
            "{id:\"control:a\\\"b\"}):window.__pnHost.invoke('pn_control_reply',{id:7,answer:null,missing:true})");
}

TEST_F(ControlHandOff, IdsCountFromOneAcrossSessionsAndTheAnswerComesBack) {
  app.add_window(hub);
  hub->reply = Json{{"result", 1}};
  // Three different session keys share one counter, so the scripts carry ids 1, 2 and 3.
  for (const char* key : {"control:a", "0123456789abcdef0123456789abcdef", "control:b"}) {
    auto answer = ask(Json{{"method", "ping"}}, key).get();
    EXPECT_EQ(answer.kind, HubAnswer::Kind::Answer);
    EXPECT_EQ(answer.value, Json({{"result", 1}}));
  }
  ASSERT_EQ(hub->scripts.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_NE(hub->scripts[i].find("__pnDesktopControl(" + std::to_string(i + 1) + ","), std::string::npos);
  EXPECT_NE(hub->scripts[1].find("{id:\"0123456789abcdef0123456789abcdef\"}"), std::string::npos);
  // Every answered hand-off removes its pending entry.
  EXPECT_EQ(pending(), 0u);
}

TEST_F(ControlHandOff, NoHubWindowGivesNoAnswerAtOnceAndLeavesNothingPending) {
  const auto started = std::chrono::steady_clock::now();
  // With no window named main, the answer is None at once, with no wait.
  auto answer = ask(Json::object(), "control:a").get();
  EXPECT_EQ(answer.kind, HubAnswer::Kind::None);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_EQ(pending(), 0u);
  // The request counter still reads 1 after this one hand-off.
  EXPECT_EQ(record->next_request.load(), 1u);
}

TEST_F(ControlHandOff, AScriptThatDidNotRunGivesNoAnswerAtOnce) {
  app.add_window(hub);
  // The script reports that it did not run, so the hand-off answers None at once instead of
  // waiting for a reply.
  hub->runs = false;
  const auto started = std::chrono::steady_clock::now();
  auto answer = ask(Json::object(), "control:a").get();
  EXPECT_EQ(answer.kind, HubAnswer::Kind::None);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_EQ(pending(), 0u);
}

TEST_F(ControlHandOff, Replies) {
  app.add_window(hub);
  struct Case {
    const char* name;
    std::string caller;
    Json answer;
    std::optional<bool> missing;
    HubAnswer::Kind kind;
    Json value;
  };
  // A null answer gives the Null kind. missing false counts as an ordinary answer, and missing
  // true replaces any answer with a JSON-RPC error of code -32603.
  const std::vector<Case> cases = {
      {"an answer", "main", Json{{"x", 1}}, std::nullopt, HubAnswer::Kind::Answer, Json{{"x", 1}}},
      {"null", "main", nullptr, std::nullopt, HubAnswer::Kind::Null, nullptr},
      {"missing false", "main", "a", false, HubAnswer::Kind::Answer, "a"},
      {"missing, whatever the answer", "main", "ignored", true, HubAnswer::Kind::Answer,
       rpc_error(nullptr, -32603, "Quorle's hub is not listening")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto waiting = ask(Json::object(), "k");
    while (pending() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // While this one request waits, next_request holds its id, which the replies below target.
    const std::uint64_t id = record->next_request.load();
    // From another window: refused, and the request still waits.
    EXPECT_EQ(control::control_reply(*record, "app-x-1", id, "no", std::nullopt).error(), "not_allowed: only the hub");
    EXPECT_EQ(pending(), 1u);
    EXPECT_TRUE(control::control_reply(*record, c.caller, id, c.answer, c.missing).ok());
    auto answer = waiting.get();
    EXPECT_EQ(answer.kind, c.kind);
    EXPECT_EQ(answer.value, c.value);
    // A second reply, or one for an id never issued, is dropped.
    EXPECT_TRUE(control::control_reply(*record, "main", id, "late", std::nullopt).ok());
    EXPECT_TRUE(control::control_reply(*record, "main", 999999, "never", std::nullopt).ok());
    EXPECT_EQ(pending(), 0u);
  }
}

TEST_F(ControlHandOff, AtTheEndAWaitingHandOffEndsAtOnceAndNoLaterOneReachesTheApplication) {
  app.add_window(hub);  // runs the script but never answers
  auto waiting = ask(Json::object(), "k");
  while (pending() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  const auto started = std::chrono::steady_clock::now();
  // Ending the control answers every waiting hand-off with None at once and clears the pending
  // entries.
  control::control_end(*record);
  EXPECT_EQ(waiting.get().kind, HubAnswer::Kind::None);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_EQ(pending(), 0u);

  // After the end, a new hand-off answers None without sending the hub a script, so the script
  // count stays at one.
  EXPECT_EQ(ask(Json::object(), "k").get().kind, HubAnswer::Kind::None);
  EXPECT_EQ(hub->scripts.size(), 1u);
  EXPECT_EQ(pending(), 0u);
}

TEST_F(ControlHandOff, AHandOffGivenUpLeavesNothingPendingAndItsLateReplyIsDropped) {
  app.add_window(hub);  // runs the script but never answers
  control::HandOffCancel cancel;
  auto waiting = ask(Json::object(), "k", &cancel);
  ASSERT_EQ(pending(), 1u);
  // Cancelling removes the pending entry right away, so the late reply below finds nothing to
  // answer.
  cancel();
  EXPECT_EQ(pending(), 0u);
  EXPECT_TRUE(control::control_reply(*record, "main", record->next_request.load(), "late", std::nullopt).ok());
  // The promise was destroyed without a value, so the callback holding it was released. get then
  // throws std::future_error.
  EXPECT_THROW(waiting.get(), std::future_error);  // let go of, never answered
  cancel();  // a second time: nothing
  EXPECT_EQ(pending(), 0u);
}

// Exactly kMaxJsonDepth nested arrays parse, and one more level does not. Very deep input and
// unclosed brackets are refused rather than parsed.
TEST(ControlJson, NestingPastTheLimitIsNotJson) {
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(control::parse_json_message(nested(control::kMaxJsonDepth)));
  EXPECT_FALSE(control::parse_json_message(nested(control::kMaxJsonDepth + 1)));
  EXPECT_FALSE(control::parse_json_message(nested(1000000)));
  EXPECT_FALSE(control::parse_json_message(std::string(1000000, '[')));
  Json deep = Json::array();
  // Starting from an empty array at depth 1 and wrapping it kMaxJsonDepth-1 times gives depth
  // kMaxJsonDepth. With a limit of 3, [] becomes [[]], then [[[]]].
  for (std::size_t i = 1; i < control::kMaxJsonDepth; ++i) deep = Json::array({deep});
  EXPECT_FALSE(control::nested_deeper_than(deep, control::kMaxJsonDepth));
  EXPECT_TRUE(control::nested_deeper_than(Json::array({deep}), control::kMaxJsonDepth));
  // A scalar is not deeper than even 0.
  EXPECT_FALSE(control::nested_deeper_than(Json(5), 0));
}

}  // namespace
