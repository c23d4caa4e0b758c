// For util/bitset* alone: a set's blocks as the passes over sets read them, with the directory and
// storage held in locals so that the hot loops reload neither.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "util/bitset.h"
#include "util/prefetch.h"

namespace quelta::bitset_detail {

constexpr std::size_t kWords = BitSet::kBlockWords;
constexpr std::uint32_t kEmpty = BitSet::kEmpty;
constexpr std::uint32_t kFull = BitSet::kFull;
constexpr std::uint32_t kShared = BitSet::kShared;
inline constexpr std::uint64_t kNoWords[kWords] = {};

// How many blocks ahead the passes prefetch: known sets are scattered over memory and their blocks
// reached through the directory, so the fetches of a few blocks overlap.
constexpr std::size_t kAhead = 4;

// Whether two directory entries name the same words: equal entries do unless both are own
// blocks, which are slots of two different sets.
inline bool same_words(std::uint32_t a, std::uint32_t b) {
  return a == b && (a == kEmpty || a >= kShared);
}

struct View {
  const std::uint32_t* dir;
  std::size_t size;
  const std::uint64_t* blocks;

  View() : dir(nullptr), size(0), blocks(nullptr) {}
  explicit View(const BitSet& s) : dir(s.dir.data()), size(s.dir.size()), blocks(s.blocks.data()) {}
  std::uint32_t entry(std::size_t b) const { return b < size ? dir[b] : kEmpty; }
  // The words of a block by its entry, kNoWords for an empty one.
  const std::uint64_t* words(std::uint32_t e) const {
    if (e < kShared) return e == kEmpty ? kNoWords : blocks + (e - 1) * kWords;
    return e == kFull ? BitSet::kOnes.data() : block_pool::words(e - kShared);
  }
  [[gnu::always_inline]] void prefetch(std::size_t b) const {
    const std::uint32_t e = entry(b);
    if (e != kEmpty && e != kFull) prefetch_read(words(e));
  }
};

// Appends the members of block b's words m, ascending.
inline void append_members(const std::uint64_t (&m)[kWords], std::size_t b,
                           std::vector<std::uint32_t>& out) {
  for (std::size_t k = 0; k < kWords; ++k) {
    const auto base = static_cast<std::uint32_t>((b * kWords + k) * 64);
    for (std::uint64_t w = m[k]; w != 0; w &= w - 1) {
      out.push_back(base + static_cast<std::uint32_t>(std::countr_zero(w)));
    }
  }
}

}  // namespace quelta::bitset_detail
