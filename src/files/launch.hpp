// Launch files: the files named on the program's command line, or on the
// command line of a second start, granted and handed to the page of the
// window `main`. Before that page first asks (launchFiles()), they wait in
// `Launch`; afterwards each delivery is pushed through the page's open hook.
#pragma once

#include <cstddef>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "files/grants.hpp"
#include "platform/app.hpp"
#include "platform/window.hpp"

namespace files {

// The shared record. Lock order: the ready lock before the pending lock,
// wherever both are taken. Because a delivery holds the ready lock from its
// test to its append, and the page's first call holds it from setting the
// flag to taking the list, every delivery reaches the page exactly once.
class Launch {
 public:
  Launch() = default;

 private:
  friend void deliver_launch_files(platform::App& app, Launch& launch, Grants& grants,
                                   std::vector<std::string> paths);
  friend nlohmann::json pn_launch_files(platform::Window& window, Launch& launch, std::vector<std::string> handed);

  std::mutex ready_mutex_;
  bool ready_ = false;  // set by the first pn_launch_files from `main`, never cleared
  std::mutex pending_mutex_;
  std::vector<std::string> pending_;  // waiting for that first call
};

// A pass over a command line: the arguments, the program's path first, and
// the folder relative arguments are joined to.
struct LaunchArgs {
  LaunchArgs(std::vector<std::string> args, std::string folder)
      : args(std::move(args)), folder(std::move(folder)) {}

  std::vector<std::string> args;
  std::string folder;
  std::size_t next = 0;  // the next argument to look at
};

// The step of the pass: the next launch path, or none when the arguments are
// used up. The first step passes over the program's path. Arguments that
// begin with "-" are options and passed over; a relative one is joined to
// the folder. Kept are paths of existing regular files (links followed) that
// have a grant key (so a name that is not UTF-8, or one joined to a folder
// that is not, is passed over). Not de-duplicated.
std::optional<std::string> next_launch_file(LaunchArgs& pass);

// Every path the pass yields, in order.
std::vector<std::string> collect_launch_files(std::vector<std::string> args, std::string folder);

// The script that pushes paths into the page of `main`:
// window.__pnDesktopOpen&&window.__pnDesktopOpen([...]).
std::string open_hook_script(const std::vector<std::string>& paths);

// Main thread (any thread is safe). Passes over paths that are not valid
// UTF-8, grants each other path with grant_opened_file, then, under the
// ready lock: once the page of `main` has asked, evaluates the open hook in
// the window `main` (dropped when there is none; the grants stay); before
// that, appends the paths to `pending`. A list left empty does nothing.
void deliver_launch_files(platform::App& app, Launch& launch, Grants& grants, std::vector<std::string> paths);

// Main thread. The command pn_launch_files for the calling window: for
// `main`, marks the page ready and takes every waiting path; for any other
// window, answers `handed`: the paths the hub handed that window when it
// opened, which the caller takes from the suite (once). The hub hands `main`
// nothing.
nlohmann::json pn_launch_files(platform::Window& window, Launch& launch, std::vector<std::string> handed);

}  // namespace files
