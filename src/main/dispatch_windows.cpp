// The suite's window commands.
#include "files/grants.hpp"
#include "main/dispatch.hpp"
#include "windows/suite.hpp"

namespace shell::dispatch {

CommandAnswer windows_open(Call& c) {
  auto& suite = c.app.state<windows::Suite>();
  auto& grants = c.app.state<files::Grants>();
  // Bad arguments fail with "invalid args `args` ..." before the suite is touched.
  auto args = c.args.record("args", windows::read_open_args);
  if (!args) return refused(std::move(args));
  // The caller's window may be null; pn_windows_open receives it as it is.
  return answer(windows::pn_windows_open(c.app, c.window(), suite, grants, args.value()));
}

CommandAnswer windows_list(Call& c) {
  auto& suite = c.app.state<windows::Suite>();
  return answer(windows::pn_windows_list(c.app, suite));
}

CommandAnswer windows_focus(Call& c) {
  auto& suite = c.app.state<windows::Suite>();
  auto id = c.args.string("id");
  if (!id) return refused(std::move(id));
  return answer(windows::pn_windows_focus(c.app, suite, id.value()));
}

CommandAnswer windows_focus_hub(Call& c) {
  auto& suite = c.app.state<windows::Suite>();
  return answer(windows::pn_windows_focus_hub(c.app, suite));
}

CommandAnswer close_window(Call& c) {
  // The caller's window is passed even when null, and the answer is always null.
  windows::pn_close_window(c.window());
  return CommandAnswer::null();
}

}  // namespace shell::dispatch
