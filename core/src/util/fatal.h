// Fatal faults of built-in data: raised as one error type so that a sweep can catch it and
// report it, while everywhere else it ends the program.
#pragma once

#include <stdexcept>
#include <string>

namespace quelta {

struct FatalError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] inline void fatal(const std::string& message) { throw FatalError(message); }

}  // namespace quelta
