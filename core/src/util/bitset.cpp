#include "util/bitset.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "util/popcount.h"

namespace quelta {

namespace shared_blocks {
std::uint64_t* chunks[kMaxChunks];
}  // namespace shared_blocks

namespace {

constexpr std::size_t kPoolWords = BitSet::kBlockWords;
constexpr std::uint32_t kSlotMask = shared_blocks::kShardSlots - 1;

// One shard of the pool: distinct partial blocks with a count of the sets referring to each,
// found by value through an open-addressed table. A block's words never change while it is
// referred to, and slots whose count drops to zero are reused. Changes take the shard's lock;
// reads of a referred block need none. A table entry keeps the high half of its block's hash
// beside the slot: it places the entry, and a probe reads the words only of blocks whose key
// matches, so neither lookups nor the moves of a removal or a regrowth wait on other blocks.
struct alignas(64) Shard {
  std::mutex lock;
  std::uint32_t base = 0;           // id of the shard's slot 0
  std::vector<std::uint32_t> refs;  // per slot; 0 for a free slot
  std::vector<std::uint32_t> free_slots;
  // key << 32 | (1 + slot), or 0 for an empty entry; a power of two long.
  std::vector<std::uint64_t> table;
  std::size_t live = 0;
  std::size_t chunk_count = 0;

  static std::uint64_t hash(const std::uint64_t* x) {
    std::uint64_t h = 0;
    for (std::size_t k = 0; k < kPoolWords; ++k) h = mix64(h ^ x[k]);
    return h;
  }
  // The part of a hash an entry keeps, from which its home is taken.
  static std::uint32_t key_of(std::uint64_t h) { return static_cast<std::uint32_t>(h >> 32); }
  static std::uint32_t slot_of(std::uint64_t entry) {
    return static_cast<std::uint32_t>(entry) - 1;
  }

  std::uint64_t* words(std::uint32_t slot) {
    const std::uint32_t id = base + slot;
    return shared_blocks::chunks[id >> shared_blocks::kChunkShift] +
           (id & (shared_blocks::kChunkBlocks - 1)) * kPoolWords;
  }

  // Late in a run the pool holds a hundred thousand blocks and more, and the step that doubles
  // the table would wait on each entry's new place, scattered: the places are asked for ahead of
  // placing, in the same order, so the table comes out as placing them one by one lays it out.
  void grow_table() {
    std::vector<std::uint64_t> old = std::move(table);
    table.assign(std::max<std::size_t>(1024, old.size() * 2), 0);
    const std::size_t mask = table.size() - 1;
    std::erase(old, std::uint64_t{0});
    constexpr std::size_t kAheadRehash = 8;
    for (std::size_t k = 0; k < old.size(); ++k) {
      if (k + kAheadRehash < old.size()) {
        __builtin_prefetch(&table[(old[k + kAheadRehash] >> 32) & mask], 1);
      }
      std::size_t s = (old[k] >> 32) & mask;
      while (table[s] != 0) s = (s + 1) & mask;
      table[s] = old[k];
    }
  }

  std::uint32_t new_slot() {
    if (!free_slots.empty()) {
      const std::uint32_t slot = free_slots.back();
      free_slots.pop_back();
      return slot;
    }
    const auto slot = static_cast<std::uint32_t>(refs.size());
    // The last slot of the last shard would read as kFull.
    if (slot == kSlotMask) std::abort();
    if ((slot >> shared_blocks::kChunkShift) >= chunk_count) {
      // Chunks start on a cache line, so that no pooled block straddles two.
      shared_blocks::chunks[(base >> shared_blocks::kChunkShift) + chunk_count++] =
          new (std::align_val_t{64})
              std::uint64_t[std::size_t{shared_blocks::kChunkBlocks} * kPoolWords];
    }
    refs.push_back(0);
    return slot;
  }

  // The id of a block holding words x, adding it when new, with one more reference.
  std::uint32_t intern(const std::uint64_t* x) { return intern_hashed(x, hash(x)); }

  // `intern` of words x whose hash is h.
  std::uint32_t intern_hashed(const std::uint64_t* x, std::uint64_t h) {
    if (2 * (live + 1) > table.size()) grow_table();
    const std::size_t mask = table.size() - 1;
    const std::uint32_t key = key_of(h);
    std::size_t s = key & mask;
    for (; table[s] != 0; s = (s + 1) & mask) {
      if ((table[s] >> 32) != key) continue;
      const std::uint32_t slot = slot_of(table[s]);
      if (std::equal(x, x + kPoolWords, words(slot))) {
        ++refs[slot];
        return base + slot;
      }
    }
    const std::uint32_t slot = new_slot();
    std::copy_n(x, kPoolWords, words(slot));
    refs[slot] = 1;
    table[s] = std::uint64_t{key} << 32 | (slot + 1);
    ++live;
    return base + slot;
  }

  // `intern` of n blocks in turn, their ids into `ids`. The table and the pool are far larger
  // than the caches and each lookup waits on a table entry, then on the block it names, then on
  // its count: the entries of all n are asked for first, then their blocks and counts, so that
  // the waits overlap rather than follow one another.
  void intern_all(const std::uint64_t* const* xs, std::size_t n, std::uint32_t* ids) {
    std::uint64_t hashes[BitSet::kOwnBlocks];
    if (!table.empty()) {
      const std::size_t mask = table.size() - 1;
      for (std::size_t k = 0; k < n; ++k) {
        hashes[k] = hash(xs[k]);
        __builtin_prefetch(&table[key_of(hashes[k]) & mask]);
      }
      for (std::size_t k = 0; k < n; ++k) {
        const std::uint64_t at = table[key_of(hashes[k]) & mask];
        if (at == 0 || (at >> 32) != key_of(hashes[k])) continue;
        __builtin_prefetch(words(slot_of(at)));
        __builtin_prefetch(&refs[slot_of(at)], 1);
      }
    } else {
      for (std::size_t k = 0; k < n; ++k) hashes[k] = hash(xs[k]);
    }
    for (std::size_t k = 0; k < n; ++k) ids[k] = intern_hashed(xs[k], hashes[k]);
  }

  // Drops one reference to block `id` of this shard, freeing it with the last.
  void release(std::uint32_t id) {
    const std::uint32_t slot = id & kSlotMask;
    if (--refs[slot] != 0) return;
    const std::size_t mask = table.size() - 1;
    std::size_t s = key_of(hash(words(slot))) & mask;
    while (static_cast<std::uint32_t>(table[s]) != slot + 1) s = (s + 1) & mask;
    // Backward-shift deletion keeps every remaining block reachable from its home slot.
    std::size_t hole = s;
    for (std::size_t next = (hole + 1) & mask; table[next] != 0; next = (next + 1) & mask) {
      const std::size_t home = (table[next] >> 32) & mask;
      // Move the entry back when its home does not lie cyclically in (hole, next].
      const bool stays =
          hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
      if (!stays) {
        table[hole] = table[next];
        hole = next;
      }
    }
    table[hole] = 0;
    free_slots.push_back(slot);
    --live;
  }
};

// Never destroyed: sets may outlive static destruction.
Shard* shards() {
  static Shard* const all = [] {
    auto* made = new Shard[shared_blocks::kMaxShards];
    for (std::uint32_t k = 0; k < shared_blocks::kMaxShards; ++k) {
      made[k].base = k << shared_blocks::kSlotBits;
    }
    return made;
  }();
  return all;
}

Shard& shard_of(std::uint32_t id) { return shards()[id >> shared_blocks::kSlotBits]; }

// The shard this thread interns into. Each thread takes its own (sharing them round only past
// kMaxShards threads), so the worlds of a sweep, one per worker, never wait on each other's
// lock; a set that moves to another thread still releases into the shards of its blocks.
Shard& my_shard() {
  static std::atomic<std::uint32_t> next{0};
  thread_local Shard& mine =
      shards()[next.fetch_add(1, std::memory_order_relaxed) % shared_blocks::kMaxShards];
  return mine;
}

// Holds the lock of the shard last asked for: a set's pooled blocks are nearly always all in
// one shard, so a walk over them locks once.
struct ShardLock {
  Shard* held = nullptr;
  Shard& take(std::uint32_t id) {
    Shard& s = shard_of(id);
    if (held != &s) {
      if (held) held->lock.unlock();
      s.lock.lock();
      held = &s;
    }
    return s;
  }
  ShardLock() = default;
  ShardLock(const ShardLock&) = delete;
  ShardLock& operator=(const ShardLock&) = delete;
  ~ShardLock() {
    if (held) held->lock.unlock();
  }
};

// Calls f(id) for each pooled entry of a directory.
template <class F>
void for_each_pooled(const std::vector<std::uint32_t>& dir, F&& f) {
  for (const std::uint32_t e : dir) {
    if (e >= BitSet::kShared && e != BitSet::kFull) f(e - BitSet::kShared);
  }
}

void release_all(const std::vector<std::uint32_t>& dir) {
  ShardLock locked;
  for_each_pooled(dir, [&](std::uint32_t id) { locked.take(id).release(id); });
}

void retain_all(const std::vector<std::uint32_t>& dir) {
  ShardLock locked;
  for_each_pooled(dir, [&](std::uint32_t id) { ++locked.take(id).refs[id & kSlotMask]; });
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

std::size_t BitSet::pool_bytes() {
  std::size_t bytes = 0;
  for (std::uint32_t k = 0; k < shared_blocks::kMaxShards; ++k) {
    Shard& p = shards()[k];
    const std::lock_guard<std::mutex> guard(p.lock);
    bytes += p.chunk_count * shared_blocks::kChunkBlocks * kPoolWords * sizeof(std::uint64_t) +
             p.refs.capacity() * sizeof(std::uint32_t) +
             p.free_slots.capacity() * sizeof(std::uint32_t) +
             p.table.capacity() * sizeof(std::uint64_t);
  }
  return bytes;
}

std::size_t BitSet::pool_blocks() {
  std::size_t blocks = 0;
  for (std::uint32_t k = 0; k < shared_blocks::kMaxShards; ++k) {
    Shard& p = shards()[k];
    const std::lock_guard<std::mutex> guard(p.lock);
    blocks += p.live;
  }
  return blocks;
}

std::size_t BitSet::memory_bytes() const {
  std::size_t pooled_blocks = 0;
  for_each_pooled(dir, [&](std::uint32_t) { ++pooled_blocks; });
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

namespace {
thread_local std::vector<std::uint32_t>* held_releases = nullptr;
}  // namespace

void BitSet::hold_releases(std::vector<std::uint32_t>* into) { held_releases = into; }

void BitSet::release_held(std::span<const std::uint32_t> ids) {
  // Each release waits on the block's count and, for its last reference, on the block's words
  // and table entry, all scattered over a pool far larger than the caches. The releases go a
  // batch at a time: first the counts and words of the whole batch are asked for, then the table
  // entries of the blocks whose last reference goes, and then they are let go in order as one by
  // one. Only hints come before: what is changed, and in what order, is as plain releases.
  constexpr std::size_t kBatch = 32;
  ShardLock locked;
  for (std::size_t from = 0; from < ids.size(); from += kBatch) {
    const std::size_t end = std::min(ids.size(), from + kBatch);
    for (std::size_t k = from; k < end; ++k) {
      Shard& p = locked.take(ids[k]);
      const std::uint32_t slot = ids[k] & kSlotMask;
      __builtin_prefetch(&p.refs[slot], 1);
      __builtin_prefetch(p.words(slot));
    }
    for (std::size_t k = from; k < end; ++k) {
      Shard& p = locked.take(ids[k]);
      const std::uint32_t slot = ids[k] & kSlotMask;
      if (p.refs[slot] == 1) {
        const std::uint64_t h = Shard::hash(p.words(slot));
        __builtin_prefetch(&p.table[Shard::key_of(h) & (p.table.size() - 1)], 1);
      }
    }
    for (std::size_t k = from; k < end; ++k) locked.take(ids[k]).release(ids[k]);
  }
}

std::uint32_t BitSet::own_copy(std::size_t b) {
  const std::uint32_t id = dir[b] - kShared;
  const std::uint32_t e = add_block(b);
  std::copy_n(pooled(id), kBlockWords, &blocks[(e - 1) * kBlockWords]);
  dir[b] = e;
  if (held_releases != nullptr) {
    held_releases->push_back(id);
    return e;
  }
  Shard& p = shard_of(id);
  const std::lock_guard<std::mutex> guard(p.lock);
  p.release(id);
  return e;
}

void BitSet::share_own_blocks(std::size_t keep_a, std::size_t keep_b) {
  // Own blocks move to the pool in slot order, the kept ones to the first slots.
  std::uint64_t kept[2][kBlockWords];
  std::size_t kept_blocks[2];
  std::size_t n_kept = 0;
  // The blocks to move, in directory order, are interned together a batch at a time.
  std::size_t moving[kOwnBlocks];
  const std::uint64_t* moving_words[kOwnBlocks];
  std::uint32_t ids[kOwnBlocks];
  std::size_t n_moving = 0;
  Shard& p = my_shard();
  {
    const std::lock_guard<std::mutex> guard(p.lock);
    const auto move_batch = [&] {
      p.intern_all(moving_words, n_moving, ids);
      for (std::size_t k = 0; k < n_moving; ++k) dir[moving[k]] = kShared + ids[k];
      n_moving = 0;
    };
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
        if (n_moving == kOwnBlocks) move_batch();
      }
    }
    move_batch();
  }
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
      const std::uint64_t* p = pooled(e - kShared);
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
  // whose last own block fills keeps room for one: the next message it learns most often opens a
  // block within steps, and freeing the room only to take it again costs two calls to the heap.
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

namespace {

constexpr std::size_t kWords = BitSet::kBlockWords;
constexpr std::uint32_t kEmpty = BitSet::kEmpty;
constexpr std::uint32_t kFull = BitSet::kFull;
constexpr std::uint32_t kShared = BitSet::kShared;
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
    if (e < kShared) return e == kEmpty ? kNoWords : blocks + (e - 1) * kWords;
    return e == kFull ? kAllWords : BitSet::pooled(e - kShared);
  }
  // Known sets are scattered over memory and their blocks reached through the directory, so the
  // scans ask for the blocks a few steps ahead to overlap the fetches.
  [[gnu::always_inline]] void prefetch(std::size_t b) const {
    const std::uint32_t e = entry(b);
    if (e != kEmpty && e != kFull) __builtin_prefetch(words(e));
  }
};

constexpr std::size_t kAhead = 4;

// Splits two blocks' words into what only the first holds (`up`) and what only the second does
// (`down`); tells whether each side has any. Inlined, so both exchanges keep their registers.
struct Split {
  bool any_up, any_down;
};
[[gnu::always_inline]] inline Split split_block(const std::uint64_t* dw, const std::uint64_t* iw,
                                                std::uint64_t (&up)[kWords],
                                                std::uint64_t (&down)[kWords]) {
  std::uint64_t any_up = 0, any_down = 0;
  for (std::size_t k = 0; k < kWords; ++k) {
    const std::uint64_t differ = dw[k] ^ iw[k];
    up[k] = differ & dw[k];
    down[k] = differ & iw[k];
    any_up |= up[k];
    any_down |= down[k];
  }
  return {any_up != 0, any_down != 0};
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
    // Blocks of equal entries are not read: only differing ones are fetched ahead.
    const std::uint32_t xa = x.entry(blk + kAhead), ya = y.entry(blk + kAhead);
    if (xa != ya) {
      x.prefetch(blk + kAhead);
      y.prefetch(blk + kAhead);
    }
    const std::uint32_t xe = x.entry(blk), ye = y.entry(blk);
    // Equal entries differ only when both are own blocks: the same pooled block is one copy.
    // Late in a run both sides of most contacts refer to the same pooled blocks.
    if (xe == ye && (xe == kEmpty || xe >= kShared)) continue;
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

BlockMirror& BlockMirror::operator=(const BlockMirror& other) {
  if (this != &other) {
    release_all(entry);
    entry.clear();
  }
  return *this;
}

BlockMirror& BlockMirror::operator=(BlockMirror&& other) noexcept {
  if (this != &other) {
    release_all(entry);
    entry = std::move(other.entry);
    other.entry.clear();
  }
  return *this;
}

BlockMirror::~BlockMirror() { release_all(entry); }

std::uint32_t BlockMirror::shared_entry(const BitSet& source, std::size_t b) {
  const std::uint32_t se = source.entry(b);
  if (se == kEmpty || se >= kShared) return se;
  const std::uint64_t* x = source.blocks.data() + (se - 1) * kWords;
  if (b >= entry.size()) entry.resize(b + 1, kEmpty);
  const std::uint32_t held = entry[b];
  if (held != kEmpty && std::equal(x, x + kWords, BitSet::pooled(held - kShared))) return held;
  std::uint32_t made;
  {
    Shard& p = my_shard();
    const std::lock_guard<std::mutex> guard(p.lock);
    made = kShared + p.intern(x);
  }
  // The old copy may be in another thread's shard, whose lock is its own.
  if (held != kEmpty) {
    Shard& s = shard_of(held - kShared);
    const std::lock_guard<std::mutex> guard(s.lock);
    s.release(held - kShared);
  }
  entry[b] = made;
  return made;
}

std::uint64_t* BitSet::writable_words(std::size_t b) {
  if (b >= dir.size()) grow_dir(b + 1);
  std::uint32_t e = dir[b];
  if (e == kEmpty) {
    e = add_block(b);
    dir[b] = e;
  } else if (e >= kShared) {
    e = own_copy(b);
  }
  return &blocks[(e - 1) * kWords];
}

namespace {

// Adds the words `add` to block b of s, made writable first, and tells whether a word it added to
// came out full (the block may then be handed back as full).
[[gnu::always_inline]] inline bool add_to_block(BitSet& s, std::size_t b,
                                                const std::uint64_t* add) {
  std::uint64_t* x = s.writable_words(b);
  bool filled = false;
  for (std::size_t k = 0; k < kWords; ++k) {
    x[k] |= add[k];
    filled |= add[k] != 0 && x[k] == ~std::uint64_t{0};
  }
  return filled;
}

// Calls put(i) for the members i of block b's words m, ascending, and returns the xor of their
// mix64, taken from `mixes` below its size.
template <class Put>
[[gnu::always_inline]] inline std::uint64_t each_member_mixed(const std::uint64_t (&m)[kWords],
                                                              std::size_t b,
                                                              std::span<const std::uint64_t> mixes,
                                                              Put put) {
  const std::uint64_t* mix = mixes.data();
  const std::size_t mixed_below = mixes.size();
  std::uint64_t mixed = 0;
  for (std::size_t k = 0; k < kWords; ++k) {
    const auto base = static_cast<std::uint32_t>((b * kWords + k) * 64);
    for (std::uint64_t w = m[k]; w != 0; w &= w - 1) {
      const std::uint32_t i = base + static_cast<std::uint32_t>(std::countr_zero(w));
      put(i);
      mixed ^= i < mixed_below ? mix[i] : mix64(i);
    }
  }
  return mixed;
}

// Appends the members of block b's words m, ascending, and returns the xor of their mix64, taken
// from `mixes` below its size. Sized once for the block, so each member is one store.
std::uint64_t append_mixed(const std::uint64_t (&m)[kWords], std::size_t b,
                           std::span<const std::uint64_t> mixes, std::vector<std::uint32_t>& out) {
  std::size_t n = 0;
  for (std::size_t k = 0; k < kWords; ++k) n += static_cast<std::size_t>(popcount64(m[k]));
  const std::size_t at = out.size();
  out.resize(at + n);
  std::uint32_t* to = out.data() + at;
  return each_member_mixed(m, b, mixes, [&](std::uint32_t i) { *to++ = i; });
}

// Block b of the pass of `exchange_both`, `theirs` the view of `other`: members only `s` holds are
// appended to `only_here` when given, and `take(down, b, top)` hands on the members of block b's
// words `down` that the set takes (`top` the highest word holding one) and returns the xor of
// their mix64.
template <class Take>
[[gnu::always_inline]] inline void exchange_block(BitSet& s, const BitSet& other,
                                                  const View& theirs, BlockMirror* mirror,
                                                  std::size_t b,
                                                  std::vector<std::uint32_t>* only_here,
                                                  Take& take) {
  // Taken members may move the set's blocks, so its view is made afresh for each block.
  const View own(s);
  const std::uint32_t de = own.entry(b), ie = theirs.entry(b);
  // Equal entries name the same words unless both are own partial blocks of the two sets.
  if (de == ie && (de == kEmpty || de >= kShared)) return;
  const std::uint64_t* dw = own.words(de);
  const std::uint64_t* iw = theirs.words(ie);
  std::uint64_t up[kWords], down[kWords];
  const Split split = split_block(dw, iw, up, down);
  if (only_here != nullptr && split.any_up) append_members(up, b, *only_here);
  if (!split.any_down) return;
  std::uint32_t added = 0;
  std::size_t top = 0;
  for (std::size_t k = 0; k < kWords; ++k) {
    added += static_cast<std::uint32_t>(popcount64(down[k]));
    if (down[k] != 0) top = k;
  }
  const std::uint64_t mixed = take(down, b, top);
  if (b >= s.dir.size()) s.grow_dir(b + 1);
  const std::uint32_t e = s.dir[b];
  bool filled = false;
  if (mirror != nullptr && !split.any_up && e >= kShared) {
    // The block becomes the other set's: refer to its shared words instead of copying ours out
    // of the pool to add the download. A block with a download is not full.
    const std::uint32_t to = mirror->shared_entry(other, b);
    ShardLock locked;
    if (to != kFull) ++locked.take(to - kShared).refs[(to - kShared) & kSlotMask];
    locked.take(e - kShared).release(e - kShared);
    s.dir[b] = to;
  } else {
    // Into the set as `insert_ascending` of the block's members: its words are made
    // at the first new member and handed back once they are all full.
    filled = add_to_block(s, b, down);
  }
  s.digest ^= mixed;
  s.count += added;
  s.extent = std::max(s.extent, static_cast<std::uint32_t>(b * kWords + top + 1));
  if (filled) s.release_if_full(b);
}

// The pass of `exchange_both`, with `take` as for `exchange_block`.
template <class Take>
[[gnu::always_inline]] inline void exchange_pass(BitSet& s, const BitSet& other,
                                                 BlockMirror* mirror,
                                                 std::vector<std::uint32_t>& only_here, Take take) {
  only_here.clear();
  const View theirs(other);
  const std::size_t end = std::max(s.dir.size(), other.dir.size());
  for (std::size_t b = 0; b < end; ++b) {
    View(s).prefetch(b + kAhead);
    theirs.prefetch(b + kAhead);
    exchange_block(s, other, theirs, mirror, b, &only_here, take);
  }
}

}  // namespace

void BitSet::exchange_both(const BitSet& other, BlockMirror* mirror,
                           std::span<const std::uint64_t> mixes,
                           std::vector<std::uint32_t>& only_here,
                           std::vector<std::uint32_t>& taken) {
  taken.clear();
  exchange_pass(*this, other, mirror, only_here,
                [&](const std::uint64_t(&down)[kWords], std::size_t b, std::size_t) {
                  return append_mixed(down, b, mixes, taken);
                });
}

namespace {

// The take of `exchange_counting`'s pass, with `count(down, b)` adding one to the count of each
// member of block b's words `down`, listing the flagged ones, and returning the xor of their
// mix64. `span` must start as {~0u, 0}.
template <class Count>
[[gnu::always_inline]] inline auto spanning_take(std::array<std::uint32_t, 2>& span, Count count) {
  return [&span, count](const std::uint64_t(&down)[kWords], std::size_t b, std::size_t top) {
    const std::uint64_t mixed = count(down, b);
    // Blocks come ascending: the first block taken from holds the lowest member, the last the
    // highest.
    const auto at = static_cast<std::uint32_t>(b * BitSet::kBlockBits);
    if (span[1] == 0) {
      std::uint32_t k = 0;
      while (down[k] == 0) ++k;
      span[0] = at + k * 64 + static_cast<std::uint32_t>(std::countr_zero(down[k]));
    }
    span[1] = at + static_cast<std::uint32_t>(top) * 64 + 64 -
              static_cast<std::uint32_t>(std::countl_zero(down[top]));
    return mixed;
  };
}

// Bit k set when flags[k] is not 0, for k below 64.
[[gnu::always_inline]] inline std::uint64_t set_flags(const std::uint8_t* flags) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  std::uint64_t unset = 0;
  for (int q = 0; q < 4; ++q) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(flags + 16 * q));
    const auto lanes = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)));
    unset |= static_cast<std::uint64_t>(lanes) << (16 * q);
  }
  return ~unset;
#else
  std::uint64_t set = 0;
  for (int k = 0; k < 64; ++k) set |= static_cast<std::uint64_t>(flags[k] != 0) << k;
  return set;
#endif
}

// The count of `exchange_counting`: one more for each member of block b's words `down`, the
// flagged ones listed, and the xor of their mix64.
[[gnu::always_inline]] inline std::uint64_t count_download(
    const std::uint64_t (&down)[kWords], std::size_t b, std::span<const std::uint64_t> mixes,
    std::uint32_t* counts, std::span<const std::uint8_t> flags,
    std::span<const std::uint64_t> flag_words, std::vector<std::uint32_t>& flagged) {
  const std::uint64_t* mix = mixes.data();
  const std::uint8_t* flag = flags.data();
  std::uint64_t mixed = 0;
  for (std::size_t k = 0; k < kWords; ++k) {
    const std::uint64_t w = down[k];
    if (w == 0) continue;
    const std::size_t at = b * kWords + k;
    const auto base = static_cast<std::uint32_t>(at * 64);
    const bool by_bits = at < flag_words.size();
    if (base + std::size_t{64} > mixes.size() ||
        (!by_bits && base + std::size_t{64} > flags.size())) [[unlikely]] {
      for (std::uint64_t m = w; m != 0; m &= m - 1) {
        const auto bit = static_cast<std::uint32_t>(std::countr_zero(m));
        const std::uint32_t i = base + bit;
        ++counts[i];
        if (by_bits ? ((flag_words[at] >> bit) & 1) != 0 : flag[i] != 0) {
          flagged.push_back(i);
        }
        mixed ^= i < mixes.size() ? mix[i] : mix64(i);
      }
      continue;
    }
    for (std::uint64_t m = w; m != 0; m &= m - 1) {
      const std::uint32_t i = base + static_cast<std::uint32_t>(std::countr_zero(m));
      ++counts[i];
      mixed ^= mix[i];
    }
    const std::uint64_t set = by_bits ? flag_words[at] : set_flags(flag + base);
    for (std::uint64_t m = w & set; m != 0; m &= m - 1) [[unlikely]] {
        flagged.push_back(base + static_cast<std::uint32_t>(std::countr_zero(m)));
      }
  }
  return mixed;
}

}  // namespace

QUELTA_POPCNT_CLONES void BitSet::exchange_counting(
    const BitSet& other, BlockMirror& mirror, std::span<const std::uint64_t> mixes,
    std::vector<std::uint32_t>& only_here, std::uint32_t* counts,
    std::span<const std::uint8_t> flags, std::span<const std::uint64_t> flag_words,
    std::vector<std::uint32_t>& flagged, std::array<std::uint32_t, 2>& span) {
  flagged.clear();
  span = {~std::uint32_t{0}, 0};
  exchange_pass(*this, other, &mirror, only_here,
                spanning_take(span, [&](const std::uint64_t(&down)[kWords], std::size_t b) {
                  return count_download(down, b, mixes, counts, flags, flag_words, flagged);
                }));
}

QUELTA_POPCNT_CLONES void BitSet::take_changed_counting(
    const BitSet& other, BlockMirror& mirror, std::span<const std::uint32_t> changed,
    std::span<const std::uint64_t> mixes, std::uint32_t* counts,
    std::span<const std::uint8_t> flags, std::span<const std::uint64_t> flag_words,
    std::vector<std::uint32_t>& flagged, std::array<std::uint32_t, 2>& span) {
  flagged.clear();
  span = {~std::uint32_t{0}, 0};
  auto take = spanning_take(span, [&](const std::uint64_t(&down)[kWords], std::size_t b) {
    return count_download(down, b, mixes, counts, flags, flag_words, flagged);
  });
  const View theirs(other);
  const std::size_t n = changed.size();
  for (std::size_t k = 0; k < n; ++k) {
    if (k + kAhead < n) {
      View(*this).prefetch(changed[k + kAhead]);
      theirs.prefetch(changed[k + kAhead]);
    }
    exchange_block(*this, other, theirs, &mirror, changed[k], nullptr, take);
  }
}

void BitSet::take_block(std::size_t b, const std::uint64_t* words,
                        std::span<const std::uint64_t> mixes, std::vector<std::uint32_t>& taken) {
  const std::uint32_t have = entry(b);
  if (have == kFull) return;
  const std::uint64_t* own = have == kEmpty ? kNoWords : words_of(have);
  std::uint64_t add[kWords];
  std::uint64_t any = 0;
  for (std::size_t k = 0; k < kWords; ++k) {
    add[k] = words[k] & ~own[k];
    any |= add[k];
  }
  if (any == 0) return;
  // Most takes are a member or two, so they are pushed one by one: counting them first to size
  // the list once costs more than it spares.
  const std::size_t first = taken.size();
  const std::uint64_t mixed =
      each_member_mixed(add, b, mixes, [&](std::uint32_t i) { taken.push_back(i); });
  const bool filled = add_to_block(*this, b, add);
  digest ^= mixed;
  count += static_cast<std::uint32_t>(taken.size() - first);
  extent = std::max(extent, taken.back() / 64 + 1);
  if (filled) release_if_full(b);
}

void BitSet::exchange_with(const BitSet& other, std::span<const std::uint64_t> mixes,
                           std::vector<std::uint32_t>& only_here,
                           std::vector<std::uint32_t>& taken) {
  exchange_both(other, nullptr, mixes, only_here, taken);
}

void BitSet::exchange_through(const BitSet& other, BlockMirror& mirror,
                              std::span<const std::uint64_t> mixes,
                              std::vector<std::uint32_t>& only_here,
                              std::vector<std::uint32_t>& taken) {
  exchange_both(other, &mirror, mixes, only_here, taken);
}

namespace {

// Makes block b of `a` refer to the full or pooled block `to` as it stands, releasing the pooled
// block `had` of `a` (kEmpty when it held none).
void adopt_entry(BitSet& a, std::size_t b, std::uint32_t to, std::uint32_t had) {
  if (b >= a.dir.size()) a.grow_dir(b + 1);
  {
    ShardLock locked;
    if (to != kFull) ++locked.take(to - kShared).refs[(to - kShared) & kSlotMask];
    if (had != kEmpty) locked.take(had - kShared).release(had - kShared);
  }
  a.dir[b] = to;
}

// What a pass's take of a block's members found: their number, the xor of their mix64 and the
// highest of them.
struct Taken {
  std::uint64_t mixed;
  std::uint32_t added, high;
};

// The walk of the adopting exchange: members of `b` that `a` lacks go into `a`, block by block,
// a block `a` holds nothing of that `b` lacks becoming `b`'s as it stands; members of `a` that `b`
// lacks are listed in `only_here`. take(down, k, whole) hands on the members of block k's words
// `down` that `a` takes, `whole` when `a` held none of the block, and returns what it found.
template <class Take>
[[gnu::always_inline]] inline void adopting_pass(BitSet& a, const BitSet& b,
                                                 std::vector<std::uint32_t>& only_here, Take take) {
  only_here.clear();
  const View theirs(b);
  const std::size_t end = std::max(a.dir.size(), b.dir.size());
  for (std::size_t k = 0; k < end; ++k) {
    // Taken members may move `a`'s blocks, so its view is made afresh for each block.
    const View own(a);
    own.prefetch(k + kAhead);
    theirs.prefetch(k + kAhead);
    const std::uint32_t de = own.entry(k), ie = theirs.entry(k);
    if (de == ie && (de == kEmpty || de >= kShared)) continue;
    const std::uint64_t* dw = own.words(de);
    const std::uint64_t* iw = theirs.words(ie);
    std::uint64_t up[kWords], down[kWords];
    const Split split = split_block(dw, iw, up, down);
    if (split.any_up) append_members(up, k, only_here);
    if (!split.any_down) continue;
    const Taken t = take(down, k, de == kEmpty);
    if (k >= a.dir.size()) a.grow_dir(k + 1);
    const std::uint32_t e = a.dir[k];
    bool filled = false;
    if (!split.any_up && ie >= kShared && (e == kEmpty || e >= kShared)) {
      // The block becomes the other set's as it stands: its words need not be made.
      adopt_entry(a, k, ie, e);
    } else {
      // Into `a` as `insert_ascending` of the block's members: its words are made at the first
      // new member and handed back once they are all full.
      filled = add_to_block(a, k, down);
    }
    a.digest ^= t.mixed;
    a.count += t.added;
    a.extent = std::max(a.extent, t.high / 64 + 1);
    if (filled) a.release_if_full(k);
  }
}

}  // namespace

void exchange_adopting(BitSet& a, const BitSet& b, std::span<const std::uint64_t> mixes,
                       std::span<const std::uint64_t> block_mixed,
                       std::vector<std::uint32_t>& only_here, std::vector<std::uint32_t>& taken) {
  taken.clear();
  adopting_pass(a, b, only_here,
                [&](const std::uint64_t(&down)[kWords], std::size_t k, bool whole) {
                  const std::size_t first = taken.size();
                  // As `append_mixed`, written out here so that the syncs' pass keeps its one call
                  // inlined.
                  std::size_t n = 0;
                  for (std::size_t w = 0; w < kWords; ++w)
                    n += static_cast<std::size_t>(popcount64(down[w]));
                  taken.resize(first + n);
                  std::uint32_t* to = taken.data() + first;
                  std::uint64_t mixed;
                  if (whole && k < block_mixed.size()) {
                    // The whole block is taken: its digest is given, and its members need only
                    // listing, a full word of them as a run of indices.
                    mixed = block_mixed[k];
                    for (std::size_t w = 0; w < kWords; ++w) {
                      const auto base = static_cast<std::uint32_t>((k * kWords + w) * 64);
                      if (down[w] == ~std::uint64_t{0}) {
                        for (std::uint32_t j = 0; j < 64; ++j) to[j] = base + j;
                        to += 64;
                        continue;
                      }
                      for (std::uint64_t m = down[w]; m != 0; m &= m - 1) {
                        *to++ = base + static_cast<std::uint32_t>(std::countr_zero(m));
                      }
                    }
                  } else {
                    mixed = each_member_mixed(down, k, mixes, [&](std::uint32_t i) { *to++ = i; });
                  }
                  return Taken{mixed, static_cast<std::uint32_t>(n), taken.back()};
                });
}

void take_block_adopting(BitSet& a, std::size_t b, const BitSet& from,
                         std::span<const std::uint64_t> mixes, std::vector<std::uint32_t>& taken) {
  const std::uint32_t fe = from.entry(b);
  const std::uint32_t have = a.entry(b);
  if (fe < kShared || (have != kEmpty && have < kShared)) {
    a.take_block(b, from.words_of(fe), mixes, taken);
    return;
  }
  if (have == kFull || have == fe) return;
  const std::uint64_t* words = fe == kFull ? kAllWords : BitSet::pooled(fe - kShared);
  const std::uint64_t* own = have == kEmpty ? kNoWords : BitSet::pooled(have - kShared);
  std::uint64_t beyond_words[kWords], add[kWords];
  const Split split = split_block(own, words, beyond_words, add);
  if (!split.any_down) return;
  const bool beyond = split.any_up;
  if (beyond) {
    a.take_block(b, words, mixes, taken);
    return;
  }
  const std::size_t first = taken.size();
  const std::uint64_t mixed =
      each_member_mixed(add, b, mixes, [&](std::uint32_t i) { taken.push_back(i); });
  adopt_entry(a, b, fe, have);
  a.digest ^= mixed;
  a.count += static_cast<std::uint32_t>(taken.size() - first);
  a.extent = std::max(a.extent, taken.back() / 64 + 1);
}

namespace {

// What `count_members` found of a block's taken members.
struct Counted {
  std::uint64_t mixed;  // xor of their mix64, when asked for
  std::uint32_t added, low, high;
};

// Adds one to counts[i] for each member i of block b's words m, appends to `flagged`, ascending,
// those whose bit of `flag_words` is set (every member past its reach), and, with `kMix`, mixes
// them from `mixes` below its size. `m` must hold a member.
template <bool kMix>
[[gnu::always_inline]] inline Counted count_members(const std::uint64_t (&m)[kWords], std::size_t b,
                                                    std::span<const std::uint64_t> mixes,
                                                    std::uint32_t* counts,
                                                    std::span<const std::uint64_t> flag_words,
                                                    std::vector<std::uint32_t>& flagged) {
  const std::uint64_t* mix = mixes.data();
  const std::size_t mixed_below = mixes.size();
  Counted c{0, 0, ~std::uint32_t{0}, 0};
  for (std::size_t k = 0; k < kWords; ++k) {
    const std::uint64_t w = m[k];
    if (w == 0) continue;
    const std::size_t at = b * kWords + k;
    const auto base = static_cast<std::uint32_t>(at * 64);
    c.low = std::min(c.low, base + static_cast<std::uint32_t>(std::countr_zero(w)));
    c.high = base + 63 - static_cast<std::uint32_t>(std::countl_zero(w));
    c.added += static_cast<std::uint32_t>(popcount64(w));
    if (!kMix) {
      for (std::uint64_t r = w; r != 0; r &= r - 1) {
        ++counts[base + static_cast<std::uint32_t>(std::countr_zero(r))];
      }
    } else if (base + std::size_t{64} <= mixed_below) [[likely]] {
      for (std::uint64_t r = w; r != 0; r &= r - 1) {
        const std::uint32_t i = base + static_cast<std::uint32_t>(std::countr_zero(r));
        ++counts[i];
        c.mixed ^= mix[i];
      }
    } else {
      for (std::uint64_t r = w; r != 0; r &= r - 1) {
        const std::uint32_t i = base + static_cast<std::uint32_t>(std::countr_zero(r));
        ++counts[i];
        c.mixed ^= i < mixed_below ? mix[i] : mix64(i);
      }
    }
    const std::uint64_t set = at < flag_words.size() ? flag_words[at] : ~std::uint64_t{0};
    for (std::uint64_t r = w & set; r != 0; r &= r - 1) [[unlikely]] {
        flagged.push_back(base + static_cast<std::uint32_t>(std::countr_zero(r)));
      }
  }
  return c;
}

}  // namespace

QUELTA_POPCNT_CLONES void take_block_adopting_counting(BitSet& a, std::size_t b, const BitSet& from,
                                                       std::span<const std::uint64_t> mixes,
                                                       std::uint32_t* counts,
                                                       std::span<const std::uint64_t> flag_words,
                                                       std::vector<std::uint32_t>& flagged,
                                                       std::array<std::uint32_t, 2>& span) {
  const std::uint32_t fe = from.entry(b);
  const std::uint32_t have = a.entry(b);
  if (have == kFull || fe == kEmpty || (have == fe && fe >= kShared)) return;
  const std::uint64_t* words = from.words_of(fe);
  const std::uint64_t* own = have == kEmpty ? kNoWords : a.words_of(have);
  std::uint64_t beyond_words[kWords], add[kWords];
  const Split split = split_block(own, words, beyond_words, add);
  if (!split.any_down) return;
  const bool beyond = split.any_up;
  const Counted c = count_members<true>(add, b, mixes, counts, flag_words, flagged);
  bool filled = false;
  if (fe >= kShared && (have == kEmpty || have >= kShared) && !beyond) {
    // The block becomes `from`'s as it stands, as `take_block_adopting` makes it.
    adopt_entry(a, b, fe, have);
  } else {
    filled = add_to_block(a, b, add);
  }
  a.digest ^= c.mixed;
  a.count += c.added;
  a.extent = std::max(a.extent, c.high / 64 + 1);
  if (filled) a.release_if_full(b);
  span[0] = std::min(span[0], c.low);
  span[1] = std::max(span[1], c.high + 1);
}

QUELTA_POPCNT_CLONES void exchange_adopting_counting(
    BitSet& a, const BitSet& b, std::span<const std::uint64_t> mixes,
    std::span<const std::uint64_t> block_mixed, std::vector<std::uint32_t>& only_here,
    std::uint32_t* counts, std::span<const std::uint64_t> flag_words,
    std::vector<std::uint32_t>& flagged, std::array<std::uint32_t, 2>& span) {
  flagged.clear();
  span = {~std::uint32_t{0}, 0};
  adopting_pass(
      a, b, only_here,
      [&](const std::uint64_t(&down)[kWords], std::size_t k, bool whole)
          __attribute__((always_inline)) {
            // The whole block is taken where its digest is given: its members need only
            // counting.
            Counted c;
            if (whole && k < block_mixed.size()) {
              c = count_members<false>(down, k, mixes, counts, flag_words, flagged);
              c.mixed = block_mixed[k];
            } else {
              c = count_members<true>(down, k, mixes, counts, flag_words, flagged);
            }
            span[0] = std::min(span[0], c.low);
            span[1] = std::max(span[1], c.high + 1);
            return Taken{c.mixed, c.added, c.high};
          });
}

void add_new_members(BitSet& s, std::size_t b, const std::uint64_t* words, std::uint32_t added,
                     std::uint32_t highest, std::uint64_t mixed) {
  if (added == 0) return;
  const bool filled = add_to_block(s, b, words);
  s.digest ^= mixed;
  s.count += added;
  s.extent = std::max(s.extent, highest / 64 + 1);
  if (filled) s.release_if_full(b);
}

}  // namespace quelta
