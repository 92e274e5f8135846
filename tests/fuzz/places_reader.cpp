// places.json as the setup hook reads it, and where its places would open.
//
// Input: the file's bytes.
//
// Properties: a map that reads is read the same again from its written form;
// against monitors at the ends of the coordinate range a place is either
// kept as it is or dropped, and one wider or taller than 32767 is always
// dropped (the sums behind the test are defined for every stored value).
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "windows/places.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const windows::PlaceMap places = windows::read_places(fuzz::text(data, size));
  if (places.empty()) return 0;
  const std::string written = windows::places_json(places);
  PN_FUZZ_CHECK(windows::read_places(written) == places, written);

  constexpr auto lo = std::numeric_limits<std::int32_t>::min();
  constexpr auto hi = std::numeric_limits<std::int32_t>::max();
  constexpr auto big = std::numeric_limits<std::uint32_t>::max();
  const std::vector<platform::Monitor> monitors = {{"a", {0, 0}, {1920, 1080}, 1.0},
                                                   {"b", {hi - 100, lo}, {big, big}, 1.0},
                                                   {"c", {lo, hi}, {big, 1}, 1.0}};
  for (const auto& [app, place] : places) {
    const auto kept = windows::visible_place(place, monitors);
    PN_FUZZ_CHECK(!kept || *kept == place, fuzz::shown(app));
    if (place.w > 32767 || place.h > 32767)
      PN_FUZZ_CHECK(!kept, fuzz::shown(app) + " is larger than a window");
  }
  return 0;
}
