#include "main/dispatcher.hpp"

#include <exception>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "files/dialogs.hpp"
#include "files/file_commands.hpp"
#include "files/grants.hpp"
#include "files/launch.hpp"
#include "main/commands.hpp"
#include "main/config.hpp"
#include "windows/suite.hpp"

namespace shell {
namespace {

using Json = nlohmann::json;
using platform::CommandAnswer;

// What one command gets to work with. Built where the command runs: on the
// main thread for commands that run at once, on the worker for tasks.
struct Call {
  platform::App& app;
  platform::CommandRequest& request;
  CommandArgs args;

  const std::shared_ptr<platform::Window>& window() const { return request.window; }
  std::string label() const { return request.window ? request.window->label() : std::string(); }
};

template <class T>
CommandAnswer refused(platform::Result<T>&& failed) {
  return CommandAnswer::failure(std::move(failed).take_error().text);
}

CommandAnswer answer(platform::Result<Json>&& result) {
  if (!result) return refused(std::move(result));
  return CommandAnswer::value(std::move(result).value());
}

CommandAnswer answer(platform::Result<nlohmann::ordered_json>&& result) {
  if (!result) return refused(std::move(result));
  return CommandAnswer::value(std::move(result).value());
}

CommandAnswer answer(platform::Result<platform::Bytes>&& result) {
  if (!result) return refused(std::move(result));
  return CommandAnswer::raw(std::move(result).value());
}

CommandAnswer not_available(const Call& c) {
  return CommandAnswer::failure(not_available_text(c.request.name));
}

// A member that must be present, of any JSON value (a stand-in reader for
// records whose owners are not in this build yet).
platform::Result<Json> present(const Json& value, const std::vector<std::string>& /*duplicates*/) {
  return value;
}

// ---- Shell core ---------------------------------------------------------------

CommandAnswer info(Call& c) {
  const auto& cfg = c.app.state<ShellConfig>();
  return CommandAnswer::value(info_json(cfg, c.label()));
}

CommandAnswer set_fullscreen(Call& c) {
  auto on = c.args.boolean("on");
  if (!on) return refused(std::move(on));
  if (c.window()) pn_set_fullscreen(*c.window(), on.value());
  return CommandAnswer::null();
}

// ---- Files ----------------------------------------------------------------------

CommandAnswer read_file(Call& c) {
  auto& grants = c.app.state<files::Grants>();
  auto path = c.args.string("path");
  if (!path) return refused(std::move(path));
  return answer(files::pn_read_file(c.app, grants, path.value()));
}

CommandAnswer write_file(Call& c) {
  auto& grants = c.app.state<files::Grants>();
  return answer(files::pn_write_file(c.app, grants, c.request));
}

CommandAnswer stat(Call& c) {
  auto& grants = c.app.state<files::Grants>();
  auto path = c.args.string("path");
  if (!path) return refused(std::move(path));
  return answer(files::pn_stat(grants, path.value()));
}

CommandAnswer list_dir(Call& c) {
  auto& grants = c.app.state<files::Grants>();
  auto path = c.args.string("path");
  if (!path) return refused(std::move(path));
  return answer(files::pn_list_dir(grants, path.value()));
}

CommandAnswer open_dialog(Call& c) {
  auto& grants = c.app.state<files::Grants>();
  auto opts = c.args.record("opts", files::read_dialog_opts);
  if (!opts) return refused(std::move(opts));
  return CommandAnswer::value(files::pn_open_dialog(c.app, c.window(), grants, opts.value()));
}

CommandAnswer save_dialog(Call& c) {
  auto& grants = c.app.state<files::Grants>();
  auto opts = c.args.record("opts", files::read_dialog_opts);
  if (!opts) return refused(std::move(opts));
  return CommandAnswer::value(files::pn_save_dialog(c.app, c.window(), grants, opts.value()));
}

CommandAnswer open_folder_dialog(Call& c) {
  auto& grants = c.app.state<files::Grants>();
  auto opts = c.args.record("opts", files::read_dialog_opts);
  if (!opts) return refused(std::move(opts));
  return CommandAnswer::value(files::pn_open_folder_dialog(c.app, c.window(), grants, opts.value()));
}

CommandAnswer launch_files(Call& c) {
  auto& suite = c.app.state<windows::Suite>();
  auto& launch = c.app.state<files::Launch>();
  if (!c.window()) return CommandAnswer::value(Json::array());
  return CommandAnswer::value(files::pn_launch_files(*c.window(), suite, launch));
}

// ---- Not in this build yet: arguments are read, then the command refuses ------

CommandAnswer windows_open(Call& c) {
  auto args = c.args.record("args", present);
  if (!args) return refused(std::move(args));
  return not_available(c);
}

CommandAnswer windows_focus(Call& c) {
  auto id = c.args.string("id");
  if (!id) return refused(std::move(id));
  return not_available(c);
}

CommandAnswer control_drop_session(Call& c) {
  auto id = c.args.string("id");
  if (!id) return refused(std::move(id));
  return not_available(c);
}

CommandAnswer control_reply(Call& c) {
  auto id = c.args.unsigned_integer("id");
  if (!id) return refused(std::move(id));
  auto answer = c.args.any("answer");
  if (!answer) return refused(std::move(answer));
  auto missing = c.args.optional_boolean("missing");
  if (!missing) return refused(std::move(missing));
  return not_available(c);
}

CommandAnswer updates_set_auto(Call& c) {
  auto on = c.args.boolean("on");
  if (!on) return refused(std::move(on));
  return not_available(c);
}

CommandAnswer unavailable(Call& c) { return not_available(c); }

// ---- The table ------------------------------------------------------------------

enum class Runs { AtOnce, Task };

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
    {"pn_account_status", Runs::Task, unavailable},
    {"pn_account_sign_in", Runs::Task, unavailable},
    {"pn_account_cancel", Runs::Task, unavailable},
    {"pn_account_sign_out", Runs::Task, unavailable},
    {"pn_account_open_device", Runs::Task, unavailable},
    {"pn_account_window", Runs::AtOnce, unavailable},
    {"pn_cloud_request", Runs::Task, unavailable},
    {"pn_windows_open", Runs::AtOnce, windows_open},
    {"pn_windows_list", Runs::AtOnce, unavailable},
    {"pn_windows_focus", Runs::AtOnce, windows_focus},
    {"pn_windows_focus_hub", Runs::AtOnce, unavailable},
    {"pn_close_window", Runs::AtOnce, unavailable},
    {"pn_control_start", Runs::AtOnce, unavailable},
    {"pn_control_stop", Runs::AtOnce, unavailable},
    {"pn_control_server", Runs::AtOnce, unavailable},
    {"pn_control_new_token", Runs::AtOnce, unavailable},
    {"pn_control_drop_session", Runs::AtOnce, control_drop_session},
    {"pn_control_reply", Runs::AtOnce, control_reply},
    {"pn_updates_status", Runs::AtOnce, unavailable},
    {"pn_updates_set_auto", Runs::AtOnce, updates_set_auto},
    {"pn_updates_check", Runs::Task, unavailable},
};

static_assert(std::size(kCommands) == 31);

// Byte-for-byte, the whole name.
const Command* find_command(std::string_view name) {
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
    Call call{app, request, CommandArgs(request)};
    result = command.handler(call);
  } catch (const std::exception& e) {
    result = CommandAnswer::failure(e.what());
  } catch (...) {
    result = CommandAnswer::failure("the command " + request.name + " failed");
  }
  responder.answer(std::move(result));
}

}  // namespace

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
    app.spawn([&app, command, request = std::move(request), responder = std::move(responder)]() mutable {
      run(app, *command, request, responder);
    });
  }
  return true;
}

}  // namespace shell
