// The exchange pass and its policies, the mirror of pooled copies, and the plain exchange.
#include "util/bitset_exchange.h"

#include <algorithm>
#include <type_traits>

#include "util/bitset_view.h"
#include "util/popcount.h"

namespace quelta {

using namespace bitset_detail;

namespace {
void release_entries(std::vector<std::uint32_t>& entry) {
  block_pool::Batch batch;
  for (const std::uint32_t e : entry) {
    if (e != kEmpty) batch.release(e - kShared);
  }
  entry.clear();
}
}  // namespace

BlockMirror& BlockMirror::operator=(const BlockMirror& other) {
  if (this != &other) release_entries(entry);
  return *this;
}

BlockMirror& BlockMirror::operator=(BlockMirror&& other) noexcept {
  if (this != &other) {
    release_entries(entry);
    entry = std::move(other.entry);
    other.entry.clear();
  }
  return *this;
}

BlockMirror::~BlockMirror() { release_entries(entry); }

std::uint32_t BlockMirror::shared_entry(const BitSet& source, std::size_t b) {
  const std::uint32_t se = source.entry(b);
  if (se == kEmpty || se >= kShared) return se;
  const std::uint64_t* x = source.words_of(se);
  if (b >= entry.size()) entry.resize(b + 1, kEmpty);
  const std::uint32_t held = entry[b];
  if (held != kEmpty && std::equal(x, x + kWords, block_pool::words(held - kShared))) return held;
  const std::uint32_t made = kShared + block_pool::intern(x);
  // The old copy may be in another thread's shard, whose lock is its own.
  if (held != kEmpty) block_pool::release(held - kShared);
  entry[b] = made;
  return made;
}

namespace {

// `BitSet::insert_new`, inlined into the pass.
[[gnu::always_inline]] inline void insert_new_words(BitSet& s, std::size_t b,
                                                    const std::uint64_t* words,
                                                    const BitSet::Tally& t) {
  // The block's words made writable as `insert` makes them: a new own block for an empty one, an
  // own copy of a pooled one.
  if (b >= s.dir.size()) s.grow_dir(b + 1);
  std::uint32_t e = s.dir[b];
  if (e == kEmpty) {
    e = s.add_block(b);
    s.dir[b] = e;
  } else if (e >= kShared) {
    e = s.own_copy(b);
  }
  std::uint64_t* x = &s.blocks[(e - 1) * kWords];
  bool filled = false;
  for (std::size_t k = 0; k < kWords; ++k) {
    x[k] |= words[k];
    filled |= words[k] != 0 && x[k] == ~std::uint64_t{0};
  }
  s.digest ^= t.mixed;
  s.count += t.added;
  s.extent = std::max(s.extent, t.highest / 64 + 1);
  if (filled) s.release_if_full(b);
}

}  // namespace

void BitSet::insert_new(std::size_t b, const std::uint64_t* words, const Tally& t) {
  insert_new_words(*this, b, words, t);
}

void BitSet::insert_new_by_reference(std::size_t b, std::uint32_t e, const Tally& t) {
  if (b >= dir.size()) grow_dir(b + 1);
  const std::uint32_t had = dir[b];
  {
    block_pool::Batch batch;
    if (e != kFull) batch.retain(e - kShared);
    if (had != kEmpty) batch.release(had - kShared);
  }
  dir[b] = e;
  digest ^= t.mixed;
  count += t.added;
  extent = std::max(extent, t.highest / 64 + 1);
}

namespace {

// The adoptions: the entry block b of the set comes to refer to, given its entry `own` and the
// other set's `theirs`, when the take leaves it holding just the other's block (`only_own` false);
// kEmpty where its words are made.
[[gnu::always_inline]] inline std::uint32_t adopted(OwnWords, const BitSet&, std::size_t,
                                                    std::uint32_t, std::uint32_t, bool) {
  return kEmpty;
}

[[gnu::always_inline]] inline std::uint32_t adopted(MirrorCopies m, const BitSet& other,
                                                    std::size_t b, std::uint32_t own, std::uint32_t,
                                                    bool only_own) {
  // A block with members to take is not full, so an entry from kShared up is pooled.
  return !only_own && own >= kShared ? m.mirror.shared_entry(other, b) : kEmpty;
}

[[gnu::always_inline]] inline std::uint32_t adopted(OtherBlocks, const BitSet&, std::size_t,
                                                    std::uint32_t own, std::uint32_t theirs,
                                                    bool only_own) {
  return !only_own && theirs >= kShared && (own == kEmpty || own >= kShared) ? theirs : kEmpty;
}

// Calls put(i) for the members i of block b's words m, ascending, and returns the xor of their
// mix64, read from `mixes` below its size.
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

// The outputs: hand on the members `down` of block b that the set takes, `whole` when the set
// held none of the block (so that its digest may be given), and return their tally.
[[gnu::always_inline]] inline BitSet::Tally hand_on(ListTaken out, const TakenDigests& d,
                                                    const std::uint64_t (&down)[kWords],
                                                    std::size_t b, bool whole) {
  std::vector<std::uint32_t>& taken = out.taken;
  // Sized once for the block, so each member is one store.
  std::size_t n = 0;
  for (std::size_t k = 0; k < kWords; ++k) n += static_cast<std::size_t>(popcount64(down[k]));
  const std::size_t first = taken.size();
  taken.resize(first + n);
  std::uint32_t* to = taken.data() + first;
  std::uint64_t mixed;
  if (whole && b < d.block_mixed.size()) {
    // The whole block is taken: its digest is given, and its members need only listing, a full
    // word of them as a run of indices.
    mixed = d.block_mixed[b];
    for (std::size_t k = 0; k < kWords; ++k) {
      const auto base = static_cast<std::uint32_t>((b * kWords + k) * 64);
      if (down[k] == ~std::uint64_t{0}) {
        for (std::uint32_t j = 0; j < 64; ++j) to[j] = base + j;
        to += 64;
        continue;
      }
      for (std::uint64_t m = down[k]; m != 0; m &= m - 1) {
        *to++ = base + static_cast<std::uint32_t>(std::countr_zero(m));
      }
    }
  } else {
    mixed = each_member_mixed(down, b, d.mixes, [&](std::uint32_t i) { *to++ = i; });
  }
  return {static_cast<std::uint32_t>(n), taken.back(), mixed};
}

// The number and the highest of the members of block b's words m, which hold one.
[[gnu::always_inline]] inline BitSet::Tally tally_of(const std::uint64_t (&m)[kWords],
                                                     std::size_t b) {
  std::uint32_t added = 0;
  std::size_t top = 0;
  for (std::size_t k = 0; k < kWords; ++k) {
    added += static_cast<std::uint32_t>(popcount64(m[k]));
    if (m[k] != 0) top = k;
  }
  const auto highest = static_cast<std::uint32_t>(
      (b * kWords + top) * 64 + 63 - static_cast<std::size_t>(std::countl_zero(m[top])));
  return {added, highest, 0};
}

// The counting of `CountTaken` of block b's words m, which hold a member; with `kMix`, the xor of
// their mix64 is returned.
template <bool kMix>
[[gnu::always_inline]] inline std::uint64_t count_members(const CountTaken& out,
                                                          const std::uint64_t (&m)[kWords],
                                                          std::size_t b,
                                                          std::span<const std::uint64_t> mixes) {
  const std::uint64_t* mix = mixes.data();
  const std::size_t mixed_below = mixes.size();
  std::uint32_t* counts = out.counts;
  std::uint64_t mixed = 0;
  for (std::size_t k = 0; k < kWords; ++k) {
    const std::uint64_t w = m[k];
    if (w == 0) continue;
    const std::size_t at = b * kWords + k;
    const auto base = static_cast<std::uint32_t>(at * 64);
    if (!kMix) {
      for (std::uint64_t r = w; r != 0; r &= r - 1) {
        ++counts[base + static_cast<std::uint32_t>(std::countr_zero(r))];
      }
    } else if (base + std::size_t{64} <= mixed_below) [[likely]] {
      for (std::uint64_t r = w; r != 0; r &= r - 1) {
        const std::uint32_t i = base + static_cast<std::uint32_t>(std::countr_zero(r));
        ++counts[i];
        mixed ^= mix[i];
      }
    } else {
      for (std::uint64_t r = w; r != 0; r &= r - 1) {
        const std::uint32_t i = base + static_cast<std::uint32_t>(std::countr_zero(r));
        ++counts[i];
        mixed ^= i < mixed_below ? mix[i] : mix64(i);
      }
    }
    std::uint64_t set;
    if (at < out.flag_words.size()) [[likely]] {
      set = out.flag_words[at];
    } else {
      // The newest messages, whose word of bits is not made yet.
      set = 0;
      for (std::uint64_t r = w; r != 0; r &= r - 1) {
        const auto bit = static_cast<std::uint32_t>(std::countr_zero(r));
        const bool flag = base + bit >= out.flag_bytes.size() || out.flag_bytes[base + bit] != 0;
        set |= static_cast<std::uint64_t>(flag) << bit;
      }
    }
    for (std::uint64_t r = w & set; r != 0; r &= r - 1) [[unlikely]] {
        out.flagged.push_back(base + static_cast<std::uint32_t>(std::countr_zero(r)));
      }
  }
  return mixed;
}

[[gnu::always_inline]] inline BitSet::Tally hand_on(const CountTaken& out, const TakenDigests& d,
                                                    const std::uint64_t (&down)[kWords],
                                                    std::size_t b, bool whole) {
  BitSet::Tally t = tally_of(down, b);
  if (whole && b < d.block_mixed.size()) {
    // The whole block is taken: its digest is given, and its members need only counting.
    count_members<false>(out, down, b, d.mixes);
    t.mixed = d.block_mixed[b];
  } else {
    t.mixed = count_members<true>(out, down, b, d.mixes);
  }
  // Blocks mostly come in ascending order: the lowest member is looked for only where it may
  // lower the span.
  const auto first = static_cast<std::uint32_t>(b * BitSet::kBlockBits);
  if (first < out.span[0]) {
    std::size_t k = 0;
    while (down[k] == 0) ++k;
    const auto low = first + static_cast<std::uint32_t>(
                                 k * 64 + static_cast<std::size_t>(std::countr_zero(down[k])));
    out.span[0] = std::min(out.span[0], low);
  }
  out.span[1] = std::max(out.span[1], t.highest + 1);
  return t;
}

// The one block step of the pass: block b of `s` against the same block of `other`, whose view
// is `theirs`.
template <class Adoption, class Output>
[[gnu::always_inline]] inline void exchange_block(BitSet& s, const BitSet& other,
                                                  const View& theirs, std::size_t b,
                                                  Adoption& adoption, const TakenDigests& digests,
                                                  Output& output,
                                                  std::vector<std::uint32_t>* only_here) {
  // Taken members may move the set's blocks, so its view is made afresh for each block.
  const View own(s);
  const std::uint32_t de = own.entry(b), ie = theirs.entry(b);
  if (same_words(de, ie) || (only_here == nullptr && ie == kEmpty)) return;
  // Split into what only `s` holds (`up`) and what only `other` does (`down`).
  const std::uint64_t* dw = own.words(de);
  const std::uint64_t* iw = theirs.words(ie);
  std::uint64_t up[kWords], down[kWords];
  std::uint64_t any_up = 0, any_down = 0;
  for (std::size_t k = 0; k < kWords; ++k) {
    const std::uint64_t differ = dw[k] ^ iw[k];
    up[k] = differ & dw[k];
    down[k] = differ & iw[k];
    any_up |= up[k];
    any_down |= down[k];
  }
  if (only_here != nullptr && any_up != 0) append_members(up, b, *only_here);
  if (any_down == 0) return;
  const BitSet::Tally t = hand_on(output, digests, down, b, de == kEmpty);
  const std::uint32_t to = adopted(adoption, other, b, de, ie, any_up != 0);
  if (to != kEmpty) {
    s.insert_new_by_reference(b, to, t);
  } else {
    insert_new_words(s, b, down, t);
  }
}

}  // namespace

// The pass's time goes to counting members: it is built with and without popcnt.
template <class Scope, class Adoption, class Output>
QUELTA_POPCNT_CLONES void exchange(BitSet& s, const BitSet& other, Scope scope, Adoption adoption,
                                   TakenDigests digests, Output output,
                                   std::vector<std::uint32_t>* only_here) {
  const View theirs(other);
  if constexpr (std::is_same_v<Scope, EveryBlock>) {
    // Past the other set's blocks there is nothing to take, only to list.
    const std::size_t end =
        only_here != nullptr ? std::max(s.dir.size(), other.dir.size()) : other.dir.size();
    for (std::size_t b = 0; b < end; ++b) {
      View(s).prefetch(b + kAhead);
      theirs.prefetch(b + kAhead);
      exchange_block(s, other, theirs, b, adoption, digests, output, only_here);
    }
  } else {
    const std::span<const std::uint32_t> blocks = scope.blocks;
    const std::size_t n = blocks.size();
    for (std::size_t k = 0; k < n; ++k) {
      if (k + kAhead < n) {
        View(s).prefetch(blocks[k + kAhead]);
        theirs.prefetch(blocks[k + kAhead]);
      }
      exchange_block(s, other, theirs, blocks[k], adoption, digests, output, only_here);
    }
  }
}

#define QUELTA_EXCHANGE(Scope, Adoption)                                                    \
  template void exchange(BitSet&, const BitSet&, Scope, Adoption, TakenDigests, ListTaken,  \
                         std::vector<std::uint32_t>*);                                      \
  template void exchange(BitSet&, const BitSet&, Scope, Adoption, TakenDigests, CountTaken, \
                         std::vector<std::uint32_t>*);
QUELTA_EXCHANGE(EveryBlock, OwnWords)
QUELTA_EXCHANGE(EveryBlock, MirrorCopies)
QUELTA_EXCHANGE(EveryBlock, OtherBlocks)
QUELTA_EXCHANGE(ListedBlocks, OwnWords)
QUELTA_EXCHANGE(ListedBlocks, MirrorCopies)
QUELTA_EXCHANGE(ListedBlocks, OtherBlocks)
#undef QUELTA_EXCHANGE

namespace plain {

void exchange(BitSet& s, const BitSet& other, std::vector<std::uint32_t>& only_here,
              std::vector<std::uint32_t>& taken) {
  other.missing_from(s, nullptr, only_here);
  s.missing_from(other, nullptr, taken);
  std::vector<std::uint32_t> inserted = taken;
  s.insert_ascending(inserted);
}

}  // namespace plain

}  // namespace quelta
