// The step: its fixed phase list, the step length from the schedule, the clock and the series
// mark. `Sim::step` runs the phases of `kStepPhases` in order; a profiler runs the same list.
#pragma once

#include <array>
#include <chrono>

#include "sim/world.h"

namespace quelta {

struct StepPhase {
  const char* name;
  void (*run)(Sim&);
};

// Step length in minutes at time t: the value of the last [hour, minutes] pair in list order
// whose hour is at most t / 60 (tested in double precision); 1 when none qualifies.
float step_length(const Schedule& schedule, float t);

void set_step_length(Sim& w);
void advance_clock(Sim& w);
// Appends the series point when the new time has reached the mark, runs the 72-hour safety
// check once, and moves the mark on by exactly 60 minutes.
void record_series_point(Sim& w);

// The phase list of one step, in run order; every phase sees the time of the step's start
// except the last two.
extern const std::array<StepPhase, 19> kStepPhases;

// Runs one step like `Sim::step`, adding each phase's wall time in milliseconds.
void step_profiled(Sim& w, std::array<double, 19>& phase_ms);

}  // namespace quelta
