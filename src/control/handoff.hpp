// Handing control requests to the hub page and taking its answers.
//
// Each hand-off draws the next request id, waits in `Control::pending` for
// the page's pn_control_reply, and evaluates a script in the window `main`
// that calls the page hook window.__pnDesktopControl(id, message, session),
// or, when the page has no hook, answers at once through the command itself
// that nobody listens. Every way out leaves no pending entry behind.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "control/control.hpp"
#include "platform/app.hpp"
#include "platform/result.hpp"

namespace control {

// How long a hand-off waits for the page.
inline constexpr auto kAnswerWait = std::chrono::seconds(120);

// Any thread but the main thread (it waits for the page). Returns the page's
// answer, a null answer, or none: at once when there is no window `main` or
// the script did not run there, else after kAnswerWait.
HubAnswer ask_hub_page(platform::App& app, const nlohmann::json& message, const std::string& session_key);

// The script evaluated in the hub. The message goes in as JSON text that the
// page parses, so every member, "__proto__" included, stays a plain member.
std::string hand_off_script(std::uint64_t id, const nlohmann::json& message, const std::string& session_key);

// pn_control_reply: only the window `main` may answer. With `missing` true
// the answer is the not-listening error, whatever `answer` holds; otherwise
// null is a null answer. An id that no longer waits drops the answer.
platform::Status control_reply(Control& control, std::string_view caller_label, std::uint64_t id,
                               nlohmann::json answer, std::optional<bool> missing);

// Completes a waiting hand-off, if it still waits: the answer goes to the
// request thread while the pending lock is held.
void complete_hand_off(Control& control, std::uint64_t id, HubAnswer answer);

}  // namespace control
