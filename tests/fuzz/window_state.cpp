// .window-state.json: the plugin's reader and writer, the setup hook's
// first-start test over the same text, and the monitor test over what was
// read.
//
// Properties: reading what the writer wrote gives the map back; a file that
// reads with an entry for `main` is no first start.
#include "platform/window_state.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_support.hpp"
#include "main/setup.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(fuzz::text(data, size));
  const auto map = platform::parse_window_state(text);
  const bool first = shell::first_start(text);
  if (!map) return 0;

  PN_FUZZ_CHECK(!(map->count("main") && first), "a saved `main` makes no first start");

  const std::string written = platform::format_window_state(*map);
  const auto again = platform::parse_window_state(written);
  PN_FUZZ_CHECK(again.has_value(), written);
  PN_FUZZ_CHECK(*again == *map, written);
  PN_FUZZ_CHECK(platform::format_window_state(*again) == written, written);
  PN_FUZZ_CHECK(shell::first_start(written) == !map->count("main"), written);

  const std::vector<platform::Monitor> monitors = {
      {"a", {0, 0}, {1920, 1080}, 1.0},
      {"b", {-1280, -300}, {1280, 1024}, 2.0},
  };
  for (const auto& [label, state] : *map) (void)platform::saved_corner_on_monitor(state, monitors);
  return 0;
}
