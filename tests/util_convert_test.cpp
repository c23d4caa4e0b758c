/*
 * Checks conversions from floating values into integer and float types that clamp instead of
 * overflowing. saturating_cast truncates toward zero and round_saturating rounds halves away from
 * zero; both map NaN to 0 and out-of-range values to the target type's max or min. to_f32 narrows
 * a double to float by rounding to nearest, so only values at or past the halfway point above the
 * largest float become infinity. Each test stands alone and shares only the constants below.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "util/convert.h"

namespace quelta {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

template <class I>
constexpr I kMax = std::numeric_limits<I>::max();
// For the integer types used here, min() is the lowest value; for a floating type it would be the
// smallest positive one instead.
template <class I>
constexpr I kMin = std::numeric_limits<I>::min();

TEST(Convert, SaturatingCastOfDoubles) {
  EXPECT_EQ(saturating_cast<std::int32_t>(kNaN), 0);
  EXPECT_EQ(saturating_cast<std::int32_t>(kInf), kMax<std::int32_t>);
  EXPECT_EQ(saturating_cast<std::int32_t>(-kInf), kMin<std::int32_t>);
  // 2147483647.9 truncates to 2147483647, which is already the max, while 2^31 on the next line is
  // one past it and must clamp.
  EXPECT_EQ(saturating_cast<std::int32_t>(2147483647.9), kMax<std::int32_t>);
  EXPECT_EQ(saturating_cast<std::int32_t>(2147483648.0), kMax<std::int32_t>);
  // Truncating toward zero gives -2147483648, exactly the minimum, so this is in range rather than
  // clamped.
  EXPECT_EQ(saturating_cast<std::int32_t>(-2147483648.9), kMin<std::int32_t>);
  EXPECT_EQ(saturating_cast<std::int32_t>(-2147483649.0), kMin<std::int32_t>);
  EXPECT_EQ(saturating_cast<std::int32_t>(-7.9), -7);
  EXPECT_EQ(saturating_cast<std::int32_t>(7.9), 7);

  EXPECT_EQ(saturating_cast<std::uint32_t>(kNaN), 0u);
  EXPECT_EQ(saturating_cast<std::uint32_t>(-1.0), 0u);
  EXPECT_EQ(saturating_cast<std::uint32_t>(-kInf), 0u);
  // -0.9 truncates to 0, which an unsigned target can hold, so it is not treated as negative
  // overflow.
  EXPECT_EQ(saturating_cast<std::uint32_t>(-0.9), 0u);
  EXPECT_EQ(saturating_cast<std::uint32_t>(4294967295.5), kMax<std::uint32_t>);
  EXPECT_EQ(saturating_cast<std::uint32_t>(1e20), kMax<std::uint32_t>);

  EXPECT_EQ(saturating_cast<std::int64_t>(9.3e18), kMax<std::int64_t>);
  EXPECT_EQ(saturating_cast<std::int64_t>(-9.3e18), kMin<std::int64_t>);
  EXPECT_EQ(saturating_cast<std::int64_t>(-9223372036854775808.0), kMin<std::int64_t>);
  // The literal 2^53 + 1 has no double, so it rounds to 2^53 before the cast, and the cast keeps
  // that exactly.
  EXPECT_EQ(saturating_cast<std::int64_t>(9007199254740993.0), 9007199254740992);
  EXPECT_EQ(saturating_cast<std::uint64_t>(18446744073709551616.0), kMax<std::uint64_t>);
  // Doubles near 2^64 are 2048 apart, so 2^64 - 2048 is the largest one below the limit and
  // converts unchanged.
  EXPECT_EQ(saturating_cast<std::uint64_t>(18446744073709549568.0), 18446744073709549568ULL);
  EXPECT_EQ(saturating_cast<std::uint64_t>(-1e300), 0u);
  EXPECT_EQ(saturating_cast<std::uint16_t>(65536.0), kMax<std::uint16_t>);
  EXPECT_EQ(saturating_cast<std::uint16_t>(65535.99), 65535);
  EXPECT_EQ(saturating_cast<std::uint8_t>(300.0), 255);
  EXPECT_EQ(saturating_cast<std::uint8_t>(-3.0), 0);
}

TEST(Convert, SaturatingCastOfFloats) {
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(saturating_cast<std::int32_t>(std::numeric_limits<float>::quiet_NaN()), 0);
  // No float equals 2^31 - 1, so the nearest float above the int32 range is 2^31 itself.
  EXPECT_EQ(saturating_cast<std::int32_t>(2147483648.0f), kMax<std::int32_t>);
  EXPECT_EQ(saturating_cast<std::int32_t>(-2147483648.0f), kMin<std::int32_t>);
  EXPECT_EQ(saturating_cast<std::int32_t>(2147483520.0f), 2147483520);  // largest float below 2^31
  EXPECT_EQ(saturating_cast<std::uint32_t>(4294967296.0f), kMax<std::uint32_t>);
  EXPECT_EQ(saturating_cast<std::uint32_t>(-inf), 0u);
  EXPECT_EQ(saturating_cast<std::uint64_t>(inf), kMax<std::uint64_t>);
  EXPECT_EQ(saturating_cast<std::uint64_t>(3e38f), kMax<std::uint64_t>);
  EXPECT_EQ(saturating_cast<std::int64_t>(-3e38f), kMin<std::int64_t>);
  EXPECT_EQ(saturating_cast<std::uint8_t>(255.5f), 255);
  EXPECT_EQ(saturating_cast<std::uint8_t>(256.0f), 255);
}

// Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3.
TEST(Convert, RoundSaturating) {
  struct Case {
    double value;
    std::int32_t expected;
  };
  const Case cases[] = {
      {0.5, 1},
      {-0.5, -1},
      {1.5, 2},
      {2.5, 3},
      {-2.5, -3},
      {2.49, 2},
      {-2.49, -2},
      {0.0, 0},
      {kNaN, 0},
      {kInf, kMax<std::int32_t>},
      {2147483647.4, kMax<std::int32_t>},
      {2147483647.5, kMax<std::int32_t>},
      {-2147483648.5, kMin<std::int32_t>},
  };
  // Streaming the input tags each failure with the case that caused it.
  for (const auto& c : cases)
    EXPECT_EQ(round_saturating<std::int32_t>(c.value), c.expected) << c.value;
  EXPECT_EQ(round_saturating<std::uint32_t>(-0.4f), 0u);
  // -0.6 rounds to -1, which clamps to 0, while -0.4 above rounds to zero directly.
  EXPECT_EQ(round_saturating<std::uint32_t>(-0.6f), 0u);
  EXPECT_EQ(round_saturating<std::uint8_t>(254.5f), 255);
  EXPECT_EQ(round_saturating<std::uint8_t>(255.5f), 255);
  EXPECT_EQ(round_saturating<std::int64_t>(-kInf), kMin<std::int64_t>);
}

TEST(Convert, NarrowingToFloatRoundsToNearest) {
  const float inf = std::numeric_limits<float>::infinity();
  const float max = std::numeric_limits<float>::max();
  // Half a unit in the last place above the largest float: 2^128 - 2^103.
  const double halfway = std::ldexp(double{(1 << 25) - 1}, 103);
  const struct {
    double value;
    float expected;
  } cases[] = {
      {1e300, inf},
      {-1e300, -inf},
      {static_cast<double>(inf), inf},
      {-static_cast<double>(inf), -inf},
      {3.4e38, 3.4e38f},
      {0.1, 0.1f},
      {static_cast<double>(max), max},
      // Within half a unit above the largest float: rounds down to it.
      {3.4028234695544151e38, max},
      {-3.4028234695544151e38, -max},
      {std::nextafter(halfway, 0.0), max},
      {-std::nextafter(halfway, 0.0), -max},
      // The halfway point rounds to even, which is beyond the range.
      {halfway, inf},
      {-halfway, -inf},
  };
  for (const auto& c : cases) EXPECT_EQ(to_f32(c.value), c.expected) << c.value;
  // NaN never compares equal to itself, so it is checked with isnan instead of being placed in the
  // table.
  EXPECT_TRUE(std::isnan(to_f32(std::nan(""))));
}

}  // namespace
}  // namespace quelta
