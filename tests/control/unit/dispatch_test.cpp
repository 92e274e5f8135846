// The six control commands through the real dispatcher: their answers' kinds,
// the argument reading before the hub gate, and pn_control_reply's own gate.
#include <gtest/gtest.h>

#include <future>

#include "control/control.hpp"
#include "fake_app.hpp"
#include "main/dispatcher.hpp"
#include "support.hpp"
#include "windows/suite.hpp"

namespace {

using namespace control_test;
using platform::CommandAnswer;

// Passes the dispatcher's answer to a promise. std::promise accepts a single value, so a second
// answer would throw.
class Responder : public platform::CommandResponder::Impl {
 public:
  void answer(CommandAnswer a) override { promise.set_value(std::move(a)); }
  std::promise<CommandAnswer> promise;
};

class SuiteApp : public testing_support::FakeApp {
 public:
  // The bool tells Suite whether the program runs inside the suite, which the hub gate checks.
  // Both objects are handed to the app for the dispatcher to find.
  explicit SuiteApp(bool suite) {
    manage(std::make_shared<windows::Suite>("/nonexistent", std::nullopt, windows::PlaceMap{}, suite));
    manage(control);
  }
  std::shared_ptr<control::Control> control = std::make_shared<control::Control>();

  // The caller is the name of the stub window the request comes from. The args are kept both
  // parsed and as text, the dispatcher must accept the request, and run blocks on the future until
  // the answer arrives.
  CommandAnswer run(const std::string& name, const std::string& args, const std::string& caller = "main") {
    platform::CommandRequest request;
    request.name = name;
    request.window = std::make_shared<testing_support::StubWindow>(caller);
    request.body = Json::parse(args);
    request.json_text = args;
    auto impl = std::make_shared<Responder>();
    auto answer = impl->promise.get_future();
    EXPECT_TRUE(shell::dispatch_command(*this, std::move(request), platform::CommandResponder(impl)));
    return answer.get();
  }
};

TEST(ControlDispatch, TheCommandsAnswerTheirKinds) {
  SuiteApp app(true);
  auto info = app.run("pn_control_start", "{}");
  // A start answers the control info as JSON; the error is printed only if the kind is wrong.
  ASSERT_EQ(info.kind, CommandAnswer::Kind::Json) << info.error;
  EXPECT_EQ(info.json["url"], "http://127.0.0.1:47615/mcp");
  // pn_control_server ignores unknown keys in its arguments.
  EXPECT_EQ(app.run("pn_control_server", "{\"ignored\":1}").json, info.json);
  auto token = app.run("pn_control_new_token", "{}");
  ASSERT_TRUE(token.json.is_string());
  EXPECT_EQ(token.json.get<std::string>().size(), 43u);
  // Stop answers null, and a drop of an unknown session answers false.
  EXPECT_EQ(app.run("pn_control_drop_session", R"({"id":"control:x"})").json, Json(false));
  EXPECT_TRUE(app.run("pn_control_stop", "{}").json.is_null());
  EXPECT_EQ(app.run("pn_control_server", "{}").json, Json({{"running", false}}));
}

TEST(ControlDispatch, ABadSessionArgumentIsRefusedBeforeTheHubGate) {
  SuiteApp app(false);
  // Outside the suite, from a window other than main, a missing id is still reported as an
  // argument error. So arguments are read before the hub gate, which answers only once the id is
  // present.
  EXPECT_EQ(app.run("pn_control_drop_session", "{}", "app-x-1").error,
            "invalid args `id` for command `pn_control_drop_session`: command pn_control_drop_session missing "
            "required key id");
  EXPECT_EQ(app.run("pn_control_drop_session", R"({"id":"k"})", "app-x-1").error, "off: not the suite");
}

// pn_control_reply skips the suite check but still refuses every caller except main, including
// "account".
TEST(ControlDispatch, ReplyPassesNoHubGateButOnlyMainMayReply) {
  SuiteApp app(false);  // outside the suite, from main: accepted
  auto a = app.run("pn_control_reply", R"({"id":5,"answer":{"x":1}})");
  EXPECT_EQ(a.kind, CommandAnswer::Kind::Json) << a.error;
  EXPECT_TRUE(a.json.is_null());
  EXPECT_EQ(app.run("pn_control_reply", R"({"id":5,"answer":1})", "app-x-1").error, "not_allowed: only the hub");
  EXPECT_EQ(app.run("pn_control_reply", R"({"id":5,"missing":true})", "account").error, "not_allowed: only the hub");
}

}  // namespace
