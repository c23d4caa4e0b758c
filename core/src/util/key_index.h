// A map from 64-bit keys to 32-bit values, found and set in one flat array: a power-of-two
// number of slots, each key's home slot taken from a mix of all its bits, and the slots after
// it looked at in turn. Stored searches are looked up by their two ends many times a step; a
// node-based map paid a bucket and a node, two misses, where this pays one. It is only found and
// set, never walked, so nothing done with it can depend on where its keys sit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "util/fatal.h"

namespace quelta {

class KeyIndex {
 public:
  // The one key that cannot be held: it marks an empty slot.
  static constexpr std::uint64_t kNoKey = ~std::uint64_t{0};

  // The value held for `key`, or `missing` when there is none.
  std::uint32_t find(std::uint64_t key, std::uint32_t missing) const {
    if (slots_.empty()) return missing;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = mix(key) & mask;; at = (at + 1) & mask) {
      const Slot& slot = slots_[at];
      // An empty slot first, so that the empty slots' key is never found.
      if (slot.key == kNoKey) return missing;
      if (slot.key == key) return slot.value;
    }
  }

  // Holds `value` for `key`; returns the value held before, or `missing` when there was none.
  std::uint32_t exchange(std::uint64_t key, std::uint32_t value, std::uint32_t missing) {
    if (key == kNoKey) [[unlikely]] {
      fatal("KeyIndex: the empty slots' key cannot be held");
    }
    // At most half the slots full, so that a probe ends soon at an empty one.
    if (2 * (size_ + 1) > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = mix(key) & mask;; at = (at + 1) & mask) {
      Slot& slot = slots_[at];
      if (slot.key == key) {
        const std::uint32_t before = slot.value;
        slot.value = value;
        return before;
      }
      if (slot.key == kNoKey) {
        slot = {key, value};
        ++size_;
        return missing;
      }
    }
  }

  // Drops every key; the slots stay for the keys to come.
  void clear() {
    if (size_ == 0) return;
    for (Slot& slot : slots_) slot.key = kNoKey;
    size_ = 0;
  }

  std::size_t size() const { return size_; }

 private:
  struct Slot {
    std::uint64_t key;
    std::uint32_t value;
  };

  // Every bit of the key moves about half the bits of the result, so that keys differing only in
  // their high bits (a search's start) still fall on different slots.
  static std::uint64_t mix(std::uint64_t key) {
    key ^= key >> 33;
    key *= 0xff51afd7ed558ccdULL;
    key ^= key >> 33;
    key *= 0xc4ceb9fe1a85ec53ULL;
    key ^= key >> 33;
    return key;
  }

  void grow() {
    std::vector<Slot> old(slots_.empty() ? 16 : 2 * slots_.size(), Slot{kNoKey, 0});
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.key == kNoKey) continue;
      std::size_t at = mix(slot.key) & mask;
      while (slots_[at].key != kNoKey) at = (at + 1) & mask;
      slots_[at] = slot;
    }
  }

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

}  // namespace quelta
