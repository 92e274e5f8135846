// The control server's commands.
#include "control/commands.hpp"
#include "control/control.hpp"
#include "control/handoff.hpp"
#include "main/dispatch.hpp"
#include "windows/suite.hpp"

namespace shell::dispatch {

namespace {

// The suite flag is read on each call and passed into every control command except reply.
bool suite_on(Call& c) { return c.app.state<windows::Suite>().suite; }

control::Control& ctl(Call& c) { return c.app.state<control::Control>(); }

}  // namespace

CommandAnswer control_start(Call& c) {
  platform::App& app = c.app;
  // The hand-off callback holds the App by reference, so it stays valid only as long as the App
  // does. It forwards each message to the hub page.
  return answer(control::control_start(ctl(c), suite_on(c), c.label(),
                                        [&app](const nlohmann::json& message, const std::string& key,
                                               control::HandOffDone done) {
                                          return control::ask_hub_page(app, message, key, std::move(done));
                                        }));
}

CommandAnswer control_stop(Call& c) { return answer(control::control_stop(ctl(c), suite_on(c), c.label())); }

CommandAnswer control_server(Call& c) { return answer(control::control_server(ctl(c), suite_on(c), c.label())); }

CommandAnswer control_new_token(Call& c) {
  auto token = control::control_new_token(ctl(c), suite_on(c), c.label());
  if (!token) return refused(std::move(token));
  // The token is wrapped as a JSON value; a failure to make one is refused first.
  return CommandAnswer::value(nlohmann::json(std::move(token).value()));
}

CommandAnswer control_drop_session(Call& c) {
  auto id = c.args.string("id");
  if (!id) return refused(std::move(id));
  auto dropped = control::control_drop_session(ctl(c), suite_on(c), c.label(), id.value());
  if (!dropped) return refused(std::move(dropped));
  // The answer is the value control_drop_session returns, wrapped as JSON.
  return CommandAnswer::value(nlohmann::json(dropped.value()));
}

CommandAnswer control_reply(Call& c) {
  // Arguments are read in order id, answer, missing, so the first bad one is the one reported. An
  // absent answer reads as null rather than failing.
  auto id = c.args.unsigned_integer("id");
  if (!id) return refused(std::move(id));
  auto answer_value = c.args.any("answer");
  if (!answer_value) return refused(std::move(answer_value));
  auto missing = c.args.optional_boolean("missing");
  if (!missing) return refused(std::move(missing));
  // reply is checked only against the caller's label, not against the suite flag.
  return answer(control::control_reply(ctl(c), c.label(), id.value(), std::move(answer_value).value(),
                                       missing.value()));
}

}  // namespace shell::dispatch
