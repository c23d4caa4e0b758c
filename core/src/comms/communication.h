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

// Lays out the phase's person grids, their neighbour table and the device-to-device node table
// for everybody where the world's build put them, with room for as many persons as the world
// has: the first step then places only those who moved, and later steps grow nothing.
void prepare_communication(Sim& w);

// Runs the phase like `communicate`, adding each sub-phase's wall time in milliseconds.
void communicate_profiled(Sim& w, std::array<double, 10>& phase_ms);

}  // namespace quelta
