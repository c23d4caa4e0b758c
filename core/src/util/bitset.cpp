#include "util/bitset.h"

#include <algorithm>
#include <array>
#include <bit>

namespace quelta {

std::uint32_t BitSet::add_block() {
  const std::size_t size = blocks.size();
  if (size + kBlockWords > blocks.capacity()) {
    blocks.reserve(size + std::max(kBlockWords, size / 4 / kBlockWords * kBlockWords));
  }
  blocks.resize(size + kBlockWords, 0);
  return static_cast<std::uint32_t>(size / kBlockWords + 1);
}

void BitSet::missing_from(const BitSet& other, const BitSet* filter,
                          std::vector<std::uint32_t>& out) const {
  out.clear();
  static constexpr auto kAll = [] {
    std::array<std::uint64_t, kBlockWords> all{};
    all.fill(~std::uint64_t{0});
    return all;
  }();
  static constexpr std::uint64_t kNone[kBlockWords] = {};
  for (std::size_t b = 0; b < other.dir.size(); ++b) {
    const std::uint64_t* o = other.block(b);
    if (o == nullptr) continue;
    const std::uint64_t* f = filter ? filter->block(b) : kAll.data();
    if (f == nullptr) continue;
    const std::uint64_t* s = block(b);
    if (s == nullptr) s = kNone;
    for (std::size_t k = 0; k < kBlockWords; ++k) {
      std::uint64_t m = o[k] & ~s[k] & f[k];
      const auto base = static_cast<std::uint32_t>((b * kBlockWords + k) * 64);
      while (m != 0) {
        out.push_back(base + static_cast<std::uint32_t>(std::countr_zero(m)));
        m &= m - 1;
      }
    }
  }
}

void BitSet::missing_newest(const BitSet& a, const BitSet& b, std::uint32_t floor,
                            std::size_t limit, std::vector<std::uint32_t>& out) const {
  const std::size_t shared = std::min(a.extent, b.extent);
  const std::size_t low = floor / 64;
  if (low >= shared || out.size() >= limit) return;
  for (std::size_t blk = (shared - 1) / kBlockWords + 1; blk-- > low / kBlockWords;) {
    const std::uint64_t* x = a.block(blk);
    const std::uint64_t* y = b.block(blk);
    if (x == nullptr || y == nullptr) continue;
    const std::uint64_t* s = block(blk);
    const std::size_t first = blk * kBlockWords;
    const std::size_t top = std::min(first + kBlockWords, shared);
    const std::size_t bottom = std::max(first, low);
    for (std::size_t w = top; w-- > bottom;) {
      std::uint64_t m = x[w - first] & y[w - first];
      if (s != nullptr) m &= ~s[w - first];
      const auto base = static_cast<std::uint32_t>(w * 64);
      while (m != 0) {
        const int bit = 63 - std::countl_zero(m);
        out.push_back(base + static_cast<std::uint32_t>(bit));
        if (out.size() >= limit) return;
        m &= ~(std::uint64_t{1} << bit);
      }
    }
  }
}

bool BitSet::intersects(const BitSet& other) const {
  const std::size_t shared = std::min(dir.size(), other.dir.size());
  for (std::size_t b = 0; b < shared; ++b) {
    const std::uint64_t* x = block(b);
    const std::uint64_t* y = other.block(b);
    if (x == nullptr || y == nullptr) continue;
    for (std::size_t k = 0; k < kBlockWords; ++k) {
      if ((x[k] & y[k]) != 0) return true;
    }
  }
  return false;
}

bool BitSet::operator==(const BitSet& other) const {
  if (count != other.count || digest != other.digest || extent != other.extent) return false;
  const std::size_t blocks_used = std::max(dir.size(), other.dir.size());
  static constexpr std::uint64_t kNone[kBlockWords] = {};
  for (std::size_t b = 0; b < blocks_used; ++b) {
    const std::uint64_t* x = block(b);
    const std::uint64_t* y = other.block(b);
    if (x == nullptr && y == nullptr) continue;
    if (!std::equal(x ? x : kNone, (x ? x : kNone) + kBlockWords, y ? y : kNone)) return false;
  }
  return true;
}

}  // namespace quelta
