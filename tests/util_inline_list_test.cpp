// The trip lists' container against std::vector: the same operations leave the same values,
// whether they sit in place or on the heap, and a list that never held more than its own room
// takes nothing from the heap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "sim/geometry.h"
#include "util/inline_list.h"

namespace quelta {
namespace {

using Points = InlineList<Vec2, 2>;
using Plain = std::vector<Vec2>;

Vec2 value(std::uint32_t k) { return {static_cast<float>(k), -static_cast<float>(k) / 4.0f}; }

void expect_same(const Points& list, const Plain& plain, const std::string& what) {
  ASSERT_EQ(list.size(), plain.size()) << what;
  ASSERT_EQ(list.empty(), plain.empty()) << what;
  for (std::size_t k = 0; k < plain.size(); ++k) ASSERT_EQ(list[k], plain[k]) << what << " " << k;
  ASSERT_TRUE(list == plain) << what;
  if (!plain.empty()) {
    ASSERT_EQ(list.front(), plain.front()) << what;
    ASSERT_EQ(list.back(), plain.back()) << what;
  }
  ASSERT_GE(list.capacity(), list.size()) << what;
}

enum class Op {
  push,
  reserve,
  clear,
  append,
  pop,
  copy,
  assign,
  move,
  move_assign,
  release,
  lend,
  extend,
  push_own,
  append_own
};

// Room to lend, kept for as long as the tests' lists: never moved, and each loan fresh.
Vec2* room_to_lend(std::size_t n) {
  static std::vector<Vec2> block(std::size_t{1} << 20);
  static std::size_t taken = 0;
  if (block.size() - taken < n) taken = 0;
  taken += n;
  return block.data() + taken - n;
}

struct Case {
  const char* name;
  std::vector<std::pair<Op, std::uint32_t>> ops;
};

// Applies one operation to the pair of lists; `other` is a second pair to copy or move from.
void apply(Op op, std::uint32_t n, Points& list, Plain& plain, Points& other_list,
           Plain& other_plain, std::uint32_t& next) {
  switch (op) {
    case Op::push:
      for (std::uint32_t k = 0; k < n; ++k) {
        list.push_back(value(next));
        plain.push_back(value(next++));
      }
      break;
    case Op::reserve:
      list.reserve(n);
      plain.reserve(n);
      ASSERT_GE(list.capacity(), n);
      break;
    case Op::clear:
      list.clear();
      plain.clear();
      break;
    case Op::append: {
      std::vector<Vec2> values;
      for (std::uint32_t k = 0; k < n; ++k) values.push_back(value(next++));
      list.append(values.data(), values.data() + values.size());
      plain.insert(plain.end(), values.begin(), values.end());
      break;
    }
    case Op::pop:
      for (std::uint32_t k = 0; k < n && !plain.empty(); ++k) {
        list.pop_back();
        plain.pop_back();
      }
      break;
    case Op::copy: {
      Points copy(list);
      expect_same(copy, plain, "copy");
      other_list = copy;
      other_plain = plain;
      break;
    }
    case Op::assign:
      list = other_list;
      plain = other_plain;
      break;
    case Op::move: {
      Points moved(std::move(list));
      expect_same(moved, plain, "moved");
      ASSERT_TRUE(list.empty());
      ASSERT_EQ(list.heap_room(), 0u);
      list = std::move(moved);
      break;
    }
    case Op::move_assign:
      list = std::move(other_list);
      plain = std::move(other_plain);
      other_list.clear();
      other_plain.clear();
      break;
    case Op::release:
      list.release();
      Plain().swap(plain);
      ASSERT_EQ(list.heap_room(), 0u);
      break;
    case Op::extend: {
      Vec2* first = list.extend(n);
      for (std::uint32_t k = 0; k < n; ++k) {
        first[k] = value(next);
        plain.push_back(value(next++));
      }
      break;
    }
    case Op::push_own:
      // Each time one of its own values, the n-th from the front.
      for (std::uint32_t k = 0; k < n && !plain.empty(); ++k) {
        const std::size_t at = k % plain.size();
        list.push_back(list[at]);
        plain.push_back(plain[at]);
      }
      break;
    case Op::append_own: {
      // Its own last n values, or all of them.
      const std::size_t from = plain.size() - std::min<std::size_t>(n, plain.size());
      list.append(list.begin() + from, list.end());
      const Plain values(plain.begin() + static_cast<std::ptrdiff_t>(from), plain.end());
      plain.insert(plain.end(), values.begin(), values.end());
      break;
    }
    case Op::lend: {
      // Room for the values and n more; a heap list leaves its room for it.
      const std::size_t room = list.size() + n;
      if (room <= list.capacity()) break;
      list.lend(room_to_lend(room), room);
      ASSERT_TRUE(list.lent());
      ASSERT_EQ(list.capacity(), room);
      ASSERT_EQ(list.heap_room(), 0u);
      break;
    }
  }
}

TEST(InlineList, DoesWhatAVectorDoes) {
  const Case cases[] = {
      {"a straight trip, then arrival", {{Op::reserve, 2}, {Op::push, 2}, {Op::release, 0}}},
      {"a road trip, then arrival",
       {{Op::reserve, 7}, {Op::push, 1}, {Op::append, 5}, {Op::push, 1}, {Op::release, 0}}},
      {"growing by one past the own room", {{Op::push, 1}, {Op::push, 1}, {Op::push, 1}}},
      {"a road trip, then a straight one in the same room",
       {{Op::append, 9}, {Op::clear, 0}, {Op::reserve, 2}, {Op::push, 2}}},
      {"copies of lists in place and on the heap",
       {{Op::push, 2},
        {Op::copy, 0},
        {Op::push, 5},
        {Op::assign, 0},
        {Op::push, 3},
        {Op::copy, 0},
        {Op::clear, 0},
        {Op::assign, 0}}},
      {"moves of lists in place and on the heap",
       {{Op::push, 1},
        {Op::move, 0},
        {Op::append, 6},
        {Op::move, 0},
        {Op::copy, 0},
        {Op::release, 0},
        {Op::move_assign, 0},
        {Op::pop, 3},
        {Op::move, 0}}},
      {"a road trip in lent room, then a longer one on the heap",
       {{Op::lend, 7}, {Op::push, 1}, {Op::append, 5}, {Op::clear, 0}, {Op::append, 9}}},
      {"lent room moved, copied and copied over",
       {{Op::push, 3},
        {Op::lend, 2},
        {Op::copy, 0},
        {Op::move, 0},
        {Op::push, 2},
        {Op::lend, 4},
        {Op::move_assign, 0},
        {Op::lend, 3},
        {Op::assign, 0},
        {Op::release, 0}}},
      {"extended in place, past its room and in lent room",
       {{Op::extend, 2}, {Op::extend, 0}, {Op::extend, 3}, {Op::lend, 4}, {Op::extend, 4}}},
      {"its own values pushed and appended past its room, in place and on the heap",
       {{Op::push, 2},
        {Op::push_own, 1},
        {Op::append_own, 3},
        {Op::push_own, 2},
        {Op::append_own, 2}}},
      {"its own values pushed and appended past lent room",
       {{Op::push, 2}, {Op::lend, 1}, {Op::push_own, 2}, {Op::lend, 3}, {Op::append_own, 4}}},
      {"appending nothing, popping to empty",
       {{Op::append, 0}, {Op::push, 3}, {Op::append, 0}, {Op::pop, 3}, {Op::append, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Points list, other_list;
    Plain plain, other_plain;
    std::uint32_t next = 0;
    for (const auto& [op, n] : c.ops) {
      apply(op, n, list, plain, other_list, other_plain, next);
      expect_same(list, plain, "after an operation");
      expect_same(other_list, other_plain, "the other");
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

// Long runs of operations drawn at random, with the same checks after each.
TEST(InlineList, DoesWhatAVectorDoesOverRandomOperations) {
  std::mt19937 gen(20240101);
  for (int run = 0; run < 200; ++run) {
    Points list, other_list;
    Plain plain, other_plain;
    std::uint32_t next = 0;
    for (int step = 0; step < 60; ++step) {
      const auto op = static_cast<Op>(gen() % 14);
      const std::uint32_t n = gen() % 7;
      apply(op, n, list, plain, other_list, other_plain, next);
      expect_same(list, plain, "run " + std::to_string(run) + " step " + std::to_string(step));
      expect_same(other_list, other_plain, "the other");
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

// Lists that never hold more than their own room take nothing from the heap, however they were
// filled or copied: a straight trip costs no allocation.
TEST(InlineList, ShortListsStayInPlace) {
  Points list;
  list.reserve(2);
  list.push_back(value(1));
  list.push_back(value(2));
  EXPECT_EQ(list.heap_room(), 0u);
  Points copy = list;
  EXPECT_EQ(copy.heap_room(), 0u);
  list.clear();
  list.append(&copy[0], &copy[0] + 2);
  EXPECT_EQ(list.heap_room(), 0u);
  list.push_back(value(3));
  EXPECT_GE(list.heap_room(), 3u);
  list.release();
  EXPECT_EQ(list.heap_room(), 0u);
  EXPECT_TRUE(list.empty());
  list = {value(4), value(5)};
  EXPECT_EQ(list.heap_room(), 0u);
  EXPECT_TRUE(list == (Plain{value(4), value(5)}));
  list = {value(6), value(7), value(8)};
  EXPECT_TRUE(list == (Plain{value(6), value(7), value(8)}));
}

// Lent room is never freed nor written once the list has left it: a copy into the list takes room
// of its own, and the list that moves away takes the loan along.
TEST(InlineList, LeavesLentRoomToItsBlock) {
  std::vector<Vec2> block(8, value(99));
  Points list;
  list.push_back(value(1));
  list.lend(block.data() + 2, 4);
  EXPECT_EQ(block[2], value(1));
  list.push_back(value(2));
  list.push_back(value(3));
  EXPECT_TRUE(list.lent());
  EXPECT_EQ(list.data(), block.data() + 2);
  EXPECT_EQ(block[4], value(3));
  const Points copy = list;  // a copy owns its values
  EXPECT_FALSE(copy.lent());
  EXPECT_TRUE(copy == (Plain{value(1), value(2), value(3)}));

  Points moved = std::move(list);
  EXPECT_TRUE(moved.lent());
  EXPECT_EQ(moved.data(), block.data() + 2);
  EXPECT_FALSE(list.lent());

  // Copied over by a short list, which would fit the loan: it goes in place, not into the block.
  const Points seven{value(7)};
  moved = seven;
  EXPECT_FALSE(moved.lent());
  EXPECT_TRUE(moved == (Plain{value(7)}));
  EXPECT_EQ(block[2], value(1));
  // Growing out of a loan takes heap room and leaves the block as it was.
  Points grown;
  grown.lend(block.data() + 6, 2);
  grown.push_back(value(5));
  grown.push_back(value(6));
  grown.push_back(value(8));
  EXPECT_FALSE(grown.lent());
  EXPECT_GE(grown.heap_room(), 3u);
  EXPECT_TRUE(grown == (Plain{value(5), value(6), value(8)}));
  grown.release();
  EXPECT_EQ(block[6], value(5));
  EXPECT_EQ(block[7], value(6));
  EXPECT_EQ(block[0], value(99));
  EXPECT_EQ(block[1], value(99));
}

}  // namespace
}  // namespace quelta
