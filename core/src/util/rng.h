// The world's random generator and the forms in which draws are taken from it. Runs must be
// reproducible from a seed, so the cipher, the buffering and every draw form are fixed exactly;
// changing any of them changes every run.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace quelta {

namespace detail {
// Cold paths of draws whose bounds can only come from faulty built-in data.
[[noreturn]] void bad_float_range(float lo, float hi);
[[noreturn]] void empty_int_range();
}  // namespace detail

// ChaCha with 8 rounds used as a generator: 64-bit block counter from 0, stream 0, and a buffer
// of four blocks (64 32-bit outputs) refilled only when a draw finds it used up.
struct Rng {
  static constexpr std::uint32_t kBufferSize = 64;

  std::array<std::uint32_t, 8> key{};
  std::uint64_t counter = 0;  // block number of the first block of the next refill
  std::array<std::uint32_t, kBufferSize> buffer{};
  std::uint32_t index = kBufferSize;  // next unread output; kBufferSize when used up
  // Where the processor has wider vectors a refill computes the next four, eight or twelve
  // blocks too, and the refills after it take them from here in turn: valid only while counter
  // and key are still the ones they were computed for, so a generator set to another place
  // recomputes.
  static constexpr std::uint32_t kSpareRefills = 3;
  std::array<std::uint32_t, kSpareRefills * kBufferSize> spare{};
  std::array<std::uint32_t, 8> spare_key{};
  std::uint64_t spare_counter = 0;  // counter of the next refill held in `spare`
  std::uint32_t spare_next = 0;     // the next refill held, of `spare_left` more
  std::uint32_t spare_left = 0;

  static Rng from_key(const std::array<std::uint32_t, 8>& key);
  // Key words by the PCG32 expansion of the seed, one step per word.
  static Rng from_seed(std::uint64_t seed);

  // Fills the buffer with the next four blocks and rewinds the index; with AVX-512 sixteen
  // blocks at a time and with AVX2 eight where the processor has them, with SSE2 intrinsics on
  // other x86-64, else by `refill_scalar`.
  void refill();
  // The refill without the wide paths, as the check of them.
  void refill_four();
  // The eight-block refill where the processor has AVX2, else `refill_four`; as a check too.
  void refill_eight();
  // The same in portable code, for builds without SSE2 and as the check of the vector path.
  void refill_scalar();

  std::uint32_t next_u32() {
    if (index >= kBufferSize) [[unlikely]] {
      refill();
    }
    return buffer[index++];
  }

  // Low half first; a lone last output of the buffer becomes the low half of the pair.
  std::uint64_t next_u64() {
    std::uint64_t lo;
    std::uint64_t hi;
    if (index < kBufferSize - 1) [[likely]] {
      lo = buffer[index];
      hi = buffer[index + 1];
      index += 2;
    } else if (index == kBufferSize - 1) {
      lo = buffer[index];
      refill();
      hi = buffer[0];
      index = 1;
    } else {
      refill();
      lo = buffer[0];
      hi = buffer[1];
      index = 2;
    }
    return (hi << 32) | lo;
  }

  // U53: a double in [0, 1) from one 64-bit output.
  double u53() { return static_cast<double>(next_u64() >> 11) * 0x1.0p-53; }

  // U24: a float in [0, 1) from one 32-bit output.
  float u24() { return static_cast<float>(next_u32() >> 8) * 0x1.0p-24f; }

  // Float range [lo, hi): one 32-bit output per attempt, retried while rounding lands on hi.
  float range_f32(float lo, float hi) {
    // hi - lo is positive exactly when lo < hi (gradual underflow); an infinite width could
    // never land below hi.
    const float width = hi - lo;
    if (!(width > 0.0f && width <= std::numeric_limits<float>::max())) [[unlikely]] {
      detail::bad_float_range(lo, hi);
    }
    for (;;) {
      const float v = static_cast<float>(next_u32() >> 9) * 0x1.0p-23f;
      const float r = v * width + lo;
      if (r < hi) return r;
    }
  }

  // Integer range [0, n): widening multiply with rejection against the zone below
  // n shifted to the top bit.
  std::uint64_t range_u64(std::uint64_t n) {
    if (n == 0) [[unlikely]] {
      detail::empty_int_range();
    }
    const std::uint64_t zone = (n << std::countl_zero(n)) - 1;
    for (;;) {
      const unsigned __int128 product = static_cast<unsigned __int128>(next_u64()) * n;
      if (static_cast<std::uint64_t>(product) <= zone) {
        return static_cast<std::uint64_t>(product >> 64);
      }
    }
  }

  // E: an exponential variate of mean 1 from one U24.
  float exp1() { return -std::log(1.0f - u24()); }
};

}  // namespace quelta
