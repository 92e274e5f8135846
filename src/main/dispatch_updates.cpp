// The update commands.
#include "main/dispatch.hpp"
#include "updates/check.hpp"
#include "updates/updates.hpp"

namespace shell::dispatch {

CommandAnswer updates_status(Call& c) {
  return CommandAnswer::value(updates::updates_status(c.app.state<updates::Updates>()));
}

CommandAnswer updates_set_auto(Call& c) {
  auto on = c.args.boolean("on");
  if (!on) return refused(std::move(on));
  // The answer is whatever set_auto returns after the change.
  return CommandAnswer::value(updates::set_auto(c.app.state<updates::Updates>(), on.value()));
}

CommandAnswer updates_check(Call& c) {
  // Marked interactive, because a page asked for this check.
  auto result = updates::run_update_check(c.app, /*interactive=*/true);
  if (!result) return refused(std::move(result));
  return CommandAnswer::value(nlohmann::json(std::move(result).value()));
}

}  // namespace shell::dispatch
