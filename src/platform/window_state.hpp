// The window-state plugin: keeps the size, place and state of the windows
// that pass its filter in a JSON file of the per-user application folder, and
// applies them again when such a window is ready at the next start.
//
// Threads: the plugin's entry points run on the main thread (the platform
// calls init, on_window_ready and on_exit there, and the event handler it
// installs runs there). save_window_state is main-thread only as well, so the
// window queries of a save are answered directly and no thread ever waits for
// the main loop while holding the map's lock; a save wanted from another
// thread goes through post_save. post_save and snapshot() may be called from
// any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app.hpp"
#include "platform/geometry.hpp"
#include "platform/result.hpp"
#include "platform/window.hpp"

namespace platform {

// Which parts of a window's state are read from it, saved and applied.
namespace state_flags {
inline constexpr std::uint32_t size = 1;         // width, height
inline constexpr std::uint32_t position = 2;     // x, y, prev_x, prev_y
inline constexpr std::uint32_t maximized = 4;
inline constexpr std::uint32_t visible = 8;
inline constexpr std::uint32_t decorations = 16;
inline constexpr std::uint32_t fullscreen = 32;
inline constexpr std::uint32_t all = 63;
}  // namespace state_flags

// One window's saved state, in the file's key order. Sizes are the inner
// size and positions the outer frame's top-left corner, physical pixels.
// prev_x/prev_y are x/y before the window's last move: for a window that was
// maximized, where it was before, so that un-maximizing returns it there.
struct SavedWindowState {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t prev_x = 0;
  std::int32_t prev_y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;

  bool operator==(const SavedWindowState&) const = default;
  // The empty record (all numbers 0, visible and decorated, neither maximized
  // nor full-screen) stands for "nothing saved": it is never applied.
  bool is_empty() const { return *this == SavedWindowState{}; }
};

// Label -> state. The file holds one member per label.
using WindowStateMap = std::map<std::string, SavedWindowState>;

// The file's text: a pretty-printed JSON object (two spaces per level, ": "
// after keys, the ten keys of each record in declared order), with no line
// break after the final brace.
std::string format_window_state(const WindowStateMap& map);

// Reads the file's text. None unless it is a JSON object whose every member
// is a record: an object with all ten keys (other keys skipped, a key given
// twice refused) or an array of exactly the ten values in order; numbers must
// be integers within their type's range, flags booleans.
std::optional<WindowStateMap> parse_window_state(std::string_view text);

// True when any corner of the saved rectangle ((x, y), (x + width, y),
// (x, y + height), (x + width, y + height), width and height as saved) lies
// on a monitor: at or right of its left edge and left of its right edge, at
// or below its top edge and above its bottom edge.
bool saved_corner_on_monitor(const SavedWindowState& state, const std::vector<Monitor>& monitors);

using WindowFilter = std::function<bool(std::string_view label)>;

class WindowStatePlugin final : public Plugin, public std::enable_shared_from_this<WindowStatePlugin> {
 public:
  // `file_name` lies in App::app_config_dir(). `flags` (state_flags) govern
  // applying and following; saves take their own flags. Only windows whose
  // label passes `filter` are restored, followed and saved.
  WindowStatePlugin(std::string file_name, std::uint32_t flags, WindowFilter filter);

  std::string name() const override { return "window-state"; }
  // Loads the file; a missing or invalid file gives an empty map. Never fails.
  Status init(App& app) override;
  // Applies the saved state to a window that passes the filter (or records
  // its present state when there is none), then follows its moves, resizes
  // and close request.
  void on_window_ready(App& app, Window& window) override;
  // Writes the map as it stands (the windows are gone by now).
  void on_exit(App& app) override;

  // Main thread. Brings the record of every open window that has one up to
  // date with `flags`, then replaces the file with the whole map. A failing
  // window query ends the save and leaves the file untouched.
  Status save_window_state(App& app, std::uint32_t flags);

  // Any thread: posts save_window_state(flags) to the main thread. Does
  // nothing once the event loop has ended, so a thread that outlives the
  // application never touches it. Needs the plugin to be held by a
  // shared_ptr (as the builder holds it).
  void post_save(std::uint32_t flags);

  // Any thread: a copy of the map.
  WindowStateMap snapshot() const;

 private:
  void follow(Window& window, const WindowEvent& event);
  std::optional<std::filesystem::path> file_path(App& app) const;

  const std::string file_name_;
  const std::uint32_t flags_;
  const WindowFilter filter_;

  mutable std::mutex map_mutex_;
  WindowStateMap map_;
  // The restoring lock: set while a saved state is applied, so that the
  // moves and resizes the restore itself causes are not recorded. Applying
  // and following both run on the main thread, where a window call may
  // report an event at once; a flag (not a mutex that the follower would try
  // from the thread that holds it) keeps that well-defined.
  std::atomic<bool> restoring_{false};

  // The application between init and on_exit, for post_save.
  std::mutex app_mutex_;
  App* app_ = nullptr;
};

// Brings `state` up to date from `window` with `flags`; the first failing
// query ends it with that failure. Main thread.
Status update_from_window(SavedWindowState& state, Window& window, std::uint32_t flags);

}  // namespace platform
