// The control commands against the real port range (each test runs in a
// network namespace of its own): start, stop, the server's info, new tokens,
// dropped sessions, the hub gate.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>

#include "control/commands.hpp"
#include "control/random.hpp"
#include "support.hpp"

namespace {

using namespace control_test;

// Holds a port of 127.0.0.1 for the life of the object.
class HeldPort {
 public:
  // bound_ is true only when both bind and listen succeed. If socket fails, fd_ is -1, bind fails,
  // and bound_ stays false.
  explicit HeldPort(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, 1) == 0;
  }
  // Closing the descriptor releases the port as soon as the object goes.
  ~HeldPort() { ::close(fd_); }
  bool bound() const { return bound_; }

 private:
  int fd_;
  bool bound_ = false;
};

// Binds a temporary HeldPort that is destroyed at the end of the expression. True means no one
// held the port at that moment, and the port is free again afterwards.
bool port_free(std::uint16_t port) { return HeldPort(port).bound(); }

// A hand-off that answers None at once and returns a cancel that does nothing, for tests that
// never reach a hub.
control::HandOff nobody() {
  return [](const Json&, const std::string&, control::HandOffDone done) {
    done(control::HubAnswer::none());
    return control::HandOffCancel([] {});
  };
}

class ControlCommands : public ::testing::Test {
 protected:
  control::Control control;
  // Stopping as the hub in the suite closes any listening port before the next test binds the
  // range. The result is ignored because many tests have already stopped, or never started.
  void TearDown() override { (void)control::control_stop(control, true, "main"); }

  // Returns the start's info object. A failure is recorded without ending the test, and a null
  // Json is returned in its place.
  Json start() {
    auto info = control::control_start(control, true, "main", nobody());
    EXPECT_TRUE(info.ok()) << (info.ok() ? "" : info.error());
    return info.ok() ? info.value() : Json();
  }
};

TEST_F(ControlCommands, StartAnswersControlInfoAndStartingAgainTheSame) {
  const Json info = start();
  ASSERT_TRUE(info.is_object());
  // Comparing dump() strings makes key order and value types count as well as values; 47615 is the
  // first port of the range.
  EXPECT_EQ(info.dump(), Json({{"port", 47615},
                               {"running", true},
                               {"token", *control.token},
                               {"url", "http://127.0.0.1:47615/mcp"}})
                             .dump());
  // A second start returns the same info and binds no further port.
  EXPECT_EQ(start(), info);
  EXPECT_TRUE(port_free(47616));  // no second port bound
  EXPECT_FALSE(port_free(47615));
}

TEST_F(ControlCommands, StopWhileStoppedAndServerBeforeAnyStartChangeNothing) {
  EXPECT_TRUE(control::control_stop(control, true, "main").ok());
  auto server = control::control_server(control, true, "main");
  ASSERT_TRUE(server.ok());
  // Before any start the server answers only running false, and asking it makes no token.
  EXPECT_EQ(server.value().dump(), R"({"running":false})");
  EXPECT_FALSE(control.token.has_value());
}

TEST_F(ControlCommands, ANewTokenBeforeAnyStartIsTheOneTheFirstStartReports) {
  // A token made while stopped is kept and reported by the first start.
  auto token = control::control_new_token(control, true, "main");
  ASSERT_TRUE(token.ok());
  EXPECT_EQ(start()["token"], token.value());
}

TEST_F(ControlCommands, StopAndStartKeepTheTokenAndEndTheSessions) {
  const Json first = start();
  control.server->ensure_session("control:a");
  ASSERT_TRUE(control::control_stop(control, true, "main").ok());
  EXPECT_TRUE(port_free(47615));  // the listening socket closed with the stop
  auto server = control::control_server(control, true, "main");
  EXPECT_EQ(server.value(), Json({{"running", false}}));
  const Json second = start();
  // The restart reports the same port and token, while the session made before the stop is gone.
  EXPECT_EQ(second, first);
  EXPECT_EQ(control.server->session_count(), 0u);
}

TEST_F(ControlCommands, ANewTokenReachesTheRunningServerAndEndsEverySession) {
  const Json info = start();
  control.server->ensure_session("control:a");
  control.server->begin_mcp_session("0123");
  auto token = control::control_new_token(control, true, "main");
  ASSERT_TRUE(token.ok());
  // The new token differs from the old one and is the same in the record, in the running server
  // and in the server's info. The plain session and the MCP session both end.
  EXPECT_NE(token.value(), info["token"]);
  EXPECT_EQ(control.server->token(), token.value());
  EXPECT_EQ(*control.token, token.value());
  EXPECT_EQ(control.server->session_count(), 0u);
  EXPECT_EQ(control::control_server(control, true, "main").value()["token"], token.value());
}

TEST_F(ControlCommands, WithAllTwentyPortsTakenStartFailsAndNothingChanges) {
  std::vector<std::unique_ptr<HeldPort>> held;
  // Holds 47615 through 47634, twenty ports. 47635 stays free, so the start's failure shows it
  // tries no port past the twentieth.
  for (std::uint16_t port = 47615; port < 47635; ++port) held.push_back(std::make_unique<HeldPort>(port));
  ASSERT_TRUE(port_free(47635));  // free, and never tried
  auto info = control::control_start(control, true, "main", nobody());
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(info.error(), "no free port near 47615");
  // A failed start leaves no token and no server behind.
  EXPECT_FALSE(control.token.has_value());
  EXPECT_EQ(control::control_server(control, true, "main").value(), Json({{"running", false}}));
  // Freeing the fourth held port, 47618, lets the next start take it as the first free port of the
  // range.
  held.erase(held.begin() + 3);  // 47618
  EXPECT_EQ(start()["port"], 47618);
}

TEST_F(ControlCommands, DropSession) {
  auto dropped = control::control_drop_session(control, true, "main", "control:a");
  // While stopped, dropping reports false.
  EXPECT_EQ(dropped.value(), false);  // stopped
  start();
  control.server->ensure_session("control:a");
  EXPECT_EQ(control::control_drop_session(control, true, "main", "control:b").value(), false);
  // Session ids match exactly and case counts, so "control:A" does not drop "control:a". A second
  // drop of the same id reports false because the session is already gone.
  EXPECT_EQ(control::control_drop_session(control, true, "main", "control:A").value(), false);
  EXPECT_EQ(control::control_drop_session(control, true, "main", "control:a").value(), true);
  EXPECT_EQ(control::control_drop_session(control, true, "main", "control:a").value(), false);
}

TEST_F(ControlCommands, TheHubGate) {
  struct Case {
    bool suite;
    const char* caller;
    const char* error;
  };
  // Inside the suite only the exact caller "main" passes. Outside the suite every caller, even
  // main, gets "off", so the suite check comes before the caller check.
  for (const Case& c : {Case{true, "app-paint-1", "not_allowed: only the hub"}, Case{true, "", "not_allowed: only the hub"},
                        Case{true, "Main", "not_allowed: only the hub"}, Case{false, "main", "off: not the suite"},
                        Case{false, "app-paint-1", "off: not the suite"}}) {
    SCOPED_TRACE(std::string(c.caller) + (c.suite ? " in the suite" : " outside the suite"));
    EXPECT_EQ(control::control_start(control, c.suite, c.caller, nobody()).error(), c.error);
    EXPECT_EQ(control::control_stop(control, c.suite, c.caller).error(), c.error);
    EXPECT_EQ(control::control_server(control, c.suite, c.caller).error(), c.error);
    EXPECT_EQ(control::control_new_token(control, c.suite, c.caller).error(), c.error);
    EXPECT_EQ(control::control_drop_session(control, c.suite, c.caller, "x").error(), c.error);
  }
  // Refused commands leave no token, no server and no bound port.
  EXPECT_FALSE(control.token.has_value());
  EXPECT_FALSE(control.server);
  EXPECT_TRUE(port_free(47615));
}

TEST(ControlSecrets, TokensAreFortyThreeBase64UrlCharactersAndSessionIdsThirtyTwoHexDigits) {
  const std::string base64url = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::set<std::string> seen;
  // Each of 200 rounds checks one token for 43 base64url characters and one session id for 32
  // lowercase hex digits.
  for (int i = 0; i < 200; ++i) {
    auto t = control::new_control_token();
    EXPECT_TRUE(made_of(t, 43, base64url)) << t;
    auto s = control::new_session_id();
    EXPECT_TRUE(made_of(s, 32, "0123456789abcdef")) << s;
    seen.insert(t);
    seen.insert(s);
  }
  // All 400 values are distinct, so no token or session id repeats within a kind or across the two
  // kinds.
  EXPECT_EQ(seen.size(), 400u);
}

}  // namespace
