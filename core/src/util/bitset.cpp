#include "util/bitset.h"

#include <algorithm>

namespace quelta {

std::uint32_t BitSet::add_block() {
  const std::size_t size = blocks.size();
  if (size + kBlockWords > blocks.capacity()) {
    blocks.reserve(size + std::max(kBlockWords, size / 4 / kBlockWords * kBlockWords));
  }
  blocks.resize(size + kBlockWords, 0);
  return static_cast<std::uint32_t>(size / kBlockWords + 1);
}

void BitSet::grow_dir(std::size_t size) {
  if (size > dir.capacity()) dir.reserve(std::max(size, dir.size() + dir.size() / 4));
  dir.resize(size, kEmpty);
}

void BitSet::insert_ascending(std::vector<std::uint32_t>& members) {
  // The tallies in locals: stores through the list could otherwise alias them.
  std::uint32_t added = count;
  std::uint64_t mixed = digest;
  std::uint32_t* list = members.data();
  const std::size_t n = members.size();
  std::size_t kept = 0;
  std::size_t k = 0;
  while (k < n) {
    // One block's members at a time: the directory and storage change as `insert` changes them
    // at the block's first new member and, should its words all fill, at its last.
    const std::size_t b = list[k] / kBlockBits;
    const auto block_end = static_cast<std::uint64_t>(b + 1) * kBlockBits;
    if (b >= dir.size()) grow_dir(b + 1);
    std::uint32_t e = dir[b];
    if (e == kFull) {
      while (k < n && list[k] < block_end) ++k;
      continue;
    }
    if (e == kEmpty) e = dir[b] = add_block();
    std::uint64_t* x = &blocks[(e - 1) * kBlockWords];
    const std::size_t kept_before = kept;
    bool word_filled = false;
    for (; k < n && list[k] < block_end; ++k) {
      const std::uint32_t i = list[k];
      std::uint64_t& word = x[(i / 64) % kBlockWords];
      const std::uint64_t bit = std::uint64_t{1} << (i % 64);
      if (word & bit) continue;
      word |= bit;
      ++added;
      mixed ^= mix64(i);
      word_filled |= word == ~std::uint64_t{0};
      list[kept++] = i;
    }
    // Ascending: the block's last new member is its highest.
    if (kept > kept_before && list[kept - 1] / 64 + 1 > extent) extent = list[kept - 1] / 64 + 1;
    if (word_filled) release_if_full(b);
  }
  count = added;
  digest = mixed;
  members.resize(kept);
}

void BitSet::release_if_full(std::size_t b) {
  const std::uint32_t e = dir[b];
  std::uint64_t* x = &blocks[(e - 1) * kBlockWords];
  for (std::size_t k = 0; k < kBlockWords; ++k) {
    if (x[k] != ~std::uint64_t{0}) return;
  }
  // The last slot moves into the freed one; its block is most often one of the newest, so the
  // directory is searched from the top.
  const auto last = static_cast<std::uint32_t>(blocks.size() / kBlockWords);
  if (e != last) {
    std::copy_n(&blocks[(last - 1) * kBlockWords], kBlockWords, x);
    for (std::size_t d = dir.size(); d-- > 0;) {
      if (dir[d] == last) {
        dir[d] = e;
        break;
      }
    }
  }
  dir[b] = kFull;
  blocks.resize(blocks.size() - kBlockWords);
  // Give memory back once most of it is unused: sets fill up block by block over a run.
  if (blocks.capacity() >= 64 && blocks.size() < blocks.capacity() / 2) blocks.shrink_to_fit();
}

namespace {

constexpr std::size_t kWords = BitSet::kBlockWords;
constexpr std::uint32_t kEmpty = BitSet::kEmpty;
constexpr std::uint32_t kFull = BitSet::kFull;
constexpr std::uint64_t kNoWords[kWords] = {};
constexpr const std::uint64_t* kAllWords = BitSet::kOnes.data();

// A set's directory and block storage, held in locals so that the hot loops reload neither.
struct View {
  const std::uint32_t* dir;
  std::size_t size;
  const std::uint64_t* blocks;

  View() : dir(nullptr), size(0), blocks(nullptr) {}
  explicit View(const BitSet& s) : dir(s.dir.data()), size(s.dir.size()), blocks(s.blocks.data()) {}
  std::uint32_t entry(std::size_t b) const { return b < size ? dir[b] : kEmpty; }
  // The words of a block by its entry, kNoWords for an empty one.
  const std::uint64_t* words(std::uint32_t e) const {
    if (e == kEmpty) return kNoWords;
    return e == kFull ? kAllWords : blocks + (e - 1) * kWords;
  }
  // Known sets are scattered over memory and their blocks reached through the directory, so the
  // scans ask for the blocks a few steps ahead to overlap the fetches.
  void prefetch(std::size_t b) const {
    const std::uint32_t e = entry(b);
    if (e != kEmpty && e != kFull) __builtin_prefetch(blocks + (e - 1) * kWords);
  }
};

constexpr std::size_t kAhead = 4;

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
  const View self(*this), o(other);
  const View f = filter != nullptr ? View(*filter) : View();
  std::size_t end = o.size;
  if (filter != nullptr) end = std::min(end, f.size);
  for (std::size_t b = 0; b < end; ++b) {
    o.prefetch(b + kAhead);
    self.prefetch(b + kAhead);
    const std::uint32_t oe = o.dir[b];
    if (oe == kEmpty) continue;
    const std::uint32_t se = self.entry(b);
    if (se == kFull) continue;
    const std::uint32_t fe = filter != nullptr ? f.dir[b] : kFull;
    if (fe == kEmpty) continue;
    const std::uint64_t* x = o.words(oe);
    const std::uint64_t* s = self.words(se);
    const std::uint64_t* g = f.words(fe);
    std::uint64_t m[kWords];
    std::uint64_t any = 0;
    for (std::size_t k = 0; k < kWords; ++k) {
      m[k] = x[k] & ~s[k] & g[k];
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
  const View x(a), y(b);
  const View f = filter != nullptr ? View(*filter) : View();
  std::size_t end = std::max(x.size, y.size);
  if (filter != nullptr) end = std::min(end, f.size);
  for (std::size_t blk = 0; blk < end; ++blk) {
    x.prefetch(blk + kAhead);
    y.prefetch(blk + kAhead);
    const std::uint32_t xe = x.entry(blk), ye = y.entry(blk);
    // Equal entries differ only when both are partial.
    if (xe == ye && (xe == kEmpty || xe == kFull)) continue;
    const std::uint32_t fe = filter != nullptr ? f.dir[blk] : kFull;
    if (fe == kEmpty) continue;
    const std::uint64_t* xw = x.words(xe);
    const std::uint64_t* yw = y.words(ye);
    const std::uint64_t* g = f.words(fe);
    std::uint64_t ma[kWords], mb[kWords];
    std::uint64_t any_a = 0, any_b = 0;
    for (std::size_t k = 0; k < kWords; ++k) {
      const std::uint64_t differ = (xw[k] ^ yw[k]) & g[k];
      ma[k] = differ & xw[k];
      mb[k] = differ & yw[k];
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
  const View x(a), y(b), self(*this);
  for (std::size_t blk = (shared - 1) / kBlockWords + 1; blk-- > low / kBlockWords;) {
    if (blk >= kAhead) {
      y.prefetch(blk - kAhead);
      self.prefetch(blk - kAhead);
    }
    // `a` first: callers pass the sparser shared set there, so b and this set are read only
    // where it has members.
    const std::uint32_t xe = x.entry(blk);
    if (xe == kEmpty) continue;
    const std::uint32_t ye = y.entry(blk);
    if (ye == kEmpty) continue;
    const std::uint32_t se = self.entry(blk);
    if (se == kFull) continue;
    const std::uint64_t* xw = x.words(xe);
    const std::uint64_t* yw = y.words(ye);
    const std::uint64_t* s = self.words(se);
    const std::size_t first = blk * kBlockWords;
    const std::size_t top = std::min(first + kBlockWords, shared);
    const std::size_t bottom = std::max(first, low);
    for (std::size_t w = top; w-- > bottom;) {
      std::uint64_t m = xw[w - first] & yw[w - first] & ~s[w - first];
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
  const View x(*this), y(other);
  const std::size_t shared = std::min(x.size, y.size);
  for (std::size_t b = 0; b < shared; ++b) {
    const std::uint32_t xe = x.dir[b], ye = y.dir[b];
    if (xe == kEmpty || ye == kEmpty) continue;
    // A block in the directory holds a member, so a full one meets it.
    if (xe == kFull || ye == kFull) return true;
    const std::uint64_t* xw = x.words(xe);
    const std::uint64_t* yw = y.words(ye);
    std::uint64_t any = 0;
    for (std::size_t k = 0; k < kBlockWords; ++k) any |= xw[k] & yw[k];
    if (any != 0) return true;
  }
  return false;
}

bool BitSet::operator==(const BitSet& other) const {
  if (count != other.count || digest != other.digest || extent != other.extent) return false;
  const View x(*this), y(other);
  const std::size_t blocks_used = std::max(x.size, y.size);
  for (std::size_t b = 0; b < blocks_used; ++b) {
    const std::uint64_t* xw = x.words(x.entry(b));
    const std::uint64_t* yw = y.words(y.entry(b));
    if (!std::equal(xw, xw + kBlockWords, yw)) return false;
  }
  return true;
}

}  // namespace quelta
