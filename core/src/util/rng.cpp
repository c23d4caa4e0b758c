#include "util/rng.h"

#include <cstdio>

#include "util/fatal.h"

namespace quelta {

namespace {

constexpr int kRounds = 8;
constexpr int kLanes = Rng::kBufferSize / 16;

// State words lane-major so that the four blocks of a refill advance side by side, which the
// compiler turns into vector arithmetic.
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
  static constexpr std::uint32_t kSigma[4] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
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
