#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "util/fatal.h"
#include "util/rng.h"

namespace quelta {
namespace {

// The 32-bit output stream of ChaCha8 with a 64-bit block counter from `first_block`, stream 0.
std::vector<std::uint32_t> reference_stream(const std::array<std::uint32_t, 8>& key,
                                            std::uint64_t first_block, std::size_t n) {
  std::vector<std::uint32_t> out;
  for (std::uint64_t block = first_block; out.size() < n; ++block) {
    const auto b = plain::chacha_block(
        key, {static_cast<std::uint32_t>(block), static_cast<std::uint32_t>(block >> 32), 0, 0}, 8);
    out.insert(out.end(), b.begin(), b.end());
  }
  out.resize(n);
  return out;
}

std::array<std::uint32_t, 8> pcg32_key(std::uint64_t seed) {
  std::array<std::uint32_t, 8> key{};
  std::uint64_t state = seed;
  for (auto& word : key) {
    state = state * 6364136223846793005ULL + 11634580027462260723ULL;
    const auto xorshifted = static_cast<std::uint32_t>(((state >> 18) ^ state) >> 27);
    const auto rot = static_cast<std::uint32_t>(state >> 59);
    word = (xorshifted >> rot) | (xorshifted << ((32 - rot) & 31));
  }
  return key;
}

// Places chosen outputs as the next ones the generator will hand out, at the end of its buffer
// so that a further draw goes through a refill.
void queue_outputs(Rng& rng, const std::vector<std::uint32_t>& outputs) {
  rng.index = Rng::kBufferSize - static_cast<std::uint32_t>(outputs.size());
  for (std::size_t i = 0; i < outputs.size(); ++i) rng.buffer[rng.index + i] = outputs[i];
}

TEST(RngReference, MatchesChaCha20BlockTestVector) {
  // RFC 8439 section 2.3.2: key 00..1f, block counter 1, nonce 00000009 0000004a 00000000.
  std::array<std::uint32_t, 8> key;
  for (std::uint32_t i = 0; i < 8; ++i) {
    key[i] = (4 * i) | (4 * i + 1) << 8 | (4 * i + 2) << 16 | (4 * i + 3) << 24;
  }
  const std::array<std::uint32_t, 16> expected = {0xe4e7f110, 0x15593bd1, 0x1fdd0f50, 0xc47120a3,
                                                  0xc7f4d1c7, 0x0368c033, 0x9aaa2204, 0x4e6cd4c3,
                                                  0x466482d2, 0x09aa9f07, 0x05d7c214, 0xa2028bd9,
                                                  0xd19c12b5, 0xb94e16de, 0xe883d0cb, 0x4e3c50a2};
  EXPECT_EQ(plain::chacha_block(key, {1, 0x09000000, 0x4a000000, 0}, 20), expected);
}

TEST(Rng, ZeroKeyKnownValue) {
  Rng rng = Rng::from_key({});
  EXPECT_EQ(rng.next_u64(), 0xd6405f892fef003eULL);
}

TEST(Rng, StreamMatchesReferenceAcrossRefills) {
  for (std::uint64_t seed : {0ULL, 1ULL, 42ULL, 0xFFFFFFFFFFFFFFFFULL}) {
    SCOPED_TRACE(seed);
    Rng rng = Rng::from_seed(seed);
    EXPECT_EQ(rng.key, pcg32_key(seed));
    const auto expected = reference_stream(pcg32_key(seed), 0, 300);
    for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(rng.next_u32(), expected[i]) << i;
  }
}

TEST(Rng, BlockCounterCarriesIntoHighWord) {
  const auto key = pcg32_key(7);
  Rng rng = Rng::from_key(key);
  rng.counter = 0xFFFFFFFEULL;  // this refill straddles 2^32
  const auto expected = reference_stream(key, 0xFFFFFFFEULL, 128);
  for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(rng.next_u32(), expected[i]) << i;
}

TEST(Rng, RefillsAtEveryWidthMatchChaCha) {
  // Keys from a splitmix sequence plus edge patterns (zero, all ones, single bits, so a word or
  // lane landing in the wrong place shows), each at block counters around the carries.
  std::vector<std::array<std::uint32_t, 8>> keys;
  keys.push_back({});
  keys.push_back({~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u});
  for (std::size_t w = 0; w < 8; ++w) {
    std::array<std::uint32_t, 8> single{};
    single[w] = 1u << (5 * w % 32);
    keys.push_back(single);
  }
  std::uint64_t mix = 0x9E3779B97F4A7C15ULL;
  auto splitmix = [&mix] {
    std::uint64_t z = (mix += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  };
  for (int k = 0; k < 60; ++k) {
    std::array<std::uint32_t, 8> key;
    for (auto& word : key) word = static_cast<std::uint32_t>(splitmix() >> 16);
    keys.push_back(key);
  }
  std::vector<std::uint64_t> counters = {
      0,         4,         0xFFFFFFFCULL, 0xFFFFFFFDULL, 0xFFFFFFFFULL, 0x1FFFFFFFEULL,
      ~0ULL - 3, ~0ULL - 1, ~0ULL};
  for (int c = 0; c < 4; ++c) counters.push_back(splitmix());

  // The widths this processor has, narrowest first; 4 is the baseline's.
  const std::span<const std::uint32_t> widths = refill_widths();
  ASSERT_FALSE(widths.empty());
  EXPECT_EQ(widths.front(), 4u);
  EXPECT_TRUE(std::is_sorted(widths.begin(), widths.end()));
  for (const std::uint32_t width : widths) {
    for (std::size_t k = 0; k < keys.size(); ++k) {
      for (const std::uint64_t counter : counters) {
        Rng rng = Rng::from_key(keys[k]);
        rng.counter = counter;
        rng.index = 17;
        // One refill and the spare ones it holds, past what one refill at any width computes.
        const auto expected = reference_stream(keys[k], counter, 5 * Rng::kBufferSize);
        for (std::uint32_t r = 0; r < 5; ++r) {
          refill_at_width(rng, width);
          ASSERT_TRUE(std::equal(rng.buffer.begin(), rng.buffer.end(),
                                 expected.begin() + r * Rng::kBufferSize))
              << "width " << width << " key " << k << " counter " << counter << " refill " << r;
          ASSERT_EQ(rng.counter, counter + 4 * (r + 1));
          ASSERT_EQ(rng.index, 0u);
        }
      }
    }
  }
}

TEST(Rng, SpareRefillsFollowTheGeneratorMovedElsewhere) {
  // A refill may compute the following refills too (eight or sixteen blocks at a time, by the
  // width); every later refill must give the ChaCha stream of the generator's key and counter as
  // they stand, also when the counter or the key was set anew in between, and a copy goes on as
  // the original does. Ten refills run past what one sixteen-block refill holds.
  const std::vector<std::uint64_t> counters = {
      0, 4, 0xFFFFFFFAULL, 0xFFFFFFFCULL, 0xFFFFFFFDULL, ~0ULL - 7, ~0ULL - 3};
  enum class Between { nothing, counter_back, counter_ahead, new_key, same_key };
  const Between changes[] = {Between::nothing, Between::counter_back, Between::counter_ahead,
                             Between::new_key, Between::same_key};
  std::vector<std::uint32_t> widths(refill_widths().begin(), refill_widths().end());
  widths.push_back(0);  // Rng::refill itself
  for (const std::uint32_t width : widths) {
    auto refill = [width](Rng& rng) {
      if (width == 0) {
        rng.refill();
      } else {
        refill_at_width(rng, width);
      }
    };
    for (std::uint64_t seed : {1ULL, 99ULL, 0xABCDEFULL}) {
      for (const std::uint64_t counter : counters) {
        for (const Between change : changes) {
          SCOPED_TRACE(::testing::Message() << "width " << width << " seed " << seed << " counter "
                                            << counter << " change " << static_cast<int>(change));
          Rng rng = Rng::from_key(pcg32_key(seed));
          rng.counter = counter;
          for (int r = 0; r < 10; ++r) {
            if (r == 2) {
              switch (change) {
                case Between::nothing:
                  break;
                case Between::counter_back:
                  rng.counter -= 4;
                  break;
                case Between::counter_ahead:
                  rng.counter += 8;
                  break;
                case Between::new_key:
                  rng.key = pcg32_key(seed + 1);
                  break;
                case Between::same_key:
                  rng.key = pcg32_key(seed);
                  break;
              }
            }
            const std::uint64_t at = rng.counter;
            refill(rng);
            const auto expected = reference_stream(rng.key, at, Rng::kBufferSize);
            ASSERT_TRUE(std::equal(expected.begin(), expected.end(), rng.buffer.begin()))
                << "refill " << r;
            ASSERT_EQ(rng.counter, at + 4);
            ASSERT_EQ(rng.index, 0u);
          }
          // Copies go on from the blocks held as the original does.
          Rng copy = rng;
          const auto expected = reference_stream(rng.key, rng.counter, Rng::kBufferSize);
          refill(rng);
          refill(copy);
          EXPECT_TRUE(std::equal(expected.begin(), expected.end(), rng.buffer.begin()));
          EXPECT_EQ(copy.buffer, rng.buffer);
        }
      }
    }
  }
}

TEST(Rng, SixtyFourBitOutputsPairConsecutiveOutputs) {
  // Draws of u32 before the u64: none, an odd count that leaves the last output of the buffer
  // alone (split across a refill), and a whole buffer.
  for (std::size_t before : {0u, 1u, 63u, 64u}) {
    SCOPED_TRACE(before);
    Rng rng = Rng::from_seed(1);
    Rng plain = Rng::from_seed(1);
    std::vector<std::uint32_t> outputs;
    for (std::size_t i = 0; i < before + 3; ++i) outputs.push_back(plain.next_u32());
    for (std::size_t i = 0; i < before; ++i) rng.next_u32();
    const std::uint64_t x = rng.next_u64();
    EXPECT_EQ(static_cast<std::uint32_t>(x), outputs[before]);
    EXPECT_EQ(static_cast<std::uint32_t>(x >> 32), outputs[before + 1]);
    EXPECT_EQ(rng.next_u32(), outputs[before + 2]);
  }
}

TEST(Rng, UnitForms) {
  struct Case {
    std::vector<std::uint32_t> outputs;
    double u53;
  };
  const Case u53_cases[] = {
      {{0, 0}, 0.0},
      {{1u << 11, 0}, 0x1.0p-53},
      {{0, 0x80000000u}, 0.5},
      {{0xFFFFFFFFu, 0xFFFFFFFFu}, 1.0 - 0x1.0p-53},
  };
  for (const auto& c : u53_cases) {
    Rng rng = Rng::from_seed(3);
    queue_outputs(rng, c.outputs);
    EXPECT_EQ(rng.u53(), c.u53);
  }
  struct Case24 {
    std::uint32_t output;
    float u24;
  };
  const Case24 u24_cases[] = {
      {0xFF, 0.0f}, {0x100, 0x1.0p-24f}, {0x80000000u, 0.5f}, {0xFFFFFFFFu, 1.0f - 0x1.0p-24f}};
  for (const auto& c : u24_cases) {
    Rng rng = Rng::from_seed(3);
    queue_outputs(rng, {c.output});
    EXPECT_EQ(rng.u24(), c.u24);
  }
}

TEST(Rng, FloatRangeTopOutputStaysBelowHi) {
  Rng rng = Rng::from_seed(5);
  queue_outputs(rng, {0xFFFFFE00u});  // upper 23 bits all ones
  const float r = rng.range_f32(0.25f, 1.0f);
  EXPECT_LT(r, 1.0f);
  EXPECT_GE(r, 1.0f - 4 * 0x1.0p-24f);
  EXPECT_EQ(rng.index, Rng::kBufferSize);  // one output, no retry
}

TEST(Rng, FloatRangeRetriesWhenRoundingReachesHi) {
  const float lo = 1.0f;
  const float hi = std::nextafter(1.0f, 2.0f);
  Rng rng = Rng::from_seed(5);
  // The first output rounds up onto hi and is rejected; the second lands on lo.
  queue_outputs(rng, {0xFFFFFFFFu, 0x000001FFu});
  EXPECT_EQ(rng.range_f32(lo, hi), lo);
  EXPECT_EQ(rng.index, Rng::kBufferSize);
}

TEST(Rng, FloatRangeDrawsStayInBounds) {
  Rng rng = Rng::from_seed(11);
  const std::array<std::array<float, 2>, 4> ranges = {
      {{0.0f, 1.0f}, {-3.5f, 2.25f}, {100.0f, 100.0001f}, {-1e30f, 1e30f}}};
  for (const auto& [lo, hi] : ranges) {
    for (int i = 0; i < 10000; ++i) {
      const float r = rng.range_f32(lo, hi);
      ASSERT_GE(r, lo);
      ASSERT_LT(r, hi);
    }
  }
}

TEST(Rng, IntegerRangeRejectsAboveZone) {
  struct Case {
    int bits;  // of the outputs an attempt takes: range_u64 or range_u32
    std::uint64_t n;
    std::vector<std::uint32_t> outputs;  // 64-bit ones as pairs of halves, low first
    std::uint64_t result;
    std::uint32_t used;  // 32-bit outputs consumed
  };
  const Case cases[] = {
      // n = 3: zone = 3 * 2^62 - 1; v = 2^64 - 1 gives lo = 2^64 - 3, rejected; then v = 0.
      {64, 3, {0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0}, 0, 4},
      // n = 3, v = 2^63: product 2^64 + 2^63, lo = 2^63 within the zone.
      {64, 3, {0, 0x80000000u, 7, 7}, 1, 2},
      // n = 1: zone = 2^63 - 1, so a v with its top bit set is rejected even here.
      {64, 1, {0, 0x80000000u, 5, 0}, 0, 4},
      // n = 2^64 - 1: result is the upper half of v * n.
      {64, 0xFFFFFFFFFFFFFFFFULL, {0, 0x40000000u}, 0x3FFFFFFFFFFFFFFFULL, 2},
      // n = 3: zone = 0xBFFFFFFF; 0x40000000 * 3 = 0xC0000000 is rejected, 0x3FFFFFFF is not.
      {32, 3, {0x40000000u, 0x3FFFFFFFu}, 0, 2},
      {32, 3, {0xFFFFFFFFu, 0x55555556u}, 1, 2},
      {32, 3, {0xAAAAAAABu}, 2, 1},
      // n = 1: zone = 2^31 - 1, so an output with its top bit set is rejected even here.
      {32, 1, {0x80000000u, 0x7FFFFFFFu}, 0, 2},
      // n = 2^32 - 1: the upper half of out * n.
      {32, 0xFFFFFFFFu, {0x40000000u}, 0x3FFFFFFFu, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.bits << " bits, n " << c.n);
    Rng rng = Rng::from_seed(9);
    queue_outputs(rng, c.outputs);
    const std::uint32_t start = rng.index;
    const std::uint64_t drawn =
        c.bits == 64 ? rng.range_u64(c.n) : rng.range_u32(static_cast<std::uint32_t>(c.n));
    EXPECT_EQ(drawn, c.result);
    EXPECT_EQ(rng.index - start, c.used);
  }
}

TEST(Rng, IntegerRangeDrawsStayInBounds) {
  Rng rng = Rng::from_seed(13);
  for (std::uint64_t n : {1ULL, 2ULL, 3ULL, 1000ULL, (1ULL << 63) + 1, ~0ULL}) {
    std::uint64_t highest = 0;
    for (int i = 0; i < 10000; ++i) {
      const std::uint64_t r = rng.range_u64(n);
      ASSERT_LT(r, n);
      highest = std::max(highest, r);
    }
    if (n <= 3) {
      EXPECT_EQ(highest, n - 1);
    }
  }
}

TEST(Rng, ExponentialForm) {
  Rng rng = Rng::from_seed(17);
  queue_outputs(rng, {0xFFFFFFFFu, 0x80000000u, 0});
  EXPECT_FLOAT_EQ(rng.exp1(), static_cast<float>(24 * std::log(2.0)));  // 1 - U24 = 2^-24
  EXPECT_FLOAT_EQ(rng.exp1(), static_cast<float>(std::log(2.0)));       // U24 = 1/2
  EXPECT_EQ(rng.exp1(), 0.0f);

  double sum = 0;
  const int n = 200000;
  for (int i = 0; i < n; ++i) {
    const float e = rng.exp1();
    ASSERT_GE(e, 0.0f);
    sum += e;
  }
  EXPECT_NEAR(sum / n, 1.0, 0.01);
}

TEST(Rng, FaultyRangesAreFatal) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::array<std::array<float, 2>, 6> bad = {
      {{1.0f, 0.0f}, {2.0f, 2.0f}, {0.0f, inf}, {-inf, 0.0f}, {nan, 1.0f}, {-3e38f, 3e38f}}};
  for (const auto& [lo, hi] : bad) {
    Rng rng = Rng::from_seed(19);
    EXPECT_THROW(rng.range_f32(lo, hi), FatalError) << lo << " " << hi;
    EXPECT_EQ(rng.index, Rng::kBufferSize);  // nothing drawn
  }
  Rng rng = Rng::from_seed(19);
  EXPECT_THROW(rng.range_u64(0), FatalError);
  EXPECT_THROW(rng.range_u32(0), FatalError);
}

// Batched draws compare an output's top bits with a whole-number bound instead of drawing a
// float: both must pass exactly the same draws, at the edges of the bound and for any chance.
TEST(Rng, U24BoundPassesWhatAFloatDrawPasses) {
  const float chances[] = {0.0f,
                           -0.5f,
                           0x1.0p-25f,
                           0x1.0p-24f,
                           std::nextafter(0x1.0p-24f, 1.0f),
                           2.0f / 60.0f,
                           2.0f * 0.15f * 5.0f / 60.0f,
                           1.0f / 3.0f,
                           0.5f,
                           std::nextafter(1.0f, 0.0f),
                           1.0f,
                           7.0f,
                           std::numeric_limits<float>::quiet_NaN()};
  std::mt19937 gen(7);
  for (const float chance : chances) {
    const std::uint32_t bound = u24_bound(chance);
    ASSERT_LE(bound, 1u << 24) << chance;
    auto passes_as_float = [&](std::uint32_t k) {
      return static_cast<float>(k) * 0x1.0p-24f < chance;
    };
    for (std::int64_t d = -2; d <= 2; ++d) {
      const std::int64_t k = std::int64_t{bound} + d;
      if (k < 0 || k >= (1 << 24)) continue;
      const auto kk = static_cast<std::uint32_t>(k);
      EXPECT_EQ(kk < bound, passes_as_float(kk)) << chance << " " << k;
    }
    // A generator drawn both ways stays in step and passes the same draws.
    Rng a = Rng::from_seed(11), b = Rng::from_seed(11);
    for (int draw = 0; draw < 2000; ++draw) {
      ASSERT_EQ((a.next_u32() >> 8) < bound, b.u24() < chance) << chance << " " << draw;
    }
    for (int draw = 0; draw < 2000; ++draw) {
      const std::uint32_t k = gen() >> 8;
      ASSERT_EQ(k < bound, passes_as_float(k)) << chance << " " << k;
    }
  }
}

// Buffers of fresh outputs and of outputs at the edges of a test: top 24 bits around the bound,
// products with an odd n around the zone.
std::vector<Rng::Buffer> test_buffers(std::uint32_t below, std::uint32_t n, std::uint32_t zone) {
  std::vector<Rng::Buffer> buffers;
  Rng rng = Rng::from_seed(31);
  for (int k = 0; k < 8; ++k) {
    rng.refill();
    buffers.push_back(rng.buffer);
  }
  std::uint32_t inverse = n;  // of n modulo 2^32, by Newton's steps: each doubles the bits right
  for (int step = 0; step < 5; ++step) inverse *= 2 - n * inverse;
  Rng::Buffer edges{};
  for (std::uint32_t k = 0; k < Rng::kBufferSize; ++k) {
    const std::uint32_t top = below + (k % 4) - 2;
    const std::uint32_t product = zone + (k % 3) - 1;
    edges[k] = k % 2 == 0 ? (top << 8) | (k * 37 & 0xFF) : product * inverse;
  }
  buffers.push_back(edges);
  buffers.push_back(Rng::Buffer{});
  Rng::Buffer ones;
  ones.fill(~0u);
  buffers.push_back(ones);
  return buffers;
}

// A range test's batched form against its plain form and the generator's own draw.
template <std::uint32_t N>
void check_range_settles() {
  const RangeU32Settles<N> test;
  for (const Rng::Buffer& buffer : test_buffers(1u << 23, N, test.zone)) {
    const std::uint64_t marks = passing(test, buffer);
    ASSERT_EQ(marks, plain::passing(test, buffer)) << N;
    for (std::uint32_t k = 0; k < Rng::kBufferSize; ++k) {
      Rng rng = Rng::from_seed(3);
      queue_outputs(rng, {buffer[k]});
      const std::uint32_t drawn = rng.range_u32(N);
      const bool settled = rng.counter == 0;  // no refill: the one output settled the draw
      ASSERT_EQ((marks >> k) & 1, settled ? 1u : 0u) << N << " output " << k;
      if (settled) {
        ASSERT_EQ(test.draw(buffer[k]), drawn) << N << " output " << k;
      }
    }
  }
}

// Each batched test must be its one-output test made output by output (its plain form), and
// that must be the generator's own draw: `u24() < chance`, and a `range_u32(n)` attempt that
// takes one output.
TEST(Rng, BatchedTestsAreTheOneOutputTests) {
  const float chances[] = {0.0f, 0x1.0p-24f, 0.02f, 1.0f / 3.0f, 0.5f, 0.97f, 1.0f};
  for (const float chance : chances) {
    const U24Below test{u24_bound(chance)};
    for (const Rng::Buffer& buffer : test_buffers(test.below, 3, 0)) {
      const std::uint64_t marks = passing(test, buffer);
      ASSERT_EQ(marks, plain::passing(test, buffer)) << chance;
      for (std::uint32_t k = 0; k < Rng::kBufferSize; ++k) {
        Rng rng = Rng::from_seed(3);
        queue_outputs(rng, {buffer[k]});
        ASSERT_EQ((marks >> k) & 1, rng.u24() < chance ? 1u : 0u) << chance << " output " << k;
      }
    }
  }
  check_range_settles<1>();
  check_range_settles<2>();
  check_range_settles<3>();
  check_range_settles<5>();
  check_range_settles<7>();
  check_range_settles<1000>();
  check_range_settles<65537>();
  check_range_settles<0x7FFFFFFFu>();
  check_range_settles<0xFFFFFFFFu>();
}

// The cursor's walks over passing outputs must take what a U24 draw per output takes: whether
// each passes, where the walk stands, and the generator left as those draws leave it. From every
// read position of the buffer, a table of walks mixing single tests (`p`), runs of failing
// outputs passed over (`f`, then the passing one taken), visits of the passing ones among a
// number of outputs (`t`), U24s (`u`) and range draws (`r`), at chances from none to all.
TEST(RngCursor, PassingWalksAreU24DrawsOneByOne) {
  const float chances[] = {0.0f, 0.03f, 0.5f, 1.0f};
  const char* const walks[] = {"pppp", "ffff", "tttt", "ptfrutp", "rfrpt", "uftfpr"};
  std::uint64_t refilled = 0;
  for (const float chance : chances) {
    for (std::uint32_t at = 0; at <= Rng::kBufferSize; ++at) {
      for (const char* walk : walks) {
        Rng plain = Rng::from_seed(at + 7);
        plain.refill();
        plain.index = at;
        Rng batched = plain;
        const std::uint64_t counter = plain.counter;
        RngCursor draws(batched, U24Below{u24_bound(chance)});
        for (const char* d = walk; *d != 0; ++d) {
          const std::string where =
              (::testing::Message()
               << "chance " << chance << " at " << at << " step " << (d - walk) << " of " << walk)
                  .GetString();
          if (*d == 'p') {
            ASSERT_EQ(draws.next_passes(), plain.u24() < chance) << where;
          } else if (*d == 'f') {
            // Passes over the failing run; when the buffer held a passing output, takes it.
            const std::uint32_t failing = draws.failing_run();
            for (std::uint32_t k = 0; k < failing; ++k) ASSERT_FALSE(plain.u24() < chance) << where;
            draws.skip(failing);
            if (!draws.used_up()) {
              draws.skip(1);
              ASSERT_TRUE(plain.u24() < chance) << where;
            }
          } else if (*d == 't') {
            const std::size_t count = 3 + 29 * static_cast<std::size_t>(d - walk);
            std::vector<std::size_t> got;
            std::vector<std::size_t> want;
            draws.draw_passing(count, [&](std::size_t k) { got.push_back(k); });
            for (std::size_t k = 0; k < count; ++k) {
              if (plain.u24() < chance) want.push_back(k);
            }
            ASSERT_EQ(got, want) << where;
          } else if (*d == 'u') {
            ASSERT_EQ(draws.u24(), plain.u24()) << where;
          } else {
            ASSERT_EQ(draws.range_u64(1000), plain.range_u64(1000)) << where;
          }
        }
        draws.finish();
        if (plain.counter != counter) ++refilled;
        ASSERT_EQ(batched.index, plain.index) << chance << " " << at << " " << walk;
        ASSERT_EQ(batched.counter, plain.counter) << chance << " " << at << " " << walk;
        ASSERT_EQ(batched.next_u64(), plain.next_u64()) << chance << " " << at << " " << walk;
      }
    }
  }
  EXPECT_GT(refilled, 0u);
}

// Two range draws of 3 (a mesh contact's cell offsets) taken through a cursor, which passes over
// rejected outputs by its marks of settling ones, must be the draws made one output at a time,
// with the generator left where those draws leave it, so that the slot draw after them is the
// same too: from every position of the buffer (those at its end above all), on buffers of fresh
// outputs and of outputs mostly rejected (draws then run past the end), for a table of cell
// sizes. Both offsets must be seen taken from the buffer, and draws going past it.
TEST(RngCursor, RangeDrawsByTheMarksAreTheDrawsOneByOne) {
  const std::uint64_t cell_sizes[] = {1, 2, 3, 5, 7, 64, 1000, (std::uint64_t{1} << 31) + 1};
  // 0xFFFFFFFF and 0x40000000 are rejected (three times them modulo 2^32 is at least
  // 0xC0000000), 0x3FFFFFFF and 0x55555556 are not.
  const std::uint32_t edges[] = {0xFFFFFFFFu, 0x40000000u, 0x3FFFFFFFu, 0x55555556u};
  std::uint64_t taken = 0;
  std::uint64_t declined = 0;
  for (std::uint64_t seed = 1; seed <= 40; ++seed) {
    for (std::uint32_t at = 0; at <= Rng::kBufferSize; ++at) {
      for (const std::uint64_t n : cell_sizes) {
        Rng plain = Rng::from_seed(seed);
        plain.refill();
        // Every other seed rejects most outputs, leaving a few settling ones scattered.
        if (seed % 2 == 0) {
          for (std::uint32_t k = 0; k < Rng::kBufferSize; ++k) {
            const std::uint32_t out = plain.buffer[k];
            plain.buffer[k] = out % 5 == 0 ? out : edges[out % 2];
            if (out % 7 == 0) plain.buffer[k] = edges[2 + out % 2];
          }
        }
        plain.index = at;
        Rng batched = plain;
        const std::uint64_t plain_counter = plain.counter;
        const std::string where = "seed " + std::to_string(seed) + " at " + std::to_string(at) +
                                  " cell of " + std::to_string(n);
        const std::uint32_t ox = plain.range_u32(3);
        const std::uint32_t oy = plain.range_u32(3);
        const std::uint64_t slot = plain.range_u64(n);
        RngCursor draws(batched, RangeU32Settles<3>{});
        const std::uint32_t bx = draws.range_u32();
        const std::uint32_t by = draws.range_u32();
        draws.finish();
        if (batched.counter == plain_counter) {
          ++taken;
        } else {
          ++declined;
        }
        const std::uint64_t bslot = batched.range_u64(n);
        ASSERT_EQ(bx, ox) << where;
        ASSERT_EQ(by, oy) << where;
        ASSERT_EQ(bslot, slot) << where;
        ASSERT_EQ(batched.index, plain.index) << where;
        ASSERT_EQ(batched.counter, plain.counter) << where;
        ASSERT_EQ(batched.next_u64(), plain.next_u64()) << where;
      }
    }
  }
  EXPECT_GT(taken, 0u);
  EXPECT_GT(declined, 0u);
}

// A 64-bit output whose product with n, modulo 2^64, is the greatest multiple of n's power of two
// a slot draw accepts (`accepted`), or the least it rejects.
std::uint64_t slot_edge(std::uint64_t n, bool accepted) {
  const int shift = std::countr_zero(n);
  const std::uint64_t odd = n >> shift;
  std::uint64_t inverse = odd;  // modulo 2^64, by Newton's steps: each doubles the bits right
  for (int step = 0; step < 6; ++step) inverse *= 2 - odd * inverse;
  const std::uint64_t zone = (n << std::countl_zero(n)) - 1;
  const std::uint64_t below = zone & ~((std::uint64_t{1} << shift) - 1);
  const std::uint64_t product = accepted ? below : below + (std::uint64_t{1} << shift);
  return (product >> shift) * inverse;
}

// A mesh contact loop's draws read through a cursor must be the draws taken one by one: the same
// U24s, offsets and slots in the same order, leaving the generator at the same read position and
// block counter with the same next draw. From every read position of the buffer (each kind of
// draw reaching its end at every alignment), for a table of cell sizes (rejection bounds of every
// width: 1, 2, 3, powers of two and odd sizes), on buffers of fresh outputs and on buffers whose
// outputs are mostly all ones, which every offset and slot bound rejects, so draws pass over
// rejected attempts within the buffer and run past its end, and on buffers whose slot attempts
// land right at either side of the bound. The slot's rejection within the
// buffer and draws running past the end must both be seen.
TEST(RngCursor, DrawsFromTheBufferAreTheDrawsOneByOne) {
  const std::uint64_t cell_sizes[] = {1,
                                      2,
                                      3,
                                      4,
                                      5,
                                      7,
                                      8,
                                      9,
                                      63,
                                      64,
                                      65,
                                      100,
                                      255,
                                      1000,
                                      1024,
                                      65537,
                                      (std::uint64_t{1} << 31) + 1,
                                      0xFFFFFFFFu};
  // u: a U24, o: a contact's two offsets (a pair of range draws of 3), s: a slot in the cell.
  const char* const sequences[] = {"sousous", "uosuos", "osuosu", "ssss", "uuosos"};
  std::uint64_t rejected_within = 0;
  std::uint64_t past_end = 0;
  for (std::uint64_t seed = 1; seed <= 24; ++seed) {
    for (std::uint32_t at = 0; at <= Rng::kBufferSize; ++at) {
      for (const std::uint64_t n : cell_sizes) {
        for (const char* sequence : sequences) {
          Rng plain = Rng::from_seed(seed);
          plain.refill();
          if (seed % 3 == 0) {
            for (std::uint32_t k = 0; k < Rng::kBufferSize; ++k) {
              if (plain.buffer[k] % 4 != 0) plain.buffer[k] = 0xFFFFFFFFu;
            }
          } else if (seed % 3 == 1) {
            // Slot attempts from `at` on land on either side of the bound, rejected and accepted
            // in turn.
            const std::uint64_t x[2] = {slot_edge(n, false), slot_edge(n, true)};
            for (std::uint32_t k = at; k + 1 < Rng::kBufferSize; k += 2) {
              const std::uint64_t out = x[((k - at) / 2) % 2];
              plain.buffer[k] = static_cast<std::uint32_t>(out);
              plain.buffer[k + 1] = static_cast<std::uint32_t>(out >> 32);
            }
          }
          plain.index = at;
          Rng batched = plain;
          const std::uint64_t counter = plain.counter;
          RngCursor draws(batched, RangeU32Settles<3>{});
          for (const char* d = sequence; *d != 0; ++d) {
            const std::string where = "seed " + std::to_string(seed) + " at " + std::to_string(at) +
                                      " cell of " + std::to_string(n) + " draw " +
                                      std::to_string(d - sequence) + " of " + sequence;
            if (*d == 'u') {
              ASSERT_EQ(draws.u24(), plain.u24()) << where;
            } else if (*d == 'o') {
              std::uint32_t ox = 9;
              std::uint32_t oy = 9;
              draws.range_u32_pair(ox, oy);
              ASSERT_EQ(ox, plain.range_u32(3)) << where;
              ASSERT_EQ(oy, plain.range_u32(3)) << where;
            } else {
              const std::uint32_t before = plain.index;
              const std::uint64_t before_counter = plain.counter;
              ASSERT_EQ(draws.range_u64(n), plain.range_u64(n)) << where;
              if (plain.counter == before_counter && plain.index > before + 2) ++rejected_within;
            }
          }
          draws.finish();
          const std::string where = "seed " + std::to_string(seed) + " at " + std::to_string(at) +
                                    " cell of " + std::to_string(n) + " after " + sequence;
          if (plain.counter != counter) ++past_end;
          ASSERT_EQ(batched.index, plain.index) << where;
          ASSERT_EQ(batched.counter, plain.counter) << where;
          ASSERT_EQ(batched.buffer, plain.buffer) << where;
          ASSERT_EQ(batched.next_u64(), plain.next_u64()) << where;
          ASSERT_EQ(batched.range_u64(n), plain.range_u64(n)) << where;
        }
      }
    }
  }
  EXPECT_GT(rejected_within, 0u);
  EXPECT_GT(past_end, 0u);
}

TEST(Rng, CopiesContinueIdentically) {
  Rng rng = Rng::from_seed(23);
  for (int i = 0; i < 37; ++i) rng.next_u32();
  Rng copy = rng;
  for (int i = 0; i < 200; ++i) ASSERT_EQ(rng.next_u64(), copy.next_u64());
}

}  // namespace
}  // namespace quelta
