// Release versions as a feed writes them, and their order. Input: two
// versions separated by a NUL byte (one alone is compared with itself). The
// order is a total order, and a version reads back from its own text.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.hpp"
#include "platform/updater_version.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace platform::updater;
  auto pieces = fuzz::split(fuzz::text(data, size));
  if (pieces.size() == 1) pieces.push_back(pieces[0]);
  const auto a = parse_release_version(pieces[0]);
  const auto b = parse_release_version(pieces[1]);
  if (!a || !b) return 0;
  const auto ab = compare_versions(*a, *b);
  const auto ba = compare_versions(*b, *a);
  PN_FUZZ_CHECK((ab < 0) == (ba > 0) && (ab == 0) == (ba == 0), a->text + " vs " + b->text);
  PN_FUZZ_CHECK(compare_versions(*a, *a) == 0, a->text);
  PN_FUZZ_CHECK(a->text.empty() || a->text.front() != 'v', a->text);
  const auto again = parse_version(a->text);
  PN_FUZZ_CHECK(again && compare_versions(*again, *a) == 0 && again->build == a->build, a->text);
  return 0;
}
