// Inside the dispatcher: what one command's handler gets, the helpers that
// turn results into answers, and the handlers of each subsystem's commands.
// Each subsystem's handlers live in a file of their own (dispatch_*.cpp);
// dispatcher.cpp holds the table of the 31 names.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "main/commands.hpp"
#include "platform/app.hpp"
#include "platform/command.hpp"
#include "platform/result.hpp"
#include "platform/window.hpp"

namespace shell::dispatch {

// What one command gets to work with. Built where the command runs: on the
// main thread for commands that run at once, on the worker for tasks.
struct Call {
  platform::App& app;
  platform::CommandRequest& request;
  CommandArgs args;

  const std::shared_ptr<platform::Window>& window() const { return request.window; }
  std::string label() const { return request.window ? request.window->label() : std::string(); }
};

using platform::CommandAnswer;

template <class T>
CommandAnswer refused(platform::Result<T>&& failed) {
  return CommandAnswer::failure(std::move(failed).take_error().text);
}

inline CommandAnswer answer(platform::Result<nlohmann::json>&& result) {
  if (!result) return refused(std::move(result));
  return CommandAnswer::value(std::move(result).value());
}

inline CommandAnswer answer(platform::Result<nlohmann::ordered_json>&& result) {
  if (!result) return refused(std::move(result));
  return CommandAnswer::value(std::move(result).value());
}

inline CommandAnswer answer(platform::Result<platform::Bytes>&& result) {
  if (!result) return refused(std::move(result));
  return CommandAnswer::raw(std::move(result).value());
}

inline CommandAnswer answer(platform::Status&& result) {
  if (!result) return refused(std::move(result));
  return CommandAnswer::null();
}

// ---- Shell core and files (dispatch_core.cpp) --------------------------------
CommandAnswer info(Call& c);
CommandAnswer set_fullscreen(Call& c);
CommandAnswer read_file(Call& c);
CommandAnswer write_file(Call& c);
CommandAnswer stat(Call& c);
CommandAnswer list_dir(Call& c);
CommandAnswer open_dialog(Call& c);
CommandAnswer save_dialog(Call& c);
CommandAnswer open_folder_dialog(Call& c);
CommandAnswer launch_files(Call& c);

// ---- Account and cloud (dispatch_account.cpp) ---------------------------------
CommandAnswer account_status(Call& c);
CommandAnswer account_sign_in(Call& c);
CommandAnswer account_cancel(Call& c);
CommandAnswer account_sign_out(Call& c);
CommandAnswer account_open_device(Call& c);
CommandAnswer account_window(Call& c);
CommandAnswer cloud_request(Call& c);

// ---- Suite windows (dispatch_windows.cpp) ---------------------------------------
CommandAnswer windows_open(Call& c);
CommandAnswer windows_list(Call& c);
CommandAnswer windows_focus(Call& c);
CommandAnswer windows_focus_hub(Call& c);
CommandAnswer close_window(Call& c);

// ---- Control server (dispatch_control.cpp) --------------------------------------
CommandAnswer control_start(Call& c);
CommandAnswer control_stop(Call& c);
CommandAnswer control_server(Call& c);
CommandAnswer control_new_token(Call& c);
CommandAnswer control_drop_session(Call& c);
CommandAnswer control_reply(Call& c);

// ---- Updates (dispatch_updates.cpp) -----------------------------------------------
CommandAnswer updates_status(Call& c);
CommandAnswer updates_set_auto(Call& c);
CommandAnswer updates_check(Call& c);

}  // namespace shell::dispatch
