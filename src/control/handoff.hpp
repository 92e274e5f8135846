// Handing control requests to the hub page and taking its answers.
//
// Each hand-off draws the next request id, waits in `Control::pending` for
// the page's pn_control_reply, and evaluates a script in the window `main`
// that calls the page hook window.__pnDesktopControl(id, message, session),
// or, when the page has no hook, answers at once through the command itself
// that nobody listens. Every way out (an answer, the script refused, the
// wait given up, the end of the event loop) leaves no pending entry behind.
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

// Any thread; does not wait. `done` gets the page's answer or a null answer
// when the page replies, or none: at once when there is no window `main`,
// the event loop has ended, or the script did not run there. The hand-off
// waits in `Control::pending` meanwhile, holding no thread; how long it may
// wait is the caller's (kAnswerWait), which ends it with the cancel returned.
HandOffCancel ask_hub_page(platform::App& app, const nlohmann::json& message, const std::string& session_key,
                           HandOffDone done);

// The script evaluated in the hub. The message goes in as JSON text that the
// page parses, so every member, "__proto__" included, stays a plain member.
std::string hand_off_script(std::uint64_t id, const nlohmann::json& message, const std::string& session_key);

// pn_control_reply: only the window `main` may answer. With `missing` true
// the answer is the not-listening error, whatever `answer` holds; otherwise
// null is a null answer. An id that no longer waits drops the answer.
platform::Status control_reply(Control& control, std::string_view caller_label, std::uint64_t id,
                               nlohmann::json answer, std::optional<bool> missing);

// Completes a waiting hand-off, if it still waits. Its entry is taken out
// under the pending lock, so at most one answer is delivered; the answer is
// handed on once the lock is let go (handing it on may let go of the last
// reference to a stopped server).
void complete_hand_off(Control& control, std::uint64_t id, HubAnswer answer);

// Takes a waiting hand-off out without an answer; false when it no longer
// waited.
bool forget_hand_off(Control& control, std::uint64_t id);

}  // namespace control
