// What the sub-phases of one communication phase share: the step's link rates and the
// direct-to-phone satellite budget. Lives for one phase only.
#pragma once

#include <cstdint>

namespace quelta {

struct CommStep {
  float voice_rate = 0;        // chance a voice call gets through, before signal and tower load
  float data_rate = 0;         // chance a data session gets through, likewise
  double direct_capacity = 0;  // direct-to-phone messages the beam carries this step
  float direct_success = 1;    // chance that one direct attempt gets through
  double direct_attempts = 0;  // direct attempts made so far in this step
};

// The outcome of one person's link attempt in one step, shared by its app session and its call.
struct LinkOutcome {
  bool voice = false;
  bool data = false;
  bool satellite = false;  // a direct-to-phone satellite message can be tried
};

}  // namespace quelta
