// The suite's window commands.
#include "main/dispatch.hpp"

namespace shell::dispatch {

CommandAnswer windows_open(Call& c) {
  auto args = c.args.record("args", present);
  if (!args) return refused(std::move(args));
  return not_available(c);
}

CommandAnswer windows_list(Call& c) { return not_available(c); }

CommandAnswer windows_focus(Call& c) {
  auto id = c.args.string("id");
  if (!id) return refused(std::move(id));
  return not_available(c);
}

CommandAnswer windows_focus_hub(Call& c) { return not_available(c); }
CommandAnswer close_window(Call& c) { return not_available(c); }

}  // namespace shell::dispatch
