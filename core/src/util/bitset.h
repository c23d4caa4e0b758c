// Growable sets of 32-bit indices, used for who knows which message. Members are kept in blocks
// of a few words; a block's words exist only while it holds some but not all of its indices, so
// a set's memory follows the blocks it partly holds, neither the highest index nor the count.
// Partial blocks a set has stopped changing move into the pool of shared blocks
// (util/block_pool.h), one copy per distinct value shared by every set holding it. Differences of
// two nearly full sets pass over their full blocks by the directory alone. An order-free digest
// lets exchanges compare two sets by count and digest alone. This file owns one set: its members,
// storage, memory and the block steps every batch insert ends in; the exchange between two sets
// is in util/bitset_exchange.h. Code elsewhere reads a set through its members, its block
// views (`block`, `word`, `block_of`) and its prefetch helpers, never through its directory.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <span>
#include <vector>

#include "util/block_pool.h"
#include "util/prefetch.h"

namespace quelta {

// SplitMix64 finaliser of an index widened to 64 bits.
inline std::uint64_t mix64(std::uint64_t x) {
  std::uint64_t z = x + 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}
// Storage that starts on a 32-byte boundary. A set's own blocks are 32 bytes each: from the
// heap's 16-byte-aligned start every other one straddles two cache lines, and a talk or an
// exchange reading it waits for both. The heap's aligned allocation is slow and uses more room
// for the many small sets of a run's first hours, so the room comes from the plain heap, one
// heap granule (16 bytes) larger, and its start moved up to the boundary; the shift is kept in
// the byte past the room's end, to find the heap's start when freeing it.
template <class T>
struct HalfLineAligned {
  using value_type = T;
  static constexpr std::size_t kAlign = 32;
  static constexpr std::size_t kSlack = kAlign - alignof(std::max_align_t) + 1;
  static_assert(kAlign - alignof(std::max_align_t) <= 0xFF, "the shift fits in a byte");

  HalfLineAligned() = default;
  template <class U>
  HalfLineAligned(const HalfLineAligned<U>&) noexcept {}

  T* allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    void* heap = std::malloc(bytes + kSlack);
    if (heap == nullptr) throw std::bad_alloc();
    const std::size_t shift = (kAlign - reinterpret_cast<std::uintptr_t>(heap) % kAlign) % kAlign;
    unsigned char* start = static_cast<unsigned char*>(heap) + shift;
    start[bytes] = static_cast<unsigned char>(shift);
    return reinterpret_cast<T*>(start);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    unsigned char* start = reinterpret_cast<unsigned char*>(p);
    std::free(start - start[n * sizeof(T)]);
  }

  template <class U>
  bool operator==(const HalfLineAligned<U>&) const noexcept {
    return true;
  }
};

template <std::size_t N>
constexpr std::array<std::uint64_t, N> all_ones() {
  std::array<std::uint64_t, N> words{};
  for (std::uint64_t& w : words) w = ~std::uint64_t{0};
  return words;
}

// A set's record is one cache line, not two straddling ones: talks, mesh and syncs reach
// scattered sets, and the record is the first thing each of them waits for.
struct alignas(64) BitSet {
  // A block view: block b holds indices b * kBlockBits up to (b + 1) * kBlockBits - 1, word k of
  // it indices (b * kBlockWords + k) * 64 on.
  static constexpr std::size_t kBlockWords = block_pool::kBlockWords;
  static constexpr std::size_t kBlockBits = kBlockWords * 64;
  // Directory entries of a block with no member and of a block whose every index is a member.
  // A full block keeps no words: most of a long run's knowledge is in such blocks.
  static constexpr std::uint32_t kEmpty = 0;
  static constexpr std::uint32_t kFull = 0xFFFFFFFFu;
  // Entries from kShared up (but kFull) name a pooled block: kShared + its id.
  static constexpr std::uint32_t kShared = 0x80000000u;
  // Own partial blocks a set keeps before it moves those it is not filling into the pool.
  static constexpr std::size_t kOwnBlocks = 8;
  static constexpr std::array<std::uint64_t, kBlockWords> kOnes = all_ones<kBlockWords>();

  // Per block of kBlockBits indices, from index 0: kEmpty, kFull, kShared + a pooled block's id,
  // or 1 + its slot in `blocks` for a block of the set's own. Partial blocks are pooled or own;
  // the directory is only as long as the highest member needs.
  std::vector<std::uint32_t> dir;
  // kBlockWords words per slot, in no particular order.
  std::vector<std::uint64_t, HalfLineAligned<std::uint64_t>> blocks;
  std::uint64_t digest = 0;  // xor of mix64 of every member
  std::uint32_t count = 0;
  std::uint32_t extent = 0;  // words up to the highest member's word; never shrinks

  BitSet() = default;
  // The exchanges' test of two sets holding the same members: equal counts and digests.
  bool looks_alike(const BitSet& other) const {
    return count == other.count && digest == other.digest;
  }
  // Copies share the pooled blocks; each set holds one reference per pooled entry.
  BitSet(const BitSet& other);
  BitSet(BitSet&& other) noexcept;
  BitSet& operator=(const BitSet& other);
  BitSet& operator=(BitSet&& other) noexcept;
  ~BitSet();

  // Bytes the pool holds for the blocks of all sets, with its lookup table.
  static std::size_t pool_bytes() { return block_pool::bytes(); }
  // Distinct blocks in the pool.
  static std::size_t pool_blocks() { return block_pool::live_blocks(); }
  // While `into` is set on a thread, the references that sets' inserts on that thread drop to
  // pooled blocks are listed there instead of dropped, and the blocks stay in the pool until
  // release_held drops them: threads inserting at once then do not wait on one shard's lock.
  static void hold_releases(std::vector<std::uint32_t>* into) { block_pool::hold_releases(into); }
  static void release_held(std::span<const std::uint32_t> ids) { block_pool::release_held(ids); }

  // The block holding index i.
  static std::size_t block_of(std::size_t i) { return i / kBlockBits; }
  // Blocks up to the highest member's.
  std::size_t block_count() const { return dir.size(); }
  // The words of block b (kOnes for a full block), or nullptr when it holds no member. Two sets'
  // blocks at the same pointer hold the same members: both full, or the same pooled block.
  const std::uint64_t* block(std::size_t b) const { return words_of(entry(b)); }
  // Word w (indices w * 64 to w * 64 + 63); 0 beyond the set.
  std::uint64_t word(std::size_t w) const {
    const std::uint64_t* b = block(w / kBlockWords);
    return b ? b[w % kBlockWords] : 0;
  }
  // Words up to the highest member's, as a plain word list would hold.
  std::size_t word_count() const { return extent; }
  // Makes room for a directory of `entries` and for `own` own blocks, so that the first members
  // up to there need no allocation.
  void reserve(std::size_t entries, std::size_t own) {
    if (dir.capacity() < entries) dir.reserve(entries);
    if (blocks.capacity() < own * kBlockWords) blocks.reserve(own * kBlockWords);
  }
  // Bytes held by the set alone, counting what the vectors reserved.
  std::size_t own_bytes() const {
    return dir.capacity() * sizeof(std::uint32_t) + blocks.capacity() * sizeof(std::uint64_t);
  }
  // Bytes held, counting each pooled block the set refers to as if it were its own.
  std::size_t memory_bytes() const;
  // Same members in the same blocks, own, pooled and full alike, with the same tallies.
  bool same_blocks(const BitSet& other) const {
    return dir == other.dir && blocks == other.blocks && count == other.count &&
           digest == other.digest && extent == other.extent;
  }
  // As `same_blocks`, with the same reserved room: batch inserts promise the storage inserting
  // one by one would leave.
  bool same_storage(const BitSet& other) const {
    return same_blocks(other) && dir.capacity() == other.dir.capacity() &&
           blocks.capacity() == other.blocks.capacity();
  }

  // Prefetch helpers for passes that reach many scattered sets: only hints, nothing changes.
  // The words of block b, when the set holds some but not all of it.
  [[gnu::always_inline]] void prefetch_block(std::size_t b) const {
    const std::uint32_t e = entry(b);
    if (e != kEmpty && e != kFull) prefetch_read(words_of(e));
  }
  // The directory entry of index i's block, for a lookup of i.
  [[gnu::always_inline]] void prefetch_lookup(std::uint32_t i) const {
    if (block_of(i) < dir.size()) prefetch_read(&dir[block_of(i)]);
  }
  // What an insert of i that is not a member writes: its block's directory entry, within the
  // directory's room, and the room of a new own block.
  [[gnu::always_inline]] void prefetch_insert(std::uint32_t i) const {
    if (block_of(i) < dir.capacity()) prefetch_write(dir.data() + block_of(i));
    prefetch_write(blocks.data() + blocks.size());
  }
  // Every line of the directory entries of blocks [from, to) that the directory holds.
  [[gnu::always_inline]] void prefetch_entries(std::size_t from, std::size_t to) const {
    if (to > dir.size()) to = dir.size();
    if (from < to) prefetch_lines(dir.data() + from, dir.data() + to);
  }
  // Every line of the set's own blocks: kOwnBlocks of them fill four lines at most.
  [[gnu::always_inline]] void prefetch_own_blocks() const {
    prefetch_lines(blocks.data(), blocks.data() + blocks.size());
  }
  // The blocks of either set from block `from` on that a pass over both reads: those whose
  // entries may hold different words (equal entries name the same words unless both are own
  // blocks, slots of two different sets).
  [[gnu::always_inline]] static void prefetch_differences(const BitSet& a, const BitSet& b,
                                                          std::size_t from) {
    const std::uint32_t* da = a.dir.data();
    const std::uint32_t* db = b.dir.data();
    const std::size_t na = a.dir.size(), nb = b.dir.size();
    const std::size_t both = na < nb ? na : nb;
    std::size_t blk = from;
    for (; blk < both; ++blk) {
      const std::uint32_t ea = da[blk], eb = db[blk];
      if (ea == eb && (ea == kEmpty || ea >= kShared)) continue;
      a.prefetch_entry(ea);
      b.prefetch_entry(eb);
    }
    for (; blk < na; ++blk) a.prefetch_entry(da[blk]);
    for (; blk < nb; ++blk) b.prefetch_entry(db[blk]);
  }

  // True when i was not yet a member.
  bool insert(std::uint32_t i) {
    const std::size_t b = i / kBlockBits;
    if (b >= dir.size()) grow_dir(b + 1);
    std::uint32_t e = dir[b];
    const std::uint64_t bit = std::uint64_t{1} << (i % 64);
    if (e >= kShared) {
      if (e == kFull || (block_pool::words(e - kShared)[(i / 64) % kBlockWords] & bit) != 0) {
        return false;
      }
      e = own_copy(b);
    } else if (e == kEmpty) {
      e = add_block(b);
      dir[b] = e;
    }
    std::uint64_t& word = blocks[(e - 1) * kBlockWords + (i / 64) % kBlockWords];
    if (word & bit) return false;
    word |= bit;
    ++count;
    digest ^= mix64(i);
    if (i / 64 + 1 > extent) extent = i / 64 + 1;
    if (word == ~std::uint64_t{0}) release_if_full(b);
    return true;
  }

  // Inserts the members of an ascending list as `insert` would one by one, keeping in the list
  // those that were not yet members.
  void insert_ascending(std::vector<std::uint32_t>& members);

  // Inserts the kept ones of an ascending list of indices, none of them a member yet, as
  // `insert_ascending` would, but a block at a time, their mix64 read from `mixes` below its
  // size. `keep(m)` (0 or 1) is asked of each item in the list's order; the kept ones are moved to
  // the list's front and their number returned. Each item is written in place either way and
  // `keep` only decides whether the next overwrites it: a branch on a draw would mispredict half
  // the time.
  template <class Keep>
  std::size_t insert_new_kept(std::uint32_t* list, std::size_t n,
                              std::span<const std::uint64_t> mixes, Keep keep) {
    std::size_t kept = 0;
    std::size_t k = 0;
    while (k < n) {
      const std::size_t b = block_of(list[k]);
      const auto block_end = static_cast<std::uint64_t>(b + 1) * kBlockBits;
      std::uint64_t words[kBlockWords] = {};
      std::uint64_t mixed = 0;
      const std::size_t first = kept;
      for (; k < n && list[k] < block_end; ++k) {
        const std::uint32_t m = list[k];
        const auto in = static_cast<std::uint64_t>(keep(m));
        list[kept] = m;
        kept += in;
        words[(m / 64) % kBlockWords] |= in << (m % 64);
        mixed ^= (m < mixes.size() ? mixes[m] : mix64(m)) & (std::uint64_t{0} - in);
      }
      if (kept == first) continue;
      insert_new(b, words, {static_cast<std::uint32_t>(kept - first), list[kept - 1], mixed});
    }
    return kept;
  }
  // All of an ascending list of indices, none of them a member yet, inserted by insert_new_kept.
  void insert_new_ascending(std::span<std::uint32_t> fresh, std::span<const std::uint64_t> mixes) {
    insert_new_kept(fresh.data(), fresh.size(), mixes, [](std::uint32_t) { return 1u; });
  }

  bool contains(std::uint32_t i) const {
    const std::uint64_t* b = block(i / kBlockBits);
    return b != nullptr && ((b[(i / 64) % kBlockWords] >> (i % 64)) & 1) != 0;
  }

  // Removes the members from an ascending list of indices, looking each block up once.
  void erase_members(std::vector<std::uint32_t>& ascending) const;

  // Members of `other` that this set lacks (only those in `filter` when given), ascending.
  // `out` is cleared first.
  void missing_from(const BitSet& other, const BitSet* filter,
                    std::vector<std::uint32_t>& out) const;

  // Both ways at once: members of `a` that `b` lacks into `a_only` and members of `b` that `a`
  // lacks into `b_only` (only those in `filter` when given), each ascending and cleared first.
  // One pass over both sets instead of two for an exchange in both directions.
  static void exclusive_members(const BitSet& a, const BitSet& b, const BitSet* filter,
                                std::vector<std::uint32_t>& a_only,
                                std::vector<std::uint32_t>& b_only);

  // Calls f(i) for each member i, ascending, while f returns true. f must not change the set.
  template <class F>
  void for_each(F&& f) const {
    const std::uint32_t* d = dir.data();
    const std::size_t size = dir.size();
    for (std::size_t b = 0; b < size; ++b) {
      const std::uint32_t e = d[b];
      if (e == kEmpty) continue;
      const auto first = static_cast<std::uint32_t>(b * kBlockBits);
      if (e == kFull) {
        for (std::uint32_t i = first; i < first + kBlockBits; ++i) {
          if (!f(i)) return;
        }
        continue;
      }
      const std::uint64_t* x = words_of(e);
      for (std::size_t k = 0; k < kBlockWords; ++k) {
        const auto base = first + static_cast<std::uint32_t>(k * 64);
        for (std::uint64_t m = x[k]; m != 0; m &= m - 1) {
          if (!f(base + static_cast<std::uint32_t>(std::countr_zero(m)))) return;
        }
      }
    }
  }

  // True when the two sets share a member.
  bool intersects(const BitSet& other) const;

  // Same members (however the blocks were allocated).
  bool operator==(const BitSet& other) const;

  // What new members of a block add to a set: their number, the highest of them and the xor of
  // their mix64.
  struct Tally {
    std::uint32_t added;
    std::uint32_t highest;
    std::uint64_t mixed;
  };
  // The block steps every batch insert and exchange ends in, defined beside the exchange pass
  // (util/bitset_exchange.cpp), which inlines them. The members `words` of block b,
  // none of them a member yet and at least one, go in with their tally `t`: the block's words are
  // made writable once (a new own block, or an own copy of a pooled one) and or-ed in, and a block
  // they fill is handed back as full, as inserting them one by one would leave it.
  void insert_new(std::size_t b, const std::uint64_t* words, const Tally& t);
  // As `insert_new` of the members of a block that, with them, holds exactly what full or pooled
  // entry `e` of another set does: block b comes to refer to that block as it stands (a full
  // entry, or one more reference to the pooled block) instead of making its words, dropping the
  // pooled block it referred to before. Block b must be empty or pooled.
  void insert_new_by_reference(std::size_t b, std::uint32_t e, const Tally& t);

  // The layout's own steps, for util/bitset* and the set's tests alone: code elsewhere uses the
  // block views, prefetch helpers and inserts above.
  // Directory entry of block b; kEmpty beyond the directory.
  std::uint32_t entry(std::size_t b) const { return b < dir.size() ? dir[b] : kEmpty; }
  // The words of a block by its directory entry: kOnes for a full block, nullptr for an empty one.
  const std::uint64_t* words_of(std::uint32_t e) const {
    if (e < kShared) return e == kEmpty ? nullptr : blocks.data() + (e - 1) * kBlockWords;
    return e == kFull ? kOnes.data() : block_pool::words(e - kShared);
  }
  // The words of the block of entry e, when it names some: an own block or a pooled one.
  [[gnu::always_inline]] void prefetch_entry(std::uint32_t e) const {
    if (e - 1 < kShared - 1) {
      prefetch_read(blocks.data() + (e - 1) * kBlockWords);
    } else if (e - kShared < kFull - kShared) {
      prefetch_read(block_pool::words(e - kShared));
    }
  }
  // Appends a zeroed own block for block b and returns its directory entry, first moving the
  // set's other own blocks to the pool once it holds kOwnBlocks of them, so its room, which
  // doubles, stays within kOwnBlocks blocks.
  std::uint32_t add_block(std::size_t b);
  // Replaces pooled block b by an own copy of it and returns its new directory entry.
  std::uint32_t own_copy(std::size_t b);
  // Moves every own block but those of blocks keep_a and keep_b to the pool.
  void share_own_blocks(std::size_t keep_a, std::size_t keep_b);
  // Every line from `first` to before `end`.
  [[gnu::always_inline]] static void prefetch_lines(const void* first, const void* end) {
    const auto stop = reinterpret_cast<std::uintptr_t>(end);
    for (auto line = reinterpret_cast<std::uintptr_t>(first) & ~std::uintptr_t{63}; line < stop;
         line += 64) {
      prefetch_read(reinterpret_cast<const void*>(line));
    }
  }
  // Lengthens the directory to `size` entries, reserving a quarter more as add_block does.
  void grow_dir(std::size_t size);
  // Marks block b full once all its words are, handing its slot to the last block.
  void release_if_full(std::size_t b);
};

// Calls f(i) for each member i of both sets, ascending, from the first index of the block
// holding `from` on, while f returns true. f must not change either set.
template <class F>
void for_each_common_from(const BitSet& a, const BitSet& b, std::uint32_t from, F&& f) {
  const std::size_t shared = a.dir.size() < b.dir.size() ? a.dir.size() : b.dir.size();
  for (std::size_t k = from / BitSet::kBlockBits; k < shared; ++k) {
    const std::uint64_t* x = a.block(k);
    const std::uint64_t* y = b.block(k);
    if (x == nullptr || y == nullptr) continue;
    for (std::size_t w = 0; w < BitSet::kBlockWords; ++w) {
      for (std::uint64_t m = x[w] & y[w]; m != 0; m &= m - 1) {
        const auto i = static_cast<std::uint32_t>((k * BitSet::kBlockWords + w) * 64 +
                                                  static_cast<std::size_t>(std::countr_zero(m)));
        if (!f(i)) return;
      }
    }
  }
}

}  // namespace quelta
