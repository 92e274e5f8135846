// The control server's commands.
#include "main/dispatch.hpp"

namespace shell::dispatch {

CommandAnswer control_start(Call& c) { return not_available(c); }
CommandAnswer control_stop(Call& c) { return not_available(c); }
CommandAnswer control_server(Call& c) { return not_available(c); }
CommandAnswer control_new_token(Call& c) { return not_available(c); }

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

}  // namespace shell::dispatch
