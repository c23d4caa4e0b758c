// Checks that two known sets are laid out alike: the same directory, blocks and reserved room,
// not only the same members. Batch paths promise the layout one-by-one inserts would leave.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "util/bitset.h"

namespace quelta {

inline void expect_same_layout(const BitSet& got, const BitSet& want, const std::string& what) {
  EXPECT_TRUE(got == want) << what;
  EXPECT_TRUE(got.same_storage(want))
      << what << ": count " << got.count << " against " << want.count << ", extent " << got.extent
      << " against " << want.extent;
}

}  // namespace quelta
