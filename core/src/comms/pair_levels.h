// Levels of a step's mesh contacts (pairs of persons) that may be made at once: a pair's level
// is one more than the highest level of the earlier pairs sharing a person with it. Pairs of one
// level touch different persons, and each person meets its pairs level after level in their
// order, so making the levels one after another, each level's pairs in any order, leaves every
// person as making the pairs in order does.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace quelta {

struct PairLevels {
  std::vector<std::uint32_t> by_level;  // pair numbers level by level, in pair order within one
  std::vector<std::uint32_t> start;     // where each level starts in by_level, and its end
  std::vector<std::uint32_t> level;     // per pair
  std::vector<std::uint32_t> next;      // per person, the level of its next pair; 0 between
};

// Lays out the levels of `count` pairs; ends(k) gives pair k's two persons, below `persons`.
template <class Ends>
void lay_out_levels(PairLevels& l, std::size_t persons, std::size_t count, Ends ends) {
  if (l.next.size() < persons) l.next.resize(persons, 0);
  l.level.resize(count);
  l.start.assign(1, 0);
  // Counted per level one place on, then summed into where each level starts.
  for (std::size_t k = 0; k < count; ++k) {
    const auto [a, b] = ends(k);
    const std::uint32_t at = std::max(l.next[a], l.next[b]);
    l.level[k] = at;
    l.next[a] = l.next[b] = at + 1;
    if (l.start.size() < std::size_t{at} + 2) l.start.resize(std::size_t{at} + 2, 0);
    ++l.start[at + 1];
  }
  for (std::size_t v = 1; v < l.start.size(); ++v) l.start[v] += l.start[v - 1];
  l.by_level.resize(count);
  for (std::size_t k = 0; k < count; ++k) {
    l.by_level[l.start[l.level[k]]++] = static_cast<std::uint32_t>(k);
    const auto [a, b] = ends(k);
    l.next[a] = l.next[b] = 0;
  }
  // Each start has moved on to the next level's: moved back.
  for (std::size_t v = l.start.size() - 1; v > 0; --v) l.start[v] = l.start[v - 1];
  l.start[0] = 0;
}

}  // namespace quelta
