// One known set: copies, memory, the life of its own blocks (made, pooled, copied out of the pool,
// handed back once full), batch inserts and the block steps they end in, and the differences and
// comparisons of two sets.
#include "util/bitset.h"

#include <algorithm>

#include "util/bitset_view.h"

namespace quelta {

namespace {

using bitset_detail::append_members;
using bitset_detail::kAhead;
using bitset_detail::same_words;
using bitset_detail::View;

constexpr std::size_t kWords = BitSet::kBlockWords;
constexpr std::uint32_t kEmpty = BitSet::kEmpty;
constexpr std::uint32_t kFull = BitSet::kFull;
constexpr std::uint32_t kShared = BitSet::kShared;

bool is_pooled(std::uint32_t e) { return e >= kShared && e != kFull; }

void release_all(const std::vector<std::uint32_t>& dir) {
  block_pool::Batch batch;
  for (const std::uint32_t e : dir) {
    if (is_pooled(e)) batch.release(e - kShared);
  }
}

void retain_all(const std::vector<std::uint32_t>& dir) {
  block_pool::Batch batch;
  for (const std::uint32_t e : dir) {
    if (is_pooled(e)) batch.retain(e - kShared);
  }
}

}  // namespace

BitSet::BitSet(const BitSet& other)
    : dir(other.dir),
      blocks(other.blocks),
      digest(other.digest),
      count(other.count),
      extent(other.extent) {
  retain_all(dir);
}

BitSet::BitSet(BitSet&& other) noexcept
    : dir(std::move(other.dir)),
      blocks(std::move(other.blocks)),
      digest(other.digest),
      count(other.count),
      extent(other.extent) {
  other.dir.clear();
  other.blocks.clear();
  other.digest = 0;
  other.count = 0;
  other.extent = 0;
}

BitSet& BitSet::operator=(const BitSet& other) {
  if (this == &other) return *this;
  retain_all(other.dir);
  release_all(dir);
  dir = other.dir;
  blocks = other.blocks;
  digest = other.digest;
  count = other.count;
  extent = other.extent;
  return *this;
}

BitSet& BitSet::operator=(BitSet&& other) noexcept {
  if (this == &other) return *this;
  release_all(dir);
  dir = std::move(other.dir);
  blocks = std::move(other.blocks);
  digest = other.digest;
  count = other.count;
  extent = other.extent;
  other.dir.clear();
  other.blocks.clear();
  other.digest = 0;
  other.count = 0;
  other.extent = 0;
  return *this;
}

BitSet::~BitSet() { release_all(dir); }

std::size_t BitSet::memory_bytes() const {
  const auto pooled_blocks =
      static_cast<std::size_t>(std::count_if(dir.begin(), dir.end(), is_pooled));
  return own_bytes() + pooled_blocks * kBlockWords * sizeof(std::uint64_t);
}

std::uint32_t BitSet::add_block(std::size_t b) {
  if (blocks.size() >= kOwnBlocks * kBlockWords) {
    // Keep the block being written and the top one, which new members reach first.
    const std::size_t top = extent == 0 ? 0 : (extent - 1) / kBlockWords;
    share_own_blocks(b, top);
  }
  const std::size_t size = blocks.size();
  if (size + kBlockWords > blocks.capacity()) {
    // A set holds kOwnBlocks own blocks at most, so room doubles up to them rather than moving
    // the blocks at every new one.
    blocks.reserve(std::max(size + kBlockWords, std::min(2 * size, kOwnBlocks * kBlockWords)));
  }
  blocks.resize(size + kBlockWords, 0);
  return static_cast<std::uint32_t>(size / kBlockWords + 1);
}

std::uint32_t BitSet::own_copy(std::size_t b) {
  const std::uint32_t id = dir[b] - kShared;
  const std::uint32_t e = add_block(b);
  std::copy_n(block_pool::words(id), kBlockWords, &blocks[(e - 1) * kBlockWords]);
  dir[b] = e;
  block_pool::release_or_hold(id);
  return e;
}

void BitSet::share_own_blocks(std::size_t keep_a, std::size_t keep_b) {
  // Own blocks move to the pool in slot order, the kept ones to the first slots. A set holds
  // kOwnBlocks own blocks at most, so they are interned together.
  static_assert(kOwnBlocks <= 8, "block_pool::intern_all takes eight blocks at most");
  std::uint64_t kept[2][kBlockWords];
  std::size_t kept_blocks[2];
  std::size_t n_kept = 0;
  std::size_t moving[kOwnBlocks];
  const std::uint64_t* moving_words[kOwnBlocks];
  std::uint32_t ids[kOwnBlocks];
  std::size_t n_moving = 0;
  for (std::size_t b = 0; b < dir.size(); ++b) {
    const std::uint32_t e = dir[b];
    if (e == kEmpty || e >= kShared) continue;
    const std::uint64_t* x = &blocks[(e - 1) * kBlockWords];
    if (b == keep_a || b == keep_b) {
      std::copy_n(x, kBlockWords, kept[n_kept]);
      kept_blocks[n_kept++] = b;
    } else {
      moving[n_moving] = b;
      moving_words[n_moving++] = x;
    }
  }
  if (n_moving > 0) block_pool::intern_all(moving_words, n_moving, ids);
  for (std::size_t k = 0; k < n_moving; ++k) dir[moving[k]] = kShared + ids[k];
  blocks.resize(n_kept * kBlockWords);
  for (std::size_t k = 0; k < n_kept; ++k) {
    std::copy_n(kept[k], kBlockWords, &blocks[k * kBlockWords]);
    dir[kept_blocks[k]] = static_cast<std::uint32_t>(k + 1);
  }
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
    if (e >= kShared) {
      // A pooled block is copied at its first new member, as `insert` copies it; members
      // before that one are already in.
      const std::uint64_t* p = block_pool::words(e - kShared);
      while (k < n && list[k] < block_end &&
             ((p[(list[k] / 64) % kBlockWords] >> (list[k] % 64)) & 1) != 0) {
        ++k;
      }
      if (k == n || list[k] >= block_end) continue;
      e = own_copy(b);
    } else if (e == kEmpty) {
      e = add_block(b);
      dir[b] = e;
    }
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
  // Give memory back once most of it is unused: sets fill up block by block over a run. A set
  // whose last own block fills keeps room for one: the next message inserted most often opens a
  // block within steps, and freeing the room only to allocate it again costs two calls to the heap.
  if (blocks.empty()) {
    if (blocks.capacity() > kBlockWords) {
      decltype(blocks) one;
      one.reserve(kBlockWords);
      blocks.swap(one);
    }
  } else if (blocks.capacity() >= 64 && blocks.size() < blocks.capacity() / 2) {
    blocks.shrink_to_fit();
  }
}

void BitSet::erase_members(std::vector<std::uint32_t>& ascending) const {
  std::uint32_t* list = ascending.data();
  const std::size_t n = ascending.size();
  std::size_t kept = 0;
  std::size_t k = 0;
  while (k < n) {
    const std::size_t b = block_of(list[k]);
    const auto block_end = static_cast<std::uint64_t>(b + 1) * kBlockBits;
    const std::uint64_t* have = block(b);
    for (; k < n && list[k] < block_end; ++k) {
      const std::uint32_t m = list[k];
      if (have != nullptr && ((have[(m / 64) % kBlockWords] >> (m % 64)) & 1) != 0) continue;
      list[kept++] = m;
    }
  }
  ascending.resize(kept);
}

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
    // Blocks of equal entries are not read: only differing ones are prefetched.
    const std::uint32_t xa = x.entry(blk + kAhead), ya = y.entry(blk + kAhead);
    if (xa != ya) {
      x.prefetch(blk + kAhead);
      y.prefetch(blk + kAhead);
    }
    const std::uint32_t xe = x.entry(blk), ye = y.entry(blk);
    // Late in a run both sides of most contacts refer to the same pooled blocks.
    if (same_words(xe, ye)) continue;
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
