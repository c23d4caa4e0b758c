// The pool of shared blocks: shards of distinct blocks found by value, their reference counts,
// and the references held back while threads write at once.
#include "util/block_pool.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

#include "util/bitset.h"
#include "util/prefetch.h"

namespace quelta::block_pool {

std::uint64_t* chunks[kMaxChunks];

namespace {
constexpr std::uint32_t kSlotMask = kShardSlots - 1;
constexpr std::size_t kMostAtOnce = 8;  // blocks `intern_all` takes
}  // namespace

// One shard: distinct partial blocks with a count of the sets referring to each, found by value
// through an open-addressed table. A block's words never change while it is referred to, and
// slots whose count drops to zero are reused. Changes take the shard's lock; reads of a referred
// block need none. A table entry keeps the high half of its block's hash beside the slot: it
// places the entry, and a probe reads the words only of blocks whose key matches, so neither
// lookups nor the moves of a removal or a regrowth wait on other blocks.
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
    for (std::size_t k = 0; k < kBlockWords; ++k) h = mix64(h ^ x[k]);
    return h;
  }
  // The part of a hash an entry keeps, from which its home is taken.
  static std::uint32_t key_of(std::uint64_t h) { return static_cast<std::uint32_t>(h >> 32); }
  static std::uint32_t slot_of(std::uint64_t entry) {
    return static_cast<std::uint32_t>(entry) - 1;
  }

  std::uint64_t* words(std::uint32_t slot) {
    const std::uint32_t id = base + slot;
    return chunks[id >> kChunkShift] + (id & (kChunkBlocks - 1)) * kBlockWords;
  }

  // Late in a run the pool holds a hundred thousand blocks and more, and the step that doubles
  // the table would wait on each entry's new place, scattered: the places are prefetched ahead of
  // placing, in the same order, so the table comes out as placing them one by one lays it out.
  void grow_table() {
    std::vector<std::uint64_t> old = std::move(table);
    table.assign(std::max<std::size_t>(1024, old.size() * 2), 0);
    const std::size_t mask = table.size() - 1;
    std::erase(old, std::uint64_t{0});
    constexpr std::size_t kAheadRehash = 8;
    for (std::size_t k = 0; k < old.size(); ++k) {
      if (k + kAheadRehash < old.size()) {
        prefetch_write(&table[(old[k + kAheadRehash] >> 32) & mask]);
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
    // The last slot of the last shard would read as a full block's directory entry.
    if (slot == kSlotMask) std::abort();
    if ((slot >> kChunkShift) >= chunk_count) {
      // Chunks start on a cache line, so that no pooled block straddles two.
      chunks[(base >> kChunkShift) + chunk_count++] =
          new (std::align_val_t{64}) std::uint64_t[std::size_t{kChunkBlocks} * kBlockWords];
    }
    refs.push_back(0);
    return slot;
  }

  // `intern` of words x whose hash is h.
  std::uint32_t intern_hashed(const std::uint64_t* x, std::uint64_t h) {
    if (2 * (live + 1) > table.size()) grow_table();
    const std::size_t mask = table.size() - 1;
    const std::uint32_t key = key_of(h);
    std::size_t s = key & mask;
    for (; table[s] != 0; s = (s + 1) & mask) {
      if ((table[s] >> 32) != key) continue;
      const std::uint32_t slot = slot_of(table[s]);
      if (std::equal(x, x + kBlockWords, words(slot))) {
        ++refs[slot];
        return base + slot;
      }
    }
    const std::uint32_t slot = new_slot();
    std::copy_n(x, kBlockWords, words(slot));
    refs[slot] = 1;
    table[s] = std::uint64_t{key} << 32 | (slot + 1);
    ++live;
    return base + slot;
  }

  // `intern_hashed` of n blocks in turn. The table and the pool are far larger than the caches
  // and each lookup waits on a table entry, then on the block it names, then on its count: the
  // entries of all n are prefetched first, then their blocks and counts, so that the waits
  // overlap rather than follow one another.
  void intern_all(const std::uint64_t* const* xs, std::size_t n, std::uint32_t* ids) {
    std::uint64_t hashes[kMostAtOnce];
    if (!table.empty()) {
      const std::size_t mask = table.size() - 1;
      for (std::size_t k = 0; k < n; ++k) {
        hashes[k] = hash(xs[k]);
        prefetch_read(&table[key_of(hashes[k]) & mask]);
      }
      for (std::size_t k = 0; k < n; ++k) {
        const std::uint64_t at = table[key_of(hashes[k]) & mask];
        if (at == 0 || (at >> 32) != key_of(hashes[k])) continue;
        prefetch_read(words(slot_of(at)));
        prefetch_write(&refs[slot_of(at)]);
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

namespace {

// Never destroyed: sets may outlive static destruction.
Shard* shards() {
  static Shard* const all = [] {
    auto* made = new Shard[kMaxShards];
    for (std::uint32_t k = 0; k < kMaxShards; ++k) made[k].base = k << kSlotBits;
    return made;
  }();
  return all;
}

Shard& shard_of(std::uint32_t id) { return shards()[id >> kSlotBits]; }

// The shard this thread interns into. Each thread takes its own (sharing them round only past
// kMaxShards threads), so the worlds of a sweep, one per worker, never wait on each other's
// lock; a set that moves to another thread still releases into the shards of its blocks.
Shard& my_shard() {
  static std::atomic<std::uint32_t> next{0};
  thread_local Shard& mine = shards()[next.fetch_add(1, std::memory_order_relaxed) % kMaxShards];
  return mine;
}

thread_local std::vector<std::uint32_t>* held_releases = nullptr;

}  // namespace

std::uint32_t intern(const std::uint64_t* x) {
  Shard& p = my_shard();
  const std::lock_guard<std::mutex> guard(p.lock);
  return p.intern_hashed(x, Shard::hash(x));
}

void intern_all(const std::uint64_t* const* xs, std::size_t n, std::uint32_t* ids) {
  Shard& p = my_shard();
  const std::lock_guard<std::mutex> guard(p.lock);
  p.intern_all(xs, n, ids);
}

void release(std::uint32_t id) {
  Shard& p = shard_of(id);
  const std::lock_guard<std::mutex> guard(p.lock);
  p.release(id);
}

void release_or_hold(std::uint32_t id) {
  if (held_releases != nullptr) {
    held_releases->push_back(id);
    return;
  }
  release(id);
}

namespace {
Shard& lock_shard(Shard*& held, std::uint32_t id) {
  Shard& s = shard_of(id);
  if (held != &s) {
    if (held) held->lock.unlock();
    s.lock.lock();
    held = &s;
  }
  return s;
}
}  // namespace

Batch::~Batch() {
  if (held) held->lock.unlock();
}

void Batch::retain(std::uint32_t id) { ++lock_shard(held, id).refs[id & kSlotMask]; }

void Batch::release(std::uint32_t id) { lock_shard(held, id).release(id); }

void hold_releases(std::vector<std::uint32_t>* into) { held_releases = into; }

void release_held(std::span<const std::uint32_t> ids) {
  // Each release waits on the block's count and, for its last reference, on the block's words
  // and table entry, all scattered over a pool far larger than the caches. The releases go a
  // batch at a time: first the counts and words of the whole batch are prefetched, then the table
  // entries of the blocks whose last reference goes, and then they are let go in order as one by
  // one. Only hints come before: what is changed, and in what order, is as plain releases.
  constexpr std::size_t kBatch = 32;
  Shard* held = nullptr;
  for (std::size_t from = 0; from < ids.size(); from += kBatch) {
    const std::size_t end = std::min(ids.size(), from + kBatch);
    for (std::size_t k = from; k < end; ++k) {
      Shard& p = lock_shard(held, ids[k]);
      const std::uint32_t slot = ids[k] & kSlotMask;
      prefetch_write(&p.refs[slot]);
      prefetch_read(p.words(slot));
    }
    for (std::size_t k = from; k < end; ++k) {
      Shard& p = lock_shard(held, ids[k]);
      const std::uint32_t slot = ids[k] & kSlotMask;
      if (p.refs[slot] == 1) {
        const std::uint64_t h = Shard::hash(p.words(slot));
        prefetch_write(&p.table[Shard::key_of(h) & (p.table.size() - 1)]);
      }
    }
    for (std::size_t k = from; k < end; ++k) lock_shard(held, ids[k]).release(ids[k]);
  }
  if (held) held->lock.unlock();
}

std::size_t bytes() {
  std::size_t total = 0;
  for (std::uint32_t k = 0; k < kMaxShards; ++k) {
    Shard& p = shards()[k];
    const std::lock_guard<std::mutex> guard(p.lock);
    total += p.chunk_count * kChunkBlocks * kBlockWords * sizeof(std::uint64_t) +
             p.refs.capacity() * sizeof(std::uint32_t) +
             p.free_slots.capacity() * sizeof(std::uint32_t) +
             p.table.capacity() * sizeof(std::uint64_t);
  }
  return total;
}

std::size_t live_blocks() {
  std::size_t total = 0;
  for (std::uint32_t k = 0; k < kMaxShards; ++k) {
    Shard& p = shards()[k];
    const std::lock_guard<std::mutex> guard(p.lock);
    total += p.live;
  }
  return total;
}

}  // namespace quelta::block_pool
