#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "util/bitset.h"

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

TEST(BitSet, MissingNewest) {
  struct Case {
    BitSet self, a, b;
    std::uint32_t floor;
    std::size_t limit;
    Indices prior, expected;
  };
  const BitSet both = make({65, 66, 130});
  const Case cases[] = {
      // the word holding the floor is scanned whole
      {make({}), both, both, 70, 10, {}, {130, 66, 65}},
      {make({}), both, both, 0, 10, {}, {130, 66, 65}},
      // lower words are not scanned
      {make({}), make({3, 65, 130}), make({3, 65, 130}), 64, 10, {}, {130, 65}},
      // only members of both a and b that self lacks
      {make({66}), make({65, 66, 130, 131}), make({65, 66, 130, 132}), 0, 10, {}, {130, 65}},
      // limit counts entries already in out
      {make({}), both, both, 0, 3, {7, 8}, {7, 8, 130}},
      {make({}), both, both, 0, 2, {7, 8}, {7, 8}},
      {make({}), both, both, 0, 2, {}, {130, 66}},
      // from the last word both have: b is shorter
      {make({}), make({65, 66, 130}), make({65, 66}), 0, 10, {}, {66, 65}},
      // floor's word at or beyond the shorter input: nothing
      {make({}), make({65, 130}), make({65}), 128, 10, {}, {}},
      {make({}), make({65, 130}), make({65}), 127, 10, {}, {65}},
  };
  for (const auto& c : cases) {
    Indices out = c.prior;
    c.self.missing_newest(c.a, c.b, c.floor, c.limit, out);
    EXPECT_EQ(out, c.expected) << "floor " << c.floor << " limit " << c.limit;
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
  out.clear();
  a.missing_newest(d, d, 0, 5, out);
  EXPECT_EQ(out, std::vector<std::uint32_t>{20000});
  EXPECT_FALSE(a.intersects(d));
  d.insert(700);
  EXPECT_TRUE(a.intersects(d));
}

}  // namespace
}  // namespace quelta
