// The flat key index against std::unordered_map: the same sets and clears leave the same values
// found, for keys that crowd the same slots, keys differing only in their high or low bits, and
// enough of them to make the table grow several times.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "util/key_index.h"

namespace quelta {
namespace {

constexpr std::uint32_t kMissing = 0xffffffffu;

struct KeyCase {
  std::string name;
  std::function<std::uint64_t(std::uint32_t)> key;  // the k-th key of the case
  std::uint32_t keys;                               // how many distinct keys
  std::uint32_t clear_every;                        // operations between clears, 0 for none
};

std::vector<KeyCase> key_cases() {
  return {
      {"consecutive", [](std::uint32_t k) { return std::uint64_t{k}; }, 3000, 0},
      {"high bits only", [](std::uint32_t k) { return std::uint64_t{k} << 40; }, 3000, 0},
      {"two ends",
       [](std::uint32_t k) {
         return (std::uint64_t{k % 97} << 33) | (std::uint64_t{k / 97} << 1) | (k & 1);
       },
       5000, 0},
      {"zero and the largest held",
       [](std::uint32_t k) {
         return k % 2 == 0 ? std::uint64_t{k / 2} : KeyIndex::kNoKey - 1 - k / 2;
       },
       2000, 0},
      {"cleared now and then", [](std::uint32_t k) { return std::uint64_t{k} * 1024; }, 4000, 1500},
      {"cleared often, few keys", [](std::uint32_t k) { return std::uint64_t{k} * 7; }, 40, 25},
  };
}

TEST(KeyIndex, FindsWhatAnUnorderedMapFinds) {
  for (const KeyCase& c : key_cases()) {
    SCOPED_TRACE(c.name);
    KeyIndex index;
    std::unordered_map<std::uint64_t, std::uint32_t> plain;
    std::mt19937 draw(12345);
    std::uniform_int_distribution<std::uint32_t> pick(0, c.keys - 1);
    const std::uint32_t operations = 4 * c.keys;
    for (std::uint32_t op = 1; op <= operations; ++op) {
      const std::uint64_t key = c.key(pick(draw));
      const std::uint32_t value = op;
      const auto held = plain.find(key);
      const std::uint32_t before = held == plain.end() ? kMissing : held->second;
      ASSERT_EQ(index.exchange(key, value, kMissing), before) << "operation " << op;
      plain[key] = value;
      ASSERT_EQ(index.size(), plain.size());
      if (c.clear_every != 0 && op % c.clear_every == 0) {
        index.clear();
        plain.clear();
        ASSERT_EQ(index.size(), 0u);
      }
      // Every key of the case, held or not, now and then; the one just set every time.
      ASSERT_EQ(index.find(key, kMissing), plain.count(key) ? plain[key] : kMissing);
      if (op % 512 == 0 || op == operations) {
        for (std::uint32_t k = 0; k < c.keys; ++k) {
          const auto found = plain.find(c.key(k));
          ASSERT_EQ(index.find(c.key(k), kMissing), found == plain.end() ? kMissing : found->second)
              << "key " << k << " after operation " << op;
        }
      }
    }
  }
}

// The empty slots' key is never held nor found: not in an index without slots, one holding keys,
// nor one cleared, whose empty slots keep the values they held.
TEST(KeyIndex, RefusesTheEmptySlotsKey) {
  KeyIndex index;
  EXPECT_THROW(index.exchange(KeyIndex::kNoKey, 1, kMissing), FatalError);
  EXPECT_EQ(index.find(KeyIndex::kNoKey, kMissing), kMissing);
  EXPECT_EQ(index.size(), 0u);
  for (std::uint64_t key = 0; key < 100; ++key) index.exchange(key, 7, kMissing);
  EXPECT_EQ(index.find(KeyIndex::kNoKey, kMissing), kMissing);
  EXPECT_THROW(index.exchange(KeyIndex::kNoKey, 1, kMissing), FatalError);
  EXPECT_EQ(index.size(), 100u);
  index.clear();
  EXPECT_EQ(index.find(KeyIndex::kNoKey, kMissing), kMissing);
  EXPECT_EQ(index.find(3, kMissing), kMissing);
}

}  // namespace
}  // namespace quelta
