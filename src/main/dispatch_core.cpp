// The shell core's and the file commands.
#include <nlohmann/json.hpp>

#include "files/dialogs.hpp"
#include "files/file_commands.hpp"
#include "files/grants.hpp"
#include "files/launch.hpp"
#include "main/config.hpp"
#include "main/dispatch.hpp"
#include "main/dispatcher.hpp"
#include "windows/suite.hpp"

namespace shell::dispatch {

using Json = nlohmann::json;

// ---- Shell core ---------------------------------------------------------------

CommandAnswer info(Call& c) {
  // Reads the shared ShellConfig, which is set once and never changed.
  const auto& cfg = c.app.state<ShellConfig>();
  return CommandAnswer::value(info_json(cfg, c.label()));
}

CommandAnswer set_fullscreen(Call& c) {
  auto on = c.args.boolean("on");
  if (!on) return refused(std::move(on));
  // The argument is checked first, so a bad "on" fails even when there is no window. With no
  // window the command does nothing and answers null.
  if (c.window()) pn_set_fullscreen(*c.window(), on.value());
  return CommandAnswer::null();
}

// ---- Files ----------------------------------------------------------------------

CommandAnswer read_file(Call& c) {
  auto& grants = c.app.state<files::Grants>();
  auto path = c.args.string("path");
  if (!path) return refused(std::move(path));
  // Access to the path is decided by pn_read_file against the shared Grants.
  return answer(files::pn_read_file(c.app, grants, path.value()));
}

CommandAnswer write_file(Call& c) {
  auto& grants = c.app.state<files::Grants>();
  // The whole request goes through, so pn_write_file reads its own arguments and body.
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
  // record wraps a failure from read_dialog_opts as "invalid args `opts` for command ...".
  auto opts = c.args.record("opts", files::read_dialog_opts);
  if (!opts) return refused(std::move(opts));
  // The dialog's result is sent as is; the dialog call itself has no failure path here.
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
  // A call with no window answers an empty array, and the suite's paths are not asked for.
  if (!c.window()) return CommandAnswer::value(Json::array());
  return CommandAnswer::value(
      files::pn_launch_files(*c.window(), launch, suite.take_window_paths(c.window()->label())));
}

}  // namespace shell::dispatch
