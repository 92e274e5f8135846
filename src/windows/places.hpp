// Where an application window of the suite opens: the remembered place of
// each application (size, position, maximized), kept in places.json across
// runs, and the event handler every application window gets.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app.hpp"
#include "platform/geometry.hpp"
#include "platform/window.hpp"

namespace windows {

class Suite;

// The placement of an application's window. x and y are the outer frame's
// top-left corner in physical pixels; w and h the inner (content) size in
// logical pixels.
struct Place {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  bool maximized = false;
  bool operator==(const Place&) const = default;
};

// Application name -> its place. All windows of one application share one.
using PlaceMap = std::map<std::string, Place>;

// Reads places.json: leading and trailing white space, then one object whose
// members are application names, each a Place given as an object with the
// five keys x, y, w, h, maximized (others skipped, none given twice) or as an
// array of exactly those five values in that order. Numbers must be integers
// that fit their field (w and h not negative), maximized a boolean. A name
// given twice: the later entry wins (the earlier one must still be a valid
// Place). Anything else, a byte-order mark included, gives an empty map.
PlaceMap read_places(std::string_view text);

// places.json as written: compact, applications in byte order of their
// names, each Place's keys in the order x, y, w, h, maximized.
std::string places_json(const PlaceMap& places);

// The place of a window from what the platform reports: the inner size in
// physical pixels is divided by the scale factor, truncated toward zero and
// held between 0 and 2^32 - 1 (a result that is not a number gives 0).
Place place_from(bool maximized, platform::Position outer, platform::Size inner, double scale);

// Main thread. Asks the window whether it is maximized (a failure counts as
// not), its outer position and inner size (a failure of either gives none)
// and its scale factor (a failure counts as 1). A maximized window is
// captured as it is while maximized.
std::optional<Place> capture_place(platform::Window& window);

// The place when some monitor overlaps it by at least 64 pixels across and
// 32 down (the monitor's full rectangle against x, y, w, h as stored);
// otherwise, or without a place or monitors, none. The sums are taken in 64
// bits, so no stored value can overflow them, and a place wider or taller
// than 32767 (more than an X11 window can be) is never visible.
std::optional<Place> visible_place(const std::optional<Place>& place,
                                   const std::vector<platform::Monitor>& monitors);

// Any thread. Records the place of `app` in memory and rewrites places.json
// whole (when the Suite has a path), atomically, creating its folder when
// missing, all under the places lock, so two stores never interleave. A
// failure to write is ignored: memory stays right and the next store tries
// again.
void store_place(Suite& suite, const std::string& app, const Place& place);

// Main thread. The event handler of an application window of `app` labelled
// `label`: moves and resizes update the place in memory; a close request
// stores the window's place; its destruction stores the application's place
// once more, drops the window's unclaimed launch paths and tells the hub
// ("closed"); gaining the focus tells the hub ("focus").
void handle_app_window_event(platform::App& app, Suite& suite, const std::string& app_name,
                             const std::string& label, platform::Window& window,
                             const platform::WindowEvent& event);

}  // namespace windows
