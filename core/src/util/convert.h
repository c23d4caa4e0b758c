// Float to integer conversions that are defined for every input: out-of-range values saturate
// at the type's bounds and NaN gives 0, where a plain cast would be undefined behaviour.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>

namespace quelta {

// Truncates toward zero, then saturates.
template <std::integral I, std::floating_point F>
constexpr I saturating_cast(F value) {
  using Limits = std::numeric_limits<I>;
  // 2^digits is the first value above the range and exact in any float type.
  constexpr F kAbove = static_cast<F>(std::uint64_t{1} << (Limits::digits - 1)) * F(2);
  constexpr F kLowest = static_cast<F>(Limits::min());  // 0 or -2^digits, both exact
  if (value != value) return 0;
  if (value >= kAbove) return Limits::max();
  if (value <= kLowest) return Limits::min();
  return static_cast<I>(value);
}

// Rounds halves away from zero, then saturates.
template <std::integral I, std::floating_point F>
I round_saturating(F value) {
  return saturating_cast<I>(std::round(value));
}

// A double narrowed to a float; values beyond the float range become infinite of their sign
// rather than undefined.
inline float to_f32(double value) {
  constexpr double kMax = std::numeric_limits<float>::max();
  if (value > kMax) return std::numeric_limits<float>::infinity();
  if (value < -kMax) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

}  // namespace quelta
