// Range-checked conversions of numbers that come from outside (the window
// system, files, pages): each result is the nearest value the target type
// holds, never a wrap and never undefined behaviour.
#pragma once

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace platform::numbers {

// The integer nearest v (halves away from zero), held within Int's range;
// 0 for NaN.
template <class Int>
Int nearest(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  // Both bounds are exact powers of two (or zero) as doubles.
  if (r < static_cast<double>(std::numeric_limits<Int>::min())) return std::numeric_limits<Int>::min();
  if (r >= static_cast<double>(std::numeric_limits<Int>::max()) + 1.0) return std::numeric_limits<Int>::max();
  return static_cast<Int>(r);
}

// v within Int's range.
template <class Int>
Int clamped(std::int64_t v) {
  if (v < static_cast<std::int64_t>(std::numeric_limits<Int>::min())) return std::numeric_limits<Int>::min();
  if (v > static_cast<std::int64_t>(std::numeric_limits<Int>::max())) return std::numeric_limits<Int>::max();
  return static_cast<Int>(v);
}

// A coordinate in logical pixels times the scale factor: physical pixels,
// held within 32 bits.
inline std::int32_t scaled(std::int32_t v, std::int32_t scale) {
  return clamped<std::int32_t>(std::int64_t{v} * scale);
}

// An extent in logical pixels times the scale factor; a negative one is 0.
inline std::uint32_t scaled_extent(std::int32_t v, std::int32_t scale) {
  return clamped<std::uint32_t>(std::int64_t{v} * scale);
}

// An extent in physical pixels divided by the scale factor (1 for a factor
// below 1), held within the int that the window system takes.
inline std::int32_t logical_extent(std::uint32_t v, std::int32_t scale) {
  return clamped<std::int32_t>(std::int64_t{v} / (scale < 1 ? 1 : scale));
}

// The machine's memory in bytes: the most that one whole-file read may hold.
// A file that says it is larger (a sparse one, or a device that never ends)
// could only end the process when the allocation fails or memory runs out.
inline std::uint64_t physical_memory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return std::numeric_limits<std::uint32_t>::max();
  std::uint64_t bytes = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(pages), static_cast<std::uint64_t>(page), &bytes))
    return std::numeric_limits<std::uint64_t>::max();
  return bytes;
}

}  // namespace platform::numbers
