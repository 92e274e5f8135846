// Numbers from the file system and the window system on their way to the
// page: a file's size and last-write time as FileStat, and window geometry
// scaled and narrowed.
//
// Input: read with FuzzedDataProvider: the size (64 bits), the seconds and
// nanoseconds of the time (64 bits each), then a double, two 32-bit
// integers and an unsigned one for the geometry.
//
// Properties: a size or time reaches the page exactly or as null, null only
// past 2^53 - 1 (or before 1970), and the written JSON reads back to the
// same number; geometry is the true product or quotient held within its
// type, and the nearest integer to a double is within half of it.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "files/file_commands.hpp"
#include "fuzz_support.hpp"
#include "platform/numbers.hpp"

namespace {

template <class Int>
__int128 held(__int128 v) {
  return std::clamp<__int128>(v, std::numeric_limits<Int>::min(), std::numeric_limits<Int>::max());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const auto bytes = in.ConsumeIntegral<std::uint64_t>();
  const auto seconds = in.ConsumeIntegral<std::int64_t>();
  const auto nanoseconds = in.ConsumeIntegral<std::int64_t>();
  const std::string detail = std::to_string(bytes) + " " + std::to_string(seconds) + " " + std::to_string(nanoseconds);

  constexpr __int128 kLargest = files::kLargestExactNumber;
  const auto stat = files::file_stat(bytes, seconds, nanoseconds);
  const auto again = nlohmann::json::parse(stat.dump());
  if (bytes <= kLargest) PN_FUZZ_CHECK(again["size"] == bytes, detail);
  else PN_FUZZ_CHECK(again["size"].is_null(), detail);
  const __int128 millis = __int128{seconds} * 1000 + std::clamp<std::int64_t>(nanoseconds, 0, 999'999'999) / 1'000'000;
  if (seconds < 0 || millis > kLargest) {
    PN_FUZZ_CHECK(again["mtime"].is_null(), detail);
  } else {
    PN_FUZZ_CHECK(again["mtime"].is_number(), detail);
    PN_FUZZ_CHECK(again["mtime"].get<double>() == static_cast<double>(static_cast<std::int64_t>(millis)), detail);
  }

  using namespace platform::numbers;
  const double v = in.ConsumeFloatingPoint<double>();
  const auto a = in.ConsumeIntegral<std::int32_t>();
  const auto scale = in.ConsumeIntegralInRange<std::int32_t>(1, 8);
  const auto extent = in.ConsumeIntegral<std::uint32_t>();
  const std::string geometry = std::to_string(v) + " " + std::to_string(a) + " " + std::to_string(scale) + " " +
                               std::to_string(extent);
  PN_FUZZ_CHECK(scaled(a, scale) == held<std::int32_t>(__int128{a} * scale), geometry);
  PN_FUZZ_CHECK(scaled_extent(a, scale) == held<std::uint32_t>(__int128{a} * scale), geometry);
  PN_FUZZ_CHECK(logical_extent(extent, scale) == held<std::int32_t>(__int128{extent} / scale), geometry);
  const auto n = nearest<std::int32_t>(v);
  if (std::isnan(v)) {
    PN_FUZZ_CHECK(n == 0, geometry);
  } else if (v > std::numeric_limits<std::int32_t>::min() - 0.5 && v < std::numeric_limits<std::int32_t>::max() + 0.5) {
    PN_FUZZ_CHECK(std::fabs(static_cast<double>(n) - v) <= 0.5, geometry);
  } else {
    PN_FUZZ_CHECK(n == (v < 0 ? std::numeric_limits<std::int32_t>::min() : std::numeric_limits<std::int32_t>::max()),
                  geometry);
  }
  return 0;
}
