/*
 * Maps a command name to its handler and decides where it runs. dispatch_command looks the name up
 * in a fixed table. An unknown name returns false so the caller can deal with it. AtOnce commands
 * run on the calling thread. Task commands move the request and responder into a closure given to
 * app.spawn. Either way run builds the Call, turns any exception into a failure answer and sends
 * exactly one answer.
 */
#include "main/dispatcher.hpp"

#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "main/dispatch.hpp"

namespace shell {
namespace {

using platform::CommandAnswer;
using namespace dispatch;

// ---- The table ------------------------------------------------------------------

enum class Runs { AtOnce, Task };

// One row of the table: the page's command name, where it runs, and its handler.
struct Command {
  std::string_view name;
  Runs runs;
  CommandAnswer (*handler)(Call&);
};

constexpr Command kCommands[] = {
    {"pn_info", Runs::AtOnce, info},
    {"pn_set_fullscreen", Runs::AtOnce, set_fullscreen},
    {"pn_read_file", Runs::Task, read_file},
    {"pn_write_file", Runs::Task, write_file},
    {"pn_stat", Runs::AtOnce, stat},
    {"pn_list_dir", Runs::AtOnce, list_dir},
    {"pn_open_dialog", Runs::Task, open_dialog},
    {"pn_save_dialog", Runs::Task, save_dialog},
    {"pn_open_folder_dialog", Runs::Task, open_folder_dialog},
    {"pn_launch_files", Runs::AtOnce, launch_files},
    {"pn_account_status", Runs::Task, account_status},
    {"pn_account_sign_in", Runs::Task, account_sign_in},
    {"pn_account_cancel", Runs::Task, account_cancel},
    {"pn_account_sign_out", Runs::Task, account_sign_out},
    {"pn_account_open_device", Runs::Task, account_open_device},
    {"pn_account_window", Runs::AtOnce, account_window},
    {"pn_cloud_request", Runs::Task, cloud_request},
    {"pn_windows_open", Runs::AtOnce, windows_open},
    {"pn_windows_list", Runs::AtOnce, windows_list},
    {"pn_windows_focus", Runs::AtOnce, windows_focus},
    {"pn_windows_focus_hub", Runs::AtOnce, windows_focus_hub},
    {"pn_close_window", Runs::AtOnce, close_window},
    {"pn_control_start", Runs::AtOnce, control_start},
    {"pn_control_stop", Runs::AtOnce, control_stop},
    {"pn_control_server", Runs::AtOnce, control_server},
    {"pn_control_new_token", Runs::AtOnce, control_new_token},
    {"pn_control_drop_session", Runs::AtOnce, control_drop_session},
    {"pn_control_reply", Runs::AtOnce, control_reply},
    {"pn_updates_status", Runs::AtOnce, updates_status},
    {"pn_updates_set_auto", Runs::AtOnce, updates_set_auto},
    {"pn_updates_check", Runs::Task, updates_check},
};

// Keeps the table at the 31 names that dispatch.hpp declares.
static_assert(std::size(kCommands) == 31);

// Byte-for-byte, the whole name.
const Command* find_command(std::string_view name) {
  // A linear scan that returns the first match; a name not in the table gives null.
  for (const auto& command : kCommands)
    if (command.name == name) return &command;
  return nullptr;
}

// Runs the command and gives its one answer. No exception leaves: this runs
// inside the platform's callbacks and on worker threads.
void run(platform::App& app, const Command& command, platform::CommandRequest& request,
         const platform::CommandResponder& responder) {
  CommandAnswer result;
  try {
    // The Call is built inside the try, so a throw while building it also becomes a failure
    // answer.
    Call call{app, request, CommandArgs(request)};
    result = command.handler(call);
  } catch (const std::exception& e) {
    result = CommandAnswer::failure(e.what());
  } catch (...) {
    // Exceptions not derived from std::exception get a generic text naming the command.
    result = CommandAnswer::failure("the command " + request.name + " failed");
  }
  // Outside the try, so the answer is sent once whether the handler returned or threw.
  responder.answer(std::move(result));
}

}  // namespace

// Changes the state only when it differs from the current one. If the window cannot report its
// state, only a request to turn fullscreen on is tried. Errors from set_fullscreen are dropped.
void pn_set_fullscreen(platform::Window& window, bool on) {
  auto current = window.is_fullscreen();
  if (current.ok()) {
    if (current.value() != on) (void)window.set_fullscreen(on);
  } else if (on) {
    (void)window.set_fullscreen(true);
  }
}

bool dispatch_command(platform::App& app, platform::CommandRequest request,
                      platform::CommandResponder responder) {
  const Command* command = find_command(request.name);
  if (!command) return false;
  if (command->runs == Runs::AtOnce) {
    run(app, *command, request, responder);
  } else {
    // The request and responder move into the task; the command points into the static table and
    // stays valid. The App is captured by reference and must outlive the task. mutable lets run
    // take the request by non-const reference.
    app.spawn([&app, command, request = std::move(request), responder = std::move(responder)]() mutable {
      run(app, *command, request, responder);
    });
  }
  // Returns true as soon as the command is run or queued; a task may still be running.
  return true;
}

}  // namespace shell
