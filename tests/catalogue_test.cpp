/*
 * Checks that the built-in scenario catalogue lists exactly three scenarios, by id, in a fixed
 * order.
 */
#include <gtest/gtest.h>

#include "spec/catalogue.h"

namespace quelta {
namespace {

TEST(Catalogue, ListsThreeScenariosInOrder) {
  auto all = builtin_scenarios();
  // ASSERT stops the test here, so the indexed checks below never read past the end.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].id, "shelter");
  EXPECT_EQ(all[1].id, "kawauchi");
  EXPECT_EQ(all[2].id, "noto");
}

}  // namespace
}  // namespace quelta
