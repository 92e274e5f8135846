// The account and cloud commands.
#include "account/account.hpp"
#include "account/cloud.hpp"
#include "account/window.hpp"
#include "main/dispatch.hpp"

namespace shell::dispatch {

CommandAnswer account_status(Call& c) { return not_available(c); }
CommandAnswer account_sign_in(Call& c) { return not_available(c); }
CommandAnswer account_cancel(Call& c) { return not_available(c); }
CommandAnswer account_sign_out(Call& c) { return not_available(c); }
CommandAnswer account_open_device(Call& c) { return not_available(c); }
CommandAnswer account_window(Call& c) {
  return answer(account::pn_account_window(c.app, c.app.state<account::Account>()));
}

CommandAnswer cloud_request(Call& c) {
  return answer(account::pn_cloud_request(c.app, c.app.state<account::Account>(), c.request));
}

}  // namespace shell::dispatch
