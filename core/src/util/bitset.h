// Growable sets of 32-bit indices, used for who knows which message. Kept word by word with an
// order-free digest so that exchanges can compare two sets by count and digest alone.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quelta {

// SplitMix64 finaliser of an index widened to 64 bits.
inline std::uint64_t mix64(std::uint64_t x) {
  std::uint64_t z = x + 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

struct BitSet {
  std::vector<std::uint64_t> words;  // only as long as the highest member needs; never shrinks
  std::uint64_t digest = 0;          // xor of mix64 of every member
  std::uint32_t count = 0;

  // True when i was not yet a member.
  bool insert(std::uint32_t i) {
    const std::size_t w = i / 64;
    if (w >= words.size()) words.resize(w + 1, 0);
    const std::uint64_t bit = std::uint64_t{1} << (i % 64);
    if (words[w] & bit) return false;
    words[w] |= bit;
    ++count;
    digest ^= mix64(i);
    return true;
  }

  bool contains(std::uint32_t i) const {
    const std::size_t w = i / 64;
    return w < words.size() && ((words[w] >> (i % 64)) & 1) != 0;
  }

  // Members of `other` that this set lacks (only those in `filter` when given), ascending.
  // `out` is cleared first.
  void missing_from(const BitSet& other, const BitSet* filter,
                    std::vector<std::uint32_t>& out) const;

  // Appends members of both `a` and `b` that this set lacks, highest first, scanning whole words
  // from the last word both have down to the word holding `floor`. Stops once `out` holds
  // `limit` entries, counting those it held before, so several calls can share one limit.
  void missing_newest(const BitSet& a, const BitSet& b, std::uint32_t floor, std::size_t limit,
                      std::vector<std::uint32_t>& out) const;

  // Calls f(i) for each member i of both this set and `other`, ascending, while f returns true.
  template <class F>
  void for_each_common(const BitSet& other, F&& f) const {
    const std::size_t shared =
        words.size() < other.words.size() ? words.size() : other.words.size();
    for (std::size_t w = 0; w < shared; ++w) {
      std::uint64_t m = words[w] & other.words[w];
      while (m != 0) {
        if (!f(static_cast<std::uint32_t>(w * 64 +
                                          static_cast<std::size_t>(std::countr_zero(m))))) {
          return;
        }
        m &= m - 1;
      }
    }
  }

  // Calls f(i) for each member i, ascending, while f returns true. f must not change the set.
  template <class F>
  void for_each(F&& f) const {
    for (std::size_t w = 0; w < words.size(); ++w) {
      std::uint64_t m = words[w];
      while (m != 0) {
        if (!f(static_cast<std::uint32_t>(w * 64 +
                                          static_cast<std::size_t>(std::countr_zero(m))))) {
          return;
        }
        m &= m - 1;
      }
    }
  }

  // True when the two sets share a member.
  bool intersects(const BitSet& other) const;

  bool operator==(const BitSet&) const = default;
};

}  // namespace quelta
