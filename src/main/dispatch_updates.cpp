// The update commands.
#include "main/dispatch.hpp"

namespace shell::dispatch {

CommandAnswer updates_status(Call& c) { return not_available(c); }

CommandAnswer updates_set_auto(Call& c) {
  auto on = c.args.boolean("on");
  if (!on) return refused(std::move(on));
  return not_available(c);
}

CommandAnswer updates_check(Call& c) { return not_available(c); }

}  // namespace shell::dispatch
