/*
 * Turns a label-to-state map into JSON text and back, and connects saved records to live windows.
 * init loads the file into map_, and on_window_ready either applies a window's saved record or
 * records its present state. The plugin then installs follow as the window's event handler, which
 * tracks moves, resizes and the close request. save_window_state refreshes the records of open
 * windows and rewrites the whole file; post_save routes a save from another thread onto the main
 * thread. map_mutex_ guards the map, and restoring_ stops follow from recording the events that
 * applying a state causes.
 */
#include "platform/window_state.hpp"

#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/atomic_write.hpp"
#include "platform/json_record.hpp"
#include "platform/json_text.hpp"

namespace platform {
namespace {

using nlohmann::json;
using json_record::read_int;
using nlohmann::ordered_json;

// The order must match the field order used in read_record and format_window_state, because
// read_record reads fields by index: fields[6] is taken as "maximized", and so on.
constexpr const char* kKeys[10] = {"width",  "height",    "x",       "y",         "prev_x",
                                   "prev_y", "maximized", "visible", "decorated", "fullscreen"};

// Only a JSON boolean passes; 0, 1 and "true" are refused, and on refusal `out` keeps its value.
bool read_bool(const json& v, bool& out) {
  if (!v.is_boolean()) return false;
  out = v.get<bool>();
  return true;
}

// The ten values in key order, from either form of a record.
std::optional<SavedWindowState> read_record(const json& value) {
  // When this returns a value, every one of the ten slots is dereferenced below, so each must
  // point at a value.
  const auto found = json_record::fields(value, kKeys);
  if (!found) return std::nullopt;
  const auto& fields = *found;
  SavedWindowState s;
  if (!read_int(*fields[0], s.width) || !read_int(*fields[1], s.height) || !read_int(*fields[2], s.x) ||
      !read_int(*fields[3], s.y) || !read_int(*fields[4], s.prev_x) || !read_int(*fields[5], s.prev_y) ||
      !read_bool(*fields[6], s.maximized) || !read_bool(*fields[7], s.visible) ||
      !read_bool(*fields[8], s.decorated) || !read_bool(*fields[9], s.fullscreen))
    return std::nullopt;
  return s;
}

// The edges are half-open and the sums are done in 64 bits, so a monitor's left plus its unsigned
// width cannot overflow. With a monitor at x 0 and width 1920, cx 1919 is on it and cx 1920 is
// not.
bool corner_on(std::int64_t cx, std::int64_t cy, const Monitor& m) {
  const std::int64_t left = m.position.x, top = m.position.y;
  return cx >= left && cx < left + m.size.width && cy >= top && cy < top + m.size.height;
}

}  // namespace

std::string format_window_state(const WindowStateMap& map) {
  // The map is in byte order of the labels already: each record goes to the
  // end of the object's list, where operator[] would first search it whole.
  ordered_json root = ordered_json::object();
  // Appending to the underlying member list keeps the map's order and skips a key search per
  // insert; reserve avoids regrowth.
  auto& members = root.get_ref<ordered_json::object_t&>();
  members.reserve(map.size());
  for (const auto& [label, s] : map) {
    ordered_json r = ordered_json::object();
    r["width"] = s.width;
    r["height"] = s.height;
    r["x"] = s.x;
    r["y"] = s.y;
    r["prev_x"] = s.prev_x;
    r["prev_y"] = s.prev_y;
    r["maximized"] = s.maximized;
    r["visible"] = s.visible;
    r["decorated"] = s.decorated;
    r["fullscreen"] = s.fullscreen;
    members.emplace_back(label, std::move(r));
  }
  // The error handler replaces invalid UTF-8 in a label instead of throwing, so a save cannot fail
  // on a label's bytes.
  return root.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

std::optional<WindowStateMap> parse_window_state(std::string_view text) {
  // A record that names one of its keys twice is refused; the labels of the
  // outer object follow the usual map rule (the last one given wins).
  auto root = json_text::parse(text);
  if (!root || !root.value().is_object() || json_text::has_duplicate_at(text, 2)) return std::nullopt;
  WindowStateMap map;
  for (const auto& [label, value] : root.value().items()) {
    auto record = read_record(value);
    // One malformed record rejects the whole file, and init then starts from an empty map.
    if (!record) return std::nullopt;
    map[label] = *record;
  }
  return map;
}

// Example: x -10 and width 100 give a right edge at 90. That corner lies on a monitor spanning 0
// to 1919, so the state counts as on-screen.
bool saved_corner_on_monitor(const SavedWindowState& s, const std::vector<Monitor>& monitors) {
  const std::int64_t x = s.x, y = s.y;
  const std::int64_t right = x + s.width, bottom = y + s.height;
  for (const auto& m : monitors) {
    if (corner_on(x, y, m) || corner_on(right, y, m) || corner_on(x, bottom, m) || corner_on(right, bottom, m))
      return true;
  }
  return false;
}

Status update_from_window(SavedWindowState& s, Window& window, std::uint32_t flags) {
  using namespace state_flags;
  // The maximized and minimized states are read first because size and position are taken only
  // from a window in its normal state. Otherwise a maximized or minimized frame would overwrite
  // the remembered normal geometry.
  bool is_max = false;
  bool is_min = false;
  if (flags & (size | position | maximized)) {
    auto r = window.is_maximized();
    if (!r) return std::move(r).take_error();
    is_max = *r;
  }
  if (flags & (size | position)) {
    auto r = window.is_minimized();
    if (!r) return std::move(r).take_error();
    is_min = *r;
  }
  // Fields are written as their queries succeed, so a later failure leaves the earlier fields
  // already updated.
  if (flags & maximized) s.maximized = is_max;
  if (flags & fullscreen) {
    auto r = window.is_fullscreen();
    if (!r) return std::move(r).take_error();
    s.fullscreen = *r;
  }
  if (flags & decorations) {
    auto r = window.is_decorated();
    if (!r) return std::move(r).take_error();
    s.decorated = *r;
  }
  if (flags & visible) {
    auto r = window.is_visible();
    if (!r) return std::move(r).take_error();
    s.visible = *r;
  }
  if ((flags & size) && !is_max && !is_min) {
    auto r = window.inner_size();
    if (!r) return std::move(r).take_error();
    // A zero width or height keeps the last good size.
    if (r->width > 0 && r->height > 0) {
      s.width = r->width;
      s.height = r->height;
    }
  }
  if ((flags & position) && !is_max && !is_min) {
    auto r = window.outer_position();
    if (!r) return std::move(r).take_error();
    s.x = r->x;
    s.y = r->y;
  }
  return ok();
}

namespace {

// The record of a window's present state, for a window with nothing saved.
Result<SavedWindowState> present_state(Window& window, std::uint32_t flags) {
  using namespace state_flags;
  // Fields outside `flags` keep their defaults. With no flags the result equals the empty record,
  // so it is never applied.
  SavedWindowState s;
  if (flags & size) {
    auto r = window.inner_size();
    if (!r) return std::move(r).take_error();
    s.width = r->width;
    s.height = r->height;
  }
  if (flags & position) {
    auto r = window.outer_position();
    if (!r) return std::move(r).take_error();
    s.x = r->x;
    s.y = r->y;
  }
  if (flags & maximized) {
    auto r = window.is_maximized();
    if (!r) return std::move(r).take_error();
    s.maximized = *r;
  }
  if (flags & visible) {
    auto r = window.is_visible();
    if (!r) return std::move(r).take_error();
    s.visible = *r;
  }
  if (flags & decorations) {
    auto r = window.is_decorated();
    if (!r) return std::move(r).take_error();
    s.decorated = *r;
  }
  if (flags & fullscreen) {
    auto r = window.is_fullscreen();
    if (!r) return std::move(r).take_error();
    s.fullscreen = *r;
  }
  return s;
}

// Applies a saved state step by step; the first failing step ends it and
// what was done so far stays done.
Status apply_state(App& app, Window& window, const SavedWindowState& s, std::uint32_t flags) {
  using namespace state_flags;
  if (flags & decorations) {
    if (auto r = window.set_decorated(s.decorated); !r) return r;
  }
  // Position is skipped when no corner of the saved rectangle is on a current monitor, leaving the
  // window where the system placed it. A maximized window is placed at prev_x/prev_y so that
  // un-maximizing returns it there.
  if ((flags & position) && saved_corner_on_monitor(s, app.monitors())) {
    const Position to = s.maximized ? Position{s.prev_x, s.prev_y} : Position{s.x, s.y};
    if (auto r = window.set_outer_position(to); !r) return r;
  }
  if (flags & size) {
    if (auto r = window.set_inner_size(Size{s.width, s.height}); !r) return r;
  }
  if ((flags & maximized) && s.maximized) {
    if (auto r = window.maximize(); !r) return r;
  }
  if (flags & fullscreen) {
    if (auto r = window.set_fullscreen(s.fullscreen); !r) return r;
  }
  // A saved visible of false hides nothing; it only skips showing and focusing.
  if ((flags & visible) && s.visible) {
    if (auto r = window.show(); !r) return r;
    if (auto r = window.focus(); !r) return r;
  }
  return ok();
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  // Binary mode avoids newline translation. bad() separates a read error from the normal end of
  // file, and a missing file simply gives none.
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

// Sets a flag for the life of a scope.
class FlagScope {
 public:
  // The destructor clears the flag on every exit from the scope, exceptions included.
  explicit FlagScope(std::atomic<bool>& flag) : flag_(flag) { flag_.store(true); }
  ~FlagScope() { flag_.store(false); }
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;

 private:
  std::atomic<bool>& flag_;
};

}  // namespace

WindowStatePlugin::WindowStatePlugin(std::string file_name, std::uint32_t flags, WindowFilter filter)
    : file_name_(std::move(file_name)), flags_(flags), filter_(std::move(filter)) {}

std::optional<std::filesystem::path> WindowStatePlugin::file_path(App& app) const {
  auto dir = app.app_config_dir();
  // With no per-user folder, init loads nothing and save_window_state fails.
  if (!dir) return std::nullopt;
  return *dir / file_name_;
}

Status WindowStatePlugin::init(App& app) {
  // The file is read and parsed before any lock is taken, so no disk I/O happens under map_mutex_.
  WindowStateMap loaded;
  if (auto path = file_path(app)) {
    if (auto text = read_file(*path)) {
      if (auto parsed = parse_window_state(*text)) loaded = std::move(*parsed);
    }
  }
  {
    std::lock_guard lock(map_mutex_);
    map_ = std::move(loaded);
  }
  {
    std::lock_guard lock(app_mutex_);
    app_ = &app;
  }
  return ok();
}

void WindowStatePlugin::on_window_ready(App& app, Window& window) {
  const std::string label = window.label();
  if (!filter_(label)) return;
  {
    // The flag is set before the lock. Events that the window calls below report at once reach
    // follow, which returns on restoring_ before it would try map_mutex_, a lock this thread
    // already holds.
    FlagScope restoring(restoring_);
    std::lock_guard lock(map_mutex_);
    auto it = map_.find(label);
    if (it != map_.end() && !it->second.is_empty()) {
      (void)apply_state(app, window, it->second, flags_);
    } else if (auto present = present_state(window, flags_)) {
      map_[label] = *present;
      if (flags_ & state_flags::visible) {
        // Focus is attempted only when show succeeded.
        if (window.show()) (void)window.focus();
      }
    }
    // If the present state could not be read, an empty record is added anyway, so the window is
    // still visited by save_window_state.
    if (map_.find(label) == map_.end()) map_[label] = SavedWindowState{};
  }
  // The plugin outlives every window (it is destroyed with the application),
  // so the handler may hold it by pointer.
  window.add_event_handler([this](Window& w, const WindowEvent& e) { follow(w, e); });
}

void WindowStatePlugin::follow(Window& window, const WindowEvent& event) {
  using Kind = WindowEvent::Kind;
  switch (event.kind) {
    case Kind::Resized: {
      if (!(flags_ & state_flags::size) || restoring_.load()) return;
      auto max = window.is_maximized();
      auto min = window.is_minimized();
      // A failed query counts as "not maximized/minimized", so the resize is then recorded.
      if ((max && *max) || (min && *min)) return;
      std::lock_guard lock(map_mutex_);
      // operator[] creates a record for a label that has none.
      auto& s = map_[window.label()];
      s.width = event.size.width;
      s.height = event.size.height;
      return;
    }
    case Kind::Moved: {
      if (!(flags_ & state_flags::position) || restoring_.load()) return;
      auto min = window.is_minimized();
      if (min && *min) return;
      std::lock_guard lock(map_mutex_);
      auto& s = map_[window.label()];
      // The window system reports the place a restored window was put at
      // only after the restore has returned; a report of the place already
      // recorded is no move and must not overwrite prev_x/prev_y.
      if (s.x == event.position.x && s.y == event.position.y) return;
      // Example: with the record at (100, 50), a move to (300, 50) sets prev to (100, 50) and x, y
      // to (300, 50).
      s.prev_x = s.x;
      s.prev_y = s.y;
      s.x = event.position.x;
      s.y = event.position.y;
      return;
    }
    case Kind::CloseRequested: {
      std::lock_guard lock(map_mutex_);
      (void)update_from_window(map_[window.label()], window, flags_);
      return;
    }
    default: return;
  }
}

Status WindowStatePlugin::save_window_state(App& app, std::uint32_t flags) {
  auto path = file_path(app);
  if (!path) return fail("the per-user application folder is not known");
  std::lock_guard lock(map_mutex_);
  for (auto& [label, state] : map_) {
    // Only labels already in the map are visited. Records of closed windows are kept as they are
    // and still written.
    auto window = app.window(label);
    if (!window || !window->is_open()) continue;
    if (auto r = update_from_window(state, *window, flags); !r) return r;
  }
  std::error_code ec;
  // The error_code overload reports failure through `ec` instead of throwing.
  std::filesystem::create_directories(path->parent_path(), ec);
  if (ec) return fail(ec.message());
  if (auto err = atomic_write(*path, format_window_state(map_))) return fail(err.message());
  return ok();
}

void WindowStatePlugin::post_save(std::uint32_t flags) {
  // The lock is held across the post, so on_exit cannot clear app_ between the check and the post.
  std::lock_guard lock(app_mutex_);
  if (!app_) return;
  App& app = *app_;
  // shared_from_this keeps the plugin alive until the task runs. It throws std::bad_weak_ptr if no
  // shared_ptr owns the plugin.
  app.post([self = shared_from_this(), &app, flags] { (void)self->save_window_state(app, flags); });
}

void WindowStatePlugin::on_exit(App& app) {
  {
    std::lock_guard lock(app_mutex_);
    // app_ is cleared before saving, so post_save calls made from now on queue nothing.
    app_ = nullptr;
  }
  (void)save_window_state(app, flags_);
}

WindowStateMap WindowStatePlugin::snapshot() const {
  std::lock_guard lock(map_mutex_);
  return map_;
}

}  // namespace platform
