#include "windows/places.hpp"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>

#include "files/atomic_write.hpp"
#include "platform/json_record.hpp"
#include "platform/json_text.hpp"
#include "windows/suite.hpp"

namespace windows {
namespace {

using nlohmann::json;
namespace json_record = platform::json_record;
namespace json_text = platform::json_text;
using json_record::read_int;

constexpr const char* kKeys[5] = {"x", "y", "w", "h", "maximized"};

// The largest extent an X11 window can have.
constexpr std::int64_t kMaxExtent = 32767;

std::optional<Place> read_place(const json& value) {
  const auto found = json_record::fields(value, kKeys);
  if (!found) return std::nullopt;
  const auto& fields = *found;
  Place p;
  if (!read_int(*fields[0], p.x) || !read_int(*fields[1], p.y) || !read_int(*fields[2], p.w) ||
      !read_int(*fields[3], p.h) || !fields[4]->is_boolean())
    return std::nullopt;
  p.maximized = fields[4]->get<bool>();
  return p;
}

bool starts_with_bom(std::string_view text) {
  return text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
         static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF;
}

std::uint32_t logical_extent(std::uint32_t physical, double scale) {
  const double v = std::trunc(static_cast<double>(physical) / scale);
  if (!(v > 0)) return 0;  // also NaN
  if (v >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

std::int64_t overlap(std::int64_t a, std::int64_t a_len, std::int64_t b, std::int64_t b_len) {
  return std::min(a + a_len, b + b_len) - std::max(a, b);
}

}  // namespace

PlaceMap read_places(std::string_view text) {
  // The parser would pass over a byte-order mark; the file must not have one.
  if (starts_with_bom(text)) return {};
  // Keys given twice inside one Place empty the file.
  if (json_text::has_duplicate_at(text, 2)) return {};
  // Each member of the top object is checked as the parser completes it, so
  // an invalid entry that a later one of the same name replaces still
  // empties the file.
  PlaceMap places;
  const auto root = json_text::parse(text, [&](const std::string& app, json&& value) {
    auto place = read_place(value);
    if (!place) return false;  // nothing more needs to be read once the file is refused
    places[app] = *place;
    return true;
  });
  if (!root || !root.value().is_object()) return {};
  return places;
}

std::string places_json(const PlaceMap& places) {
  // The map is in byte order of the names already: each entry goes to the
  // end of the object's list, where operator[] would first search it whole.
  nlohmann::ordered_json root = nlohmann::ordered_json::object();
  auto& members = root.get_ref<nlohmann::ordered_json::object_t&>();
  members.reserve(places.size());
  for (const auto& [app, p] : places) {
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["x"] = p.x;
    entry["y"] = p.y;
    entry["w"] = p.w;
    entry["h"] = p.h;
    entry["maximized"] = p.maximized;
    members.emplace_back(app, std::move(entry));
  }
  return root.dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::ordered_json::error_handler_t::replace);
}

Place place_from(bool maximized, platform::Position outer, platform::Size inner, double scale) {
  Place p;
  p.x = outer.x;
  p.y = outer.y;
  p.w = logical_extent(inner.width, scale);
  p.h = logical_extent(inner.height, scale);
  p.maximized = maximized;
  return p;
}

std::optional<Place> capture_place(platform::Window& window) {
  auto maximized = window.is_maximized();
  auto outer = window.outer_position();
  if (!outer) return std::nullopt;
  auto inner = window.inner_size();
  if (!inner) return std::nullopt;
  auto scale = window.scale_factor();
  return place_from(maximized.ok() && maximized.value(), outer.value(), inner.value(),
                    scale.ok() ? scale.value() : 1.0);
}

std::optional<Place> visible_place(const std::optional<Place>& place,
                                   const std::vector<platform::Monitor>& monitors) {
  if (!place) return std::nullopt;
  if (place->w > kMaxExtent || place->h > kMaxExtent) return std::nullopt;
  for (const auto& m : monitors) {
    const auto across = overlap(m.position.x, m.size.width, place->x, place->w);
    const auto down = overlap(m.position.y, m.size.height, place->y, place->h);
    if (across >= 64 && down >= 32) return place;
  }
  return std::nullopt;
}

void store_place(Suite& suite, const std::string& app, const Place& place) {
  std::lock_guard lock(suite.places_mutex_);
  suite.places_[app] = place;
  if (!suite.places_path) return;
  std::error_code ignored;
  if (suite.places_path->has_parent_path())
    std::filesystem::create_directories(suite.places_path->parent_path(), ignored);
  (void)files::atomic_write(suite.places_path->string(), places_json(suite.places_));
}

void handle_app_window_event(platform::App& app, Suite& suite, const std::string& app_name,
                             const std::string& label, platform::Window& window,
                             const platform::WindowEvent& event) {
  using Kind = platform::WindowEvent::Kind;
  switch (event.kind) {
    case Kind::Moved:
    case Kind::Resized:
      if (auto place = capture_place(window)) suite.remember_place(app_name, *place);
      return;
    case Kind::CloseRequested:
      if (auto place = capture_place(window)) store_place(suite, app_name, *place);
      return;
    case Kind::Destroyed:
      if (auto place = suite.place(app_name)) store_place(suite, app_name, *place);
      (void)suite.take_window_paths(label);
      notify_hub(app, "closed", label);
      return;
    case Kind::Focused:
      if (event.focused) notify_hub(app, "focus", label);
      return;
    default:
      return;
  }
}

}  // namespace windows
