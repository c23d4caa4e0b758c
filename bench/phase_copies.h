// Benchmarks of one phase of the step: a world stopped inside a step just before the phase, and
// each iteration running the phase on a fresh, untimed copy of it.
#pragma once

#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <memory>
#include <string_view>

#include "comms/communication.h"
#include "engine/step.h"
#include "sim/world.h"
#include "spec/catalogue.h"

namespace quelta {

// noto stepped from its start to `hours` into the run.
inline Sim noto_after(float hours) {
  const ScenarioSpec spec = std::get<ScenarioSpec>(find_scenario("noto"));
  Sim w = Sim::create(spec, default_params(spec.defaults));
  while (w.t < hours * 60.0f) w.step();
  return w;
}

// A world stopped inside a step, with the communication phase's state when stopped inside it.
struct Prepared {
  Sim world;
  CommStep step;
};

// A copy of `world` advanced, inside its next step, to just before step phase `phase` or, when
// `sub` is given, to just before that communication sub-phase.
inline std::unique_ptr<Prepared> prepare_before(const Sim& world, std::string_view phase,
                                                std::string_view sub = {}) {
  auto p = std::make_unique<Prepared>(Prepared{world, CommStep{}});
  const std::string_view until = sub.empty() ? phase : std::string_view{"communication"};
  for (const StepPhase& s : kStepPhases) {
    if (s.name == until) break;
    s.run(p->world);
  }
  if (!sub.empty()) {
    for (const CommPhase& c : kCommPhases) {
      if (c.name == sub) break;
      c.run(p->world, p->step);
    }
  }
  return p;
}

// Times `run` on a fresh copy of the prepared world per iteration; the copy is not timed.
template <class Run>
void time_on_copies(benchmark::State& state, const Prepared& prepared, Run run) {
  for (auto _ : state) {
    state.PauseTiming();
    {
      auto copy = std::make_unique<Prepared>(prepared);
      state.ResumeTiming();
      run(*copy);
      benchmark::DoNotOptimize(copy->world.rng);
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
}

template <class Phase, std::size_t N>
const Phase* find_phase(const std::array<Phase, N>& phases, std::string_view name) {
  for (const Phase& phase : phases) {
    if (phase.name == name) return &phase;
  }
  return nullptr;
}

// Step phase `name` of `world`'s next step.
inline void time_step_phase(benchmark::State& state, const Sim& world, std::string_view name) {
  const StepPhase* phase = find_phase(kStepPhases, name);
  if (phase == nullptr) return state.SkipWithError("no such step phase");
  const std::unique_ptr<Prepared> p = prepare_before(world, name);
  time_on_copies(state, *p, [&](Prepared& c) { phase->run(c.world); });
}

// Communication sub-phase `name` of `world`'s next step.
inline void time_comm_phase(benchmark::State& state, const Sim& world, std::string_view name) {
  const CommPhase* phase = find_phase(kCommPhases, name);
  if (phase == nullptr) return state.SkipWithError("no such communication sub-phase");
  const std::unique_ptr<Prepared> p = prepare_before(world, "communication", name);
  time_on_copies(state, *p, [&](Prepared& c) { phase->run(c.world, c.step); });
}

}  // namespace quelta
