// Groups of a step's pairs of persons (talks) that share no person with another group: the pairs
// joined by a person, and those joined to them, and so on. A person's pairs are all in one group,
// so holding each group's pairs in their order, and the groups at once in any order, leaves every
// person as holding the pairs in order does. Pairs are drawn within a few metres, so groups are
// small and one pass over them needs no wait between levels of pairs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quelta {

struct PairGroups {
  // Pair numbers group by group, the groups in the order of their first pairs and the pairs of
  // one in their order.
  std::vector<std::uint32_t> by_group;
  // Bounds of chunks of whole groups in by_group: chunk c is [cuts[c], cuts[c + 1]).
  std::vector<std::uint32_t> cuts;
  std::size_t largest = 0;  // pairs of the largest group
};

// What laying out groups works in: per person, its group's root (kUnset between layouts) and the
// root's group number; per group its pairs, then where it starts; per pair its group.
struct PairGroupsWork {
  std::vector<std::uint32_t> root;
  std::vector<std::uint32_t> group;
  std::vector<std::uint32_t> size;
  std::vector<std::uint32_t> group_of;
};

// Lays out the groups of `count` pairs, cut into chunks of about `chunk` pairs at group bounds;
// ends(k) gives pair k's two persons, below `persons`.
template <class Ends>
void lay_out_groups(PairGroups& out, PairGroupsWork& g, std::size_t persons, std::size_t count,
                    std::size_t chunk, Ends ends) {
  constexpr std::uint32_t kUnset = ~std::uint32_t{0};
  if (g.root.size() < persons) {
    g.root.resize(persons, kUnset);
    g.group.resize(persons, kUnset);
  }
  std::uint32_t* root = g.root.data();
  const auto find = [root](std::uint32_t x) {
    while (root[x] != x) {
      root[x] = root[root[x]];
      x = root[x];
    }
    return x;
  };
  for (std::size_t k = 0; k < count; ++k) {
    const auto [a, b] = ends(k);
    if (root[a] == kUnset) root[a] = a;
    if (root[b] == kUnset) root[b] = b;
    const std::uint32_t ra = find(a), rb = find(b);
    if (ra != rb) root[rb] = ra;
  }
  // Groups numbered as their first pairs come, and counted.
  g.size.clear();
  g.group_of.resize(count);
  for (std::size_t k = 0; k < count; ++k) {
    const std::uint32_t r = find(ends(k).first);
    std::uint32_t& number = g.group[r];
    if (number == kUnset) {
      number = static_cast<std::uint32_t>(g.size.size());
      g.size.push_back(0);
    }
    g.group_of[k] = number;
    ++g.size[number];
  }
  // Chunks end at the first group bound once they hold `chunk` pairs.
  out.cuts.assign(1, 0);
  out.largest = 0;
  std::uint32_t at = 0;
  for (std::uint32_t& s : g.size) {
    const std::uint32_t n = s;
    if (n > out.largest) out.largest = n;
    s = at;
    at += n;
    if (at - out.cuts.back() >= chunk) out.cuts.push_back(at);
  }
  if (out.cuts.back() != at) out.cuts.push_back(at);
  out.by_group.resize(count);
  for (std::size_t k = 0; k < count; ++k) {
    out.by_group[g.size[g.group_of[k]]++] = static_cast<std::uint32_t>(k);
  }
  // Every person of a pair is unset again: the roots' numbers first, while the roots are known.
  for (std::size_t k = 0; k < count; ++k) g.group[find(ends(k).first)] = kUnset;
  for (std::size_t k = 0; k < count; ++k) {
    const auto [a, b] = ends(k);
    root[a] = root[b] = kUnset;
  }
}

}  // namespace quelta
