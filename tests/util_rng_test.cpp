#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "util/fatal.h"
#include "util/rng.h"

namespace quelta {
namespace {

// A plain one-block ChaCha, kept apart from the generator's four-lane refill so the two can be
// checked against each other. Words 12..15 are given as they stand in the state.
std::array<std::uint32_t, 16> reference_block(const std::array<std::uint32_t, 8>& key,
                                              const std::array<std::uint32_t, 4>& tail,
                                              int rounds) {
  std::array<std::uint32_t, 16> in = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
  for (int i = 0; i < 8; ++i) in[4 + i] = key[i];
  for (int i = 0; i < 4; ++i) in[12 + i] = tail[i];
  auto s = in;
  auto qr = [&s](int a, int b, int c, int d) {
    s[a] += s[b], s[d] ^= s[a], s[d] = std::rotl(s[d], 16);
    s[c] += s[d], s[b] ^= s[c], s[b] = std::rotl(s[b], 12);
    s[a] += s[b], s[d] ^= s[a], s[d] = std::rotl(s[d], 8);
    s[c] += s[d], s[b] ^= s[c], s[b] = std::rotl(s[b], 7);
  };
  for (int r = 0; r < rounds; r += 2) {
    qr(0, 4, 8, 12), qr(1, 5, 9, 13), qr(2, 6, 10, 14), qr(3, 7, 11, 15);
    qr(0, 5, 10, 15), qr(1, 6, 11, 12), qr(2, 7, 8, 13), qr(3, 4, 9, 14);
  }
  for (int i = 0; i < 16; ++i) s[i] += in[i];
  return s;
}

// The 32-bit output stream of ChaCha8 with a 64-bit block counter from `first_block`, stream 0.
std::vector<std::uint32_t> reference_stream(const std::array<std::uint32_t, 8>& key,
                                            std::uint64_t first_block, std::size_t n) {
  std::vector<std::uint32_t> out;
  for (std::uint64_t block = first_block; out.size() < n; ++block) {
    const auto b = reference_block(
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
  EXPECT_EQ(reference_block(key, {1, 0x09000000, 0x4a000000, 0}, 20), expected);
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

TEST(Rng, VectorRefillMatchesScalarRefill) {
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
  for (int k = 0; k < 200; ++k) {
    std::array<std::uint32_t, 8> key;
    for (auto& word : key) word = static_cast<std::uint32_t>(splitmix() >> 16);
    keys.push_back(key);
  }
  std::vector<std::uint64_t> counters = {
      0,         4,         0xFFFFFFFCULL, 0xFFFFFFFDULL, 0xFFFFFFFFULL, 0x1FFFFFFFEULL,
      ~0ULL - 3, ~0ULL - 1, ~0ULL};
  for (int c = 0; c < 8; ++c) counters.push_back(splitmix());

  for (std::size_t k = 0; k < keys.size(); ++k) {
    for (const std::uint64_t counter : counters) {
      Rng vector = Rng::from_key(keys[k]);
      vector.counter = counter;
      vector.index = 17;
      Rng scalar = vector;
      vector.refill();
      scalar.refill_scalar();
      ASSERT_EQ(vector.buffer, scalar.buffer) << "key " << k << " counter " << counter;
      ASSERT_EQ(vector.counter, scalar.counter);
      ASSERT_EQ(vector.index, 0u);
      ASSERT_EQ(scalar.index, 0u);
    }
  }

  // Both against the one-block reference, across the 2^32 carry of the counter.
  for (std::size_t k = 0; k < keys.size(); k += 37) {
    Rng vector = Rng::from_key(keys[k]);
    vector.counter = 0xFFFFFFFEULL;
    Rng scalar = vector;
    vector.refill();
    scalar.refill_scalar();
    const auto expected = reference_stream(keys[k], 0xFFFFFFFEULL, Rng::kBufferSize);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), vector.buffer.begin())) << k;
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), scalar.buffer.begin())) << k;
  }
}

TEST(Rng, RefillsAheadMatchFourBlockRefills) {
  // A refill may compute the following blocks too (eight or sixteen at a time, by the processor);
  // every later refill must give what the four-block refill gives, also when the counter or the
  // key was set anew in between. Ten refills run past what one sixteen-block refill holds.
  const std::vector<std::uint64_t> counters = {
      0, 4, 0xFFFFFFFAULL, 0xFFFFFFFCULL, 0xFFFFFFFDULL, ~0ULL - 7, ~0ULL - 3};
  enum class Between { nothing, counter_back, counter_ahead, new_key, same_key };
  const Between changes[] = {Between::nothing, Between::counter_back, Between::counter_ahead,
                             Between::new_key, Between::same_key};
  for (void (Rng::*wide)() : {&Rng::refill, &Rng::refill_eight}) {
    for (std::uint64_t seed : {1ULL, 99ULL, 0xABCDEFULL}) {
      for (const std::uint64_t counter : counters) {
        for (const Between change : changes) {
          SCOPED_TRACE(::testing::Message()
                       << (wide == &Rng::refill ? "widest" : "eight") << " seed " << seed
                       << " counter " << counter << " change " << static_cast<int>(change));
          Rng ahead = Rng::from_key(pcg32_key(seed));
          ahead.counter = counter;
          Rng four = ahead;
          for (int r = 0; r < 10; ++r) {
            if (r == 2) {
              for (Rng* rng : {&ahead, &four}) {
                switch (change) {
                  case Between::nothing:
                    break;
                  case Between::counter_back:
                    rng->counter -= 4;
                    break;
                  case Between::counter_ahead:
                    rng->counter += 8;
                    break;
                  case Between::new_key:
                    rng->key = pcg32_key(seed + 1);
                    break;
                  case Between::same_key:
                    rng->key = pcg32_key(seed);
                    break;
                }
              }
            }
            (ahead.*wide)();
            four.refill_four();
            ASSERT_EQ(ahead.buffer, four.buffer) << "refill " << r;
            ASSERT_EQ(ahead.counter, four.counter);
            ASSERT_EQ(ahead.index, 0u);
          }
          // Copies go on from the blocks held ahead as the original does.
          Rng copy = ahead;
          (ahead.*wide)();
          (copy.*wide)();
          four.refill_four();
          EXPECT_EQ(copy.buffer, four.buffer);
          EXPECT_EQ(ahead.buffer, four.buffer);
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
    std::uint64_t n;
    std::vector<std::uint32_t> outputs;  // pairs of halves, low first
    std::uint64_t result;
    std::uint32_t used;  // 32-bit outputs consumed
  };
  const Case cases[] = {
      // n = 3: zone = 3 * 2^62 - 1; v = 2^64 - 1 gives lo = 2^64 - 3, rejected; then v = 0.
      {3, {0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0}, 0, 4},
      // n = 3, v = 2^63: product 2^64 + 2^63, lo = 2^63 within the zone.
      {3, {0, 0x80000000u, 7, 7}, 1, 2},
      // n = 1: zone = 2^63 - 1, so a v with its top bit set is rejected even here.
      {1, {0, 0x80000000u, 5, 0}, 0, 4},
      // n = 2^64 - 1: result is the upper half of v * n.
      {0xFFFFFFFFFFFFFFFFULL, {0, 0x40000000u}, 0x3FFFFFFFFFFFFFFFULL, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    Rng rng = Rng::from_seed(9);
    queue_outputs(rng, c.outputs);
    const std::uint32_t start = rng.index;
    EXPECT_EQ(rng.range_u64(c.n), c.result);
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
}

TEST(Rng, CopiesContinueIdentically) {
  Rng rng = Rng::from_seed(23);
  for (int i = 0; i < 37; ++i) rng.next_u32();
  Rng copy = rng;
  for (int i = 0; i < 200; ++i) ASSERT_EQ(rng.next_u64(), copy.next_u64());
}

}  // namespace
}  // namespace quelta
