// Release versions as a feed writes them, and their order: the input is two
// versions separated by a NUL byte (or one, compared with itself). The order
// must be a total order consistent with equality of the parts it compares.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/updater_version.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace platform::updater;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto nul = input.find('\0');
  const auto a = parse_release_version(input.substr(0, nul));
  const auto b = parse_release_version(nul == std::string_view::npos ? input : input.substr(nul + 1));
  if (!a || !b) return 0;
  const auto ab = compare_versions(*a, *b);
  const auto ba = compare_versions(*b, *a);
  if ((ab < 0) != (ba > 0) || (ab == 0) != (ba == 0)) __builtin_trap();
  if (compare_versions(*a, *a) != 0) __builtin_trap();
  // The text parsed is the text without its leading v's, and reparses alike.
  const auto again = parse_version(a->text);
  if (!again || compare_versions(*again, *a) != 0 || again->build != a->build) __builtin_trap();
  return 0;
}
