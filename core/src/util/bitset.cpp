#include "util/bitset.h"

#include <algorithm>
#include <array>
#include <bit>

namespace quelta {

std::uint32_t BitSet::add_block() {
  const std::size_t size = blocks.size();
  if (size + kBlockWords > blocks.capacity()) {
    blocks.reserve(size + std::max(kBlockWords, size / 4 / kBlockWords * kBlockWords));
  }
  blocks.resize(size + kBlockWords, 0);
  return static_cast<std::uint32_t>(size / kBlockWords + 1);
}

namespace {

constexpr std::size_t kWords = BitSet::kBlockWords;
constexpr std::uint64_t kNoWords[kWords] = {};
constexpr auto kAllWords = [] {
  std::array<std::uint64_t, kWords> all{};
  all.fill(~std::uint64_t{0});
  return all;
}();

// The words of block b of a set given by its directory and block storage, or nullptr. The
// callers hold the directory's pointer and length so that the hot loops reload neither.
inline const std::uint64_t* block_at(const std::uint32_t* dir, std::size_t dir_size,
                                     const std::uint64_t* blocks, std::size_t b) {
  if (b >= dir_size) return nullptr;
  const std::uint32_t slot = dir[b];
  return slot != 0 ? blocks + (slot - 1) * kWords : nullptr;
}

// Known sets are scattered over memory and their blocks reached through the directory, so the
// scans ask for the blocks a few steps ahead to overlap the fetches.
constexpr std::size_t kAhead = 4;

inline void prefetch_block(const std::uint32_t* dir, std::size_t dir_size,
                           const std::uint64_t* blocks, std::size_t b) {
  if (b < dir_size && dir[b] != 0) __builtin_prefetch(blocks + (dir[b] - 1) * kWords);
}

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

}  // namespace

void BitSet::missing_from(const BitSet& other, const BitSet* filter,
                          std::vector<std::uint32_t>& out) const {
  out.clear();
  std::size_t end = other.dir.size();
  if (filter != nullptr) end = std::min(end, filter->dir.size());
  const std::uint32_t* other_dir = other.dir.data();
  const std::uint64_t* other_blocks = other.blocks.data();
  for (std::size_t b = 0; b < end; ++b) {
    prefetch_block(other_dir, end, other_blocks, b + kAhead);
    prefetch_block(dir.data(), dir.size(), blocks.data(), b + kAhead);
    const std::uint32_t slot = other_dir[b];
    if (slot == 0) continue;
    const std::uint64_t* f = kAllWords.data();
    if (filter != nullptr) {
      f = block_at(filter->dir.data(), end, filter->blocks.data(), b);
      if (f == nullptr) continue;
    }
    const std::uint64_t* o = other_blocks + (slot - 1) * kWords;
    const std::uint64_t* s = block_at(dir.data(), dir.size(), blocks.data(), b);
    if (s == nullptr) s = kNoWords;
    std::uint64_t m[kWords];
    std::uint64_t any = 0;
    for (std::size_t k = 0; k < kWords; ++k) {
      m[k] = o[k] & ~s[k] & f[k];
      any |= m[k];
    }
    if (any != 0) append_members(m, b, out);
  }
}

void BitSet::exclusive_members(const BitSet& a, const BitSet& b, const BitSet* filter,
                               std::vector<std::uint32_t>& a_only,
                               std::vector<std::uint32_t>& b_only) {
  a_only.clear();
  b_only.clear();
  std::size_t end = std::max(a.dir.size(), b.dir.size());
  if (filter != nullptr) end = std::min(end, filter->dir.size());
  for (std::size_t blk = 0; blk < end; ++blk) {
    prefetch_block(a.dir.data(), a.dir.size(), a.blocks.data(), blk + kAhead);
    prefetch_block(b.dir.data(), b.dir.size(), b.blocks.data(), blk + kAhead);
    const std::uint64_t* x = block_at(a.dir.data(), a.dir.size(), a.blocks.data(), blk);
    const std::uint64_t* y = block_at(b.dir.data(), b.dir.size(), b.blocks.data(), blk);
    if (x == nullptr && y == nullptr) continue;
    const std::uint64_t* f = kAllWords.data();
    if (filter != nullptr) {
      f = block_at(filter->dir.data(), end, filter->blocks.data(), blk);
      if (f == nullptr) continue;
    }
    if (x == nullptr) x = kNoWords;
    if (y == nullptr) y = kNoWords;
    std::uint64_t ma[kWords], mb[kWords];
    std::uint64_t any_a = 0, any_b = 0;
    for (std::size_t k = 0; k < kWords; ++k) {
      const std::uint64_t differ = (x[k] ^ y[k]) & f[k];
      ma[k] = differ & x[k];
      mb[k] = differ & y[k];
      any_a |= ma[k];
      any_b |= mb[k];
    }
    if (any_a != 0) append_members(ma, blk, a_only);
    if (any_b != 0) append_members(mb, blk, b_only);
  }
}

void BitSet::missing_newest(const BitSet& a, const BitSet& b, std::uint32_t floor,
                            std::size_t limit, std::vector<std::uint32_t>& out) const {
  const std::size_t shared = std::min(a.extent, b.extent);
  const std::size_t low = floor / 64;
  if (low >= shared || out.size() >= limit) return;
  const std::size_t a_size = a.dir.size(), b_size = b.dir.size(), own = dir.size();
  for (std::size_t blk = (shared - 1) / kBlockWords + 1; blk-- > low / kBlockWords;) {
    if (blk >= kAhead) {
      prefetch_block(b.dir.data(), b_size, b.blocks.data(), blk - kAhead);
      prefetch_block(dir.data(), own, blocks.data(), blk - kAhead);
    }
    // `a` first: callers pass the sparser shared set there, so b and this set are read only
    // where it has members.
    const std::uint64_t* x = block_at(a.dir.data(), a_size, a.blocks.data(), blk);
    if (x == nullptr) continue;
    const std::uint64_t* y = block_at(b.dir.data(), b_size, b.blocks.data(), blk);
    if (y == nullptr) continue;
    const std::uint64_t* s = block_at(dir.data(), own, blocks.data(), blk);
    if (s == nullptr) s = kNoWords;
    const std::size_t first = blk * kBlockWords;
    const std::size_t top = std::min(first + kBlockWords, shared);
    const std::size_t bottom = std::max(first, low);
    for (std::size_t w = top; w-- > bottom;) {
      std::uint64_t m = x[w - first] & y[w - first] & ~s[w - first];
      const auto base = static_cast<std::uint32_t>(w * 64);
      while (m != 0) {
        const int bit = 63 - std::countl_zero(m);
        out.push_back(base + static_cast<std::uint32_t>(bit));
        if (out.size() >= limit) return;
        m &= ~(std::uint64_t{1} << bit);
      }
    }
  }
}

bool BitSet::intersects(const BitSet& other) const {
  const std::size_t shared = std::min(dir.size(), other.dir.size());
  for (std::size_t b = 0; b < shared; ++b) {
    const std::uint32_t xs = dir[b], ys = other.dir[b];
    if (xs == 0 || ys == 0) continue;
    const std::uint64_t* x = &blocks[(xs - 1) * kBlockWords];
    const std::uint64_t* y = &other.blocks[(ys - 1) * kBlockWords];
    std::uint64_t any = 0;
    for (std::size_t k = 0; k < kBlockWords; ++k) any |= x[k] & y[k];
    if (any != 0) return true;
  }
  return false;
}

bool BitSet::operator==(const BitSet& other) const {
  if (count != other.count || digest != other.digest || extent != other.extent) return false;
  const std::size_t blocks_used = std::max(dir.size(), other.dir.size());
  for (std::size_t b = 0; b < blocks_used; ++b) {
    const std::uint64_t* x = block(b);
    const std::uint64_t* y = other.block(b);
    if (x == nullptr && y == nullptr) continue;
    if (!std::equal(x ? x : kNoWords, (x ? x : kNoWords) + kBlockWords, y ? y : kNoWords)) {
      return false;
    }
  }
  return true;
}

}  // namespace quelta
