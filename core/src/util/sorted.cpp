#include "util/sorted.h"

#include <algorithm>

namespace quelta {

std::size_t merge_sorted(std::vector<std::uint32_t>& into, const std::vector<std::uint32_t>& add) {
  if (add.empty()) return 0;
  const std::size_t old_size = into.size();
  // Appending past the last entry is the common case (a device's first reports): no shuffle.
  if (old_size == 0 || add.front() > into.back()) {
    std::uint32_t last = old_size == 0 ? 0 : into.back();
    bool have_last = old_size != 0;
    for (std::uint32_t v : add) {
      if (have_last && v == last) continue;
      into.push_back(v);
      last = v;
      have_last = true;
    }
    return into.size() - old_size;
  }
  // Merge from the back into the grown list so that no second buffer is needed: count the new
  // entries first, then fill from the end.
  std::size_t fresh = 0;
  {
    std::size_t i = 0;
    bool have_prev = false;
    std::uint32_t prev = 0;
    for (std::uint32_t v : add) {
      if (have_prev && v == prev) continue;
      prev = v;
      have_prev = true;
      while (i < old_size && into[i] < v) ++i;
      if (i == old_size || into[i] != v) ++fresh;
    }
  }
  if (fresh == 0) return 0;
  into.resize(old_size + fresh);
  std::size_t out = old_size + fresh;
  std::size_t i = old_size;
  std::size_t j = add.size();
  while (j > 0) {
    const std::uint32_t v = add[j - 1];
    if (j < add.size() && v == add[j]) {
      --j;
      continue;
    }
    while (i > 0 && into[i - 1] > v) into[--out] = into[--i];
    if (i > 0 && into[i - 1] == v) {
      --j;
      continue;
    }
    into[--out] = v;
    --j;
  }
  return fresh;
}

bool insert_sorted(std::vector<std::uint32_t>& into, std::uint32_t value) {
  const auto at = std::lower_bound(into.begin(), into.end(), value);
  if (at != into.end() && *at == value) return false;
  into.insert(at, value);
  return true;
}

}  // namespace quelta
