// Communication: phase 15 of the step. Information moves by phone, internet, satellite,
// face-to-face talk and device-to-device contact, in ten sub-phases of fixed order (every random
// draw of the phase follows that order).
#pragma once

#include <array>

#include "comms/comm_step.h"
#include "sim/world.h"

namespace quelta {

struct CommPhase {
  const char* name;
  void (*run)(Sim&, CommStep&);
};

// The sub-phases in run order.
extern const std::array<CommPhase, 10> kCommPhases;

void communicate(Sim& w);

// Runs the phase like `communicate`, adding each sub-phase's wall time in milliseconds.
void communicate_profiled(Sim& w, std::array<double, 10>& phase_ms);

}  // namespace quelta
