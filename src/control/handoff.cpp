/*
 * Carries JSON-RPC messages from control requests to the hub page and their answers back.
 * ask_hub_page numbers each hand-off, stores its callback in Control::pending and runs a script in
 * the main window. The page replies through control_reply, and complete_hand_off removes the
 * callback and calls it once. forget_hand_off drops an entry so that a late reply finds nothing.
 */
#include "control/handoff.hpp"

#include <cstdlib>
#include <memory>
#include <shared_mutex>
#include <utility>

#include "control/json_rpc.hpp"
#include "platform/window.hpp"

namespace control {

using Json = nlohmann::json;

std::string hand_off_script(std::uint64_t id, const Json& message, const std::string& session_key) {
  const std::string number = std::to_string(id);
  // The message is serialized twice: the outer write_json turns its text into a JavaScript string
  // literal that JSON.parse rebuilds. Without the page hook, the script reports missing:true under
  // the same id.
  return "window.__pnDesktopControl?window.__pnDesktopControl(" + number + ",JSON.parse(" +
         write_json(Json(write_json(message))) + "),{id:" + write_json(Json(session_key)) + "}):" +
         platform::kPageInvoke + "('pn_control_reply',{id:" + number + ",answer:null,missing:true})";
}

void complete_hand_off(Control& control, std::uint64_t id, HubAnswer answer) {
  HandOffDone done;
  {
    std::lock_guard lock(control.pending_mutex);
    auto it = control.pending.find(id);
    if (it == control.pending.end()) return;
    done = std::move(it->second);
    control.pending.erase(it);
  }
  // Called after the lock is released, so the callback may take other locks; the erase under the
  // lock makes a second completion for the same id do nothing.
  if (done) done(std::move(answer));
}

bool forget_hand_off(Control& control, std::uint64_t id) {
  // Declared before the lock guard, so it is destroyed after the mutex is released.
  HandOffDone dropped;  // let go of outside the lock
  std::lock_guard lock(control.pending_mutex);
  auto it = control.pending.find(id);
  if (it == control.pending.end()) return false;
  dropped = std::move(it->second);
  control.pending.erase(it);
  return true;
}

HandOffCancel ask_hub_page(platform::App& app, const Json& message, const std::string& session_key,
                           HandOffDone done) {
  auto control = app.shared_state<Control>();
  if (!control) std::abort();  // the setup hook registers it before any window

  // fetch_add returns the old value, so the ids of a run start at 1.
  const std::uint64_t id = control->next_request.fetch_add(1) + 1;
  {
    // The application is used only while this is held and it has not ended.
    std::shared_lock gate(control->app_mutex);
    if (!control->app_ended) {
      {
        std::lock_guard lock(control->pending_mutex);
        // Registered before the script is evaluated, so a reply that arrives at once finds the
        // entry.
        control->pending.emplace(id, std::move(done));
      }
      if (auto hub = app.window("main")) {
        // A script that did not run completes the wait at once, with no answer.
        hub->eval(hand_off_script(id, message, session_key), [control, id](bool ran) {
          if (!ran) complete_hand_off(*control, id, HubAnswer::none());
        });
        // The cancel captures a weak pointer, so it neither keeps Control alive nor acts after it
        // is gone.
        return [weak = std::weak_ptr<Control>(control), id] {
          if (auto held = weak.lock()) forget_hand_off(*held, id);
        };
      }
      // No window `main`: taken out again, answered below.
      std::lock_guard lock(control->pending_mutex);
      auto it = control->pending.find(id);
      if (it != control->pending.end()) {
        done = std::move(it->second);
        control->pending.erase(it);
      }
    }
  }
  // Reached when the application has ended or there is no main window; done is then called here,
  // outside every lock.
  if (done) done(HubAnswer::none());
  return [] {};
}

platform::Status control_reply(Control& control, std::string_view caller_label, std::uint64_t id, Json answer,
                               std::optional<bool> missing) {
  if (caller_label != "main") return platform::fail("not_allowed: only the hub");
  HubAnswer delivered;
  if (missing.value_or(false)) {
    delivered = HubAnswer::answer(json_rpc_error(nullptr, -32603, "Quorle's hub is not listening"));
  } else if (answer.is_null()) {
    delivered = HubAnswer::null();
  } else {
    delivered = HubAnswer::answer(std::move(answer));
  }
  complete_hand_off(control, id, std::move(delivered));
  return platform::ok();
}

}  // namespace control
