/*
 * Tests shell::dispatch_command, shell::pn_set_fullscreen and shell::CommandArgs against a FakeApp
 * that holds every record a command may need. Requests come from json_request or bytes_request,
 * and each answer goes to an Answered responder. Answered keeps the first answer and the thread
 * that gave it, so a test can tell at-once commands from tasks: at-once commands are answered on
 * the calling thread before dispatch returns, and tasks answer later from a worker. The tests
 * check three things. Only exact command names are taken. Argument errors come back as Error
 * answers with fixed texts before any window call. The readers have set rules for numbers,
 * optional members and duplicate keys.
 */
#include "main/dispatcher.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "account/account.hpp"
#include "control/control.hpp"
#include "fake_app.hpp"
#include "files/grants.hpp"
#include "files/launch.hpp"
#include "main/commands.hpp"
#include "main/config.hpp"
#include "updates/updates.hpp"
#include "windows/suite.hpp"

namespace {

using nlohmann::json;
using platform::CommandAnswer;
using platform::CommandRequest;
using testing_support::FakeApp;

// A window that only knows its fullscreen state, and counts changes to it.
class FullscreenWindow : public testing_support::StubWindow {
 public:
  // Every is_fullscreen call returns this stored state, success or failure. set_fullscreen never
  // changes it, so a test sees one fixed answer however many sets it makes.
  explicit FullscreenWindow(platform::Result<bool> state) : state_(std::move(state)) {}

  platform::Result<bool> state_;
  // Holds each requested value in call order. It is recorded before set_fails is checked, so
  // refused sets are counted too.
  std::vector<bool> set_calls;
  bool set_fails = false;

  platform::Result<bool> is_fullscreen() const override { return state_; }
  platform::Status set_fullscreen(bool on) override {
    set_calls.push_back(on);
    if (set_fails) return platform::fail("refused");
    return platform::ok();
  }
};

// Keeps the one answer and the thread that gave it.
struct Answered {
  // The responder's implementation. Only the first answer fulfils the promise, because a second
  // set_value would throw std::future_error. Later answers only raise count, which tests compare
  // with 1 to catch a command answered twice.
  struct Impl : platform::CommandResponder::Impl {
    std::promise<std::pair<CommandAnswer, std::thread::id>> promise;
    int count = 0;
    void answer(CommandAnswer a) override {
      if (count++ == 0) promise.set_value({std::move(a), std::this_thread::get_id()});
    }
  };
  std::shared_ptr<Impl> impl = std::make_shared<Impl>();
  // Taken once, at construction. get() may therefore be called only once per Answered, since
  // std::future::get leaves the future empty.
  std::future<std::pair<CommandAnswer, std::thread::id>> future = impl->promise.get_future();

  platform::CommandResponder responder() const { return platform::CommandResponder(impl); }
  // Polls with a zero timeout and never blocks. Called right after dispatch_command returns, it
  // tells whether the answer was already given.
  bool ready() const { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
  std::pair<CommandAnswer, std::thread::id> get() {
    // If no answer comes within 20 seconds, a failure is recorded, but the get() that follows
    // still waits.
    EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return future.get();
  }
};

// An application with every record a command may take, as the setup hook
// registers them (no files, no suite, sign-in off, no update feed).
class RecordsApp : public FakeApp {
 public:
  RecordsApp() {
    manage(
        std::make_shared<windows::Suite>("/nonexistent", std::nullopt, windows::PlaceMap{}, false));
    manage(std::make_shared<control::Control>());
    manage(std::make_shared<files::Grants>(std::nullopt, files::GrantList{}));
    manage(std::make_shared<files::Launch>());
    manage(std::make_shared<shell::ShellConfig>());
    manage(std::make_shared<account::Account>("https://example.invalid", "id", "client", false));
    manage(std::make_shared<updates::Updates>(std::nullopt, std::nullopt, std::nullopt));
  }
};

// The body holds the parsed value, and json_text keeps the exact text, duplicates included. The
// text must be valid JSON, since json::parse throws otherwise. No window is attached unless one is
// given.
CommandRequest json_request(const std::string& name, const std::string& text,
                            std::shared_ptr<platform::Window> window = nullptr) {
  CommandRequest r;
  r.name = name;
  r.window = std::move(window);
  r.body = json::parse(text);
  r.json_text = text;
  return r;
}

// Builds a request whose body is a bytes payload and which has no json_text. It checks how
// argument readers refuse a body that is not JSON.
CommandRequest bytes_request(const std::string& name) {
  CommandRequest r;
  r.name = name;
  r.body = platform::Bytes{1, 2, 3};
  return r;
}

TEST(Dispatcher, DeclinesEveryNameThatIsNotExactlyACommand) {
  // Case changes, surrounding spaces, truncations, extensions and the empty name are all declined.
  // Dispatch returns false and the responder is never called.
  RecordsApp app;
  for (const char* name : {"PN_STAT", "Pn_stat", "pn_stat ", " pn_stat", "pn_sta", "pn_statx", "pn_", "",
                           "stat", "pn_info2", "pn_updates_check_"}) {
    Answered answered;
    EXPECT_FALSE(shell::dispatch_command(app, json_request(name, "{}"), answered.responder())) << name;
    EXPECT_EQ(answered.impl->count, 0) << name;
  }
  // A name with a byte after a NUL is not the name before it.
  Answered answered;
  // The length 9 keeps both the NUL and the x. The char-pointer constructor alone would stop at
  // the NUL and yield a plain pn_info.
  EXPECT_FALSE(
      shell::dispatch_command(app, json_request(std::string("pn_info\0x", 9), "{}"), answered.responder()));
}

TEST(Dispatcher, AtOnceCommandsAnswerBeforeReturningAndTasksFromAWorker) {
  // A known command with bad arguments is still taken (true) and answered with an error. For
  // pn_stat that answer is already there when dispatch returns, and it came on the calling thread.
  RecordsApp app;
  Answered at_once;
  ASSERT_TRUE(shell::dispatch_command(app, json_request("pn_stat", "{}"), at_once.responder()));
  ASSERT_TRUE(at_once.ready());
  auto [now, now_thread] = at_once.get();
  EXPECT_EQ(now_thread, std::this_thread::get_id());
  EXPECT_EQ(now.error,
            "invalid args `path` for command `pn_stat`: command pn_stat missing required key path");

  // A task reads its arguments on the worker and answers from there.
  Answered task;
  ASSERT_TRUE(shell::dispatch_command(app, json_request("pn_read_file", "{}"), task.responder()));
  // get() waits for the worker. The thread id shows the answer came from another thread, and count
  // shows it came only once.
  auto [later, later_thread] = task.get();
  EXPECT_NE(later_thread, std::this_thread::get_id());
  EXPECT_EQ(later.error,
            "invalid args `path` for command `pn_read_file`: command pn_read_file missing required key path");
  EXPECT_EQ(task.impl->count, 1);
}

TEST(Dispatcher, ArgumentFailuresAreAnsweredWithTheirTexts) {
  // Every failure reads "invalid args `<key>` for command `<name>`: <reason>". An array body
  // counts as missing the key, and a bytes body gets its own reason. When both id and missing are
  // bad, id is the one reported. A near name such as arg for args is not taken.
  RecordsApp app;
  auto window = std::make_shared<FullscreenWindow>(false);
  struct Case {
    CommandRequest request;
    std::string text;
  } cases[] = {
      {json_request("pn_set_fullscreen", "{}", window),
       "invalid args `on` for command `pn_set_fullscreen`: command pn_set_fullscreen missing required key "
       "on"},
      {json_request("pn_set_fullscreen", R"({"on":"true"})", window),
       "invalid args `on` for command `pn_set_fullscreen`: invalid type: string \"true\", expected a "
       "boolean"},
      {json_request("pn_set_fullscreen", R"([true])", window),
       "invalid args `on` for command `pn_set_fullscreen`: command pn_set_fullscreen missing required key "
       "on"},
      {bytes_request("pn_set_fullscreen"),
       "invalid args `on` for command `pn_set_fullscreen`: command pn_set_fullscreen expected a value for "
       "key on "
       "but the IPC call used a bytes payload"},
      {json_request("pn_control_reply", R"({"id":-1,"missing":"x"})"),
       "invalid args `id` for command `pn_control_reply`: invalid value: integer `-1`, expected u64"},
      {json_request("pn_control_reply", R"({"id":1.5})"),
       "invalid args `id` for command `pn_control_reply`: invalid type: floating point `1.5`, expected u64"},
      {json_request("pn_control_reply", R"({"id":2,"missing":"yes"})"),
       "invalid args `missing` for command `pn_control_reply`: invalid type: string \"yes\", expected a "
       "boolean"},
      {bytes_request("pn_control_reply"),
       "invalid args `id` for command `pn_control_reply`: command pn_control_reply expected a value for key "
       "id but "
       "the IPC call used a bytes payload"},
      {json_request("pn_windows_focus", R"({"id":null})"),
       "invalid args `id` for command `pn_windows_focus`: invalid type: null, expected a string"},
      {json_request("pn_windows_open", R"({"arg":{}})"),
       "invalid args `args` for command `pn_windows_open`: command pn_windows_open missing required key "
       "args"},
  };
  for (auto& c : cases) {
    // Copied before the request is moved into dispatch_command, since the move may leave
    // c.request.name empty.
    const std::string name = c.request.name;
    Answered answered;
    ASSERT_TRUE(shell::dispatch_command(app, std::move(c.request), answered.responder())) << name;
    auto [a, thread] = answered.get();
    EXPECT_EQ(a.kind, CommandAnswer::Kind::Error) << name;
    EXPECT_EQ(a.error, c.text) << name;
  }
  // No refusal reached the window, so arguments are read before any window call is made.
  EXPECT_TRUE(window->set_calls.empty()) << "a refused pn_set_fullscreen touched the window";
}

TEST(Dispatcher, SetFullscreenAnswersNullAndIgnoresOtherMembers) {
  // Members other than on are ignored and the answer is JSON null. The window reported not
  // fullscreen, so one set with true follows.
  RecordsApp app;
  auto window = std::make_shared<FullscreenWindow>(false);
  Answered answered;
  ASSERT_TRUE(shell::dispatch_command(
      app, json_request("pn_set_fullscreen", R"({"x":[1],"on":true,"y":"z"})", window),
      answered.responder()));
  auto [a, thread] = answered.get();
  EXPECT_EQ(a.kind, CommandAnswer::Kind::Json);
  EXPECT_TRUE(a.json.is_null());
  EXPECT_EQ(window->set_calls, std::vector<bool>{true});
}

TEST(SetFullscreen, FollowsTheWindowsAnswer) {
  // The window is set only when its state differs from on. For example, state off with on true
  // gives one set(true). When the state cannot be read, turning on still sets and turning off does
  // nothing.
  struct Case {
    std::optional<bool> state;  // none: the window cannot tell
    bool on;
    std::vector<bool> sets;
  } cases[] = {
      {true, true, {}},       {false, false, {}},           {false, true, {true}},
      {true, false, {false}}, {std::nullopt, true, {true}}, {std::nullopt, false, {}},
  };
  for (const auto& c : cases) {
    // The none case builds a failed Result, which is_fullscreen then returns on every call.
    FullscreenWindow window(c.state ? platform::Result<bool>(*c.state)
                                    : platform::Result<bool>(platform::fail("gone")));
    window.set_fails = true;  // a failure to set is ignored
    shell::pn_set_fullscreen(window, c.on);
    EXPECT_EQ(window.set_calls, c.sets)
        << "state " << (c.state ? (*c.state ? "on" : "off") : "unknown") << ", on " << c.on;
  }
}

// ---- Argument readers --------------------------------------------------------

TEST(CommandArgs, UnsignedIntegers) {
  // Each value is spliced into {"id":<value>} and parsed, so the JSON number form decides the
  // outcome. -0 passes as 0, and 2^64 - 1 is the largest value taken. 2^64 is refused as the float
  // 1.8446744073709552e+19, and 1.0 and 1e3 are refused as floats though whole. Other kinds are
  // named string, boolean, null or sequence.
  struct Case {
    const char* value;
    std::optional<std::uint64_t> accepted;
    const char* reason;
  } cases[] = {
      {"0", 0, nullptr},
      {"7", 7, nullptr},
      {"-0", 0, nullptr},
      {"18446744073709551615", 18446744073709551615ull, nullptr},
      {"18446744073709551616", std::nullopt,
       "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {"-1", std::nullopt, "invalid value: integer `-1`, expected u64"},
      {"1.5", std::nullopt, "invalid type: floating point `1.5`, expected u64"},
      {"1.0", std::nullopt, "invalid type: floating point `1.0`, expected u64"},
      {"1e3", std::nullopt, "invalid type: floating point `1000.0`, expected u64"},
      {"\"5\"", std::nullopt, "invalid type: string \"5\", expected u64"},
      {"true", std::nullopt, "invalid type: boolean `true`, expected u64"},
      {"null", std::nullopt, "invalid type: null, expected u64"},
      {"[1]", std::nullopt, "invalid type: sequence, expected u64"},
  };
  for (const auto& c : cases) {
    auto request = json_request("pn_control_reply", std::string(R"({"id":)") + c.value + "}");
    auto id = shell::CommandArgs(request).unsigned_integer("id");
    if (c.accepted) {
      ASSERT_TRUE(id.ok()) << c.value << ": " << id.error();
      EXPECT_EQ(id.value(), *c.accepted);
    } else {
      ASSERT_FALSE(id.ok()) << c.value;
      EXPECT_EQ(id.error(), std::string("invalid args `id` for command `pn_control_reply`: ") + c.reason);
    }
  }
}

TEST(CommandArgs, OptionalAndAnyMembers) {
  // An absent member reads as null through any and as an empty optional through optional_boolean,
  // with no error. An explicit null also gives an empty optional.
  auto absent = json_request("pn_control_reply", R"({"id":1})");
  shell::CommandArgs a(absent);
  ASSERT_TRUE(a.any("answer").ok());
  EXPECT_TRUE(a.any("answer").value().is_null());
  ASSERT_TRUE(a.optional_boolean("missing").ok());
  EXPECT_FALSE(a.optional_boolean("missing").value().has_value());

  auto given = json_request("pn_control_reply", R"({"id":1,"answer":{"k":[1,2]},"missing":null})");
  shell::CommandArgs g(given);
  EXPECT_EQ(g.any("answer").value(), json::parse(R"({"k":[1,2]})"));
  EXPECT_FALSE(g.optional_boolean("missing").value().has_value());

  auto set = json_request("pn_control_reply", R"({"id":1,"missing":true})");
  EXPECT_EQ(shell::CommandArgs(set).optional_boolean("missing").value(), std::optional<bool>(true));
}

TEST(CommandArgs, RecordsGetTheDuplicatesInsideTheirMember) {
  // Duplicates are reported only inside the member being read, so the repeated a under other is
  // not listed. Paths are pointers relative to that member: n inside the first element of f
  // appears as /f/0/n. title, given three times, appears once.
  auto request = json_request(
      "pn_open_dialog",
      R"({"other":{"a":1,"a":2},"opts":{"title":"x","title":"y","title":"z","f":[{"n":1,"n":2}]}})");
  std::vector<std::string> seen;
  // The parsed body keeps one value per key, so these duplicates can be seen only in the request's
  // json_text.
  auto read = shell::CommandArgs(request).record(
      "opts", [&](const json& value, const std::vector<std::string>& dups) {
        seen = dups;
        return platform::Result<json>(value);
      });
  ASSERT_TRUE(read.ok());
  // Sorted, each once, so a reader can look one up by binary search.
  EXPECT_EQ(seen, (std::vector<std::string>{"/f/0/n", "/title"}));

  auto refused = shell::CommandArgs(request).record(
      "opts", [](const json&, const std::vector<std::string>&) -> platform::Result<json> {
        return platform::fail("nope");
      });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "invalid args `opts` for command `pn_open_dialog`: nope");
}

}  // namespace
