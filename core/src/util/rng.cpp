#include "util/rng.h"

#include <cstdio>

#include "util/fatal.h"

// SSE2 is part of the x86-64 baseline, so no target flags are needed for it.
#if defined(__SSE2__) || defined(_M_X64)
#define QUELTA_RNG_SSE2 1
#include <emmintrin.h>
#else
#define QUELTA_RNG_SSE2 0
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

// One register per state word, its four 32-bit lanes the four blocks of a refill.
struct Words {
  __m128i v[16];
};

// SSE2 has no byte shuffle, so 16 swaps the 16-bit halves and the others shift.
inline __m128i rotl16(__m128i v) { return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1); }

template <int n>
inline __m128i rotl(__m128i v) {
  return _mm_or_si128(_mm_slli_epi32(v, n), _mm_srli_epi32(v, 32 - n));
}

// The four quarter rounds of a column or diagonal pass step by step together, so that each
// instruction has three independent neighbours to overlap with.
inline void four_quarter_rounds(Words& x, const int (&q)[4][4]) {
  __m128i* v = x.v;
  for (int i = 0; i < 4; ++i) v[q[i][0]] = _mm_add_epi32(v[q[i][0]], v[q[i][1]]);
  for (int i = 0; i < 4; ++i) v[q[i][3]] = rotl16(_mm_xor_si128(v[q[i][3]], v[q[i][0]]));
  for (int i = 0; i < 4; ++i) v[q[i][2]] = _mm_add_epi32(v[q[i][2]], v[q[i][3]]);
  for (int i = 0; i < 4; ++i) v[q[i][1]] = rotl<12>(_mm_xor_si128(v[q[i][1]], v[q[i][2]]));
  for (int i = 0; i < 4; ++i) v[q[i][0]] = _mm_add_epi32(v[q[i][0]], v[q[i][1]]);
  for (int i = 0; i < 4; ++i) v[q[i][3]] = rotl<8>(_mm_xor_si128(v[q[i][3]], v[q[i][0]]));
  for (int i = 0; i < 4; ++i) v[q[i][2]] = _mm_add_epi32(v[q[i][2]], v[q[i][3]]);
  for (int i = 0; i < 4; ++i) v[q[i][1]] = rotl<7>(_mm_xor_si128(v[q[i][1]], v[q[i][2]]));
}

void refill_sse2(Rng& rng) {
  Words input;
  for (int w = 0; w < 4; ++w) input.v[w] = _mm_set1_epi32(static_cast<int>(kSigma[w]));
  for (int w = 0; w < 8; ++w) {
    input.v[4 + w] = _mm_set1_epi32(static_cast<int>(rng.key[static_cast<std::size_t>(w)]));
  }
  std::uint32_t low[kLanes];
  std::uint32_t high[kLanes];
  for (int l = 0; l < kLanes; ++l) {
    const std::uint64_t block = rng.counter + static_cast<std::uint64_t>(l);
    low[l] = static_cast<std::uint32_t>(block);
    high[l] = static_cast<std::uint32_t>(block >> 32);
  }
  input.v[12] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(low));
  input.v[13] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(high));
  input.v[14] = _mm_setzero_si128();  // stream 0
  input.v[15] = _mm_setzero_si128();

  static constexpr int kColumns[4][4] = {
      {0, 4, 8, 12}, {1, 5, 9, 13}, {2, 6, 10, 14}, {3, 7, 11, 15}};
  static constexpr int kDiagonals[4][4] = {
      {0, 5, 10, 15}, {1, 6, 11, 12}, {2, 7, 8, 13}, {3, 4, 9, 14}};
  Words x = input;
#pragma GCC unroll 4
  for (int r = 0; r < kRounds; r += 2) {
    four_quarter_rounds(x, kColumns);
    four_quarter_rounds(x, kDiagonals);
  }

  // Add the input back and transpose each group of four words from word-major to block-major.
  auto* out = reinterpret_cast<__m128i*>(rng.buffer.data());
  for (int g = 0; g < 4; ++g) {
    const __m128i a = _mm_add_epi32(x.v[4 * g], input.v[4 * g]);
    const __m128i b = _mm_add_epi32(x.v[4 * g + 1], input.v[4 * g + 1]);
    const __m128i c = _mm_add_epi32(x.v[4 * g + 2], input.v[4 * g + 2]);
    const __m128i d = _mm_add_epi32(x.v[4 * g + 3], input.v[4 * g + 3]);
    const __m128i ab_low = _mm_unpacklo_epi32(a, b);
    const __m128i cd_low = _mm_unpacklo_epi32(c, d);
    const __m128i ab_high = _mm_unpackhi_epi32(a, b);
    const __m128i cd_high = _mm_unpackhi_epi32(c, d);
    _mm_storeu_si128(out + g, _mm_unpacklo_epi64(ab_low, cd_low));
    _mm_storeu_si128(out + 4 + g, _mm_unpackhi_epi64(ab_low, cd_low));
    _mm_storeu_si128(out + 8 + g, _mm_unpacklo_epi64(ab_high, cd_high));
    _mm_storeu_si128(out + 12 + g, _mm_unpackhi_epi64(ab_high, cd_high));
  }
  rng.counter += kLanes;
  rng.index = 0;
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
