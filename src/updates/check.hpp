// The update check: on request (pn_updates_check) and once, 30 seconds after
// start, when automatic checking is in force. It asks the updater plugin for
// a newer release, asks the person whether to install it, and has the plugin
// install it; the program then ends.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/app.hpp"
#include "platform/result.hpp"

namespace updates {

inline constexpr std::chrono::seconds kStartupDelay{30};

// The dialogs' texts.
std::string no_update_text(std::string_view product, std::string_view version);
std::string update_available_text(std::string_view product, std::string_view release,
                                  std::string_view version);

// A worker thread of the run time (never the main thread). The result:
// "off" (no feed), "busy" (another check runs), "current" (no newer
// release), "declined"; or an error text: "bad feed address", the plugin's
// own text when it cannot be set up, "network: ..." when the release cannot
// be fetched or read, "install: ..." when the download, its signature check
// or the installation fails. An installation that goes ahead ends the
// program instead. `interactive` shows the no-update dialog; the dialogs are
// shown by the main thread while the answer is awaited on the blocking pool.
// The busy flag is cleared on every way out.
platform::Result<std::string> run_update_check(platform::App& app, bool interactive);

// A worker thread: waits 30 seconds on the blocking pool (less when the
// event loop ends first: then nothing is checked), then runs the check
// without the no-update dialog and drops its result.
void startup_update_check(platform::App& app);

}  // namespace updates
