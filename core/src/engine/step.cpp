/*
 * Runs one simulation step as a fixed list of phases, each a plain function on the whole `Sim`.
 * `Sim::step` calls them in list order and `step_profiled` walks the same list while timing each
 * one. The step length is fixed first from a schedule of [hour, minutes] pairs, the clock moves
 * near the end, and a series point is taken after it, with a once-only 72-hour check of family
 * news riding on that point. The phases share state only through the `Sim` they are given.
 */
#include "engine/step.h"

#include <algorithm>
#include <cstdio>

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
  // No break, so a later pair overrides an earlier one even if its hour is smaller. Example: pairs
  // {0,1},{6,5},{24,15} at t = 480 (hour 8) give 5 minutes.
  for (const auto& pair : schedule) {
    if (pair[0] <= hour) minutes = pair[1];
  }
  return to_f32(minutes);
}

void set_step_length(Sim& w) { w.dt = step_length(w.spec.dt_schedule, w.t); }

void advance_clock(Sim& w) { w.t += w.dt; }

namespace {

// Once, at the first series point from 72 hours on: how many people's families still have no
// news of them.
void check_long_unknown(Sim& w) {
  if (w.t < 4320.0f || w.long_check_done) return;
  w.long_check_done = true;
  std::uint32_t eligible = 0;
  std::uint32_t unknown = 0;
  const People& people = w.people;
  for (std::size_t i = 0; i < people.size(); ++i) {
    if (!is_inhabitant(people.role[i]) || people.state[i] == 2 || !people[i].family_outside) {
      continue;
    }
    ++eligible;
    // A family news time still after the clock means no news yet. The bool adds as 0 or 1.
    unknown += people[i].anpi_family_t > w.t;
  }
  if (unknown == 0) return;
  // `unknown` is nonzero here, so `eligible` is too; the max only keeps the division defined.
  // Example: 30 of 200 gives 15%.
  const float percent = static_cast<float>(unknown) /
                        static_cast<float>(std::max<std::uint32_t>(eligible, 1)) * 100.0f;
  char text[160];
  std::snprintf(text, sizeof text, "発災72時間後も%u人（%.0f%%）の安否が家族に届いていない",
                unknown, static_cast<double>(percent));
  const Pair& c = w.spec.view.center;
  // The event sits at the view centre, converted to local metres, since it concerns no single
  // place.
  w.raise_event(EventKind::anpi_unknown_long, w.proj.to_local(c[0], c[1]), text, unknown);
}

}  // namespace

void record_series_point(Sim& w) {
  if (w.t < w.next_series) return;
  w.series.push_back(series_point(w, w.step_threads));
  check_long_unknown(w);
  // By exactly 60, so steps longer than an hour take a point each while the mark falls behind.
  w.next_series += 60.0f;
}

// Order matters: the step length comes first so every later phase uses this step's `dt`, and the
// clock moves before the series so the mark is tested against the new time. The count 19 is
// repeated in `step_profiled`'s array type and must change with the list.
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
    {"series", record_series_point},
}};

void Sim::step() {
  for (const StepPhase& phase : kStepPhases) phase.run(*this);
}

void step_profiled(Sim& w, std::array<double, 19>& phase_ms) {
  using Clock = std::chrono::steady_clock;
  for (std::size_t i = 0; i < kStepPhases.size(); ++i) {
    const auto start = Clock::now();
    kStepPhases[i].run(w);
    // The times add onto `phase_ms` and are never reset here, so a caller totalling over many
    // steps zeroes it once.
    phase_ms[i] += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
}

}  // namespace quelta
