// Checks that two known sets are laid out alike: the same directory, blocks and reserved room,
// not only the same members. Batch paths promise the layout one-by-one inserts would leave.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "util/bitset.h"

namespace quelta {

inline void expect_same_layout(const BitSet& got, const BitSet& want, const std::string& what) {
  EXPECT_EQ(got.dir, want.dir) << what;
  EXPECT_EQ(got.blocks, want.blocks) << what;
  EXPECT_EQ(got.dir.capacity(), want.dir.capacity()) << what;
  EXPECT_EQ(got.blocks.capacity(), want.blocks.capacity()) << what;
  EXPECT_EQ(got.count, want.count) << what;
  EXPECT_EQ(got.digest, want.digest) << what;
  EXPECT_EQ(got.extent, want.extent) << what;
}

}  // namespace quelta
