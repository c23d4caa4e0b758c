// The exchange of two known sets: one pass over their blocks in which a set takes in the members
// of another that it lacks and may list those it holds that the other lacks. Syncs with the
// internet and visits and reads of site boards are all this pass, with three policies fixed at
// compile time: which blocks it visits, what a block of the set refers to once it holds just the
// other's block, and what becomes of the members taken besides going into the set. Also the
// mirror of pooled copies that syncs share, and the plain exchange the pass must agree with.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "util/bitset.h"

namespace quelta {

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

// Scope: which blocks the pass visits.
struct EveryBlock {};
struct ListedBlocks {
  std::span<const std::uint32_t> blocks;  // ascending, each once
};

// Adoption: what a block of the set refers to once the take leaves it holding just what the
// other set's block holds. Whatever it refers to, the set holds the same members, count, digest
// and extent.
struct OwnWords {};  // its own words, made as inserting the members would make them
// A block that was pooled refers to the mirror's pooled copy of the other's block. Syncs leave
// most devices with the internet's blocks, so they share one copy of each.
struct MirrorCopies {
  BlockMirror& mirror;
};
// A block that was empty or pooled refers to the other's block itself when that is full or
// pooled. A visitor to a board mostly lacks whole blocks the board holds.
struct OtherBlocks {};

// How the members taken are digested: mix64 of index i is mixes[i] below the table's size, and
// where the set held nothing of block b below the size of `block_mixed`, the xor of the mix64 of
// the other set's members in it is block_mixed[b], which must be so (a board keeps it per block).
struct TakenDigests {
  std::span<const std::uint64_t> mixes;
  std::span<const std::uint64_t> block_mixed = {};
};

// Output: what becomes of the members taken besides going into the set.
// Appended to `taken`, ascending.
struct ListTaken {
  std::vector<std::uint32_t>& taken;
};
// Counted: one more in counts[i] for each member i taken (`counts` must reach every member of the
// other set); appended to `flagged`, ascending, those flagged; `span` widened to hold the lowest
// member taken and one past the highest. Index i is flagged when bit i % 64 of flag_words[i / 64]
// is set, past the words' reach when flag_bytes[i] is not 0, and past both. Syncs and readers
// mostly just count the knowers of what they take, and most members set nothing off, so each
// costs its count and mix alone.
struct CountTaken {
  std::uint32_t* counts;
  std::span<const std::uint64_t> flag_words;
  std::span<const std::uint8_t> flag_bytes;
  std::vector<std::uint32_t>& flagged;
  std::array<std::uint32_t, 2>& span;
};

// One pass over the blocks of `scope`: `s` takes in the members of `other` that it lacks, as
// `insert_ascending` of their ascending list would (the same storage with `OwnWords`), handing
// them to `output`, and when `only_here` is given appends to it, ascending, the members `s`
// holds and `other` lacks in those blocks. Every combination of the policies above is compiled.
template <class Scope, class Adoption, class Output>
void exchange(BitSet& s, const BitSet& other, Scope scope, Adoption adoption, TakenDigests digests,
              Output output, std::vector<std::uint32_t>* only_here = nullptr);

namespace plain {
// The exchange as two set differences and an insert: what `s` holds and `other` lacks into
// `only_here`, what `s` lacks into `taken` (both cleared first, ascending), then inserted.
void exchange(BitSet& s, const BitSet& other, std::vector<std::uint32_t>& only_here,
              std::vector<std::uint32_t>& taken);
}  // namespace plain

}  // namespace quelta
