#include "util/bitset.h"

#include <algorithm>
#include <bit>

namespace quelta {

void BitSet::missing_from(const BitSet& other, const BitSet* filter,
                          std::vector<std::uint32_t>& out) const {
  out.clear();
  std::size_t end = other.words.size();
  if (filter != nullptr) end = std::min(end, filter->words.size());
  for (std::size_t w = 0; w < end; ++w) {
    std::uint64_t m = other.words[w];
    if (w < words.size()) m &= ~words[w];
    if (filter != nullptr) m &= filter->words[w];
    const auto base = static_cast<std::uint32_t>(w * 64);
    while (m != 0) {
      out.push_back(base + static_cast<std::uint32_t>(std::countr_zero(m)));
      m &= m - 1;
    }
  }
}

void BitSet::missing_newest(const BitSet& a, const BitSet& b, std::uint32_t floor,
                            std::size_t limit, std::vector<std::uint32_t>& out) const {
  const std::size_t shared = std::min(a.words.size(), b.words.size());
  const std::size_t low = floor / 64;
  if (low >= shared || out.size() >= limit) return;
  for (std::size_t w = shared; w-- > low;) {
    std::uint64_t m = a.words[w] & b.words[w];
    if (w < words.size()) m &= ~words[w];
    const auto base = static_cast<std::uint32_t>(w * 64);
    while (m != 0) {
      const int top = 63 - std::countl_zero(m);
      out.push_back(base + static_cast<std::uint32_t>(top));
      if (out.size() >= limit) return;
      m &= ~(std::uint64_t{1} << top);
    }
  }
}

bool BitSet::intersects(const BitSet& other) const {
  const std::size_t shared = std::min(words.size(), other.words.size());
  for (std::size_t w = 0; w < shared; ++w) {
    if ((words[w] & other.words[w]) != 0) return true;
  }
  return false;
}

}  // namespace quelta
