// The account and cloud commands.
#include "account/account.hpp"
#include "account/cloud.hpp"
#include "account/sign_in.hpp"
#include "account/window.hpp"
#include "main/dispatch.hpp"

namespace shell::dispatch {

CommandAnswer account_status(Call& c) {
  // Each account command works on the one shared Account state held by the app.
  return account::reply_with_status(account::pn_account_status(c.app, c.app.state<account::Account>()));
}

// Unlike the other account commands, sign-in can fail outright; a failure is refused before any
// status is sent.
CommandAnswer account_sign_in(Call& c) {
  auto status = account::pn_account_sign_in(c.app, c.app.state<account::Account>());
  if (!status) return refused(std::move(status));
  return account::reply_with_status(status.value());
}

CommandAnswer account_cancel(Call& c) {
  return account::reply_with_status(account::pn_account_cancel(c.app, c.app.state<account::Account>()));
}

CommandAnswer account_sign_out(Call& c) {
  return account::reply_with_status(account::pn_account_sign_out(c.app, c.app.state<account::Account>()));
}

CommandAnswer account_open_device(Call& c) {
  return answer(account::pn_account_open_device(c.app, c.app.state<account::Account>()));
}

CommandAnswer account_window(Call& c) {
  return answer(account::pn_account_window(c.app, c.app.state<account::Account>()));
}

CommandAnswer cloud_request(Call& c) {
  // The whole request is passed on, so pn_cloud_request reads its own arguments rather than going
  // through CommandArgs.
  return answer(account::pn_cloud_request(c.app, c.app.state<account::Account>(), c.request));
}

}  // namespace shell::dispatch
