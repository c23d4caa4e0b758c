#include "engine/step.h"

#include "comms/communication.h"
#include "engine/boards.h"
#include "engine/broadcasts.h"
#include "engine/decisions.h"
#include "engine/hazards.h"
#include "engine/infrastructure.h"
#include "engine/movement.h"
#include "engine/shelters.h"
#include "engine/trapped.h"
#include "metrics/series_point.h"
#include "ops/intake.h"
#include "ops/operations.h"
#include "ops/responders.h"
#include "util/convert.h"

namespace quelta {

float step_length(const Schedule& schedule, float t) {
  const double hour = static_cast<double>(t) / 60.0;
  double minutes = 1.0;
  for (const auto& pair : schedule) {
    if (pair[0] <= hour) minutes = pair[1];
  }
  return to_f32(minutes);
}

void set_step_length(Sim& w) { w.dt = step_length(w.spec.dt_schedule, w.t); }

void advance_clock(Sim& w) { w.t += w.dt; }

void take_series_point(Sim& w) {
  if (w.t < w.next_series) return;
  w.series.push_back(series_point(w));
  w.next_series += 60.0f;
}

const std::array<StepPhase, 19> kStepPhases = {{
    {"step_length", set_step_length},
    {"power", update_power},
    {"stations", update_stations},
    {"road_reopening", reopen_roads},
    {"emergency_lines", refill_emergency_lines},
    {"responders", spawn_responders},
    {"broadcasts", run_broadcasts},
    {"tsunami", tsunami_arrival},
    {"fires", start_fires},
    {"trapped", trapped_people},
    {"decisions", people_decide},
    {"movement", move_people},
    {"shelters", run_shelters},
    {"boards", update_boards},
    {"communication", communicate},
    {"intake", intake_and_checks},
    {"operations", run_operations},
    {"clock", advance_clock},
    {"series", take_series_point},
}};

void Sim::step() {
  for (const StepPhase& phase : kStepPhases) phase.run(*this);
}

void step_profiled(Sim& w, std::array<double, 19>& phase_ms) {
  using Clock = std::chrono::steady_clock;
  for (std::size_t i = 0; i < kStepPhases.size(); ++i) {
    const auto start = Clock::now();
    kStepPhases[i].run(w);
    phase_ms[i] += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
}

}  // namespace quelta
