#include "util/rng.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "util/fatal.h"

namespace quelta {

namespace {

constexpr int kRounds = 8;
constexpr std::uint32_t kSigma[4] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};

// The refill at every width is one kernel: W blocks computed side by side, one vector per state
// word with block l in lane l, in GCC's vector types, which the compiler lowers to the width's
// instructions (or to plain ones where the processor has no such vectors).
template <int W>
using Words [[gnu::vector_size(4 * W)]] = std::uint32_t;

// Vectors pass by reference between the kernel's pieces: by value, wider ones than the
// baseline's would pass differently in code built for the baseline.
// Rotations by whole bytes are one byte shuffle on 256-bit vectors: AVX2 has byte shuffles but no
// rotation. (AVX-512 has rotations, which the compiler finds itself; SSE2 has neither.)
template <std::size_t kSize>
using Bytes [[gnu::vector_size(kSize)]] = std::uint8_t;

template <int n, class V, std::size_t... I>
[[gnu::always_inline]] inline void rotate_bytes(V& v, std::index_sequence<I...>) {
  const Bytes<sizeof(V)> b = reinterpret_cast<Bytes<sizeof(V)>>(v);
  v = reinterpret_cast<V>(__builtin_shufflevector(b, b, (I / 4 * 4 + (I + 4 - n / 8) % 4)...));
}

template <int n, class V>
[[gnu::always_inline]] inline void rotate(V& v) {
  if constexpr (n % 8 == 0 && sizeof(V) == 32) {
    rotate_bytes<n>(v, std::make_index_sequence<sizeof(V)>());
  } else {
    v = (v << n) | (v >> (32 - n));
  }
}

template <class V>
[[gnu::always_inline]] inline void quarter_round(V& a, V& b, V& c, V& d) {
  a += b;
  d ^= a;
  rotate<16>(d);
  c += d;
  b ^= c;
  rotate<12>(b);
  a += b;
  d ^= a;
  rotate<8>(d);
  c += d;
  b ^= c;
  rotate<7>(b);
}

// Lane i of the interleave of a (lanes below W) and b (lanes W and up) within each 128-bit group
// of four lanes, as the unpack instructions make it: of the group's low or high half, pairing
// single lanes (a0 b0 a1 b1) or pairs of lanes (a0 a1 b0 b1).
constexpr int interleaved(int W, bool high, bool pairs, int i) {
  const int half = i / 4 * 4 + (high ? 2 : 0);
  const int k = i % 4;
  return pairs ? (k < 2 ? 0 : W) + half + k % 2 : (k % 2 == 0 ? 0 : W) + half + k / 2;
}

template <bool kHigh, bool kPairs, int W, std::size_t... I>
[[gnu::always_inline]] inline void interleave(const Words<W>& a, const Words<W>& b, Words<W>& out,
                                              std::index_sequence<I...>) {
  out = __builtin_shufflevector(a, b, interleaved(W, kHigh, kPairs, static_cast<int>(I))...);
}

template <bool kHigh, bool kPairs, int W>
[[gnu::always_inline]] inline void interleave(const Words<W>& a, const Words<W>& b, Words<W>& out) {
  interleave<kHigh, kPairs, W>(a, b, out, std::make_index_sequence<W>());
}

// Words 4g..4g+3 of the W blocks, one vector per word: a 4x4 transpose within each group of four
// lanes gives each block's four words, which go to its refill's place in `out` (blocks 4q..4q+3
// fill out[q]).
template <int W>
[[gnu::always_inline]] inline void store_group(std::uint32_t* const* out, int g,
                                               const Words<W>* words) {
  Words<W> ab_low, ab_high, cd_low, cd_high;
  interleave<false, false, W>(words[0], words[1], ab_low);
  interleave<true, false, W>(words[0], words[1], ab_high);
  interleave<false, false, W>(words[2], words[3], cd_low);
  interleave<true, false, W>(words[2], words[3], cd_high);
  Words<W> rows[4];
  interleave<false, true, W>(ab_low, cd_low, rows[0]);
  interleave<true, true, W>(ab_low, cd_low, rows[1]);
  interleave<false, true, W>(ab_high, cd_high, rows[2]);
  interleave<true, true, W>(ab_high, cd_high, rows[3]);
  for (int r = 0; r < 4; ++r) {
    for (int q = 0; q < W / 4; ++q) {
      std::memcpy(out[q] + 16 * r + 4 * g, reinterpret_cast<const char*>(&rows[r]) + 16 * q, 16);
    }
  }
}

// After a refill of W blocks: the first four went into the buffer, the rest into the spare.
inline void hold_spares(Rng& rng, std::uint32_t refills) {
  rng.counter += Rng::kBlocksPerRefill;
  rng.spare_counter = rng.counter;
  rng.spare_key = rng.key;
  rng.spare_next = 0;
  rng.spare_left = refills;
  rng.index = 0;
}

template <int W>
[[gnu::always_inline]] inline void refill_blocks(Rng& rng) {
  constexpr int kRefills = W / Rng::kBlocksPerRefill;
  static_assert(kRefills >= 1 && kRefills - 1 <= Rng::kSpareRefills);
  Words<W> in[16];
  for (int w = 0; w < 4; ++w) in[w] = Words<W>{} + kSigma[w];
  for (int w = 0; w < 8; ++w) in[4 + w] = Words<W>{} + rng.key[static_cast<std::size_t>(w)];
  // Block numbers counter + l, low and high words, the low word's carry into the high one.
  Words<W> lane{};
  for (int l = 0; l < W; ++l) lane[l] = static_cast<std::uint32_t>(l);
  const Words<W> low = Words<W>{} + static_cast<std::uint32_t>(rng.counter);
  in[12] = low + lane;
  // A true comparison is all ones: subtracting it adds the carry.
  in[13] = Words<W>{} + static_cast<std::uint32_t>(rng.counter >> 32);
  in[13] -= reinterpret_cast<Words<W>>(in[12] < low);
  in[14] = Words<W>{};  // stream 0
  in[15] = Words<W>{};
  Words<W> x[16];
  for (int w = 0; w < 16; ++w) x[w] = in[w];
#pragma GCC unroll 4
  for (int r = 0; r < kRounds; r += 2) {
    quarter_round(x[0], x[4], x[8], x[12]);
    quarter_round(x[1], x[5], x[9], x[13]);
    quarter_round(x[2], x[6], x[10], x[14]);
    quarter_round(x[3], x[7], x[11], x[15]);
    quarter_round(x[0], x[5], x[10], x[15]);
    quarter_round(x[1], x[6], x[11], x[12]);
    quarter_round(x[2], x[7], x[8], x[13]);
    quarter_round(x[3], x[4], x[9], x[14]);
  }
  std::uint32_t* out[kRefills];
  out[0] = rng.buffer.data();
  for (int q = 1; q < kRefills; ++q) out[q] = rng.spare.data() + (q - 1) * Rng::kBufferSize;
  for (int w = 0; w < 16; ++w) x[w] += in[w];
  for (int g = 0; g < 4; ++g) store_group<W>(out, g, x + 4 * g);
  hold_spares(rng, kRefills - 1);
}

// Fills the buffer from the spare when it holds the refill due, at the same key.
inline bool refill_from_spare(Rng& rng) {
  if (rng.spare_left == 0 || rng.spare_counter != rng.counter || rng.spare_key != rng.key) {
    return false;
  }
  const std::uint32_t* from = rng.spare.data() + rng.spare_next * Rng::kBufferSize;
  std::copy(from, from + Rng::kBufferSize, rng.buffer.begin());
  ++rng.spare_next;
  --rng.spare_left;
  rng.counter += Rng::kBlocksPerRefill;
  rng.spare_counter = rng.counter;
  rng.index = 0;
  return true;
}

// The kernel at each width. Four blocks need only the baseline (SSE2 on x86-64); the wider ones
// are built for their instructions alone, and run only where the processor reports them.
using RefillKernel = void (*)(Rng&);

void refill_4(Rng& rng) { refill_blocks<4>(rng); }

#if defined(__x86_64__)
[[gnu::target("avx2")]] void refill_8(Rng& rng) { refill_blocks<8>(rng); }
[[gnu::target("avx512f")]] void refill_16(Rng& rng) { refill_blocks<16>(rng); }
#endif

struct Kernels {
  std::array<std::uint32_t, 3> widths{};
  std::array<RefillKernel, 3> kernels{};
  std::size_t count = 0;

  void add(std::uint32_t width, RefillKernel kernel) {
    widths[count] = width;
    kernels[count] = kernel;
    ++count;
  }
};

// The kernels this processor can run, asked once.
[[gnu::always_inline]] inline const Kernels& kernels() {
  static const Kernels chosen = [] {
    Kernels k;
    k.add(4, refill_4);
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) k.add(8, refill_8);
    if (__builtin_cpu_supports("avx512f")) k.add(16, refill_16);
#endif
    return k;
  }();
  return chosen;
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
  if (refill_from_spare(*this)) return;
  const Kernels& k = kernels();
  k.kernels[k.count - 1](*this);
}

std::span<const std::uint32_t> refill_widths() {
  const Kernels& k = kernels();
  return {k.widths.data(), k.count};
}

void refill_at_width(Rng& rng, std::uint32_t width) {
  if (refill_from_spare(rng)) return;
  const Kernels& k = kernels();
  for (std::size_t w = 0; w < k.count; ++w) {
    if (k.widths[w] == width) return k.kernels[w](rng);
  }
  fatal("no refill at that width on this processor");
}

// u24() scales the top 24 bits of an output by 2^-24, which is exact: comparing it with chance is
// comparing those bits with chance * 2^24 (exact in a double), that is with it rounded up.
std::uint32_t u24_bound(float chance) {
  if (!(chance > 0.0f)) return 0;
  if (!(chance < 1.0f)) return std::uint32_t{1} << 24;
  return static_cast<std::uint32_t>(std::ceil(static_cast<double>(chance) * 0x1.0p24));
}

namespace plain {

std::array<std::uint32_t, 16> chacha_block(const std::array<std::uint32_t, 8>& key,
                                           const std::array<std::uint32_t, 4>& tail, int rounds) {
  std::array<std::uint32_t, 16> in = {kSigma[0], kSigma[1], kSigma[2], kSigma[3]};
  for (std::size_t i = 0; i < 8; ++i) in[4 + i] = key[i];
  for (std::size_t i = 0; i < 4; ++i) in[12 + i] = tail[i];
  std::array<std::uint32_t, 16> s = in;
  auto qr = [&s](std::size_t a, std::size_t b, std::size_t c, std::size_t d) {
    s[a] += s[b], s[d] = std::rotl(s[d] ^ s[a], 16);
    s[c] += s[d], s[b] = std::rotl(s[b] ^ s[c], 12);
    s[a] += s[b], s[d] = std::rotl(s[d] ^ s[a], 8);
    s[c] += s[d], s[b] = std::rotl(s[b] ^ s[c], 7);
  };
  for (int r = 0; r < rounds; r += 2) {
    qr(0, 4, 8, 12), qr(1, 5, 9, 13), qr(2, 6, 10, 14), qr(3, 7, 11, 15);
    qr(0, 5, 10, 15), qr(1, 6, 11, 12), qr(2, 7, 8, 13), qr(3, 4, 9, 14);
  }
  for (std::size_t i = 0; i < 16; ++i) s[i] += in[i];
  return s;
}

}  // namespace plain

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
