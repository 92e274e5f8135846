#include "account/window.hpp"

#include <string_view>
#include <utility>

#include "build_config.hpp"
#include "main/config.hpp"
#include "protocol/urls.hpp"
#include "windows/suite.hpp"

namespace resources {
extern const std::string_view bridge_js;
}

namespace account {

platform::WindowDesc account_window_desc(platform::App& app, std::shared_ptr<platform::Window> parent) {
  platform::WindowDesc desc;
  desc.label = kAccountWindow;
  desc.url = protocol::start_url(".shell/account.html");
  desc.title = std::string("Sign in to ") + build_config::account_host;
  desc.inner_size = platform::LogicalSize{460, 520};
  desc.shell_page = true;
  desc.init_scripts.push_back(app.state<shell::ShellFlags>().script);
  desc.init_scripts.emplace_back(resources::bridge_js);
  desc.parent = std::move(parent);
  return desc;
}

platform::Status pn_account_window(platform::App& app, const Account& account) {
  if (!account.enabled) return platform::fail("off: this build has no sign-in");
  if (auto open = app.window(kAccountWindow)) return windows::focus_window(*open);
  auto built = app.build_window(account_window_desc(app, app.window("main")));
  if (!built) return std::move(built).take_error();
  return platform::ok();
}

}  // namespace account
