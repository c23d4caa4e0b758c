/*
 * Checks merge_sorted, which merges a sorted addition into a sorted list in place and returns how
 * many values were new, and insert_sorted, which adds one value and reports whether it was new.
 * Repeats within the addition count once, values already present count zero, and the largest
 * 32-bit index behaves like any other.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "util/sorted.h"

namespace quelta {
namespace {

using Indices = std::vector<std::uint32_t>;

TEST(MergeSorted, IsASortedUnionCountingWhatItAdds) {
  struct Case {
    Indices into, add, expected;
    std::size_t added;
  };
  const Case cases[] = {
      {{}, {}, {}, 0},
      {{}, {3, 5}, {3, 5}, 2},
      {{1, 2}, {}, {1, 2}, 0},
      {{1, 2}, {4, 9}, {1, 2, 4, 9}, 2},  // all past the end
      {{4, 9}, {1, 2}, {1, 2, 4, 9}, 2},  // all before the start
      {{2, 6, 10}, {1, 6, 7, 12}, {1, 2, 6, 7, 10, 12}, 3},
      {{2, 6, 10}, {2, 6, 10}, {2, 6, 10}, 0},  // nothing new
      {{5}, {1, 1, 5, 8, 8}, {1, 5, 8}, 2},     // repeated entries in the addition
      {{}, {7, 7, 7}, {7}, 1},
      {{0, 4294967295u}, {1, 4294967295u}, {0, 1, 4294967295u}, 1},
  };
  for (const Case& c : cases) {
    Indices into = c.into;
    EXPECT_EQ(merge_sorted(into, c.add), c.added);
    EXPECT_EQ(into, c.expected);
  }
}

TEST(MergeSorted, InsertsOneValue) {
  Indices list = {2, 8};
  EXPECT_TRUE(insert_sorted(list, 5));
  // 8 is already in the list, so nothing is inserted and the call reports false.
  EXPECT_FALSE(insert_sorted(list, 8));
  EXPECT_TRUE(insert_sorted(list, 0));
  EXPECT_EQ(list, (Indices{0, 2, 5, 8}));
}

}  // namespace
}  // namespace quelta
