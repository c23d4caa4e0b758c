// Counting the members of a word. The build targets plain x86-64, where std::popcount becomes a
// call into the compiler's support library; nearly every processor it runs on has an instruction
// for it, so the instruction is chosen at run time, as the generator chooses its AVX2 refill.
#pragma once

#include <bit>
#include <cstdint>

namespace quelta {

#if defined(__x86_64__) && !defined(__POPCNT__)
// Read once at start-up: whether this processor counts bits in one instruction.
inline const bool cpu_has_popcnt = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("popcnt") != 0;
}();
#endif

inline int popcount64(std::uint64_t x) {
#if defined(__x86_64__) && !defined(__POPCNT__)
  // Inline assembly rather than a function built for the instruction: it inlines into any caller.
  if (cpu_has_popcnt) {
    std::uint64_t n;
    asm("popcnt %1, %0" : "=r"(n) : "rm"(x) : "cc");
    return static_cast<int>(n);
  }
#endif
  return std::popcount(x);
}

}  // namespace quelta
