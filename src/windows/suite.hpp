// Suite mode: the window `main` is a hub that opens other applications (each
// in a folder of its own under `apps` in the application root) in windows of
// their own, lists and focuses them, and hears when they open, close or gain
// the focus. This holds the shared record `Suite`, the labels of application
// windows and the five window commands.
//
// Threads: the commands and the window-event handler run on the main thread.
// The record itself may be used from any thread: window_paths and places
// each have a lock of their own, never held while the other is taken, and
// next_window is atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app.hpp"
#include "platform/result.hpp"
#include "platform/window.hpp"
#include "windows/places.hpp"

namespace files {
class Grants;
}

namespace windows {

class Suite {
 public:
  Suite(std::filesystem::path root, std::optional<std::filesystem::path> places_path, PlaceMap places,
        bool suite)
      : root(std::move(root)),
        places_path(std::move(places_path)),
        suite(suite),
        places_(std::move(places)) {}

  // The application root: application start pages lie under it.
  const std::filesystem::path root;
  // places.json, or none when the per-user folder is unknown (places then
  // last until exit).
  const std::optional<std::filesystem::path> places_path;
  // The number of the next application window; only grows.
  std::atomic<std::uint32_t> next_window{1};
  // shell.json's `suite`: false in a single-application build.
  const bool suite;

  // Files handed to an application window when it was opened, taken once by
  // that window. Returns the list for the label and removes it.
  std::vector<std::string> take_window_paths(const std::string& label) {
    std::lock_guard lock(window_paths_mutex_);
    auto it = window_paths_.find(label);
    if (it == window_paths_.end()) return {};
    auto paths = std::move(it->second);
    window_paths_.erase(it);
    return paths;
  }
  // Replaces any earlier list of the label.
  void set_window_paths(const std::string& label, std::vector<std::string> paths) {
    std::lock_guard lock(window_paths_mutex_);
    window_paths_[label] = std::move(paths);
  }
  bool has_window_paths(const std::string& label) {
    std::lock_guard lock(window_paths_mutex_);
    return window_paths_.count(label) > 0;
  }

  // The remembered place of an application, or none.
  std::optional<Place> place(const std::string& app) {
    std::lock_guard lock(places_mutex_);
    auto it = places_.find(app);
    if (it == places_.end()) return std::nullopt;
    return it->second;
  }
  // Sets the place in memory only (places.json is written by store_place).
  void remember_place(const std::string& app, const Place& place) {
    std::lock_guard lock(places_mutex_);
    places_[app] = place;
  }
  PlaceMap places() {
    std::lock_guard lock(places_mutex_);
    return places_;
  }

 private:
  friend void store_place(Suite& suite, const std::string& app, const Place& place);

  std::mutex window_paths_mutex_;
  std::map<std::string, std::vector<std::string>> window_paths_;
  std::mutex places_mutex_;
  PlaceMap places_;
};

// The hub guard of the control-server commands: only the window `main` of a
// suite build passes.
inline platform::Status require_hub(bool suite, std::string_view caller_label) {
  if (!suite) return platform::fail("off: not the suite");
  if (caller_label != "main") return platform::fail("not_allowed: only the hub");
  return platform::ok();
}

// The application name of a window label: "quorle" for `main` (the hub);
// for "app-{name}-{n}" the name (which may hold "-" or be empty), where n is
// one or more ASCII digits, optionally after one "+", with a value below
// 2^32; none for any other label (`account`, popups).
std::optional<std::string> app_of_label(std::string_view label);

// The argument `args` of pn_windows_open, read as an object (app, paths,
// search; others skipped, none of the three given twice) or as an array of
// up to three elements in that order. `app` is required.
struct OpenArgs {
  std::string app;
  std::vector<std::string> paths;
  std::string search;
};
platform::Result<OpenArgs> read_open_args(const nlohmann::json& value,
                                          const std::vector<std::string>& duplicates = {});

// The script that hands a window event to the hub page's windows listener:
// window.__pnDesktopWindows&&window.__pnDesktopWindows({"id":...,"type":...}).
std::string hub_event_script(std::string_view type, std::string_view label);

// Any thread. Evaluates hub_event_script in the window `main`; nothing when
// there is none. `type` is "opened", "closed" or "focus".
void notify_hub(platform::App& app, std::string_view type, std::string_view label);

// Sorts window entries (objects with an "id") for pn_windows_list: `main`
// first, then by label in byte order, a prefix before the longer label.
void sort_window_entries(std::vector<nlohmann::ordered_json>& entries);

// ---- The commands (main thread) ---------------------------------------------------

// Opens an application window for the hub: {"id": label}.
platform::Result<nlohmann::json> pn_windows_open(platform::App& app,
                                                 const std::shared_ptr<platform::Window>& caller,
                                                 Suite& suite, files::Grants& grants, const OpenArgs& args);
// Every open window with an application name, as {id, app, title, focused}.
platform::Result<nlohmann::ordered_json> pn_windows_list(platform::App& app, Suite& suite);
platform::Status pn_windows_focus(platform::App& app, Suite& suite, const std::string& id);
platform::Status pn_windows_focus_hub(platform::App& app, Suite& suite);
// Closes the caller when it is `account` or an application window, as the
// person would (its close and destroy events follow); nothing otherwise.
void pn_close_window(const std::shared_ptr<platform::Window>& caller);

}  // namespace windows
