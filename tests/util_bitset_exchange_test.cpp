// The exchange pass of two known sets against the plain exchange, over every combination of its
// policies: scope, adoption and output.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "bitset_layout.h"
#include "util/bitset_exchange.h"
#include "util/rng.h"

namespace quelta {
namespace {

using Indices = std::vector<std::uint32_t>;
constexpr std::uint32_t kBlock = BitSet::kBlockBits;

Indices every(std::uint32_t from, std::uint32_t to, std::uint32_t step) {
  Indices list;
  for (std::uint32_t i = from; i < to; i += step) list.push_back(i);
  return list;
}

Indices join(Indices a, const Indices& b) {
  a.insert(a.end(), b.begin(), b.end());
  std::sort(a.begin(), a.end());
  a.erase(std::unique(a.begin(), a.end()), a.end());
  return a;
}

// `list` appended to `before`.
Indices appended(Indices before, const Indices& list) {
  before.insert(before.end(), list.begin(), list.end());
  return before;
}

// The members of `list`, inserted in its order, and with every own block moved to the pool when
// asked.
BitSet make_set(const Indices& list, bool pooled) {
  BitSet s;
  for (std::uint32_t i : list) s.insert(i);
  if (pooled) s.share_own_blocks(s.dir.size(), s.dir.size());
  return s;
}

// A set that takes from another: a device and the internet, a visitor and a board.
struct Case {
  std::string what;
  Indices set, other;
  bool pool_set = false, pool_other = false;

  BitSet make() const { return make_set(set, pool_set); }
  BitSet make_other() const { return make_set(other, pool_other); }
};

// Edge cases of a device and the internet, random ones of three densities, the set's blocks
// empty, past its directory, own, pooled, full or filled by the take, and readers and boards whose
// blocks are own, pooled or full on either side.
std::vector<Case> cases() {
  std::vector<Case> out = {
      {"both empty", {}, {}},
      {"an empty set takes everything", {}, {0, 5, 300, 64 * 70}},
      {"an empty other gets everything", {3, 700}, {}},
      {"the set reaches further", every(0, 20 * kBlock, 5), {1, 2, 3}},
      {"the other reaches further, the directory grows", {1}, every(0, 30 * kBlock, 11)},
      {"takes fill blocks, their slots handed on", every(0, 4 * kBlock, 2),
       every(1, 4 * kBlock, 2)},
      {"full blocks on both sides pass", every(0, 8 * kBlock, 1),
       join(every(0, 8 * kBlock, 1), {9 * kBlock + 4})},
      {"a full block meets a partial one", join(every(kBlock, 2 * kBlock, 1), {5}),
       every(0, 3 * kBlock, 3)},
      {"pooled blocks come to equal the other's, full or own", every(0, 12 * kBlock, 4),
       join(every(0, 4 * kBlock, 2), every(4 * kBlock, 12 * kBlock, 1))},
      {"some already members", {2, 300, 5000}, {1, 2, 64, 300, 301, 5000}},
      {"nothing new", {1, 2, 64, 300}, {2, 64}},
      {"pooled blocks copied out", every(0, 40 * kBlock, 3), every(1, 60 * kBlock, 15)},
      {"many blocks in common", every(0, 40 * kBlock, 3), every(0, 50 * kBlock, 2)},
      {"blocks fill given every third", every(0, 40 * kBlock, 3),
       join(join(every(1, 3 * kBlock, 3), every(2, 3 * kBlock, 3)),
            every(5 * kBlock, 6 * kBlock, 1))},
      {"empty set, full other", {}, every(0, 6 * kBlock, 1)},
      {"empty set, pooled other", {}, every(0, 6 * kBlock, 3), false, true},
      {"pooled subsets of pooled blocks", every(0, 6 * kBlock, 6), every(0, 6 * kBlock, 3), true,
       true},
      {"pooled subsets of full blocks", every(0, 6 * kBlock, 5), every(0, 6 * kBlock, 1), true,
       false},
      {"own subsets of full blocks", every(0, 3 * kBlock, 7), every(0, 6 * kBlock, 1)},
      {"own subsets of pooled blocks", every(0, 3 * kBlock, 6), every(0, 6 * kBlock, 3), false,
       true},
      {"members on both sides", every(1, 8 * kBlock, 4), every(0, 6 * kBlock, 3), true, true},
      {"the same pooled blocks", every(0, 6 * kBlock, 3), every(0, 6 * kBlock, 3), true, true},
      {"the other's own blocks", every(0, 6 * kBlock, 6), every(0, 6 * kBlock, 2), true, false},
      {"mixed forms", join(every(0, 2 * kBlock, 9), every(5 * kBlock, 7 * kBlock, 1)),
       join(join(every(0, 4 * kBlock, 1), every(4 * kBlock, 9 * kBlock, 3)), {20 * kBlock + 5}),
       true, true},
  };
  Rng rng = Rng::from_seed(7);
  for (int k = 0; k < 12; ++k) {
    Case c{"random " + std::to_string(k), {}, {}, k % 4 == 1, k % 4 == 2};
    const double dense = k % 3 == 0 ? 0.98 : k % 3 == 1 ? 0.5 : 0.02;
    for (std::uint32_t i = 0; i < 12 * kBlock; ++i) {
      if (rng.u53() < dense) c.set.push_back(i);
      if (rng.u53() < dense) c.other.push_back(i);
    }
    for (std::size_t j = c.set.size(); j > 1; --j) {
      std::swap(c.set[j - 1], c.set[rng.range_u64(j)]);
    }
    out.push_back(c);
  }
  return out;
}

// The other set gains its lowest missing index, as the internet does between two syncs.
void gain_lowest_absent(BitSet& other) {
  std::uint32_t absent = 0;
  while (other.contains(absent)) ++absent;
  other.insert(absent);
}

// The xor of the mix64 of a set's members per block, as one by one over the members.
std::vector<std::uint64_t> mixed_per_block(const BitSet& s) {
  std::vector<std::uint64_t> out(s.dir.size(), 0);
  s.for_each([&](std::uint32_t i) {
    out[i / kBlock] ^= mix64(i);
    return true;
  });
  return out;
}

// The flags a counting pass reads: bits for the first `words` words, bytes past them for the
// indices below `bytes`, every index flagged past both.
struct Flags {
  std::vector<std::uint64_t> words;
  std::vector<std::uint8_t> bytes;

  Flags(std::size_t n_words, std::size_t n_bytes, int every_bit, int every_byte)
      : words(n_words, 0), bytes(n_bytes, 0) {
    for (std::size_t i = 0; i < n_words * 64; ++i) {
      const bool set = every_bit != 0 && mix64(i + 5) % every_bit == 0;
      words[i / 64] |= static_cast<std::uint64_t>(set) << (i % 64);
    }
    for (std::size_t i = 0; i < n_bytes; ++i) {
      bytes[i] = every_byte != 0 && mix64(i + 1) % every_byte == 0 ? 1 : 0;
    }
  }
  bool flagged(std::uint32_t i) const {
    if (i / 64 < words.size()) return ((words[i / 64] >> (i % 64)) & 1) != 0;
    return i >= bytes.size() || bytes[i] != 0;
  }
};

// What a counting pass should leave, from the plain exchange's `taken`: one more count for each,
// those flagged appended after `flagged`, and the span widened from `span` to hold them.
struct CountedWant {
  std::vector<std::uint32_t> counts;
  Indices flagged;
  std::array<std::uint32_t, 2> span;

  CountedWant(const Indices& taken, std::vector<std::uint32_t> before, const Flags& flags,
              Indices flagged_before, std::array<std::uint32_t, 2> span_before)
      : counts(std::move(before)), flagged(std::move(flagged_before)), span(span_before) {
    for (const std::uint32_t i : taken) {
      ++counts[i];
      if (flags.flagged(i)) flagged.push_back(i);
    }
    if (!taken.empty()) {
      span[0] = std::min(span[0], taken.front());
      span[1] = std::max(span[1], taken.back() + 1);
    }
  }
};

// Counts of knowers before a counting pass, reaching every index the cases hold.
std::vector<std::uint32_t> some_counts() {
  std::vector<std::uint32_t> counts(64 * kBlock);
  for (std::size_t i = 0; i < counts.size(); ++i) counts[i] = static_cast<std::uint32_t>(i * 7 % 5);
  return counts;
}

// The two sets hold the same members with the same count, digest and extent.
void expect_same_set(const BitSet& got, const BitSet& want, const std::string& what) {
  EXPECT_TRUE(got == want) << what;
  EXPECT_EQ(got.count, want.count) << what;
  EXPECT_EQ(got.digest, want.digest) << what;
  EXPECT_EQ(got.extent, want.extent) << what;
}

// Blocks of `s` that refer to `other`'s pooled block.
std::size_t blocks_referring_to(const BitSet& s, const BitSet& other) {
  std::size_t n = 0;
  for (std::size_t b = 0; b < s.dir.size(); ++b) {
    const std::uint32_t e = s.dir[b];
    n += e >= BitSet::kShared && e != BitSet::kFull && e == other.entry(b) ? 1 : 0;
  }
  return n;
}

// Whether every own block of the set is referred to by one directory entry.
bool own_slots_used_once(const BitSet& s) {
  std::vector<int> uses(s.blocks.size() / BitSet::kBlockWords, 0);
  for (const std::uint32_t e : s.dir) {
    if (e == BitSet::kEmpty || e >= BitSet::kShared) continue;
    if (e > uses.size()) return false;
    ++uses[e - 1];
  }
  return std::all_of(uses.begin(), uses.end(), [](int n) { return n == 1; });
}

enum class Adopting { own_words, mirror_copies, other_blocks };
constexpr Adopting kAdoptions[] = {Adopting::own_words, Adopting::mirror_copies,
                                   Adopting::other_blocks};
const char* name_of(Adopting a) {
  return a == Adopting::own_words ? "own words" : a == Adopting::mirror_copies ? "mirror" : "other";
}

// The pass with the adoption `a` names (`mirror` for MirrorCopies).
template <class Scope, class Output>
void exchange_by(Adopting a, BlockMirror& mirror, BitSet& s, const BitSet& other, Scope scope,
                 TakenDigests digests, Output output, Indices* only_here) {
  switch (a) {
    case Adopting::own_words:
      exchange(s, other, scope, OwnWords{}, digests, output, only_here);
      return;
    case Adopting::mirror_copies:
      exchange(s, other, scope, MirrorCopies{mirror}, digests, output, only_here);
      return;
    case Adopting::other_blocks:
      exchange(s, other, scope, OtherBlocks{}, digests, output, only_here);
      return;
  }
}

// What the pass may be given to digest and flag with: a table of mixes reaching part of the
// indices, the other set's digests per block for none, some or all of its blocks, and flags by
// bits and bytes reaching none, some or all of them.
struct Tables {
  std::size_t mixed_blocks;  // blocks of the other's digests given
  Flags flags;
};
std::vector<Tables> tables() {
  return {
      {0, Flags(0, 0, 0, 0)},
      {2, Flags(5, 9 * kBlock + 29, 3, 8)},
      {64, Flags(4096, 0, 8, 0)},
  };
}

// Over every case, adoption and table, the set takes from the other in three rounds, the other
// gaining its lowest missing index before the third, each round's set starting from the case's:
// the listing pass lists and holds what the plain exchange does (in the same storage with its own
// words), and the counting pass holds what the listing one does in the same storage, with one
// more count for each member taken, those flagged listed and the span around them. Blocks come to
// refer to the other's as each adoption says, an own block of the other through the mirror's one
// copy of it. Each set keeps its members once the other, its blocks and the mirror are gone, and
// the pool holds nothing of them after.
TEST(BitSetExchange, EveryBlockMatchesThePlainExchange) {
  std::vector<std::uint64_t> mixes;  // part of the digests from the table, as a run has them
  for (std::uint32_t i = 0; i < 4 * kBlock; ++i) mixes.push_back(mix64(i));
  const std::size_t pool_before = BitSet::pool_blocks();
  std::size_t referred = 0, adopted = 0, flagged_some = 0;
  for (const Case& c : cases()) {
    for (const Adopting a : kAdoptions) {
      for (const Tables& t : tables()) {
        const std::string what = c.what + ", " + name_of(a) + ", digests of " +
                                 std::to_string(t.mixed_blocks) + " blocks, flag words " +
                                 std::to_string(t.flags.words.size());
        BitSet other = c.make_other();
        BlockMirror mirror;
        std::vector<BitSet> listed, counted, plain;
        for (int round = 0; round < 3; ++round) {
          if (round == 2) gain_lowest_absent(other);
          const std::string at = what + ", round " + std::to_string(round);
          std::vector<std::uint64_t> block_mixed = mixed_per_block(other);
          if (block_mixed.size() > t.mixed_blocks) block_mixed.resize(t.mixed_blocks);
          const TakenDigests digests{mixes, block_mixed};
          const BitSet start = c.make();
          BitSet twin = start, by_list = start, by_count = start;
          Indices want_up, want_taken;
          plain::exchange(twin, other, want_up, want_taken);

          Indices up = {7}, taken = {5};  // both are appended to
          exchange_by(a, mirror, by_list, other, EveryBlock{}, digests, ListTaken{taken}, &up);
          EXPECT_EQ(up, appended({7}, want_up)) << at;
          EXPECT_EQ(taken, appended({5}, want_taken)) << at;
          expect_same_set(by_list, twin, at);
          if (a == Adopting::own_words) expect_same_layout(by_list, twin, at);

          std::vector<std::uint32_t> counts = some_counts();
          Indices counted_up, flagged = {3};
          std::array<std::uint32_t, 2> span{~0u, 0};
          const CountedWant want(want_taken, counts, t.flags, flagged, span);
          exchange_by(a, mirror, by_count, other, EveryBlock{}, digests,
                      CountTaken{counts.data(), t.flags.words, t.flags.bytes, flagged, span},
                      &counted_up);
          EXPECT_EQ(counted_up, want_up) << at;
          EXPECT_EQ(counts, want.counts) << at;
          EXPECT_EQ(flagged, want.flagged) << at;
          EXPECT_EQ(span, want.span) << at;
          expect_same_layout(by_count, by_list, at + ", counting");
          flagged_some += flagged.size() > 1 && flagged.size() < want_taken.size() + 1 ? 1 : 0;

          // Which blocks come to refer to the other's pooled block, or to the mirror's copy of
          // the other's own block: those the set took members of, held none the other lacks
          // and, for the mirror, were pooled, for the other's blocks, empty or pooled. Every own
          // block is referred to once: none is dropped without its slot.
          EXPECT_TRUE(own_slots_used_once(by_list)) << at;
          EXPECT_TRUE(own_slots_used_once(by_count)) << at;
          const auto in_block = [&](const Indices& list, std::size_t b) {
            return std::any_of(list.begin(), list.end(),
                               [&](std::uint32_t i) { return i / kBlock == b; });
          };
          for (std::size_t b = 0; b < by_list.dir.size(); ++b) {
            const std::uint32_t theirs = other.entry(b), before = start.entry(b);
            const bool pooled = theirs >= BitSet::kShared;
            if (theirs == BitSet::kEmpty || theirs == BitSet::kFull || !in_block(want_taken, b) ||
                (!pooled && a != Adopting::mirror_copies)) {
              continue;
            }
            const bool pooled_before = before >= BitSet::kShared && before != BitSet::kFull;
            const bool refers =
                !in_block(want_up, b) &&
                (a == Adopting::mirror_copies  ? pooled_before
                 : a == Adopting::other_blocks ? before == BitSet::kEmpty || pooled_before
                                               : false);
            // The set took members of the block, so its entry is not empty.
            const std::uint32_t source = pooled                    ? theirs
                                         : b < mirror.entry.size() ? mirror.entry[b]
                                                                   : BitSet::kEmpty;
            // Blocks that do not must not; but a block moved to the pool may come to the same
            // pooled block by its value.
            if (refers) {
              EXPECT_EQ(by_list.dir[b], source) << at << " block " << b;
            }
            referred += refers && a == Adopting::mirror_copies && !pooled ? 1 : 0;
            adopted += refers && a == Adopting::other_blocks ? 1 : 0;
          }
          listed.push_back(std::move(by_list));
          counted.push_back(std::move(by_count));
          plain.push_back(std::move(twin));
        }
        // The other and its blocks go, and the pool hands their slots to other blocks.
        other = BitSet{};
        mirror = BlockMirror{};
        const BitSet churn = make_set(every(3, 12 * kBlock, 5), true);
        for (std::size_t k = 0; k < plain.size(); ++k) {
          EXPECT_TRUE(listed[k] == plain[k]) << what << ", set " << k << " at the end";
          EXPECT_TRUE(counted[k] == plain[k]) << what << ", set " << k << " at the end";
          listed[k].insert(30 * kBlock);
          plain[k].insert(30 * kBlock);
          EXPECT_TRUE(listed[k] == plain[k]) << what << ", set " << k << " after an insert";
        }
      }
    }
  }
  EXPECT_GT(referred, 0u);
  EXPECT_GT(adopted, 0u);
  EXPECT_GT(flagged_some, 0u);  // some passes listed part of what they took
  EXPECT_EQ(BitSet::pool_blocks(), pool_before);
}

// A pass over listed blocks takes, counts, flags and adopts what the whole pass does, for a set
// that lacks nothing of the other outside them: every block the other holds, and a set that took
// all the other held before the other gained members in some blocks (one past the directory), the
// blocks listed including some that took nothing. Passing block by block appends what passing
// over them at once does, and a second pass over the same blocks takes nothing.
TEST(BitSetExchange, ListedBlocksTakeWhatTheWholePassTakes) {
  std::vector<std::uint64_t> mixes;
  for (std::uint32_t i = 0; i < 4 * kBlock; ++i) mixes.push_back(mix64(i));
  const Flags flags(5, 9 * kBlock + 29, 3, 8);
  struct Gain {
    const char* what;
    Indices blocks;  // the other gains members absent from it in these blocks
    Indices extra;   // blocks listed that took nothing
  };
  const Gain gains[] = {
      {"every block the other holds", {}, {}},
      {"one block gained", {0}, {}},
      {"several blocks gained, one past the directory", {1, 5, 11, 20}, {}},
      {"blocks listed that took nothing", {3, 7}, {2, 9, 30}},
  };
  const std::size_t pool_before = BitSet::pool_blocks();
  std::size_t taken_in_all = 0, adopted = 0;
  for (const Case& c : cases()) {
    for (const Adopting a : kAdoptions) {
      for (const Gain& g : gains) {
        const std::string what = c.what + ", " + name_of(a) + ", " + g.what;
        BitSet other = c.make_other();
        BlockMirror mirror;
        BitSet start = c.make();
        Indices listed;
        if (g.blocks.empty()) {
          for (std::size_t b = 0; b < other.dir.size(); ++b) {
            if (other.block(b) != nullptr) listed.push_back(static_cast<std::uint32_t>(b));
          }
        } else {
          Indices up, taken;
          exchange_by(a, mirror, start, other, EveryBlock{}, {mixes}, ListTaken{taken}, &up);
          Rng rng = Rng::from_seed(11);
          for (const std::uint32_t b : g.blocks) {
            for (std::uint32_t i = b * kBlock; i < (b + 1) * kBlock; ++i) {
              if (!other.contains(i) && rng.u53() < 0.3) other.insert(i);
            }
          }
          listed = join(g.blocks, g.extra);
        }
        // The whole pass, listing and counting, and the plain exchange.
        BitSet twin = start, whole = start, whole_counted = start;
        Indices want_up, want_taken, up, taken;
        plain::exchange(twin, other, want_up, want_taken);
        exchange_by(a, mirror, whole, other, EveryBlock{}, {mixes}, ListTaken{taken}, &up);
        ASSERT_EQ(taken, want_taken) << what;
        std::vector<std::uint32_t> want_counts = some_counts();
        Indices want_flagged = {3}, none;
        std::array<std::uint32_t, 2> want_span{~0u, 0};
        exchange_by(
            a, mirror, whole_counted, other, EveryBlock{}, {mixes},
            CountTaken{want_counts.data(), flags.words, flags.bytes, want_flagged, want_span},
            &none);

        // Over the listed blocks at once, and block by block.
        BitSet at_once = start, by_block = start, counted = start;
        Indices got = {5}, got_by_block = {5};
        exchange_by(a, mirror, at_once, other, ListedBlocks{listed}, {mixes}, ListTaken{got},
                    nullptr);
        for (const std::uint32_t b : listed) {
          exchange_by(a, mirror, by_block, other, ListedBlocks{{&b, 1}}, {mixes},
                      ListTaken{got_by_block}, nullptr);
        }
        EXPECT_EQ(got, appended({5}, want_taken)) << what;
        EXPECT_EQ(got_by_block, got) << what << ", block by block";
        expect_same_set(at_once, twin, what);
        expect_same_layout(at_once, whole, what);
        expect_same_layout(by_block, whole, what + ", block by block");
        if (a == Adopting::own_words) expect_same_layout(at_once, twin, what + ", plain");
        std::vector<std::uint32_t> counts = some_counts();
        Indices flagged = {3};
        std::array<std::uint32_t, 2> span{~0u, 0};
        for (int pass = 0; pass < 2; ++pass) {
          exchange_by(a, mirror, counted, other, ListedBlocks{listed}, {mixes},
                      CountTaken{counts.data(), flags.words, flags.bytes, flagged, span}, nullptr);
        }
        EXPECT_EQ(counts, want_counts) << what;
        EXPECT_EQ(flagged, want_flagged) << what;
        EXPECT_EQ(span, want_span) << what;
        expect_same_layout(counted, whole_counted, what + ", counting");
        taken_in_all += want_taken.size();
        if (a == Adopting::other_blocks) adopted += blocks_referring_to(at_once, other);
      }
    }
  }
  EXPECT_GT(taken_in_all, 0u);
  EXPECT_GT(adopted, 0u);
  EXPECT_EQ(BitSet::pool_blocks(), pool_before);
}

// The counting pass reads flags by bits, then by bytes, and mixes from the table, whatever their
// lengths: the tables ending at, before or inside a word of what is taken, and the flags covering
// none, some or all of it. It counts and flags what the plain exchange takes, and holds what the
// listing pass does in the same storage.
TEST(BitSetExchange, CountingReadsTablesOfAnyLength) {
  constexpr std::size_t kReach = 30 * kBlock;  // past 30 blocks the cases hold no member
  std::vector<std::uint64_t> all_mixes;
  for (std::uint32_t i = 0; i < 6 * kBlock; ++i) all_mixes.push_back(mix64(i));
  struct Lengths {
    std::size_t mixes, words, bytes;
    int every_bit, every_byte;  // one index in this many is flagged; 0 for none
  };
  const Lengths lengths[] = {
      {all_mixes.size(), 0, 32 * kBlock, 0, 8},
      {all_mixes.size() - 37, 0, kReach + 29, 0, 8},  // both end inside a word
      {0, 0, kReach, 0, 3},
      {all_mixes.size(), 0, kReach + 64, 0, 0},
      {64 * 3, 0, 32 * kBlock - 1, 0, 1},
      {all_mixes.size(), 32 * kBlock / 64, 32 * kBlock, 8, 8},
      {all_mixes.size() - 37, 45, kReach + 29, 3, 3},  // bits for a part, bytes past them
      {64 * 3, (kReach + 29) / 64, kReach + 29, 8, 8},
      {all_mixes.size(), 7, kReach, 0, 0},
      {all_mixes.size(), 9, 0, 4, 0},  // every index past the bits flagged
  };
  std::size_t flagged_seen = 0;
  for (const Lengths& l : lengths) {
    const std::span<const std::uint64_t> mixes(all_mixes.data(), l.mixes);
    const Flags flags(l.words, l.bytes, l.every_bit, l.every_byte);
    for (const Case& c : cases()) {
      const std::string what = c.what + ", tables " + std::to_string(l.mixes) + "/" +
                               std::to_string(l.words) + "/" + std::to_string(l.bytes);
      const BitSet other = c.make_other();
      BlockMirror mirror;
      const BitSet start = c.make();
      BitSet twin = start, by_list = start, by_count = start;
      Indices want_up, want_taken, up, taken, counted_up, flagged;
      plain::exchange(twin, other, want_up, want_taken);
      exchange(by_list, other, EveryBlock{}, MirrorCopies{mirror}, {mixes}, ListTaken{taken}, &up);
      std::vector<std::uint32_t> counts = some_counts();
      std::array<std::uint32_t, 2> span{~0u, 0};
      const CountedWant want(want_taken, counts, flags, {}, span);
      exchange(by_count, other, EveryBlock{}, MirrorCopies{mirror}, {mixes},
               CountTaken{counts.data(), flags.words, flags.bytes, flagged, span}, &counted_up);
      EXPECT_EQ(counted_up, want_up) << what;
      EXPECT_EQ(counts, want.counts) << what;
      EXPECT_EQ(flagged, want.flagged) << what;
      EXPECT_EQ(span, want.span) << what;
      expect_same_set(by_count, twin, what);
      expect_same_layout(by_count, by_list, what);
      flagged_seen += flagged.size();
    }
  }
  EXPECT_GT(flagged_seen, 0u);
}

}  // namespace
}  // namespace quelta
