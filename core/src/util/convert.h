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

// A double narrowed to a float, rounded to nearest. Just beyond the float range the cast would be
// undefined, so the rounding is done here: up to half a unit in the last place above the largest
// float rounds down to it, from there on (the halfway point rounds to even) to infinity.
inline float to_f32(double value) {
  constexpr float kMax = std::numeric_limits<float>::max();
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  // The halfway point 2^128 - 2^103, exact in a double.
  constexpr double kOverflow = 0x1.ffffffp127;
  if (value >= kOverflow) return kInfinity;
  if (value <= -kOverflow) return -kInfinity;
  if (value > kMax) return kMax;
  if (value < -kMax) return -kMax;
  return static_cast<float>(value);
}

}  // namespace quelta
