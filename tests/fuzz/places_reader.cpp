// places.json as the setup hook reads it: any bytes give a map or an empty
// one; a map read back from its written form is the same map, and testing it
// against monitors at the ends of the coordinate range stays defined.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <vector>

#include "windows/places.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const windows::PlaceMap places = windows::read_places(text);
  if (places.empty()) return 0;
  if (windows::read_places(windows::places_json(places)) != places) std::abort();
  constexpr auto lo = std::numeric_limits<std::int32_t>::min();
  constexpr auto hi = std::numeric_limits<std::int32_t>::max();
  constexpr auto big = std::numeric_limits<std::uint32_t>::max();
  const std::vector<platform::Monitor> monitors = {
      {"a", {0, 0}, {1920, 1080}, 1.0}, {"b", {hi - 100, lo}, {big, big}, 1.0}, {"c", {lo, hi}, {big, 1}, 1.0}};
  for (const auto& [app, place] : places) {
    auto seen = windows::visible_place(place, monitors);
    if (seen && *seen != place) std::abort();
  }
  return 0;
}
