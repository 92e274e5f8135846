/*
 * Checks that platform::numbers conversions hold results at the ends of the target type instead of
 * wrapping. It covers integer scaling, extents between physical and logical pixels, and rounding
 * of doubles to the nearest integer.
 */
#include "platform/numbers.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace platform::numbers;

constexpr std::int32_t kI32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// Window-system geometry at the ends of every range: held, never wrapped
// (the sanitizer build stops at any overflow or out-of-range conversion).
TEST(Numbers, GeometryIsHeldWithinItsTypes) {
  EXPECT_EQ(scaled(kI32Max, 2), kI32Max);
  EXPECT_EQ(scaled(kI32Min, 3), kI32Min);
  EXPECT_EQ(scaled(-100, 2), -200);
  // kI32Max times 2 is 4294967294, which fits in uint32; times 3 it would pass 4294967295, so it
  // is held there.
  EXPECT_EQ(scaled_extent(kI32Max, 2), 4294967294u);
  EXPECT_EQ(scaled_extent(kI32Max, 3), kU32Max);
  EXPECT_EQ(scaled_extent(-5, 2), 0u);
  EXPECT_EQ(logical_extent(kU32Max, 1), kI32Max);
  EXPECT_EQ(logical_extent(kU32Max, 2), kI32Max);
  // 4294967295 / 3 = 1431655765 fits in int32, while dividing by 1 or 2 leaves more than kI32Max;
  // a factor of 0 returns the extent as given.
  EXPECT_EQ(logical_extent(kU32Max, 3), 1431655765);
  EXPECT_EQ(logical_extent(1000, 0), 1000);

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double v;
    std::int32_t i32;
    std::uint32_t u32;
  } cases[] = {
      {0.5, 1, 1},           {-0.5, -1, 0},
      {1e300, kI32Max, kU32Max}, {-1e300, kI32Min, 0},
      {inf, kI32Max, kU32Max},   {-inf, kI32Min, 0},
      {nan, 0, 0},           {2147483647.4, kI32Max, 2147483647},
      {2147483647.5, kI32Max, 2147483648u}, {-2147483648.6, kI32Min, 0},
      {4294967295.4, kI32Max, kU32Max}, {4294967295.5, kI32Max, kU32Max},
  };
  // Halves round away from zero and NaN gives 0. 2147483647.5 rounds to 2147483648, which only the
  // unsigned type holds.
  for (const auto& c : cases) {
    EXPECT_EQ(nearest<std::int32_t>(c.v), c.i32) << c.v;
    EXPECT_EQ(nearest<std::uint32_t>(c.v), c.u32) << c.v;
  }
  EXPECT_EQ(nearest<std::int64_t>(9.3e18), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(clamped<std::uint32_t>(-1), 0u);
  EXPECT_EQ(clamped<std::int32_t>(std::int64_t{1} << 40), kI32Max);
}

}  // namespace
