/*
 * Assembles the shell at start-up. Each per-user state file is read as text from the app's config
 * folder and parsed by its subsystem, and the resulting records are registered with app.manage
 * before the window `main` is built. A missing config folder or an unreadable file leaves that
 * record with its defaults rather than failing. Later steps rest on earlier ones: the title chosen
 * from shell.json goes to both the account and the window, the ShellFlags record must exist before
 * build_app_window adds its script, and the window-state file decides whether `main` opens
 * maximized.
 */
#include "main/setup.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include "account/account.hpp"
#include "build_config.hpp"
#include "control/control.hpp"
#include "files/grants.hpp"
#include "files/launch.hpp"
#include "main/config.hpp"
#include "common/json_read.hpp"
#include "main/main_window.hpp"
#include "pages/app_window.hpp"
#include "pages/flags.hpp"
#include "platform/json_text.hpp"
#include "protocol/site.hpp"
#include "updates/check.hpp"
#include "updates/updates.hpp"
#include "windows/suite.hpp"

namespace shell {
namespace fs = std::filesystem;

namespace {

// None for a file that cannot be read, a folder among them (the stream
// library reports that by throwing from its first read).
std::optional<std::string> read_text_file(const fs::path& path) {
  // Binary mode reads the bytes as stored, with no newline translation.
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  try {
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Catches a read error that sets badbit without throwing.
    if (in.bad()) return std::nullopt;
    return text;
  } catch (const std::ios_base::failure&) {
    return std::nullopt;
  }
}

// None when the platform gives no config folder; every state file is then skipped.
std::optional<fs::path> state_file(platform::App& app, const char* name) {
  auto dir = app.app_config_dir();
  if (!dir) return std::nullopt;
  return *dir / name;
}

std::string current_folder() {
  std::error_code ec;
  auto cwd = fs::current_path(ec);
  // An empty string when the current folder cannot be had.
  return ec ? std::string() : cwd.string();
}

}  // namespace

fs::path application_root(const std::optional<fs::path>& resource_dir, const char* env_root) {
  // Example: resource dir /opt/p with /opt/p/app/index.html present gives /opt/p/app whatever the
  // variable says; with no resource dir, the relative path app is checked.
  fs::path root = resource_dir ? *resource_dir / "app" : fs::path("app");
  std::error_code ec;
  // The error code keeps the check from throwing, and an error counts as no index.html. Without
  // the variable, the bundled path is returned even when it has no index.html.
  if (!fs::is_regular_file(root / "index.html", ec) && env_root) root = env_root;
  return root;
}

std::optional<fs::path> shell_config_path(const fs::path& root) {
  // Trailing separators name the same folder.
  std::string text = root.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const fs::path folder(text);
  // Example: "/" keeps its one slash, has no relative part and gives none.
  if (!folder.has_relative_path()) return std::nullopt;  // empty, or "/"
  const fs::path parent = folder.parent_path();
  // Example: /srv/site/app/ strips to /srv/site/app and gives /srv/site/shell.json, while a bare
  // "app" has an empty parent and gives none.
  if (parent.empty()) return std::nullopt;
  return parent / "shell.json";
}

bool first_start(const std::optional<std::string>& window_state_text) {
  if (!window_state_text) return true;
  const auto value = platform::json_text::parse(*window_state_text);
  // Text that does not parse, a non-object, or an object without "main" all count as a first
  // start.
  return !(value && value.value().is_object() && value.value().contains("main"));
}

platform::Status setup_shell(platform::App& app) {
  // 1. Application root.
  const fs::path root = application_root(app.resource_dir(), std::getenv("PLENWICK_DESKTOP_ROOT"));

  // 2. shell.json: any failure gives the defaults, silently.
  ShellConfig config;
  // Each nested step can fail; any failure keeps the default-constructed config.
  if (auto path = shell_config_path(root)) {
    if (auto text = read_text_file(*path)) {
      if (auto parsed = read_shell_config(*text)) config = std::move(parsed).value();
    }
  }

  // 3. Suite, Site, Control.
  auto places_path = state_file(app, "places.json");
  // An empty map unless the file reads; read_places decides what the text yields.
  windows::PlaceMap places;
  if (places_path) {
    if (auto text = read_text_file(*places_path)) places = windows::read_places(*text);
  }
  app.manage(std::make_shared<windows::Suite>(root, places_path, std::move(places), config.suite));
  app.manage(std::make_shared<protocol::Site>(protocol::make_site(root, config.headers)));
  app.manage(std::make_shared<control::Control>());

  // 4. Grants, Launch.
  auto grants_path = state_file(app, "grants.json");
  files::GrantList grant_list;
  if (grants_path) {
    if (auto text = read_text_file(*grants_path)) grant_list = files::read_grants(*text);
  }
  app.manage(std::make_shared<files::Grants>(grants_path, std::move(grant_list)));
  app.manage(std::make_shared<files::Launch>());

  // 5. ShellConfig.
  app.manage(std::make_shared<ShellConfig>(config));

  // 6. Account.
  const bool enabled = config.account.value_or(true);
  // An empty name in shell.json falls back to the context's product name, and the same title later
  // goes to the window `main`.
  const std::string title = config.name.empty() ? app.context().product_name : config.name;
  // The host comes from the build configuration. Accounts stay on unless shell.json sets account
  // explicitly.
  app.manage(std::make_shared<account::Account>(std::string("https://") + build_config::account_host,
                                                app.context().identifier,
                                                client_name(title, system_device_name()), enabled));

  // 7. ShellFlags.
  app.manage(std::make_shared<pages::ShellFlags>(pages::ShellFlags{pages::flags_script(enabled, config.suite)}));

  // 8. Updates.
  auto prefs_path = state_file(app, "updates.json");
  // Stays empty when there is no config folder or the file cannot be read.
  std::optional<bool> prefs;
  if (prefs_path) {
    if (auto text = read_text_file(*prefs_path)) prefs = updates::read_update_prefs(*text);
  }
  app.manage(std::make_shared<updates::Updates>(config.updates, prefs_path, prefs));

  // 9. The start-up update check, detached: it waits 30 seconds first.
  if (app.state<updates::Updates>().effective_auto()) app.spawn([&app] { updates::startup_update_check(app); });

  // 10. Launch files from the command line, queued until the page asks.
  auto& launch = app.state<files::Launch>();
  // First-start files are resolved against the process's current folder, just as a second start
  // uses its own working folder.
  files::deliver_launch_files(app, launch, app.state<files::Grants>(),
                              files::collect_launch_files(app.args(), current_folder()));

  // 11. First start: no saved state for `main`.
  std::optional<std::string> window_state;
  // With no config folder or no readable file, window_state stays empty and the window opens
  // maximized.
  if (auto path = state_file(app, ".window-state.json")) window_state = read_text_file(*path);
  const bool maximized = first_start(window_state);

  // 12. The window `main`.
  platform::WindowDesc desc = pages::build_app_window(app, "main", protocol::start_url("index.html"), title);
  // 1440 by 900 logical pixels, above the 960 by 600 minimum set by build_app_window.
  desc.inner_size = platform::LogicalSize{1440, 900};
  desc.maximized = maximized;
  auto built = app.build_window(std::move(desc));
  // The only failing return of setup_shell.
  if (!built) return std::move(built).take_error();

  // 13. The main window's event handler: its moves and resizes save its state.
  if (auto main = app.window("main"))
    main->add_event_handler([&app](platform::Window&, const platform::WindowEvent& event) {
      // Uses the default thread starter, so every move or resize of `main` goes to the debounced
      // save.
      handle_main_window_event(app, event);
    });

  return platform::ok();
}

}  // namespace shell
