// Prefetch hints: every prefetch in the library goes through these two.
//
// To GCC a function whose only effect is __builtin_prefetch has no effect at all: its pure-const
// analysis marks it const, and a call to it that is not inlined is deleted as dead, silently.
// Each hint here comes with an empty volatile asm taking the address, an effect the compiler
// keeps and that emits nothing, so a helper built from these stays whether it is inlined or not.
// tools/check-prefetch.sh fails CI on a bare __builtin_prefetch elsewhere, and shows that a
// helper's call survives on the compiler in use.
#pragma once

namespace quelta {

// The line holding p, to be read.
[[gnu::always_inline]] inline void prefetch_read(const void* p) {
  __builtin_prefetch(p);
  asm volatile("" : : "r"(p));
}

// The line holding p, to be written.
[[gnu::always_inline]] inline void prefetch_write(const void* p) {
  __builtin_prefetch(p, 1);
  asm volatile("" : : "r"(p));
}

}  // namespace quelta
