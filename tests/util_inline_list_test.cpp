// The trip lists' container against std::vector: the same operations leave the same values,
// whether they sit in place or on the heap, and a list that never held more than its own room
// takes nothing from the heap.
#include <gtest/gtest.h>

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

enum class Op { push, reserve, clear, append, pop, copy, assign, move, move_assign, release };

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
      const auto op = static_cast<Op>(gen() % 10);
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

}  // namespace
}  // namespace quelta
