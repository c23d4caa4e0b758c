#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bitset_layout.h"
#include "util/bitset.h"
#include "util/popcount.h"
#include "util/rng.h"

namespace quelta {
namespace {

using Indices = std::vector<std::uint32_t>;

BitSet make(std::initializer_list<std::uint32_t> members) {
  BitSet s;
  for (auto i : members) s.insert(i);
  return s;
}

TEST(BitSet, Mix64IsTheSplitMixFinaliser) {
  // First outputs of SplitMix64 seeded with 0, whose steps add the same constant the
  // finaliser adds: mix64(k * 0x9E3779B97F4A7C15) is output k + 1.
  EXPECT_EQ(mix64(0), 0xE220A8397B1DCDAFULL);
  EXPECT_EQ(mix64(0x9E3779B97F4A7C15ULL), 0x6E789E6AA1B965F4ULL);
}

// The count chosen for this processor against counting bit by bit, over edge words and random
// words of every density.
TEST(Popcount, MatchesCountingBitByBit) {
  std::vector<std::uint64_t> words = {0,
                                      1,
                                      ~std::uint64_t{0},
                                      std::uint64_t{1} << 63,
                                      0x5555555555555555ULL,
                                      0x8000000000000001ULL};
  Rng rng = Rng::from_seed(3);
  for (int k = 0; k < 2000; ++k) {
    std::uint64_t w = rng.next_u64();
    for (int thin = k % 4; thin > 0; --thin) w &= rng.next_u64();
    words.push_back(w);
  }
  for (const std::uint64_t w : words) {
    int bits = 0;
    for (int b = 0; b < 64; ++b) bits += static_cast<int>((w >> b) & 1);
    EXPECT_EQ(popcount64(w), bits) << std::hex << w;
  }
}

TEST(BitSet, InsertTwiceCountsOnce) {
  BitSet s;
  EXPECT_TRUE(s.insert(130));
  const BitSet once = s;
  EXPECT_FALSE(s.insert(130));
  EXPECT_EQ(s, once);
  EXPECT_EQ(s.count, 1u);
  EXPECT_EQ(s.digest, mix64(130));
  EXPECT_EQ(s.word_count(), 3u);  // only as long as the highest member needs
  EXPECT_TRUE(s.contains(130));
  EXPECT_FALSE(s.contains(129));
  EXPECT_FALSE(s.contains(131));
  EXPECT_FALSE(s.contains(100000));
  EXPECT_FALSE(s.contains(4294967295u));
}

TEST(BitSet, InsertAtWordEdges) {
  const Indices members = {0, 63, 64, 127, 128, 10000};
  BitSet s;
  std::uint64_t digest = 0;
  for (auto i : members) {
    EXPECT_TRUE(s.insert(i));
    digest ^= mix64(i);
  }
  EXPECT_EQ(s.count, members.size());
  EXPECT_EQ(s.digest, digest);
  for (auto i : members) EXPECT_TRUE(s.contains(i)) << i;
  for (std::uint32_t i : {1u, 62u, 65u, 126u, 129u, 9999u}) EXPECT_FALSE(s.contains(i)) << i;
  EXPECT_EQ(s.word_count(), 10000u / 64 + 1);
}

TEST(BitSet, DigestIgnoresInsertionOrder) {
  const BitSet a = make({5, 700, 64, 3, 1000});
  const BitSet b = make({1000, 3, 64, 700, 5});
  EXPECT_EQ(a.digest, b.digest);
  EXPECT_EQ(a, b);
  EXPECT_NE(a.digest, make({5, 700, 64, 3}).digest);
}

TEST(BitSet, MissingFrom) {
  struct Case {
    BitSet self, other;
    const BitSet* filter;
    Indices expected;
  };
  const BitSet filter = make({2, 70, 200});  // three words
  const Case cases[] = {
      // other longer than self: everything beyond self's words is missing
      {make({1, 2}), make({1, 2, 3, 64, 130, 500}), nullptr, {3, 64, 130, 500}},
      {make({1, 500}), make({1, 2, 3}), nullptr, {2, 3}},
      {make({}), make({0, 63, 64}), nullptr, {0, 63, 64}},
      {make({1, 2, 3}), make({1, 2, 3}), nullptr, {}},
      // filter: only its members count, nothing beyond its words
      {make({}), make({2, 3, 70, 199, 200, 900}), &filter, {2, 70, 200}},
      {make({70}), make({2, 70, 150, 191}), &filter, {2}},
  };
  for (const auto& c : cases) {
    Indices out = {99, 98};  // cleared first
    c.self.missing_from(c.other, c.filter, out);
    EXPECT_EQ(out, c.expected);
  }
}

TEST(BitSet, ExclusiveMembersAreMissingFromBothWays) {
  struct Case {
    BitSet a, b;
    const BitSet* filter;
    Indices a_only, b_only;
  };
  const BitSet filter = make({2, 70, 200, 600});
  const Case cases[] = {
      {make({}), make({}), nullptr, {}, {}},
      {make({1, 2, 3}), make({1, 2, 3}), nullptr, {}, {}},
      // blocks one side lacks entirely, on either side and beyond the other's directory
      {make({1, 300, 5000}), make({1, 2, 700}), nullptr, {300, 5000}, {2, 700}},
      {make({0, 63, 64}), make({}), nullptr, {0, 63, 64}, {}},
      // only the filter's members, nothing beyond its directory
      {make({2, 3, 70, 9000}), make({200, 201, 600}), &filter, {2, 70}, {200, 600}},
  };
  for (const auto& c : cases) {
    Indices a_only = {99}, b_only = {98};  // cleared first
    BitSet::exclusive_members(c.a, c.b, c.filter, a_only, b_only);
    EXPECT_EQ(a_only, c.a_only);
    EXPECT_EQ(b_only, c.b_only);
    Indices one_way;
    c.b.missing_from(c.a, c.filter, one_way);
    EXPECT_EQ(one_way, c.a_only);
    c.a.missing_from(c.b, c.filter, one_way);
    EXPECT_EQ(one_way, c.b_only);
  }
}

TEST(BitSet, ForEachVisitsMembersAscendingUntilTold) {
  const BitSet s = make({130, 0, 63, 64, 700});
  Indices seen;
  s.for_each([&](std::uint32_t i) {
    seen.push_back(i);
    return true;
  });
  EXPECT_EQ(seen, (Indices{0, 63, 64, 130, 700}));
  seen.clear();
  s.for_each([&](std::uint32_t i) {
    seen.push_back(i);
    return i < 64;
  });
  EXPECT_EQ(seen, (Indices{0, 63, 64}));
}

TEST(BitSet, CommonMembersFromABlockOnAreThoseOfBothSetsFromThatBlock) {
  // Sets with empty, partial, full and shared blocks, started from several places: the members
  // visited are those both sets hold from the first index of the block holding the start, in
  // order, and a visit told to stop stops there.
  BitSet full;
  for (std::uint32_t i = 256; i < 768; ++i) full.insert(i);
  BitSet copy = full;  // shares its blocks with `full`
  copy.insert(1000);
  copy.insert(3);
  const BitSet sparse = make({3, 255, 256, 300, 511, 700, 1000, 2000});
  const std::pair<const BitSet*, const BitSet*> pairs[] = {
      {&full, &sparse}, {&sparse, &full}, {&copy, &sparse}, {&copy, &full}, {&sparse, &sparse}};
  for (const auto& [a, b] : pairs) {
    for (const std::uint32_t from : {0u, 3u, 255u, 256u, 300u, 600u, 768u, 1000u, 5000u}) {
      Indices expected;
      const std::uint32_t first = from / BitSet::kBlockBits * BitSet::kBlockBits;
      for (std::uint32_t i = first; i < 4096; ++i) {
        if (a->contains(i) && b->contains(i)) expected.push_back(i);
      }
      Indices seen;
      for_each_common_from(*a, *b, from, [&](std::uint32_t i) {
        seen.push_back(i);
        return true;
      });
      EXPECT_EQ(seen, expected) << "from " << from;
      if (expected.size() < 2) continue;
      seen.clear();
      for_each_common_from(*a, *b, from, [&](std::uint32_t i) {
        seen.push_back(i);
        return i < expected[1];
      });
      EXPECT_EQ(seen, (Indices{expected[0], expected[1]})) << "from " << from;
    }
  }
}

TEST(BitSet, Intersects) {
  struct Case {
    BitSet a, b;
    bool expected;
  };
  const Case cases[] = {
      {make({}), make({}), false},
      {make({1}), make({}), false},
      {make({1, 64}), make({2, 65}), false},
      {make({1, 300}), make({2, 300}), true},
      {make({500}), make({5, 500, 900}), true},
      {make({5}), make({5, 900}), true},
      {make({900}), make({5}), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a.intersects(c.b), c.expected);
    EXPECT_EQ(c.b.intersects(c.a), c.expected);
  }
}

}  // namespace
}  // namespace quelta

namespace quelta {
namespace {

TEST(BitSetBlocks, MemoryFollowsTheMembers) {
  BitSet s;
  s.insert(100000);
  s.insert(5);
  EXPECT_EQ(s.blocks.size(), 2 * BitSet::kBlockWords);  // two blocks, not 1563 words
  EXPECT_EQ(s.word_count(), 100000u / 64 + 1);
  EXPECT_EQ(s.word(100000 / 64), std::uint64_t{1} << (100000 % 64));
  EXPECT_EQ(s.word(0), std::uint64_t{1} << 5);
  EXPECT_EQ(s.word(3), 0u);
  EXPECT_EQ(s.word(1u << 30), 0u);
  s.insert(6);  // same block
  EXPECT_EQ(s.blocks.size(), 2 * BitSet::kBlockWords);
}

// Own blocks are 32 bytes: wherever a set's room comes from (growing, reserving, copying,
// moving, giving memory back once blocks fill, moving blocks to the pool) it starts on a 32-byte
// boundary, so that each block lies within one cache line, and the members stay those a plain
// list of them holds.
TEST(BitSetBlocks, OwnBlocksNeverStraddleTwoCacheLines) {
  constexpr std::uint32_t kBits = BitSet::kBlockBits;
  std::vector<bool> plain(40 * kBits);
  const auto check = [&](const BitSet& s, const char* what, std::uint32_t step) {
    if (s.blocks.capacity() != 0) {
      const auto start = reinterpret_cast<std::uintptr_t>(s.blocks.data());
      ASSERT_EQ(start % 32, 0u) << what << " " << step;
      for (std::size_t b = 0; b < s.blocks.size(); b += BitSet::kBlockWords) {
        const std::uintptr_t first = start + b * sizeof(std::uint64_t);
        const std::uintptr_t last = first + BitSet::kBlockBits / 8 - 1;
        ASSERT_EQ(first / 64, last / 64) << what << " " << step << " block " << b;
      }
    }
    std::uint32_t count = 0;
    for (std::uint32_t i = 0; i < plain.size(); ++i) {
      ASSERT_EQ(s.contains(i), plain[i]) << what << " " << step << " index " << i;
      count += plain[i] ? 1 : 0;
    }
    ASSERT_EQ(s.count, count) << what << " " << step;
  };
  std::mt19937 gen(11);
  BitSet s;
  // Small allocations of other sizes in between, so that the heap hands out odd addresses.
  std::vector<std::vector<char>> clutter;
  for (std::uint32_t step = 0; step < 3000; ++step) {
    clutter.emplace_back(1 + gen() % 40);
    const std::uint32_t block = gen() % 40;
    // Now and then a whole block at once, which gives its room back.
    if (gen() % 50 == 0) {
      for (std::uint32_t i = 0; i < kBits; ++i) {
        s.insert(block * kBits + i);
        plain[block * kBits + i] = true;
      }
    } else {
      const std::uint32_t i = block * kBits + gen() % kBits;
      s.insert(i);
      plain[i] = true;
    }
    check(s, "grown", step);
    if (step % 97 == 0) {
      const BitSet copy = s;
      check(copy, "copied", step);
      BitSet assigned;
      assigned.insert(gen() % 1000);
      assigned = s;
      check(assigned, "assigned", step);
      BitSet moved = std::move(assigned);
      check(moved, "moved", step);
      BitSet reserved = s;
      reserved.reserve(64, 1 + gen() % 40);
      check(reserved, "reserved", step);
    }
    if (step % 211 == 0) {
      s.share_own_blocks(block, block);
      check(s, "shared", step);
    }
  }
}

// The aligned room of every size, taken and given back in shuffled order among other heap
// traffic, holds what is written over all of it: the shift kept past its end is neither inside
// the room nor lost (a wrong one would free an address the heap never gave).
TEST(BitSetBlocks, AlignedRoomHoldsItsWordsAndIsFreedWhole) {
  HalfLineAligned<std::uint64_t> room;
  std::mt19937 gen(5);
  std::vector<std::pair<std::uint64_t*, std::size_t>> held;
  std::vector<std::vector<char>> clutter;
  for (std::size_t n = 1; n <= 300; ++n) {
    clutter.emplace_back(1 + gen() % 56);
    std::uint64_t* p = room.allocate(n);
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(p) % 32, 0u) << n;
    for (std::size_t k = 0; k < n; ++k) p[k] = ~std::uint64_t{0} - n - k;
    held.emplace_back(p, n);
  }
  std::shuffle(held.begin(), held.end(), gen);
  for (auto [p, n] : held) {
    for (std::size_t k = 0; k < n; ++k) ASSERT_EQ(p[k], ~std::uint64_t{0} - n - k) << n;
    room.deallocate(p, n);
  }
}

TEST(BitSetBlocks, EqualityAndDifferencesIgnoreBlockOrder) {
  // The same members inserted high first and low first sit in differently ordered blocks.
  BitSet a, b;
  for (std::uint32_t i : {9000u, 3u, 700u, 256u}) a.insert(i);
  for (std::uint32_t i : {3u, 256u, 700u, 9000u}) b.insert(i);
  EXPECT_EQ(a, b);
  BitSet c = b;
  c.insert(4);
  EXPECT_FALSE(a == c);
  std::vector<std::uint32_t> out;
  a.missing_from(c, nullptr, out);
  EXPECT_EQ(out, std::vector<std::uint32_t>{4});
  c.missing_from(a, nullptr, out);
  EXPECT_TRUE(out.empty());
  // Differences across blocks only one side holds.
  BitSet d;
  d.insert(20000);
  a.missing_from(d, nullptr, out);
  EXPECT_EQ(out, std::vector<std::uint32_t>{20000});
  EXPECT_FALSE(a.intersects(d));
  d.insert(700);
  EXPECT_TRUE(a.intersects(d));
}

}  // namespace
}  // namespace quelta

namespace quelta {
namespace {

constexpr std::uint32_t kBlock = BitSet::kBlockBits;

// Every index of [from, to), in an order shuffled by the seed.
std::vector<std::uint32_t> shuffled_range(std::uint32_t from, std::uint32_t to,
                                          std::uint64_t seed) {
  std::vector<std::uint32_t> v;
  for (std::uint32_t i = from; i < to; ++i) v.push_back(i);
  Rng rng = Rng::from_seed(seed);
  for (std::size_t k = v.size(); k > 1; --k) std::swap(v[k - 1], v[rng.range_u64(k)]);
  return v;
}

TEST(BitSetFullBlocks, AFilledBlockKeepsNoWords) {
  BitSet s;
  s.insert(3);               // block 0, partial
  s.insert(2 * kBlock + 1);  // block 2, partial, after block 1's slot below
  const std::vector<std::uint32_t> fill = shuffled_range(kBlock, 2 * kBlock, 7);
  std::uint64_t digest = mix64(3) ^ mix64(2 * kBlock + 1);
  for (std::size_t k = 0; k < fill.size(); ++k) {
    EXPECT_EQ(s.entry(1) == BitSet::kFull, false) << k;
    EXPECT_TRUE(s.insert(fill[k]));
    digest ^= mix64(fill[k]);
  }
  EXPECT_EQ(s.entry(1), BitSet::kFull);
  EXPECT_EQ(s.blocks.size(), 2 * BitSet::kBlockWords);  // blocks 0 and 2 only
  EXPECT_EQ(s.count, kBlock + 2);
  EXPECT_EQ(s.digest, digest);
  EXPECT_EQ(s.word_count(), 2 * kBlock / 64 + 1);
  for (std::uint32_t w = kBlock / 64; w < 2 * kBlock / 64; ++w) EXPECT_EQ(s.word(w), ~0ULL);
  // The other blocks still hold their members after the slots moved.
  EXPECT_EQ(s.word(0), std::uint64_t{1} << 3);
  EXPECT_EQ(s.word(2 * kBlock / 64), std::uint64_t{2});
  EXPECT_FALSE(s.insert(kBlock + 5));
  EXPECT_EQ(s.count, kBlock + 2);
  EXPECT_TRUE(s.contains(kBlock));
  EXPECT_TRUE(s.contains(2 * kBlock - 1));
  EXPECT_FALSE(s.contains(2 * kBlock));
  // Later blocks still get slots of their own.
  EXPECT_TRUE(s.insert(4));
  EXPECT_TRUE(s.insert(5 * kBlock));
  EXPECT_EQ(s.word(0), std::uint64_t{0b11000});
  EXPECT_TRUE(s.contains(5 * kBlock));
  EXPECT_EQ(s.blocks.size(), 3 * BitSet::kBlockWords);
}

TEST(BitSetFullBlocks, ASetFillingUpGivesItsMemoryBack) {
  constexpr std::uint32_t kSize = 64 * kBlock;
  BitSet s;
  std::size_t most = 0;
  for (std::uint32_t i : shuffled_range(0, kSize, 11)) {
    s.insert(i);
    most = std::max(most, s.memory_bytes());
  }
  EXPECT_EQ(s.count, kSize);
  EXPECT_TRUE(s.blocks.empty());
  EXPECT_LT(s.memory_bytes(), most / 4);
  for (std::uint32_t b = 0; b < 64; ++b) EXPECT_EQ(s.entry(b), BitSet::kFull) << b;
  std::uint32_t seen = 0;
  s.for_each([&](std::uint32_t i) { return i == seen++; });
  EXPECT_EQ(seen, kSize);
}

// The room for own blocks grows with them but never past the kOwnBlocks a set holds, and a set
// whose last own block fills keeps room for one, on sets filling many blocks in scattered order.
TEST(BitSetFullBlocks, OwnRoomStaysWithinTheBlocksASetHolds) {
  for (const std::uint64_t seed : {3u, 17u, 40u}) {
    constexpr std::uint32_t kSize = 40 * kBlock;
    BitSet s;
    std::size_t most = 0;
    for (std::uint32_t i : shuffled_range(0, kSize, seed)) {
      s.insert(i);
      ASSERT_GE(s.blocks.capacity(), s.blocks.size());
      most = std::max(most, s.blocks.capacity());
    }
    EXPECT_LE(most, BitSet::kOwnBlocks * BitSet::kBlockWords) << seed;
    EXPECT_GT(most, BitSet::kBlockWords) << seed;
    EXPECT_TRUE(s.blocks.empty()) << seed;
    EXPECT_EQ(s.blocks.capacity(), BitSet::kBlockWords) << seed;
    EXPECT_EQ(s.count, kSize) << seed;
  }
}

TEST(BitSetFullBlocks, CopiesAreIndependent) {
  BitSet a;
  for (std::uint32_t i = 0; i < kBlock - 1; ++i) a.insert(i);
  a.insert(3 * kBlock);
  BitSet b = a;
  b.insert(kBlock - 1);  // fills b's block 0
  EXPECT_EQ(b.entry(0), BitSet::kFull);
  EXPECT_NE(a.entry(0), BitSet::kFull);
  EXPECT_FALSE(a.contains(kBlock - 1));
  EXPECT_TRUE(a.contains(3 * kBlock));
  EXPECT_TRUE(b.contains(3 * kBlock));
  BitSet c = b;
  c.insert(3 * kBlock + 1);
  EXPECT_FALSE(b.contains(3 * kBlock + 1));
  a = c;
  EXPECT_EQ(a, c);
  c.insert(9);
  a.insert(4 * kBlock);
  EXPECT_FALSE(c.contains(4 * kBlock));
}

TEST(BitSetFullBlocks, EqualityAcrossFormsAndInsertionOrders) {
  // One set fills its blocks in order, the other in a shuffled order so that full blocks and
  // partial ones sit in different slots; then both lose or gain one member.
  const std::vector<std::uint32_t> members = [] {
    std::vector<std::uint32_t> v;
    for (std::uint32_t i = 0; i < 6 * kBlock; ++i) {
      if (i / kBlock != 2 || i % 7 != 0) v.push_back(i);  // block 2 partial, others full
    }
    return v;
  }();
  BitSet in_order, shuffled;
  for (std::uint32_t i : members) in_order.insert(i);
  for (std::uint32_t k : shuffled_range(0, static_cast<std::uint32_t>(members.size()), 5)) {
    shuffled.insert(members[k]);
  }
  EXPECT_EQ(in_order, shuffled);
  EXPECT_EQ(in_order.entry(1), BitSet::kFull);
  EXPECT_NE(in_order.entry(2), BitSet::kFull);
  std::uint32_t hole = 2 * kBlock;
  while (hole % 7 != 0) ++hole;
  BitSet one_more = shuffled;
  EXPECT_TRUE(one_more.insert(hole));
  EXPECT_FALSE(in_order == one_more);
  EXPECT_FALSE(one_more == in_order);
  // Same count and digest cannot hide a different member: a full block against a partial one.
  BitSet lacking, other;
  for (std::uint32_t i = 0; i < kBlock; ++i) {
    if (i != 10) lacking.insert(i);
    other.insert(i);
  }
  EXPECT_FALSE(lacking == other);
  lacking.insert(10);
  EXPECT_EQ(lacking, other);
}

// A plain membership list beside the set under test.
struct Reference {
  std::vector<bool> has;
  BitSet set;

  explicit Reference(std::uint32_t size) : has(size, false) {}
  void insert(std::uint32_t i) {
    EXPECT_EQ(set.insert(i), !has[i]) << i;
    has[i] = true;
  }
  bool at(std::uint32_t i) const { return i < has.size() && has[i]; }
  std::uint32_t words() const {
    for (std::size_t i = has.size(); i-- > 0;) {
      if (has[i]) return static_cast<std::uint32_t>(i / 64 + 1);
    }
    return 0;
  }
};

// Shapes of known sets over a run: density by region of the index range.
struct Shape {
  const char* name;
  double early, middle, late;  // chance of membership in each third
  std::uint32_t holes;         // members then removed from a full set, when nonzero
};

Reference draw(const Shape& shape, std::uint32_t size, Rng& rng) {
  Reference r(size);
  if (shape.holes > 0) {
    std::vector<bool> hole(size, false);
    for (std::uint32_t k = 0; k < shape.holes; ++k) hole[rng.range_u64(size)] = true;
    // Whole blocks and stray members in a shuffled order, so blocks fill at various moments.
    for (std::uint32_t i : shuffled_range(0, size, rng.next_u64())) {
      if (!hole[i]) r.insert(i);
    }
    return r;
  }
  for (std::uint32_t i = 0; i < size; ++i) {
    const double p = i < size / 3 ? shape.early : i < 2 * size / 3 ? shape.middle : shape.late;
    if (rng.u53() < p) r.insert(i);
  }
  return r;
}

TEST(BitSetProperties, EveryOperationMatchesAPlainList) {
  const Shape shapes[] = {
      {"empty", 0, 0, 0, 0},        {"sparse", 0.01, 0.005, 0.02, 0},
      {"early only", 0.3, 0, 0, 0}, {"mixed", 0.9, 0.5, 0.1, 0},
      {"nearly full", 0, 0, 0, 12}, {"few holes", 0, 0, 0, 2},
      {"full", 1, 1, 1, 0},         {"full then sparse", 1, 0.02, 0, 0},
  };
  const std::uint32_t sizes[] = {1, 300, 10 * kBlock + 17};
  Rng rng = Rng::from_seed(42);
  for (std::uint32_t size : sizes) {
    std::vector<Reference> refs;
    for (const Shape& shape : shapes) refs.push_back(draw(shape, size, rng));
    // A second drawing of each, so that the same shape meets itself too.
    for (const Shape& shape : shapes) refs.push_back(draw(shape, size, rng));
    for (std::size_t ia = 0; ia < refs.size(); ++ia) {
      const Reference& a = refs[ia];
      const char* a_name = shapes[ia % std::size(shapes)].name;
      // Single-set figures.
      std::uint64_t digest = 0;
      std::uint32_t count = 0;
      std::vector<std::uint32_t> members;
      for (std::uint32_t i = 0; i < size; ++i) {
        if (!a.has[i]) continue;
        digest ^= mix64(i);
        ++count;
        members.push_back(i);
      }
      EXPECT_EQ(a.set.count, count) << a_name;
      EXPECT_EQ(a.set.digest, digest) << a_name;
      EXPECT_EQ(a.set.word_count(), a.words()) << a_name;
      for (std::uint32_t w = 0; w < (size + 63) / 64 + 2; ++w) {
        std::uint64_t expected = 0;
        for (std::uint32_t k = 0; k < 64; ++k) expected |= std::uint64_t{a.at(w * 64 + k)} << k;
        EXPECT_EQ(a.set.word(w), expected) << a_name << " word " << w;
      }
      std::vector<std::uint32_t> seen;
      a.set.for_each([&](std::uint32_t i) {
        seen.push_back(i);
        return true;
      });
      EXPECT_EQ(seen, members) << a_name;
      for (std::size_t ib = 0; ib < refs.size(); ++ib) {
        const Reference& b = refs[ib];
        const char* b_name = shapes[ib % std::size(shapes)].name;
        const Reference& f = refs[(ia * 7 + ib * 3) % refs.size()];
        std::vector<std::uint32_t> a_only, b_only, a_only_f, b_only_f, common;
        bool meet = false;
        for (std::uint32_t i = 0; i < size; ++i) {
          if (a.has[i] && !b.has[i]) a_only.push_back(i);
          if (b.has[i] && !a.has[i]) b_only.push_back(i);
          if (a.has[i] && !b.has[i] && f.has[i]) a_only_f.push_back(i);
          if (b.has[i] && !a.has[i] && f.has[i]) b_only_f.push_back(i);
          if (a.has[i] && b.has[i]) common.push_back(i);
          meet = meet || (a.has[i] && b.has[i]);
        }
        const std::string pair = std::string(a_name) + " / " + b_name;
        std::vector<std::uint32_t> got, got2;
        b.set.missing_from(a.set, nullptr, got);
        EXPECT_EQ(got, a_only) << pair;
        b.set.missing_from(a.set, &f.set, got);
        EXPECT_EQ(got, a_only_f) << pair;
        BitSet::exclusive_members(a.set, b.set, nullptr, got, got2);
        EXPECT_EQ(got, a_only) << pair;
        EXPECT_EQ(got2, b_only) << pair;
        BitSet::exclusive_members(a.set, b.set, &f.set, got, got2);
        EXPECT_EQ(got, a_only_f) << pair;
        EXPECT_EQ(got2, b_only_f) << pair;
        EXPECT_EQ(a.set.intersects(b.set), meet) << pair;
        EXPECT_EQ(a.set == b.set, a.has == b.has) << pair;
        got.clear();
        for_each_common_from(a.set, b.set, 0, [&](std::uint32_t i) {
          got.push_back(i);
          return true;
        });
        EXPECT_EQ(got, common) << pair;
      }
    }
  }
}

// Insertion of an ascending list leaves the set exactly as inserting one by one does: the same
// members, digest and extent, the same blocks in the same slots and the same reserved room
// (the memory figures of a run read the capacities), and keeps the members that were new.
TEST(BitSetInsertAscending, MatchesInsertingOneByOne) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> before;  // inserted one by one first, in this order
    std::vector<std::uint32_t> list;    // ascending
  };
  std::vector<std::uint32_t> almost_full;  // block 1 but for its last index, and block 3 whole
  for (std::uint32_t i = kBlock; i < 2 * kBlock - 1; ++i) almost_full.push_back(i);
  for (std::uint32_t i = 3 * kBlock; i < 4 * kBlock; ++i) almost_full.push_back(i);
  std::vector<std::uint32_t> every_third;
  for (std::uint32_t i = 0; i < 40 * kBlock; i += 3) every_third.push_back(i);
  std::vector<std::uint32_t> rest;  // what fills blocks 0 to 2 given every third index
  for (std::uint32_t i = 0; i < 3 * kBlock; ++i) {
    if (i % 3 != 0) rest.push_back(i);
  }
  std::vector<std::uint32_t> spread;  // many blocks, each new to the set
  for (std::uint32_t i = 10; i < 60 * kBlock; i += 7) spread.push_back(i);
  const Case cases[] = {
      {"empty list", {5, 900}, {}},
      {"into an empty set, growing the directory", {}, {1, 2, 64, 300, 5000, 70000}},
      {"some already members", {2, 300, 5000}, {1, 2, 64, 300, 301, 5000}},
      {"the last index of a block fills it",
       almost_full,
       {0, 2 * kBlock - 2, 2 * kBlock - 1, 2 * kBlock, 3 * kBlock + 7, 5 * kBlock}},
      {"several blocks fill, their slots handed on", every_third, rest},
      {"a long list over many new blocks", {7}, spread},
  };
  for (const Case& c : cases) {
    std::vector<std::uint32_t> list = c.list;
    // Built apart, not copied: a copy reserves no more room than it uses.
    BitSet one_by_one;
    BitSet batch;
    for (std::uint32_t i : c.before) {
      one_by_one.insert(i);
      batch.insert(i);
    }
    std::vector<std::uint32_t> fresh;
    for (std::uint32_t i : list) {
      if (one_by_one.insert(i)) fresh.push_back(i);
    }
    batch.insert_ascending(list);
    EXPECT_EQ(list, fresh) << c.what;
    expect_same_layout(batch, one_by_one, c.what);
  }
}

// Inserting indices known to be new a block at a time leaves the set as inserting them ascending
// does, in the same layout: all of them, the kept ones of a drawn keep, and each block's words
// handed over with their tally. The set's blocks are empty, past its directory, own, pooled, full
// or filled by the insert, and digests come from a table below its size and are computed above it.
TEST(BitSetInsertNew, MatchesAnAscendingInsert) {
  struct Case {
    std::string what;
    std::vector<std::uint32_t> set;  // inserted one by one, in this order
    std::vector<std::uint32_t> other;
  };
  std::vector<std::uint32_t> every_third;  // 40 partial blocks: most go to the pool
  for (std::uint32_t i = 0; i < 40 * kBlock; i += 3) every_third.push_back(i);
  std::vector<std::uint32_t> filling;  // fills blocks 0 to 2 and block 5 given every third
  for (std::uint32_t i = 0; i < 3 * kBlock; ++i) {
    if (i % 3 != 0) filling.push_back(i);
  }
  for (std::uint32_t i = 5 * kBlock; i < 6 * kBlock; ++i) filling.push_back(i);
  std::vector<std::uint32_t> shifted;  // a member new to each pooled block, and blocks past it
  for (std::uint32_t i = 1; i < 60 * kBlock; i += 5 * 3) shifted.push_back(i);
  std::vector<Case> cases = {
      {"into an empty set", {}, {1, 2, 64, 300, 5000, 70000}},
      {"some already members", {2, 300, 5000}, {1, 2, 64, 300, 301, 5000}},
      {"nothing new", {1, 2, 64, 300}, {2, 64}},
      {"blocks fill, their slots handed on", every_third, filling},
      {"pooled blocks copied out", every_third, shifted},
  };
  Rng rng = Rng::from_seed(5);
  for (int trial = 0; trial < 30; ++trial) {
    const std::uint64_t span = (1 + rng.range_u64(30)) * kBlock;
    const std::uint64_t density = 1 + rng.range_u64(8);
    Case c{"random " + std::to_string(trial), {}, {}};
    for (std::uint64_t i = 0; i < span; ++i) {
      if (rng.range_u64(8) < density) c.set.push_back(static_cast<std::uint32_t>(i));
      if (rng.range_u64(8) < density + 1) c.other.push_back(static_cast<std::uint32_t>(i));
    }
    cases.push_back(c);
  }
  std::vector<std::uint64_t> mixes;
  for (std::uint32_t i = 0; i < 20 * kBlock; ++i) mixes.push_back(mix64(i));
  // Sets built apart, not copied: a copy reserves no more room than it uses.
  const auto build = [](const std::vector<std::uint32_t>& list) {
    BitSet s;
    for (std::uint32_t i : list) s.insert(i);
    return s;
  };
  for (const Case& c : cases) {
    const BitSet other = build(c.other);
    std::vector<std::uint32_t> lacking;
    build(c.set).missing_from(other, nullptr, lacking);
    BitSet plain = build(c.set);
    std::vector<std::uint32_t> inserted = lacking;
    plain.insert_ascending(inserted);
    ASSERT_EQ(inserted, lacking) << c.what;

    BitSet all = build(c.set);
    std::vector<std::uint32_t> fresh = lacking;
    all.insert_new_ascending(fresh, mixes);
    EXPECT_EQ(fresh, lacking) << c.what;
    expect_same_layout(all, plain, c.what);

    // Every other item kept, in the list's order.
    BitSet kept_set = build(c.set), kept_plain = build(c.set);
    std::vector<std::uint32_t> list = lacking, want_kept;
    for (std::size_t k = 0; k < lacking.size(); k += 2) want_kept.push_back(lacking[k]);
    std::size_t asked = 0;
    const std::size_t kept =
        kept_set.insert_new_kept(list.data(), list.size(), mixes, [&](std::uint32_t m) {
          EXPECT_EQ(m, lacking[asked]) << c.what;
          return asked++ % 2 == 0 ? 1u : 0u;
        });
    EXPECT_EQ(asked, lacking.size()) << c.what;
    list.resize(kept);
    EXPECT_EQ(list, want_kept) << c.what;
    kept_plain.insert_ascending(want_kept);
    expect_same_layout(kept_set, kept_plain, c.what + ", kept");

    // Each block's words with their tally.
    BitSet by_words = build(c.set);
    for (std::size_t b = 0; b < other.block_count(); ++b) {
      std::uint64_t words[BitSet::kBlockWords] = {};
      BitSet::Tally t{0, 0, 0};
      for (std::uint32_t i : lacking) {
        if (i / kBlock != b) continue;
        words[(i / 64) % BitSet::kBlockWords] |= std::uint64_t{1} << (i % 64);
        ++t.added;
        t.highest = i;
        t.mixed ^= mix64(i);
      }
      if (t.added > 0) by_words.insert_new(b, words, t);
    }
    expect_same_layout(by_words, plain, c.what + ", by words");
  }
}

}  // namespace
}  // namespace quelta

namespace quelta {
namespace {

constexpr std::uint32_t kSharedBlock = BitSet::kBlockBits;

// Number of a set's blocks held in the pool.
std::size_t pooled_blocks(const BitSet& s) {
  std::size_t n = 0;
  for (std::uint32_t e : s.dir) n += e >= BitSet::kShared && e != BitSet::kFull ? 1 : 0;
  return n;
}

// Sets learning members in batches over many blocks, copied, assigned and moved between steps,
// against plain lists: pooled blocks must read as their own words, a write to one set must never
// show in another sharing its block, and the pool must hold exactly the blocks still referred to.
TEST(BitSetSharedBlocks, SetsSharingBlocksMatchPlainLists) {
  struct Case {
    const char* name;
    std::uint32_t sets, blocks, steps;
    double common;  // chance a batch member is drawn from the few common members
  };
  const Case cases[] = {
      {"alike", 12, 24, 300, 0.9},
      {"mixed", 10, 40, 300, 0.5},
      {"scattered", 8, 60, 200, 0.05},
  };
  const std::size_t pool_before = BitSet::pool_blocks();
  for (const Case& c : cases) {
    const std::uint32_t size = c.blocks * kSharedBlock;
    Rng rng = Rng::from_seed(c.sets * 1000 + c.blocks);
    // Common members: the same three in every block, so sets fill blocks to equal values.
    std::vector<std::uint32_t> common;
    for (std::uint32_t b = 0; b < c.blocks; ++b) {
      for (std::uint32_t k : {1u, 77u, 200u}) common.push_back(b * kSharedBlock + k);
    }
    std::vector<BitSet> sets(c.sets);
    std::vector<std::vector<bool>> has(c.sets, std::vector<bool>(size, false));
    std::size_t most_pooled = 0;
    for (std::uint32_t step = 0; step < c.steps; ++step) {
      const auto s = static_cast<std::size_t>(rng.range_u64(c.sets));
      const auto op = rng.range_u64(10);
      if (op < 7) {
        for (std::uint32_t k = 0; k < 1 + rng.range_u64(40); ++k) {
          const std::uint32_t i = rng.u53() < c.common
                                      ? common[rng.range_u64(common.size())]
                                      : static_cast<std::uint32_t>(rng.range_u64(size));
          EXPECT_EQ(sets[s].insert(i), !has[s][i]) << c.name << " step " << step;
          has[s][i] = true;
        }
      } else {
        const auto t = static_cast<std::size_t>(rng.range_u64(c.sets));
        if (op == 7) {
          sets[s] = sets[t];
        } else if (op == 8) {
          BitSet copy(sets[t]);
          sets[s] = std::move(copy);
        } else {
          BitSet moved(std::move(sets[s]));
          EXPECT_EQ(sets[s].count, 0u);
          EXPECT_TRUE(sets[s].dir.empty());
          sets[s] = moved;
        }
        if (op != 9) has[s] = has[t];
      }
      for (const BitSet& x : sets) most_pooled = std::max(most_pooled, pooled_blocks(x));
      // Every set against its list after each step, through each way of reading it.
      for (std::size_t k = 0; k < sets.size(); ++k) {
        std::vector<std::uint32_t> expected;
        std::uint64_t digest = 0;
        for (std::uint32_t i = 0; i < size; ++i) {
          if (!has[k][i]) continue;
          expected.push_back(i);
          digest ^= mix64(i);
        }
        std::vector<std::uint32_t> seen;
        sets[k].for_each([&](std::uint32_t i) {
          seen.push_back(i);
          return true;
        });
        ASSERT_EQ(seen, expected) << c.name << " set " << k << " step " << step;
        EXPECT_EQ(sets[k].count, expected.size()) << c.name;
        EXPECT_EQ(sets[k].digest, digest) << c.name;
        const std::uint32_t probe = static_cast<std::uint32_t>(rng.range_u64(size));
        EXPECT_EQ(sets[k].contains(probe), has[k][probe]) << c.name << " " << probe;
        std::vector<std::uint32_t> missing;
        BitSet none;
        none.missing_from(sets[k], nullptr, missing);
        EXPECT_EQ(missing, expected) << c.name;
      }
    }
    // Differences and equality between sets sharing blocks.
    for (std::size_t a = 0; a < sets.size(); ++a) {
      for (std::size_t b = 0; b < sets.size(); ++b) {
        std::vector<std::uint32_t> a_only, b_only, want_a, want_b;
        for (std::uint32_t i = 0; i < size; ++i) {
          if (has[a][i] && !has[b][i]) want_a.push_back(i);
          if (has[b][i] && !has[a][i]) want_b.push_back(i);
        }
        BitSet::exclusive_members(sets[a], sets[b], nullptr, a_only, b_only);
        EXPECT_EQ(a_only, want_a) << c.name << " " << a << "/" << b;
        EXPECT_EQ(b_only, want_b) << c.name << " " << a << "/" << b;
        EXPECT_EQ(sets[a] == sets[b], has[a] == has[b]) << c.name << " " << a << "/" << b;
        // One way, plain and through a third set as the filter: sets of equal pooled blocks
        // pass over them by their entries.
        const std::size_t f = (a + b) % sets.size();
        std::vector<std::uint32_t> missing, want_filtered;
        sets[a].missing_from(sets[b], nullptr, missing);
        EXPECT_EQ(missing, want_b) << c.name << " " << a << "/" << b;
        for (std::uint32_t i : want_b) {
          if (has[f][i]) want_filtered.push_back(i);
        }
        sets[a].missing_from(sets[b], &sets[f], missing);
        EXPECT_EQ(missing, want_filtered) << c.name << " " << a << "/" << b << " in " << f;
      }
    }
    // The sets moved blocks to the pool, and sets of equal blocks refer to one copy.
    EXPECT_GT(most_pooled, 0u) << c.name;
    std::size_t referred = 0;
    for (const BitSet& x : sets) referred += pooled_blocks(x);
    EXPECT_LE(BitSet::pool_blocks() - pool_before, referred) << c.name;
  }
  // With every set gone, so are the blocks they pooled.
  EXPECT_EQ(BitSet::pool_blocks(), pool_before);
}

TEST(BitSetSharedBlocks, AWriteToASharedBlockStaysInItsSet) {
  // Two sets with the same partial blocks, enough of them to move most to the pool.
  BitSet a;
  for (std::uint32_t b = 0; b < 3 * BitSet::kOwnBlocks; ++b) a.insert(b * kSharedBlock + 5);
  BitSet b = a;
  ASSERT_GT(pooled_blocks(a), 0u);
  std::uint32_t written = 0;
  for (std::uint32_t blk = 0; blk < 3 * BitSet::kOwnBlocks; ++blk) {
    if (a.dir[blk] < BitSet::kShared) continue;
    EXPECT_EQ(a.dir[blk], b.dir[blk]) << blk;  // one pooled copy for both
    EXPECT_FALSE(b.insert(blk * kSharedBlock + 5));
    EXPECT_EQ(a.dir[blk], b.dir[blk]) << blk;  // a member already: the block stays pooled
    EXPECT_TRUE(b.insert(blk * kSharedBlock + 6));
    ++written;
    EXPECT_FALSE(a.contains(blk * kSharedBlock + 6)) << blk;
    EXPECT_TRUE(a.contains(blk * kSharedBlock + 5)) << blk;
    EXPECT_TRUE(b.contains(blk * kSharedBlock + 6)) << blk;
  }
  EXPECT_EQ(a.count, 3 * BitSet::kOwnBlocks);
  EXPECT_EQ(b.count, a.count + written);
  std::vector<std::uint32_t> a_only, b_only;
  BitSet::exclusive_members(a, b, nullptr, a_only, b_only);
  EXPECT_TRUE(a_only.empty());
  EXPECT_EQ(b_only.size(), written);
}

// Inserts that copy pooled blocks out while releases are held keep those blocks in the pool, each
// listed once per reference dropped, until release_held drops them: then the pool is as plain
// inserts leave it, and the sets hold the same members either way.
TEST(BitSetSharedBlocks, HeldReleasesKeepBlocksPooledUntilDropped) {
  constexpr std::uint32_t kBlocks = 3 * BitSet::kOwnBlocks;
  // A value a block, so that each pooled block has only this set referring to it.
  const auto fill = [](BitSet& s) {
    for (std::uint32_t b = 0; b < kBlocks; ++b) s.insert(b * kSharedBlock + b + 1);
  };
  const auto add = [](BitSet& s) {
    for (std::uint32_t b = 0; b < kBlocks; ++b) EXPECT_TRUE(s.insert(b * kSharedBlock + 200));
  };
  const std::size_t pool_before = BitSet::pool_blocks();
  BitSet set;
  fill(set);
  const std::size_t pooled = BitSet::pool_blocks() - pool_before;
  ASSERT_GT(pooled, 0u);
  ASSERT_EQ(pooled, pooled_blocks(set));
  std::vector<std::uint32_t> held;
  BitSet::hold_releases(&held);
  add(set);
  BitSet::hold_releases(nullptr);
  // Each block pooled before was copied out; the pool holds every block copied out still,
  // beside those the set refers to now.
  EXPECT_GE(held.size(), pooled);
  std::vector<std::uint32_t> kept = held;
  for (const std::uint32_t e : set.dir) {
    if (e >= BitSet::kShared && e != BitSet::kFull) kept.push_back(e - BitSet::kShared);
  }
  std::sort(kept.begin(), kept.end());
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  EXPECT_EQ(BitSet::pool_blocks() - pool_before, kept.size());
  BitSet::release_held(held);
  EXPECT_EQ(BitSet::pool_blocks() - pool_before, pooled_blocks(set));
  // The same members as inserts that let go at once.
  BitSet plain;
  fill(plain);
  add(plain);
  EXPECT_TRUE(plain == set);
  EXPECT_EQ(set.count, 2 * kBlocks);
}

// Long lists of held releases are dropped a batch at a time: lists shorter and longer than a
// batch, with blocks some sets still refer to, blocks several sets let go, and blocks let go
// for good. After release_held the pool holds exactly the blocks the sets refer to, and its
// lookup still finds each by value: twins built by the same inserts, letting go at once, pool
// nothing new and refer to the very same blocks.
TEST(BitSetSharedBlocks, LongListsOfHeldReleasesDropEachReferenceOnce) {
  struct Case {
    const char* name;
    std::uint32_t sets, blocks, patterns;
  };
  const Case cases[] = {
      {"shorter than a batch", 1, BitSet::kOwnBlocks + 4, 50},
      {"a value a block, many batches", 9, 3 * BitSet::kOwnBlocks, 1000},
      {"few values, shared and let go by many", 12, 2 * BitSet::kOwnBlocks + 5, 3},
      {"some values shared", 7, 4 * BitSet::kOwnBlocks + 1, 4},
  };
  std::size_t kept_on = 0, let_go = 0;  // held references to blocks still pooled after, and not
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t pool_before = BitSet::pool_blocks();
    // Set s holds offset 1 + (s * 7 + b) % patterns of block b; the later inserts add 200 + s % 3
    // to two blocks of three, leaving the third as it was.
    const auto fill = [&](BitSet& x, std::uint32_t s) {
      for (std::uint32_t b = 0; b < c.blocks; ++b)
        x.insert(b * kSharedBlock + 1 + (s * 7 + b) % c.patterns % 150);
    };
    const auto add = [&](BitSet& x, std::uint32_t s) {
      for (std::uint32_t b = 0; b < c.blocks; ++b) {
        if ((b + s / 2) % 3 != 0) x.insert(b * kSharedBlock + 200 + s % 3);
      }
    };
    const auto referred = [](const std::vector<BitSet>& sets) {
      std::vector<std::uint32_t> ids;
      for (const BitSet& x : sets) {
        for (const std::uint32_t e : x.dir) {
          if (e >= BitSet::kShared && e != BitSet::kFull) ids.push_back(e - BitSet::kShared);
        }
      }
      std::sort(ids.begin(), ids.end());
      ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
      return ids;
    };
    {
      std::vector<BitSet> sets(c.sets);
      for (std::uint32_t s = 0; s < c.sets; ++s) fill(sets[s], s);
      std::vector<std::uint32_t> held;
      BitSet::hold_releases(&held);
      for (std::uint32_t s = 0; s < c.sets; ++s) add(sets[s], s);
      BitSet::hold_releases(nullptr);
      ASSERT_FALSE(held.empty());
      if (c.sets > 1) {
        EXPECT_GT(held.size(), 64u) << "the list spans batches";
      }
      BitSet::release_held(held);
      const std::vector<std::uint32_t> ids = referred(sets);
      EXPECT_EQ(BitSet::pool_blocks() - pool_before, ids.size());
      // Blocks let go for good, and with few values some still referred to by other sets.
      const auto still =
          static_cast<std::size_t>(std::count_if(held.begin(), held.end(), [&](std::uint32_t id) {
            return std::binary_search(ids.begin(), ids.end(), id);
          }));
      kept_on += still;
      let_go += held.size() - still;
      std::vector<BitSet> twins(c.sets);
      for (std::uint32_t s = 0; s < c.sets; ++s) {
        fill(twins[s], s);
        add(twins[s], s);
        EXPECT_TRUE(twins[s] == sets[s]) << s;
        EXPECT_EQ(twins[s].dir, sets[s].dir) << s;
      }
      EXPECT_EQ(BitSet::pool_blocks() - pool_before, ids.size());
      EXPECT_EQ(referred(twins), ids);
    }
    EXPECT_EQ(BitSet::pool_blocks(), pool_before);
  }
  EXPECT_GT(kept_on, 0u);
  EXPECT_GT(let_go, 0u);
}

// Own blocks move to the pool together once a set holds kOwnBlocks of them. Sets whose blocks
// repeat a few word patterns, some twice within one move, against the plain count of distinct
// patterns: each pattern is pooled once and every set reads back its own members.
TEST(BitSetSharedBlocks, BlocksMovedTogetherArePooledOncePerValue) {
  struct Case {
    const char* name;
    std::uint32_t sets, blocks, patterns;
  };
  const Case cases[] = {
      {"one value", 3, 3 * BitSet::kOwnBlocks, 1},
      {"two values", 4, 2 * BitSet::kOwnBlocks + 3, 2},
      {"a value a block", 2, BitSet::kOwnBlocks + 1, BitSet::kOwnBlocks + 1},
      {"few values, many blocks", 5, 5 * BitSet::kOwnBlocks, 3},
  };
  // Pattern p holds offsets p + 1 and 3 * p + 100 of its block.
  const auto offsets = [](std::uint32_t p) { return std::pair{p + 1, 3 * p + 100}; };
  for (const Case& c : cases) {
    const std::size_t pool_before = BitSet::pool_blocks();
    std::vector<BitSet> sets(c.sets);
    std::vector<std::vector<std::uint32_t>> want(c.sets);
    for (std::uint32_t s = 0; s < c.sets; ++s) {
      for (std::uint32_t b = 0; b < c.blocks; ++b) {
        const auto [lo, hi] = offsets((b + s) % c.patterns);
        for (std::uint32_t at : {lo, hi}) {
          EXPECT_TRUE(sets[s].insert(b * kSharedBlock + at)) << c.name;
          want[s].push_back(b * kSharedBlock + at);
        }
      }
    }
    // The plain computation: the distinct word patterns of the pooled blocks.
    std::vector<std::array<std::uint64_t, BitSet::kBlockWords>> distinct;
    std::size_t pooled = 0;
    for (std::uint32_t s = 0; s < c.sets; ++s) {
      for (std::uint32_t b = 0; b < c.blocks; ++b) {
        const std::uint32_t e = sets[s].dir[b];
        if (e < BitSet::kShared || e == BitSet::kFull) continue;
        ++pooled;
        std::array<std::uint64_t, BitSet::kBlockWords> words{};
        std::copy_n(sets[s].block(b), BitSet::kBlockWords, words.begin());
        if (std::find(distinct.begin(), distinct.end(), words) == distinct.end()) {
          distinct.push_back(words);
        }
        // Blocks of the same words name the same pooled copy, in this set and the others.
        for (std::uint32_t t = 0; t < c.sets; ++t) {
          for (std::uint32_t d = 0; d < c.blocks; ++d) {
            const std::uint32_t f = sets[t].dir[d];
            if (f < BitSet::kShared || f == BitSet::kFull) continue;
            EXPECT_EQ(std::equal(words.begin(), words.end(), sets[t].block(d)), f == e)
                << c.name << " set " << s << " block " << b << " against " << t << "/" << d;
          }
        }
      }
    }
    EXPECT_GE(pooled, c.sets * (c.blocks - BitSet::kOwnBlocks)) << c.name;
    EXPECT_EQ(BitSet::pool_blocks() - pool_before, distinct.size()) << c.name;
    for (std::uint32_t s = 0; s < c.sets; ++s) {
      std::sort(want[s].begin(), want[s].end());
      std::vector<std::uint32_t> seen;
      sets[s].for_each([&](std::uint32_t i) {
        seen.push_back(i);
        return true;
      });
      EXPECT_EQ(seen, want[s]) << c.name << " set " << s;
    }
    sets.clear();
    EXPECT_EQ(BitSet::pool_blocks(), pool_before) << c.name;
  }
}

// The pool's lookup table doubles several times over as thousands of distinct blocks come in,
// and each value stays found: sets holding values pooled already refer to the same copies rather
// than making others, and every copy goes once the sets do.
TEST(BitSetSharedBlocks, ValuesStayFoundAsThePoolsTableGrows) {
  constexpr std::uint32_t kSets = 400;
  constexpr std::uint32_t kBlocksEach = 50;
  // Value v holds three offsets of its block, distinct for every v below 64^3.
  const auto value_members = [](std::uint32_t v) {
    return std::array<std::uint32_t, 3>{v % 64, 64 + (v / 64) % 64, 128 + (v / 4096) % 64};
  };
  // Set s's block b holds value s * kBlocksEach + b, or in the second round the values in the
  // opposite order.
  const auto make = [&](bool reversed) {
    std::vector<BitSet> sets(kSets);
    for (std::uint32_t s = 0; s < kSets; ++s) {
      for (std::uint32_t b = 0; b < kBlocksEach; ++b) {
        const std::uint32_t v = s * kBlocksEach + b;
        const std::uint32_t at = reversed ? kSets * kBlocksEach - 1 - v : v;
        for (std::uint32_t i : value_members(v))
          sets[at / kBlocksEach].insert((at % kBlocksEach) * kSharedBlock + i);
      }
    }
    for (BitSet& set : sets) set.share_own_blocks(~std::size_t{0}, ~std::size_t{0});
    return sets;
  };
  const std::size_t pool_before = BitSet::pool_blocks();
  std::vector<BitSet> first = make(false);
  EXPECT_EQ(BitSet::pool_blocks() - pool_before, std::size_t{kSets} * kBlocksEach);
  std::vector<BitSet> second = make(true);
  EXPECT_EQ(BitSet::pool_blocks() - pool_before, std::size_t{kSets} * kBlocksEach);
  for (std::uint32_t v = 0; v < kSets * kBlocksEach; ++v) {
    const std::uint32_t at = kSets * kBlocksEach - 1 - v;
    const std::uint32_t e = first[v / kBlocksEach].dir[v % kBlocksEach];
    ASSERT_GE(e, BitSet::kShared) << v;
    ASSERT_NE(e, BitSet::kFull) << v;
    ASSERT_EQ(second[at / kBlocksEach].dir[at % kBlocksEach], e) << v;
  }
  first.clear();
  EXPECT_EQ(BitSet::pool_blocks() - pool_before, std::size_t{kSets} * kBlocksEach);
  second.clear();
  EXPECT_EQ(BitSet::pool_blocks(), pool_before);
}

// The shard a pooled entry's block lives in.
std::uint32_t shard_of_entry(std::uint32_t e) {
  return (e - BitSet::kShared) >> block_pool::kSlotBits;
}

// Shards of a set's pooled blocks.
std::vector<std::uint32_t> shards_of(const BitSet& s) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t e : s.dir) {
    if (e >= BitSet::kShared && e != BitSet::kFull) out.push_back(shard_of_entry(e));
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// A set and the plain list of what it holds.
struct Tracked {
  BitSet set;
  std::vector<bool> has;
};

// Inserts `n` members drawn from the three common members of each block or anywhere, in both
// the set and its list; false when an insert's answer disagreed with the list.
bool insert_some(Tracked& t, Rng& rng, std::uint32_t blocks, std::uint32_t n) {
  bool agreed = true;
  for (std::uint32_t k = 0; k < n; ++k) {
    const auto b = static_cast<std::uint32_t>(rng.range_u64(blocks));
    const std::uint32_t i = rng.u53() < 0.8
                                ? b * kSharedBlock + std::uint32_t{1} +
                                      76 * static_cast<std::uint32_t>(rng.range_u64(3))
                                : static_cast<std::uint32_t>(rng.range_u64(blocks * kSharedBlock));
    agreed &= t.set.insert(i) == !t.has[i];
    t.has[i] = true;
  }
  return agreed;
}

// Every way of reading the set against its list.
void expect_matches(const Tracked& t, const char* what) {
  std::vector<std::uint32_t> expected;
  std::uint64_t digest = 0;
  for (std::uint32_t i = 0; i < t.has.size(); ++i) {
    if (!t.has[i]) continue;
    expected.push_back(i);
    digest ^= mix64(i);
    EXPECT_TRUE(t.set.contains(i)) << what << " " << i;
  }
  std::vector<std::uint32_t> seen;
  t.set.for_each([&](std::uint32_t i) {
    seen.push_back(i);
    return true;
  });
  EXPECT_EQ(seen, expected) << what;
  EXPECT_EQ(t.set.count, expected.size()) << what;
  EXPECT_EQ(t.set.digest, digest) << what;
}

// Worlds stepped on different threads pool into different shards, concurrently; a set made on
// one thread and changed, copied and dropped on others (as the app steps a world from its
// runner and elsewhere) keeps its members, and the shards it referred to get their blocks back.
TEST(BitSetSharedBlocks, ThreadsPoolIntoTheirOwnShardsAndSetsMoveBetweenThem) {
  constexpr std::uint32_t kBlocks = 40;
  constexpr std::size_t kSets = 12;
  const std::size_t pool_before = BitSet::pool_blocks();
  auto fresh = [&] {
    std::vector<Tracked> sets(kSets);
    for (Tracked& t : sets) t.has.assign(kBlocks * kSharedBlock, false);
    return sets;
  };
  // Each thread fills its sets to much the same blocks, copying some over others as it goes.
  auto fill = [&](std::vector<Tracked>& sets, std::uint64_t seed, bool& agreed) {
    Rng rng = Rng::from_seed(seed);
    for (std::uint32_t round = 0; round < 200; ++round) {
      const auto s = static_cast<std::size_t>(rng.range_u64(kSets));
      if (rng.range_u64(8) == 0) {
        sets[s] = sets[rng.range_u64(kSets)];
      } else {
        agreed &=
            insert_some(sets[s], rng, kBlocks, 1 + static_cast<std::uint32_t>(rng.range_u64(30)));
      }
    }
  };
  std::vector<Tracked> first = fresh(), second = fresh();
  bool first_agreed = true, second_agreed = true;
  {
    std::thread a([&] { fill(first, 7, first_agreed); });
    std::thread b([&] { fill(second, 7, second_agreed); });
    a.join();
    b.join();
  }
  EXPECT_TRUE(first_agreed);
  EXPECT_TRUE(second_agreed);
  // Same draws on both threads: equal sets, each thread's blocks in a shard of its own.
  std::vector<std::uint32_t> first_shards, second_shards;
  for (std::size_t k = 0; k < kSets; ++k) {
    expect_matches(first[k], "first");
    EXPECT_TRUE(first[k].set == second[k].set) << k;
    std::vector<std::uint32_t> a_only, b_only;
    BitSet::exclusive_members(first[k].set, second[k].set, nullptr, a_only, b_only);
    EXPECT_TRUE(a_only.empty() && b_only.empty()) << k;
    for (std::uint32_t s : shards_of(first[k].set)) first_shards.push_back(s);
    for (std::uint32_t s : shards_of(second[k].set)) second_shards.push_back(s);
  }
  std::sort(first_shards.begin(), first_shards.end());
  first_shards.erase(std::unique(first_shards.begin(), first_shards.end()), first_shards.end());
  std::sort(second_shards.begin(), second_shards.end());
  second_shards.erase(std::unique(second_shards.begin(), second_shards.end()), second_shards.end());
  ASSERT_EQ(first_shards.size(), 1u);
  ASSERT_EQ(second_shards.size(), 1u);
  EXPECT_NE(first_shards[0], second_shards[0]);

  // Both lots move on to two new threads that change them at once, each its half of either lot:
  // writes into pooled blocks of the first two shards from both threads, new blocks pooled into
  // their own, copies and drops across shards.
  bool third_agreed = true, fourth_agreed = true;
  std::vector<Tracked> copies = fresh();
  auto change = [&](std::size_t lo, std::uint64_t seed, bool& agreed) {
    Rng rng = Rng::from_seed(seed);
    const std::size_t half = kSets / 2;
    for (std::uint32_t round = 0; round < 300; ++round) {
      std::vector<Tracked>& lot = rng.range_u64(2) == 0 ? first : second;
      const std::size_t s = lo + rng.range_u64(half);
      const std::size_t t = lo + rng.range_u64(half);
      const auto op = rng.range_u64(6);
      if (op == 0) {
        Tracked copy = lot[t];
        lot[s] = std::move(copy);
      } else if (op == 1) {
        copies[s] = lot[t];
      } else {
        agreed &=
            insert_some(lot[s], rng, kBlocks, 1 + static_cast<std::uint32_t>(rng.range_u64(30)));
      }
    }
  };
  {
    std::thread c([&] { change(0, 11, third_agreed); });
    std::thread d([&] { change(kSets / 2, 13, fourth_agreed); });
    c.join();
    d.join();
  }
  EXPECT_TRUE(third_agreed);
  EXPECT_TRUE(fourth_agreed);
  for (std::size_t k = 0; k < kSets; ++k) {
    expect_matches(first[k], "first after moving");
    expect_matches(second[k], "second after moving");
    expect_matches(copies[k], "copies");
  }
  first.clear();
  second.clear();
  copies.clear();
  EXPECT_EQ(BitSet::pool_blocks(), pool_before);
}

}  // namespace
}  // namespace quelta
