// Sorted lists of distinct indices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quelta {

// Merges the ascending list `add` into the ascending list of distinct entries `into` (a sorted
// union: entries already present are not added again). Returns the number of entries added.
std::size_t merge_sorted(std::vector<std::uint32_t>& into, const std::vector<std::uint32_t>& add);

// Inserts one value into an ascending list of distinct entries; false when already present.
bool insert_sorted(std::vector<std::uint32_t>& into, std::uint32_t value);

}  // namespace quelta
