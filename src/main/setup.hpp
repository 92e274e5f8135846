// The setup hook: the one place where the shell assembles itself.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/app.hpp"
#include "platform/result.hpp"

namespace shell {

// Runs once on the main thread when the event loop is ready: finds the
// application root, reads shell.json and the per-user state files, registers
// the nine shared records, hands the command line's files to the launch-file
// delivery and builds the window `main`. Fails only when the window `main`
// cannot be built.
platform::Status setup_shell(platform::App& app);

// The folder the plenwick scheme serves: `app` in the program's folder, or
// the folder PLENWICK_DESKTOP_ROOT names when that has no index.html.
std::filesystem::path application_root(const std::optional<std::filesystem::path>& resource_dir,
                                       const char* env_root);

// shell.json beside the root; none for a root without a parent folder.
std::optional<std::filesystem::path> shell_config_path(const std::filesystem::path& root);

// Whether the window `main` opens maximized: true unless the window-state
// file's text is a JSON object with a member "main" (whatever its value).
bool first_start(const std::optional<std::string>& window_state_text);

}  // namespace shell
