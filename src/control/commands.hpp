// The control server's commands: start, stop, the running server's info, a
// new token, dropping a session. Each passes the hub gate first: the suite
// flag must be on and the caller must be the window `main`.
//
// Main thread (the dispatcher runs them at once). Lock order: see control.hpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "control/control.hpp"
#include "platform/app.hpp"
#include "platform/result.hpp"

namespace control {

// The ports tried, in order: 47615 to 47634.
inline constexpr std::uint16_t kFirstPort = 47615;
inline constexpr std::uint16_t kPortCount = 20;

// ControlInfo: {"port", "running": true, "token", "url"}, keys in byte order.
nlohmann::json control_server_info(const ControlServer& server);

// The running server's info; a new server (on the first free port, with the
// token made now unless one exists) when none runs. `hand_off` reaches the
// hub page. Fails, and the program goes on, when the server cannot start a
// thread.
platform::Result<nlohmann::json> control_start(Control& control, bool suite, std::string_view caller,
                                               HandOff hand_off);
// Null result. The token stays for a later start.
platform::Status control_stop(Control& control, bool suite, std::string_view caller);
// The end of the event loop: no hand-off touches the application from now
// on, the server stops, every hand-off still waiting for the hub ends at once
// with no answer, and, once those answers are out (at most kEndWait), every
// thread of every server started has ended.
void control_end(Control& control);
inline constexpr auto kEndWait = std::chrono::seconds(3);
// The plugin that calls control_end when the event loop has ended.
std::shared_ptr<platform::Plugin> control_plugin();
// ControlInfo, or {"running": false}.
platform::Result<nlohmann::json> control_server(Control& control, bool suite, std::string_view caller);
// The new token; every session of a running server ends.
platform::Result<std::string> control_new_token(Control& control, bool suite, std::string_view caller);
// Whether the running server had a session under exactly that key.
platform::Result<bool> control_drop_session(Control& control, bool suite, std::string_view caller,
                                            const std::string& key);

}  // namespace control
