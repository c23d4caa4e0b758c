// Growable sets of 32-bit indices, used for who knows which message. Members are kept in blocks
// of a few words; a block's words exist only while it holds some but not all of its indices, so
// a set's memory follows the blocks it partly holds, neither the highest index nor the count.
// Partial blocks a set has stopped changing move into a process-wide pool of immutable blocks,
// one copy per distinct value shared by every set holding it: over a long run most people know
// the same messages of a block, so most blocks are shared and a set keeps few words of its own.
// The pool is in shards, one per thread, so worlds stepped on different threads do not wait on
// each other.
// Differences of two nearly full sets pass over their full blocks by the directory alone. An
// order-free digest lets exchanges compare two sets by count and digest alone.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <span>
#include <vector>

namespace quelta::shared_blocks {
// A pooled block's id is its shard in the high bits and its slot in the shard below.
constexpr std::uint32_t kShardBits = 6;
constexpr std::uint32_t kMaxShards = std::uint32_t{1} << kShardBits;
constexpr std::uint32_t kSlotBits = 31 - kShardBits;
constexpr std::uint32_t kShardSlots = std::uint32_t{1} << kSlotBits;
// Pooled blocks by id, in chunks that never move, so readers need no lock.
constexpr std::uint32_t kChunkShift = 14;
constexpr std::uint32_t kChunkBlocks = std::uint32_t{1} << kChunkShift;
constexpr std::size_t kMaxChunks = (std::size_t{1} << 31) / kChunkBlocks;
extern std::uint64_t* chunks[kMaxChunks];
}  // namespace quelta::shared_blocks

namespace quelta {

// SplitMix64 finaliser of an index widened to 64 bits.
inline std::uint64_t mix64(std::uint64_t x) {
  std::uint64_t z = x + 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

struct BlockMirror;

// Storage that starts on a 32-byte boundary. A set's own blocks are 32 bytes each: from the
// heap's 16-byte-aligned start every other one straddles two cache lines, and a talk or an
// exchange reading it waits for both. The heap's aligned allocation is slow and takes more room
// for the many small sets of a run's first hours, so the room is taken from the plain heap, one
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
  // Four words (256 indices) per block. With full blocks kept by their directory entry alone,
  // two and four words measured smallest on the known sets of a whole run (a tenth apart at
  // most, eight words a quarter larger), and four keeps half the directory of two to walk.
  static constexpr std::size_t kBlockWords = 4;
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

  // The words of pooled block `id`.
  static const std::uint64_t* pooled(std::uint32_t id) {
    return shared_blocks::chunks[id >> shared_blocks::kChunkShift] +
           (id & (shared_blocks::kChunkBlocks - 1)) * kBlockWords;
  }
  // Bytes the pool holds for the blocks of all sets, with its lookup table.
  static std::size_t pool_bytes();
  // Distinct blocks in the pool.
  static std::size_t pool_blocks();
  // While `into` is set on a thread, the references that sets' inserts on that thread drop to
  // pooled blocks are listed there instead of dropped, and the blocks stay in the pool until
  // release_held drops them: threads inserting at once then do not wait on one shard's lock.
  static void hold_releases(std::vector<std::uint32_t>* into);
  static void release_held(std::span<const std::uint32_t> ids);

  // Directory entry of block b; kEmpty beyond the directory.
  std::uint32_t entry(std::size_t b) const { return b < dir.size() ? dir[b] : kEmpty; }
  // The words of a block by its directory entry: kOnes for a full block, nullptr for an empty one.
  const std::uint64_t* words_of(std::uint32_t e) const {
    if (e < kShared) return e == kEmpty ? nullptr : blocks.data() + (e - 1) * kBlockWords;
    return e == kFull ? kOnes.data() : pooled(e - kShared);
  }
  // The words of block b (kOnes for a full block), or nullptr when it holds no member.
  const std::uint64_t* block(std::size_t b) const { return words_of(entry(b)); }
  // Word w (indices w * 64 to w * 64 + 63); 0 beyond the set.
  std::uint64_t word(std::size_t w) const {
    const std::uint64_t* b = block(w / kBlockWords);
    return b ? b[w % kBlockWords] : 0;
  }
  // Words up to the highest member's, as a plain word list would hold.
  std::size_t word_count() const { return extent; }
  // Makes room for a directory of `entries` and for `own` own blocks, so that the first members
  // up to there take no allocation.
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

  // True when i was not yet a member.
  bool insert(std::uint32_t i) {
    const std::size_t b = i / kBlockBits;
    if (b >= dir.size()) grow_dir(b + 1);
    std::uint32_t e = dir[b];
    const std::uint64_t bit = std::uint64_t{1} << (i % 64);
    if (e >= kShared) {
      if (e == kFull || (pooled(e - kShared)[(i / 64) % kBlockWords] & bit) != 0) return false;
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

  bool contains(std::uint32_t i) const {
    const std::uint64_t* b = block(i / kBlockBits);
    return b != nullptr && ((b[(i / 64) % kBlockWords] >> (i % 64)) & 1) != 0;
  }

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

  // Both directions at once, as a device's sync with the internet needs: members of this set
  // that `other` lacks into `only_here`, and members of `other` this set lacks into `taken`, each
  // ascending and cleared first; `taken` is also inserted into this set as `insert_ascending`
  // would. `mixes` holds mix64 of the indices below its size, to spare recomputing them.
  void exchange_with(const BitSet& other, std::span<const std::uint64_t> mixes,
                     std::vector<std::uint32_t>& only_here, std::vector<std::uint32_t>& taken);

  // As `exchange_with`, with the same members, lists, count, digest and extent, but where this
  // set's block is pooled and the download makes it equal to the other set's block, it
  // comes to refer to the pooled copy `mirror` keeps of that block instead of an own copy. Syncs
  // leave most devices with the internet's blocks, so they share one copy of each.
  void exchange_through(const BitSet& other, BlockMirror& mirror,
                        std::span<const std::uint64_t> mixes, std::vector<std::uint32_t>& only_here,
                        std::vector<std::uint32_t>& taken);
  // As `exchange_through`, but what it takes is not listed: it adds one to `counts[i]` for each
  // member i taken and lists in `flagged`, ascending, those flagged; `span` gets the lowest member
  // taken and one past the highest ({~0u, 0} when none). Below 64 times the size of `flag_words`,
  // index i is flagged when bit i % 64 of `flag_words[i / 64]` is set; past that when `flags[i]`
  // is not 0, read 64 at a time for words wholly within `flags`. Both tables must reach every
  // member of `other`; below the size of `mixes`, members' mixes are read unchecked. A sync
  // mostly just counts the knowers of what it downloads, and most members set nothing off, so
  // each costs its count and mix alone.
  void exchange_counting(const BitSet& other, BlockMirror& mirror,
                         std::span<const std::uint64_t> mixes,
                         std::vector<std::uint32_t>& only_here, std::uint32_t* counts,
                         std::span<const std::uint8_t> flags,
                         std::span<const std::uint64_t> flag_words,
                         std::vector<std::uint32_t>& flagged, std::array<std::uint32_t, 2>& span);
  // As `exchange_counting` over the blocks `changed` alone, ascending, and listing nothing this
  // set holds that `other` lacks: for a set that lacks no member of `other` in any other block,
  // it leaves the set, counts, `flagged` and `span` as the whole pass does. A device unchanged
  // since its last sync lacks only what came online since, in the blocks that took it.
  void take_changed_counting(const BitSet& other, BlockMirror& mirror,
                             std::span<const std::uint32_t> changed,
                             std::span<const std::uint64_t> mixes, std::uint32_t* counts,
                             std::span<const std::uint8_t> flags,
                             std::span<const std::uint64_t> flag_words,
                             std::vector<std::uint32_t>& flagged,
                             std::array<std::uint32_t, 2>& span);
  // The pass of both, with no mirror for `exchange_with`.
  void exchange_both(const BitSet& other, BlockMirror* mirror, std::span<const std::uint64_t> mixes,
                     std::vector<std::uint32_t>& only_here, std::vector<std::uint32_t>& taken);

  // Takes in the members of `words`, block b of another set, that this set lacks, as
  // `insert_ascending` of their ascending list would, and appends them to `taken`, ascending.
  // The block is made or copied out of the pool once, and the words or-ed in, rather than one
  // member at a time. `mixes` as for `exchange_with`.
  void take_block(std::size_t b, const std::uint64_t* words, std::span<const std::uint64_t> mixes,
                  std::vector<std::uint32_t>& taken);

  // Appends members of both `a` and `b` that this set lacks, highest first, scanning whole words
  // from the last word both have down to the word holding `floor`. Stops once `out` holds
  // `limit` entries, counting those it held before, so several calls can share one limit.
  void missing_newest(const BitSet& a, const BitSet& b, std::uint32_t floor, std::size_t limit,
                      std::vector<std::uint32_t>& out) const;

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

  // Calls f(i) for each member i of both this set and `other`, ascending, while f returns true.
  // f must not change either set.
  template <class F>
  void for_each_common(const BitSet& other, F&& f) const {
    const std::size_t shared = dir.size() < other.dir.size() ? dir.size() : other.dir.size();
    for (std::size_t b = 0; b < shared; ++b) {
      const std::uint64_t* x = block(b);
      const std::uint64_t* y = other.block(b);
      if (x == nullptr || y == nullptr) continue;
      for (std::size_t k = 0; k < kBlockWords; ++k) {
        std::uint64_t m = x[k] & y[k];
        while (m != 0) {
          const auto i = static_cast<std::uint32_t>((b * kBlockWords + k) * 64 +
                                                    static_cast<std::size_t>(std::countr_zero(m)));
          if (!f(i)) return;
          m &= m - 1;
        }
      }
    }
  }

  // True when the two sets share a member.
  bool intersects(const BitSet& other) const;

  // Same members (however the blocks were allocated).
  bool operator==(const BitSet& other) const;

  // Appends a zeroed own block for block b and returns its directory entry, first moving the
  // set's other own blocks to the pool once it holds kOwnBlocks of them, so its room, which
  // doubles, stays within kOwnBlocks blocks.
  std::uint32_t add_block(std::size_t b);
  // Replaces pooled block b by an own copy of it and returns its new directory entry.
  std::uint32_t own_copy(std::size_t b);
  // Moves every own block but those of blocks keep_a and keep_b to the pool.
  void share_own_blocks(std::size_t keep_a, std::size_t keep_b);
  // The words of block b, which must not be full, made writable as `insert` makes them: a new
  // own block for an empty one, an own copy of a pooled one.
  std::uint64_t* writable_words(std::size_t b);
  // Lengthens the directory to `size` entries, reserving a quarter more as add_block does.
  void grow_dir(std::size_t size);
  // Marks block b full once all its words are, handing its slot to the last block.
  void release_if_full(std::size_t b);
};

// Pooled copies of a set's own partial blocks, one per block while its words stay the same, so
// that sets which come to hold just that block can refer to the one copy. It holds a reference to
// each copy. Being a cache, a copied mirror starts empty.
struct BlockMirror {
  std::vector<std::uint32_t> entry;  // per block: kShared + a pooled block's id, or kEmpty

  BlockMirror() = default;
  BlockMirror(const BlockMirror&) {}
  BlockMirror(BlockMirror&& other) noexcept : entry(std::move(other.entry)) { other.entry.clear(); }
  BlockMirror& operator=(const BlockMirror& other);
  BlockMirror& operator=(BlockMirror&& other) noexcept;
  ~BlockMirror();

  // A directory entry naming the words of block b of `source` that other sets may take a
  // reference to: the source's own entry when it is empty, full or pooled, otherwise the pooled
  // copy, made afresh once the source's words differ from it.
  std::uint32_t shared_entry(const BitSet& source, std::size_t b);
};

// As `a.exchange_with(b, ...)`, with the same members, lists, count, digest and extent, but where
// `b`'s block is full or pooled and `a` holds nothing of it that `b` lacks, `a` comes to refer to
// that block as it stands (a full entry, or one more reference to the pooled copy) instead of
// making its words. A visitor to a board mostly lacks whole blocks the board holds. Where `a`
// holds nothing of block k and k is below the size of `block_mixed`, the xor of the mix64 of
// b's members in that block is taken as `block_mixed[k]`, which must be so, rather than mixed
// member by member: a board keeps it per block as posts come in.
void exchange_adopting(BitSet& a, const BitSet& b, std::span<const std::uint64_t> mixes,
                       std::span<const std::uint64_t> block_mixed,
                       std::vector<std::uint32_t>& only_here, std::vector<std::uint32_t>& taken);

// As `exchange_adopting`, with the same members, `only_here`, count, digest, extent and blocks,
// but what `a` takes is not listed: it is counted and flagged into `flagged` (cleared first) as
// `take_block_adopting_counting` does, and `span` is set to hold it ({~0u, 0} when none). A
// visitor to a board mostly just counts the knowers of what it takes.
void exchange_adopting_counting(BitSet& a, const BitSet& b, std::span<const std::uint64_t> mixes,
                                std::span<const std::uint64_t> block_mixed,
                                std::vector<std::uint32_t>& only_here, std::uint32_t* counts,
                                std::span<const std::uint64_t> flag_words,
                                std::vector<std::uint32_t>& flagged,
                                std::array<std::uint32_t, 2>& span);

// As `a.take_block(b, from.block(b), mixes, taken)`, with the same members, list, count, digest
// and extent, but where `from`'s block is full or pooled and `a`'s is empty or pooled and holds
// nothing `from`'s lacks, `a` comes to refer to `from`'s block as it stands.
void take_block_adopting(BitSet& a, std::size_t b, const BitSet& from,
                         std::span<const std::uint64_t> mixes, std::vector<std::uint32_t>& taken);

// As `take_block_adopting`, with the same members, count, digest, extent and blocks, but what it
// takes is not listed: it adds one to `counts[i]` for each member i taken, appends to `flagged`,
// ascending, those whose bit i % 64 of `flag_words[i / 64]` is set (every member past the words'
// reach) and widens `span` to hold the lowest member taken and one past the highest. `counts`
// must reach every member of `from`. A reader of a board mostly just counts the knowers of what
// it takes, and most members set nothing off, so each costs its count and mix alone.
void take_block_adopting_counting(BitSet& a, std::size_t b, const BitSet& from,
                                  std::span<const std::uint64_t> mixes, std::uint32_t* counts,
                                  std::span<const std::uint64_t> flag_words,
                                  std::vector<std::uint32_t>& flagged,
                                  std::array<std::uint32_t, 2>& span);

// Adds to block b of `s` the members of `words`, of which the set holds none yet: `added` of
// them, the highest `highest`, the xor of their mix64 `mixed`. As inserting them one by one
// would, with the block made or copied out of the pool once and the words or-ed in.
void add_new_members(BitSet& s, std::size_t b, const std::uint64_t* words, std::uint32_t added,
                     std::uint32_t highest, std::uint64_t mixed);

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
