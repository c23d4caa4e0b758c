// Fatal faults of built-in data: raised as one error type so that a sweep can catch it and
// report it, while everywhere else it ends the program.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace quelta {

struct FatalError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] inline void fatal(const std::string& message) { throw FatalError(message); }

// The fault of `checked_at`, kept out of line so that the check inlines into hot loops as one
// comparison.
[[noreturn, gnu::cold, gnu::noinline]] inline void index_out_of_range(const char* what,
                                                                      std::size_t i) {
  fatal(std::string("corrupt world: ") + what + " index " + std::to_string(i) + " out of range");
}

// Element i of a list whose index comes from the world's own records: out of range only in a
// corrupt world, which is fatal.
template <class List>
auto& checked_at(List& list, std::size_t i, const char* what) {
  if (i >= list.size()) [[unlikely]] {
    index_out_of_range(what, i);
  }
  return list[i];
}

}  // namespace quelta
