// Counting the members of a word, on any processor the build targets.
//
// Plain x86-64 has no population count instruction: there std::popcount calls the compiler's
// support library. The few functions whose time goes to counting are built twice instead, with
// QUELTA_POPCNT_CLONES, and the loader picks the copy for the processor once; the instruction
// then appears only in the copy that runs where it exists. A run-time test around an inline
// instruction is no guard: the compiler may hoist the instruction above the test.
#pragma once

#include <bit>
#include <cstdint>

namespace quelta {

inline int popcount64(std::uint64_t x) { return std::popcount(x); }

}  // namespace quelta

// Marks a function to be built with and without the population count instruction, the copy
// chosen at load time. Empty where the build's target has the instruction, or is not x86-64, and
// under ThreadSanitizer, whose instrumented pick would run before its runtime is set up.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__POPCNT__) && \
    !defined(__SANITIZE_THREAD__)
#define QUELTA_POPCNT_CLONES [[gnu::target_clones("popcnt", "default")]]
#else
#define QUELTA_POPCNT_CLONES
#endif
