/*
 * Opens or refocuses the single sign-in window. pn_account_window checks that sign-in is enabled
 * and reuses a window already open under the account label. Otherwise it builds one from
 * account_window_desc, with the main window as its parent.
 */
#include "account/window.hpp"

#include <string_view>
#include <utility>

#include "build_config.hpp"
#include "pages/app_window.hpp"
#include "protocol/urls.hpp"

namespace account {

platform::WindowDesc account_window_desc(platform::App& app, std::shared_ptr<platform::Window> parent) {
  platform::WindowDesc desc;
  desc.label = kAccountWindow;
  desc.url = protocol::start_url(".shell/account.html");
  desc.title = std::string("Sign in to ") + build_config::account_host;
  desc.inner_size = platform::LogicalSize{460, 520};
  pages::add_shell_page_scripts(app, desc);
  desc.parent = std::move(parent);
  return desc;
}

platform::Status pn_account_window(platform::App& app, const Account& account) {
  if (!account.enabled) return platform::fail("off: this build has no sign-in");
  if (auto open = app.window(kAccountWindow)) return pages::focus_window(*open);
  // app.window("main") may be empty; the description then has no parent and the window stands
  // alone.
  auto built = app.build_window(account_window_desc(app, app.window("main")));
  if (!built) return std::move(built).take_error();
  return platform::ok();
}

}  // namespace account
