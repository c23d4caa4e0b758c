#include "util/rng.h"

#include <algorithm>
#include <cstdio>

#include "util/fatal.h"

// SSE2 is part of the x86-64 baseline, so no target flags are needed for it.
#if defined(__SSE2__) || defined(_M_X64)
#define QUELTA_RNG_SSE2 1
#include <emmintrin.h>
#else
#define QUELTA_RNG_SSE2 0
#endif

// AVX2 and AVX-512 are not part of the baseline: their refills are built for them alone and taken
// only where the processor reports them.
#if defined(__x86_64__) && defined(__GNUC__)
#define QUELTA_RNG_AVX2 1
#include <immintrin.h>
#else
#define QUELTA_RNG_AVX2 0
#endif

namespace quelta {

namespace {

constexpr int kRounds = 8;
constexpr int kLanes = Rng::kBufferSize / 16;
constexpr std::uint32_t kSigma[4] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};

// State words lane-major so that the four blocks of a refill advance side by side, which the
// compiler turns into vector arithmetic where it can.
using Lanes = std::uint32_t[16][kLanes];

inline void quarter_round(Lanes& x, int a, int b, int c, int d) {
  for (int l = 0; l < kLanes; ++l) {
    x[a][l] += x[b][l];
    x[d][l] = std::rotl(x[d][l] ^ x[a][l], 16);
    x[c][l] += x[d][l];
    x[b][l] = std::rotl(x[b][l] ^ x[c][l], 12);
    x[a][l] += x[b][l];
    x[d][l] = std::rotl(x[d][l] ^ x[a][l], 8);
    x[c][l] += x[d][l];
    x[b][l] = std::rotl(x[b][l] ^ x[c][l], 7);
  }
}

#if QUELTA_RNG_SSE2

// SSE2 has no byte shuffle, so 16 swaps the 16-bit halves and the others shift.
inline __m128i rotl16(__m128i v) { return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1); }

template <int n>
inline __m128i rotl(__m128i v) {
  return _mm_or_si128(_mm_slli_epi32(v, n), _mm_srli_epi32(v, 32 - n));
}

// Forced inline so that the state stays in registers at every optimization level.
[[gnu::always_inline]] inline void quarter_round(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
  a = _mm_add_epi32(a, b);
  d = rotl16(_mm_xor_si128(d, a));
  c = _mm_add_epi32(c, d);
  b = rotl<12>(_mm_xor_si128(b, c));
  a = _mm_add_epi32(a, b);
  d = rotl<8>(_mm_xor_si128(d, a));
  c = _mm_add_epi32(c, d);
  b = rotl<7>(_mm_xor_si128(b, c));
}

// Four 32-bit lanes of one word, all four words of a group; stores them block-major, so lane l
// goes to words 4g..4g+3 of block l.
[[gnu::always_inline]] inline void store_group(std::uint32_t* buffer, int g, __m128i a, __m128i b,
                                               __m128i c, __m128i d) {
  const __m128i ab_low = _mm_unpacklo_epi32(a, b);
  const __m128i cd_low = _mm_unpacklo_epi32(c, d);
  const __m128i ab_high = _mm_unpackhi_epi32(a, b);
  const __m128i cd_high = _mm_unpackhi_epi32(c, d);
  auto* out = reinterpret_cast<__m128i*>(buffer) + g;
  _mm_storeu_si128(out, _mm_unpacklo_epi64(ab_low, cd_low));
  _mm_storeu_si128(out + 4, _mm_unpackhi_epi64(ab_low, cd_low));
  _mm_storeu_si128(out + 8, _mm_unpacklo_epi64(ab_high, cd_high));
  _mm_storeu_si128(out + 12, _mm_unpackhi_epi64(ab_high, cd_high));
}

// One register per state word, its four lanes the four blocks of the refill.
void refill_sse2(Rng& rng) {
  auto broadcast = [](std::uint32_t v) { return _mm_set1_epi32(static_cast<int>(v)); };
  const __m128i s0 = broadcast(kSigma[0]);
  const __m128i s1 = broadcast(kSigma[1]);
  const __m128i s2 = broadcast(kSigma[2]);
  const __m128i s3 = broadcast(kSigma[3]);
  const __m128i k0 = broadcast(rng.key[0]);
  const __m128i k1 = broadcast(rng.key[1]);
  const __m128i k2 = broadcast(rng.key[2]);
  const __m128i k3 = broadcast(rng.key[3]);
  const __m128i k4 = broadcast(rng.key[4]);
  const __m128i k5 = broadcast(rng.key[5]);
  const __m128i k6 = broadcast(rng.key[6]);
  const __m128i k7 = broadcast(rng.key[7]);
  std::uint32_t low[kLanes];
  std::uint32_t high[kLanes];
  for (int l = 0; l < kLanes; ++l) {
    const std::uint64_t block = rng.counter + static_cast<std::uint64_t>(l);
    low[l] = static_cast<std::uint32_t>(block);
    high[l] = static_cast<std::uint32_t>(block >> 32);
  }
  const __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(low));
  const __m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(high));

  __m128i x0 = s0, x1 = s1, x2 = s2, x3 = s3;
  __m128i x4 = k0, x5 = k1, x6 = k2, x7 = k3;
  __m128i x8 = k4, x9 = k5, x10 = k6, x11 = k7;
  __m128i x12 = c0, x13 = c1, x14 = _mm_setzero_si128(), x15 = _mm_setzero_si128();  // stream 0
#pragma GCC unroll 4
  for (int r = 0; r < kRounds; r += 2) {
    quarter_round(x0, x4, x8, x12);
    quarter_round(x1, x5, x9, x13);
    quarter_round(x2, x6, x10, x14);
    quarter_round(x3, x7, x11, x15);
    quarter_round(x0, x5, x10, x15);
    quarter_round(x1, x6, x11, x12);
    quarter_round(x2, x7, x8, x13);
    quarter_round(x3, x4, x9, x14);
  }

  std::uint32_t* out = rng.buffer.data();
  store_group(out, 0, _mm_add_epi32(x0, s0), _mm_add_epi32(x1, s1), _mm_add_epi32(x2, s2),
              _mm_add_epi32(x3, s3));
  store_group(out, 1, _mm_add_epi32(x4, k0), _mm_add_epi32(x5, k1), _mm_add_epi32(x6, k2),
              _mm_add_epi32(x7, k3));
  store_group(out, 2, _mm_add_epi32(x8, k4), _mm_add_epi32(x9, k5), _mm_add_epi32(x10, k6),
              _mm_add_epi32(x11, k7));
  store_group(out, 3, _mm_add_epi32(x12, c0), _mm_add_epi32(x13, c1), x14, x15);
  rng.counter += kLanes;
  rng.index = 0;
}

#endif

// After a wide refill: the next `refills` refills are in the spare, from the current counter.
inline void hold_spares(Rng& rng, std::uint32_t refills) {
  rng.spare_counter = rng.counter;
  rng.spare_key = rng.key;
  rng.spare_next = 0;
  rng.spare_left = refills;
  rng.index = 0;
}

// Fills the buffer from the spare when it holds the refill due, at the same key.
inline bool take_spare(Rng& rng) {
  if (rng.spare_left == 0 || rng.spare_counter != rng.counter || rng.spare_key != rng.key) {
    return false;
  }
  const std::uint32_t* from = rng.spare.data() + rng.spare_next * Rng::kBufferSize;
  std::copy(from, from + Rng::kBufferSize, rng.buffer.begin());
  ++rng.spare_next;
  --rng.spare_left;
  rng.counter += kLanes;
  rng.spare_counter = rng.counter;
  rng.index = 0;
  return true;
}

#if QUELTA_RNG_AVX2

// The eight-lane form of the SSE2 refill: eight blocks, the first four into the buffer and the
// next four into the spare. Byte shuffles make the 16- and 8-bit rotations one instruction.
[[gnu::target("avx2")]] inline __m256i rotl16_avx2(__m256i v) {
  const __m256i order = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3,
                                         0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
  return _mm256_shuffle_epi8(v, order);
}

[[gnu::target("avx2")]] inline __m256i rotl8_avx2(__m256i v) {
  const __m256i order = _mm256_setr_epi8(3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14, 3, 0,
                                         1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14);
  return _mm256_shuffle_epi8(v, order);
}

template <int n>
[[gnu::target("avx2")]] inline __m256i rotl_avx2(__m256i v) {
  return _mm256_or_si256(_mm256_slli_epi32(v, n), _mm256_srli_epi32(v, 32 - n));
}

[[gnu::target("avx2"), gnu::always_inline]] inline void quarter_round(__m256i& a, __m256i& b,
                                                                      __m256i& c, __m256i& d) {
  a = _mm256_add_epi32(a, b);
  d = rotl16_avx2(_mm256_xor_si256(d, a));
  c = _mm256_add_epi32(c, d);
  b = rotl_avx2<12>(_mm256_xor_si256(b, c));
  a = _mm256_add_epi32(a, b);
  d = rotl8_avx2(_mm256_xor_si256(d, a));
  c = _mm256_add_epi32(c, d);
  b = rotl_avx2<7>(_mm256_xor_si256(b, c));
}

// Lanes 0-3 (blocks 0-3) go to `low` as store_group does, lanes 4-7 to `high`.
[[gnu::target("avx2"), gnu::always_inline]] inline void store_group(std::uint32_t* low,
                                                                    std::uint32_t* high, int g,
                                                                    __m256i a, __m256i b, __m256i c,
                                                                    __m256i d) {
  const __m256i ab_low = _mm256_unpacklo_epi32(a, b);
  const __m256i cd_low = _mm256_unpacklo_epi32(c, d);
  const __m256i ab_high = _mm256_unpackhi_epi32(a, b);
  const __m256i cd_high = _mm256_unpackhi_epi32(c, d);
  const __m256i rows[4] = {
      _mm256_unpacklo_epi64(ab_low, cd_low), _mm256_unpackhi_epi64(ab_low, cd_low),
      _mm256_unpacklo_epi64(ab_high, cd_high), _mm256_unpackhi_epi64(ab_high, cd_high)};
  auto* out_low = reinterpret_cast<__m128i*>(low) + g;
  auto* out_high = reinterpret_cast<__m128i*>(high) + g;
  for (int l = 0; l < 4; ++l) {
    _mm_storeu_si128(out_low + 4 * l, _mm256_castsi256_si128(rows[l]));
    _mm_storeu_si128(out_high + 4 * l, _mm256_extracti128_si256(rows[l], 1));
  }
}

[[gnu::target("avx2")]] inline __m256i set1_avx2(std::uint32_t v) {
  return _mm256_set1_epi32(static_cast<int>(v));
}

[[gnu::target("avx2")]] void refill_avx2(Rng& rng) {
  constexpr int kWide = 2 * kLanes;
  const __m256i s0 = set1_avx2(kSigma[0]);
  const __m256i s1 = set1_avx2(kSigma[1]);
  const __m256i s2 = set1_avx2(kSigma[2]);
  const __m256i s3 = set1_avx2(kSigma[3]);
  const __m256i k0 = set1_avx2(rng.key[0]);
  const __m256i k1 = set1_avx2(rng.key[1]);
  const __m256i k2 = set1_avx2(rng.key[2]);
  const __m256i k3 = set1_avx2(rng.key[3]);
  const __m256i k4 = set1_avx2(rng.key[4]);
  const __m256i k5 = set1_avx2(rng.key[5]);
  const __m256i k6 = set1_avx2(rng.key[6]);
  const __m256i k7 = set1_avx2(rng.key[7]);
  std::uint32_t low[kWide];
  std::uint32_t high[kWide];
  for (int l = 0; l < kWide; ++l) {
    const std::uint64_t block = rng.counter + static_cast<std::uint64_t>(l);
    low[l] = static_cast<std::uint32_t>(block);
    high[l] = static_cast<std::uint32_t>(block >> 32);
  }
  const __m256i c0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(low));
  const __m256i c1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(high));

  __m256i x0 = s0, x1 = s1, x2 = s2, x3 = s3;
  __m256i x4 = k0, x5 = k1, x6 = k2, x7 = k3;
  __m256i x8 = k4, x9 = k5, x10 = k6, x11 = k7;
  __m256i x12 = c0, x13 = c1, x14 = _mm256_setzero_si256(), x15 = _mm256_setzero_si256();
#pragma GCC unroll 4
  for (int r = 0; r < kRounds; r += 2) {
    quarter_round(x0, x4, x8, x12);
    quarter_round(x1, x5, x9, x13);
    quarter_round(x2, x6, x10, x14);
    quarter_round(x3, x7, x11, x15);
    quarter_round(x0, x5, x10, x15);
    quarter_round(x1, x6, x11, x12);
    quarter_round(x2, x7, x8, x13);
    quarter_round(x3, x4, x9, x14);
  }

  std::uint32_t* out = rng.buffer.data();
  std::uint32_t* next = rng.spare.data();
  store_group(out, next, 0, _mm256_add_epi32(x0, s0), _mm256_add_epi32(x1, s1),
              _mm256_add_epi32(x2, s2), _mm256_add_epi32(x3, s3));
  store_group(out, next, 1, _mm256_add_epi32(x4, k0), _mm256_add_epi32(x5, k1),
              _mm256_add_epi32(x6, k2), _mm256_add_epi32(x7, k3));
  store_group(out, next, 2, _mm256_add_epi32(x8, k4), _mm256_add_epi32(x9, k5),
              _mm256_add_epi32(x10, k6), _mm256_add_epi32(x11, k7));
  store_group(out, next, 3, _mm256_add_epi32(x12, c0), _mm256_add_epi32(x13, c1), x14, x15);
  rng.counter += kLanes;
  hold_spares(rng, 1);
}

bool has_avx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

// GCC 12's AVX-512 intrinsics start their results from a vector it reports as uninitialized.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

// The sixteen-lane form: sixteen blocks, the first four into the buffer and the next twelve into
// the spare. Rotations are one instruction each.
[[gnu::target("avx512f")]] inline __m512i set1_avx512(std::uint32_t v) {
  return _mm512_set1_epi32(static_cast<int>(v));
}

[[gnu::target("avx512f"), gnu::always_inline]] inline void quarter_round(__m512i& a, __m512i& b,
                                                                         __m512i& c, __m512i& d) {
  a = _mm512_add_epi32(a, b);
  d = _mm512_rol_epi32(_mm512_xor_si512(d, a), 16);
  c = _mm512_add_epi32(c, d);
  b = _mm512_rol_epi32(_mm512_xor_si512(b, c), 12);
  a = _mm512_add_epi32(a, b);
  d = _mm512_rol_epi32(_mm512_xor_si512(d, a), 8);
  c = _mm512_add_epi32(c, d);
  b = _mm512_rol_epi32(_mm512_xor_si512(b, c), 7);
}

// Words 4g..4g+3 of the sixteen blocks: within each 128-bit quarter q the four lanes are blocks
// 4q..4q+3, so a 4x4 transpose per quarter gives each block's four words, which go to the
// refill of quarter q (`out[q]`).
[[gnu::target("avx512f"), gnu::always_inline]] inline void store_group(std::uint32_t* const out[4],
                                                                       int g, __m512i a, __m512i b,
                                                                       __m512i c, __m512i d) {
  const __m512i ab_low = _mm512_unpacklo_epi32(a, b);
  const __m512i cd_low = _mm512_unpacklo_epi32(c, d);
  const __m512i ab_high = _mm512_unpackhi_epi32(a, b);
  const __m512i cd_high = _mm512_unpackhi_epi32(c, d);
  const __m512i rows[4] = {
      _mm512_unpacklo_epi64(ab_low, cd_low), _mm512_unpackhi_epi64(ab_low, cd_low),
      _mm512_unpacklo_epi64(ab_high, cd_high), _mm512_unpackhi_epi64(ab_high, cd_high)};
  for (int r = 0; r < 4; ++r) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out[0]) + 4 * r + g,
                     _mm512_extracti32x4_epi32(rows[r], 0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out[1]) + 4 * r + g,
                     _mm512_extracti32x4_epi32(rows[r], 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out[2]) + 4 * r + g,
                     _mm512_extracti32x4_epi32(rows[r], 2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out[3]) + 4 * r + g,
                     _mm512_extracti32x4_epi32(rows[r], 3));
  }
}

[[gnu::target("avx512f")]] void refill_avx512(Rng& rng) {
  constexpr int kWide = 4 * kLanes;
  static_assert(Rng::kSpareRefills == 3, "one refill into the buffer, three into the spare");
  const __m512i s0 = set1_avx512(kSigma[0]);
  const __m512i s1 = set1_avx512(kSigma[1]);
  const __m512i s2 = set1_avx512(kSigma[2]);
  const __m512i s3 = set1_avx512(kSigma[3]);
  const __m512i k0 = set1_avx512(rng.key[0]);
  const __m512i k1 = set1_avx512(rng.key[1]);
  const __m512i k2 = set1_avx512(rng.key[2]);
  const __m512i k3 = set1_avx512(rng.key[3]);
  const __m512i k4 = set1_avx512(rng.key[4]);
  const __m512i k5 = set1_avx512(rng.key[5]);
  const __m512i k6 = set1_avx512(rng.key[6]);
  const __m512i k7 = set1_avx512(rng.key[7]);
  std::uint32_t low[kWide];
  std::uint32_t high[kWide];
  for (int l = 0; l < kWide; ++l) {
    const std::uint64_t block = rng.counter + static_cast<std::uint64_t>(l);
    low[l] = static_cast<std::uint32_t>(block);
    high[l] = static_cast<std::uint32_t>(block >> 32);
  }
  const __m512i c0 = _mm512_loadu_si512(low);
  const __m512i c1 = _mm512_loadu_si512(high);

  __m512i x0 = s0, x1 = s1, x2 = s2, x3 = s3;
  __m512i x4 = k0, x5 = k1, x6 = k2, x7 = k3;
  __m512i x8 = k4, x9 = k5, x10 = k6, x11 = k7;
  __m512i x12 = c0, x13 = c1, x14 = _mm512_setzero_si512(), x15 = _mm512_setzero_si512();
#pragma GCC unroll 4
  for (int r = 0; r < kRounds; r += 2) {
    quarter_round(x0, x4, x8, x12);
    quarter_round(x1, x5, x9, x13);
    quarter_round(x2, x6, x10, x14);
    quarter_round(x3, x7, x11, x15);
    quarter_round(x0, x5, x10, x15);
    quarter_round(x1, x6, x11, x12);
    quarter_round(x2, x7, x8, x13);
    quarter_round(x3, x4, x9, x14);
  }

  std::uint32_t* const out[4] = {rng.buffer.data(), rng.spare.data(),
                                 rng.spare.data() + Rng::kBufferSize,
                                 rng.spare.data() + 2 * Rng::kBufferSize};
  store_group(out, 0, _mm512_add_epi32(x0, s0), _mm512_add_epi32(x1, s1), _mm512_add_epi32(x2, s2),
              _mm512_add_epi32(x3, s3));
  store_group(out, 1, _mm512_add_epi32(x4, k0), _mm512_add_epi32(x5, k1), _mm512_add_epi32(x6, k2),
              _mm512_add_epi32(x7, k3));
  store_group(out, 2, _mm512_add_epi32(x8, k4), _mm512_add_epi32(x9, k5), _mm512_add_epi32(x10, k6),
              _mm512_add_epi32(x11, k7));
  store_group(out, 3, _mm512_add_epi32(x12, c0), _mm512_add_epi32(x13, c1), x14, x15);
  rng.counter += kLanes;
  hold_spares(rng, Rng::kSpareRefills);
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

bool has_avx512() {
  static const bool has = __builtin_cpu_supports("avx512f");
  return has;
}

#endif

}  // namespace

Rng Rng::from_key(const std::array<std::uint32_t, 8>& key) {
  Rng rng;
  rng.key = key;
  return rng;
}

Rng Rng::from_seed(std::uint64_t seed) {
  constexpr std::uint64_t kMultiplier = 6364136223846793005ULL;
  constexpr std::uint64_t kIncrement = 11634580027462260723ULL;
  std::array<std::uint32_t, 8> key;
  std::uint64_t state = seed;
  for (auto& word : key) {
    state = state * kMultiplier + kIncrement;
    const auto xorshifted = static_cast<std::uint32_t>(((state >> 18) ^ state) >> 27);
    const auto rot = static_cast<int>(state >> 59);
    word = std::rotr(xorshifted, rot);
  }
  return from_key(key);
}

void Rng::refill() {
#if QUELTA_RNG_AVX2
  if (has_avx512()) {
    if (!take_spare(*this)) refill_avx512(*this);
    return;
  }
#endif
  refill_eight();
}

void Rng::refill_eight() {
#if QUELTA_RNG_AVX2
  if (has_avx2()) {
    if (!take_spare(*this)) refill_avx2(*this);
    return;
  }
#endif
  refill_four();
}

void Rng::refill_four() {
#if QUELTA_RNG_SSE2
  refill_sse2(*this);
#else
  refill_scalar();
#endif
}

void Rng::refill_scalar() {
  Lanes input;
  for (int l = 0; l < kLanes; ++l) {
    const std::uint64_t block = counter + static_cast<std::uint64_t>(l);
    for (int w = 0; w < 4; ++w) input[w][l] = kSigma[w];
    for (int w = 0; w < 8; ++w) input[4 + w][l] = key[static_cast<std::size_t>(w)];
    input[12][l] = static_cast<std::uint32_t>(block);
    input[13][l] = static_cast<std::uint32_t>(block >> 32);
    input[14][l] = 0;  // stream 0
    input[15][l] = 0;
  }
  Lanes x;
  for (int w = 0; w < 16; ++w) {
    for (int l = 0; l < kLanes; ++l) x[w][l] = input[w][l];
  }
  for (int r = 0; r < kRounds; r += 2) {
    quarter_round(x, 0, 4, 8, 12);
    quarter_round(x, 1, 5, 9, 13);
    quarter_round(x, 2, 6, 10, 14);
    quarter_round(x, 3, 7, 11, 15);
    quarter_round(x, 0, 5, 10, 15);
    quarter_round(x, 1, 6, 11, 12);
    quarter_round(x, 2, 7, 8, 13);
    quarter_round(x, 3, 4, 9, 14);
  }
  for (int l = 0; l < kLanes; ++l) {
    for (int w = 0; w < 16; ++w) {
      buffer[static_cast<std::size_t>(l * 16 + w)] = x[w][l] + input[w][l];
    }
  }
  counter += kLanes;
  index = 0;
}

namespace detail {

void bad_float_range(float lo, float hi) {
  // Bounds may be infinite or NaN here, so not the reply number form.
  char message[160];
  std::snprintf(message, sizeof message,
                "fault in built-in data: float range draw over [%.9g, %.9g) needs lo < hi and a "
                "finite width",
                static_cast<double>(lo), static_cast<double>(hi));
  fatal(message);
}

void empty_int_range() { fatal("fault in built-in data: integer range draw over [0, 0)"); }

}  // namespace detail

}  // namespace quelta
