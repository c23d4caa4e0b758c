// The world's random generator and every form in which draws are made from it. Runs must be
// reproducible from a seed, so the cipher, the buffering and every draw form are fixed exactly;
// changing any of them changes every run. The forms are stated here once: one output at a time on
// `Rng`; as batched tests of the whole buffer (`U24Below`, `RangeU32Settles`), each beside the
// one-output test it repeats; and `RngCursor`, which hot loops draw through, reading the buffer
// in place.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
  static constexpr std::uint32_t kBlocksPerRefill = kBufferSize / 16;
  using Buffer = std::array<std::uint32_t, kBufferSize>;

  std::array<std::uint32_t, 8> key{};
  std::uint64_t counter = 0;  // block number of the first block of the next refill
  Buffer buffer{};
  std::uint32_t index = kBufferSize;  // next unread output; kBufferSize when used up
  // A refill on wider vectors computes the blocks of the next one or three refills too (eight or
  // sixteen blocks side by side), and the refills after it copy them from here in turn: valid
  // only while counter and key are still the ones they were computed for, so a generator set to
  // another place computes afresh.
  static constexpr std::uint32_t kSpareRefills = 3;
  std::array<std::uint32_t, kSpareRefills * kBufferSize> spare{};
  std::array<std::uint32_t, 8> spare_key{};
  std::uint64_t spare_counter = 0;  // counter of the next refill held in `spare`
  std::uint32_t spare_next = 0;     // the next refill held, of `spare_left` more
  std::uint32_t spare_left = 0;

  static Rng from_key(const std::array<std::uint32_t, 8>& key);
  // Key words by the PCG32 expansion of the seed, one step per word.
  static Rng from_seed(std::uint64_t seed);

  // Fills the buffer with the next four blocks and rewinds the index: from the spare when it
  // holds them, else at the widest of `refill_widths()`.
  void refill();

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
  static float u24_of(std::uint32_t out) { return static_cast<float>(out >> 8) * 0x1.0p-24f; }
  float u24() { return u24_of(next_u32()); }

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

  // Integer ranges [0, n): widening multiply of one output with rejection against the zone
  // below n shifted to the top bit. `range_u64` draws 64-bit outputs, `range_u32` 32-bit ones.
  static constexpr std::uint64_t zone_u64(std::uint64_t n) {
    return (n << std::countl_zero(n)) - 1;
  }
  static constexpr std::uint32_t zone_u32(std::uint32_t n) {
    return (n << std::countl_zero(n)) - 1;
  }

  std::uint64_t range_u64(std::uint64_t n) {
    if (n == 0) [[unlikely]] {
      detail::empty_int_range();
    }
    const std::uint64_t zone = zone_u64(n);
    for (;;) {
      const unsigned __int128 product = static_cast<unsigned __int128>(next_u64()) * n;
      if (static_cast<std::uint64_t>(product) <= zone) {
        return static_cast<std::uint64_t>(product >> 64);
      }
    }
  }

  std::uint32_t range_u32(std::uint32_t n) {
    if (n == 0) [[unlikely]] {
      detail::empty_int_range();
    }
    const std::uint32_t zone = zone_u32(n);
    for (;;) {
      const std::uint64_t product = std::uint64_t{next_u32()} * n;
      if (static_cast<std::uint32_t>(product) <= zone) {
        return static_cast<std::uint32_t>(product >> 32);
      }
    }
  }

  // E: an exponential variate of mean 1 from one U24.
  float exp1() { return -std::log(1.0f - u24()); }
};

// The vector widths, in blocks computed side by side, at which this processor can refill,
// narrowest first: 4 always, then 8 and 16 where it has AVX2 and AVX-512. `refill` uses the
// widest.
std::span<const std::uint32_t> refill_widths();
// The refill at one of `refill_widths()`, spare refills included: for tests.
void refill_at_width(Rng& rng, std::uint32_t width);

// The number of 24-bit values k with k * 2^-24 < chance: `u24() < chance` exactly when the
// output's top 24 bits are below it.
std::uint32_t u24_bound(float chance);

// Batched tests of the buffer. Each test has its one-output form, `test(out)`, and its batched
// form `passing(test, buffer)`: bit k is the test of buffered output k. The batched forms test four
// outputs at a time in GCC's vector types.

// `u24() < chance`, as the output's top 24 bits below `below` = u24_bound(chance).
struct U24Below {
  std::uint32_t below;

  bool operator()(std::uint32_t out) const { return (out >> 8) < below; }
};

// An output that settles a `range_u32(N)` attempt (is not rejected), and the draw it gives.
template <std::uint32_t N>
struct RangeU32Settles {
  static constexpr std::uint32_t n = N;
  static constexpr std::uint32_t zone = Rng::zone_u32(N);

  bool operator()(std::uint32_t out) const {
    return static_cast<std::uint32_t>(std::uint64_t{out} * N) <= zone;
  }
  std::uint32_t draw(std::uint32_t out) const {
    return static_cast<std::uint32_t>((std::uint64_t{out} * N) >> 32);
  }
};

namespace detail {
using Words4 [[gnu::vector_size(16)]] = std::uint32_t;
using Ints4 [[gnu::vector_size(16)]] = std::int32_t;

// Bit l set where lane l of a comparison's result is true (all ones).
inline std::uint64_t true_lanes(Ints4 m) {
#if defined(__SSE2__)
  return static_cast<std::uint64_t>(_mm_movemask_ps(reinterpret_cast<__m128>(m)));
#else
  return static_cast<std::uint64_t>((m[0] & 1) | (m[1] & 2) | (m[2] & 4) | (m[3] & 8));
#endif
}

// The marks of a test whose four-output form is `four`, four outputs at a time.
template <class Four>
[[gnu::always_inline]] inline std::uint64_t passing_by_four(const Rng::Buffer& buffer, Four four) {
  static_assert(Rng::kBufferSize == 64, "one bit per buffered output");
  std::uint64_t marks = 0;
  for (std::uint32_t q = 0; q < Rng::kBufferSize / 4; ++q) {
    Words4 x;
    std::memcpy(&x, buffer.data() + 4 * q, sizeof x);
    marks |= true_lanes(four(x)) << (4 * q);
  }
  return marks;
}
}  // namespace detail

inline std::uint64_t passing(U24Below test, const Rng::Buffer& buffer) {
  // Top 24 bits and the bound (at most 2^24) both fit a signed lane.
  const auto below = static_cast<std::int32_t>(test.below);
  return detail::passing_by_four(buffer, [below](detail::Words4 x) {
    return reinterpret_cast<detail::Ints4>(x >> 8) < below;
  });
}

template <std::uint32_t N>
std::uint64_t passing(RangeU32Settles<N>, const Rng::Buffer& buffer) {
  return detail::passing_by_four(
      buffer, [](detail::Words4 x) { return x * N <= RangeU32Settles<N>::zone; });
}

namespace plain {
// A batched test made output by output.
template <class Test>
std::uint64_t passing(Test test, const Rng::Buffer& buffer) {
  static_assert(Rng::kBufferSize == 64, "one bit per buffered output");
  std::uint64_t marks = 0;
  for (std::uint32_t k = 0; k < Rng::kBufferSize; ++k) {
    marks |= static_cast<std::uint64_t>(test(buffer[k])) << k;
  }
  return marks;
}
// One ChaCha block: the state's last four words (block counter low and high, stream low and
// high) given as they stand, after `rounds` rounds.
std::array<std::uint32_t, 16> chacha_block(const std::array<std::uint32_t, 8>& key,
                                           const std::array<std::uint32_t, 4>& tail, int rounds);
}  // namespace plain

// Draws made straight from the generator's buffer, each with the outputs, and refilling where,
// the generator's own form of it would. The read position is held here, where the compiler can
// keep it in a register over a loop (the generator's own index, which every store of the loop
// might alias, is written back by `finish` and before a draw goes through the generator itself),
// and with it which buffered outputs pass the cursor's batched test, made anew at each refill: a
// loop can pass over the outputs that fail it without a branch each. Every method is inlined and
// none takes the cursor's address, so that its fields stay in registers. Nothing else may draw
// from the generator until `finish`.
template <class Test>
struct RngCursor {
  Rng& rng;
  Test test;
  std::uint32_t at;      // next output to read; kBufferSize when used up
  std::uint64_t passes;  // bit k: output k passes `test`, while the buffer is not used up

  RngCursor(Rng& r, Test t = {})
      : rng(r), test(t), at(r.index), passes(at < Rng::kBufferSize ? passing(t, r.buffer) : 0) {}

  // Hands the read position back to the generator.
  void finish() { rng.index = at; }

  bool used_up() const { return at >= Rng::kBufferSize; }

  [[gnu::always_inline]] void refill_if_used_up() {
    if (used_up()) [[unlikely]] {
      rng.refill();
      at = 0;
      passes = passing(test, rng.buffer);
    }
  }

  [[gnu::always_inline]] std::uint32_t next_u32() {
    refill_if_used_up();
    return rng.buffer[at++];
  }

  [[gnu::always_inline]] float u24() { return Rng::u24_of(next_u32()); }

  // The test of the next output, which is drawn.
  [[gnu::always_inline]] bool next_passes() {
    refill_if_used_up();
    return ((passes >> at++) & 1) != 0;
  }

  // How many outputs from the next one on fail the test before one passes, or up to the buffer's
  // end where none does (then `skip` of them leaves the cursor used up). Refills first when
  // used up.
  [[gnu::always_inline]] std::uint32_t failing_run() {
    refill_if_used_up();
    const std::uint64_t ahead = passes >> at;
    return ahead != 0 ? static_cast<std::uint32_t>(std::countr_zero(ahead)) : Rng::kBufferSize - at;
  }

  // Passes over `k` outputs, all within the buffer.
  [[gnu::always_inline]] void skip(std::uint32_t k) { at += k; }

  // Draws the next `count` outputs and calls f(k) for each k-th of them (from 0) that passes the
  // test, in order: only passing outputs are visited, a buffer at a time.
  template <class F>
  void draw_passing(std::size_t count, F&& f) {
    for (std::size_t k = 0; k < count;) {
      refill_if_used_up();
      const std::size_t here = std::min<std::size_t>(Rng::kBufferSize - at, count - k);
      std::uint64_t m = passes >> at;
      if (here < Rng::kBufferSize) m &= (std::uint64_t{1} << here) - 1;
      for (; m != 0; m &= m - 1) f(k + static_cast<std::size_t>(std::countr_zero(m)));
      k += here;
      at += static_cast<std::uint32_t>(here);
    }
  }

  // `Rng::range_u32(n)` where the cursor's test is `RangeU32Settles<n>`: rejected outputs are
  // passed over by the marks. Where none settles ahead in the buffer, the generator draws.
  [[gnu::always_inline]] std::uint32_t range_u32() {
    if (at < Rng::kBufferSize) [[likely]] {
      if (const std::uint64_t ahead = passes >> at; ahead != 0) [[likely]] {
        at += static_cast<std::uint32_t>(std::countr_zero(ahead));
        return test.draw(rng.buffer[at++]);
      }
    }
    return through_rng([](Rng& r) { return r.range_u32(Test::n); });
  }

  // Two `range_u32()` in a row, with one look at the marks for both.
  [[gnu::always_inline]] void range_u32_pair(std::uint32_t& first, std::uint32_t& second) {
    if (at < Rng::kBufferSize) [[likely]] {
      const std::uint64_t ahead = passes >> at;
      if (const std::uint64_t rest = ahead & (ahead - 1); rest != 0) [[likely]] {
        first = test.draw(rng.buffer[at + static_cast<std::uint32_t>(std::countr_zero(ahead))]);
        at += static_cast<std::uint32_t>(std::countr_zero(rest));
        second = test.draw(rng.buffer[at++]);
        return;
      }
    }
    through_rng([&](Rng& r) {
      first = r.range_u32(Test::n);
      second = r.range_u32(Test::n);
      return 0;
    });
  }

  // `Rng::range_u64(n)`: each attempt draws two outputs, low half first, so the test is made
  // draw by draw. An attempt straddling the buffer's end, and all after it, are the generator's.
  [[gnu::always_inline]] std::uint64_t range_u64(std::uint64_t n) {
    const std::uint64_t zone = Rng::zone_u64(n);
    while (at + 1 < Rng::kBufferSize) {
      const std::uint64_t x = (std::uint64_t{rng.buffer[at + 1]} << 32) | rng.buffer[at];
      at += 2;
      const unsigned __int128 product = static_cast<unsigned __int128>(x) * n;
      if (static_cast<std::uint64_t>(product) <= zone) {
        return static_cast<std::uint64_t>(product >> 64);
      }
    }
    return through_rng([n](Rng& r) { return r.range_u64(n); });
  }

  // A draw made by the generator itself from the cursor's position, which moves past it.
  template <class Draw>
  [[gnu::always_inline]] auto through_rng(Draw draw) {
    rng.index = at;
    const std::uint64_t counter = rng.counter;
    const auto value = draw(rng);
    at = rng.index;
    if (rng.counter != counter) passes = passing(test, rng.buffer);
    return value;
  }
};

}  // namespace quelta
