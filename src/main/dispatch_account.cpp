// The account and cloud commands.
#include "main/dispatch.hpp"

namespace shell::dispatch {

CommandAnswer account_status(Call& c) { return not_available(c); }
CommandAnswer account_sign_in(Call& c) { return not_available(c); }
CommandAnswer account_cancel(Call& c) { return not_available(c); }
CommandAnswer account_sign_out(Call& c) { return not_available(c); }
CommandAnswer account_open_device(Call& c) { return not_available(c); }
CommandAnswer account_window(Call& c) { return not_available(c); }
CommandAnswer cloud_request(Call& c) { return not_available(c); }

}  // namespace shell::dispatch
