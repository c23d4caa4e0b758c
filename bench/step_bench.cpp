// The phases that dominate a noto step, a day into the run: each iteration runs one phase (or one
// communication sub-phase) on a fresh copy of the same world, stopped inside a step just before
// that phase. The world is stepped to the day once per process and shared by every benchmark.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string_view>

#include "comms/communication.h"
#include "engine/step.h"
#include "sim/world.h"
#include "spec/catalogue.h"

namespace quelta {
namespace {

constexpr float kStartHour = 24.0f;

// A world stopped inside a step, with the communication phase's state when stopped inside it.
struct Prepared {
  Sim world;
  CommStep step;
};

const Sim& noto_a_day_in() {
  static const Sim world = [] {
    const ScenarioSpec spec = std::get<ScenarioSpec>(find_scenario("noto"));
    Sim w = Sim::create(spec, default_params(spec.defaults));
    while (w.t < kStartHour * 60.0f) w.step();
    return w;
  }();
  return world;
}

// The shared world advanced, on a copy, to just before step phase `name` or, with `comm` set,
// to just before that communication sub-phase.
std::unique_ptr<Prepared> prepare(std::string_view name, bool comm) {
  auto p = std::make_unique<Prepared>(Prepared{noto_a_day_in(), CommStep{}});
  Sim& w = p->world;
  for (const StepPhase& phase : kStepPhases) {
    if (comm ? std::strcmp(phase.name, "communication") == 0 : phase.name == name) break;
    phase.run(w);
  }
  if (comm) {
    for (const CommPhase& phase : kCommPhases) {
      if (phase.name == name) break;
      phase.run(w, p->step);
    }
  }
  return p;
}

template <class Phase>
const Phase* find_phase(const Phase* first, const Phase* last, std::string_view name) {
  for (const Phase* phase = first; phase != last; ++phase) {
    if (phase->name == name) return phase;
  }
  return nullptr;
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

void step_phase(benchmark::State& state, std::string_view name) {
  const StepPhase* phase = find_phase(kStepPhases.begin(), kStepPhases.end(), name);
  if (phase == nullptr) return state.SkipWithError("no such step phase");
  const std::unique_ptr<Prepared> p = prepare(name, false);
  time_on_copies(state, *p, [&](Prepared& c) { phase->run(c.world); });
}

void comm_phase(benchmark::State& state, std::string_view name) {
  const CommPhase* phase = find_phase(kCommPhases.begin(), kCommPhases.end(), name);
  if (phase == nullptr) return state.SkipWithError("no such communication sub-phase");
  const std::unique_ptr<Prepared> p = prepare(name, true);
  time_on_copies(state, *p, [&](Prepared& c) { phase->run(c.world, c.step); });
}

void BM_NotoStep(benchmark::State& state) {
  const std::unique_ptr<Prepared> p = prepare("step_length", false);
  time_on_copies(state, *p, [](Prepared& c) { c.world.step(); });
}

void BM_NotoBroadcasts(benchmark::State& s) { step_phase(s, "broadcasts"); }
void BM_NotoDecisions(benchmark::State& s) { step_phase(s, "decisions"); }
void BM_NotoMovement(benchmark::State& s) { step_phase(s, "movement"); }
void BM_NotoShelters(benchmark::State& s) { step_phase(s, "shelters"); }
void BM_NotoBoards(benchmark::State& s) { step_phase(s, "boards"); }
void BM_NotoCommunication(benchmark::State& s) { step_phase(s, "communication"); }
void BM_NotoSiteUsers(benchmark::State& s) { comm_phase(s, "site_users"); }
void BM_NotoPhones(benchmark::State& s) { comm_phase(s, "phones"); }
void BM_NotoCarnavSessions(benchmark::State& s) { comm_phase(s, "carnav_sessions"); }
void BM_NotoTalks(benchmark::State& s) { comm_phase(s, "talks"); }
void BM_NotoMesh(benchmark::State& s) { comm_phase(s, "mesh"); }

#define QUELTA_PHASE_BENCHMARK(fn) BENCHMARK(fn)->Iterations(20)->Unit(benchmark::kMillisecond)
QUELTA_PHASE_BENCHMARK(BM_NotoStep);
QUELTA_PHASE_BENCHMARK(BM_NotoBroadcasts);
QUELTA_PHASE_BENCHMARK(BM_NotoDecisions);
QUELTA_PHASE_BENCHMARK(BM_NotoMovement);
QUELTA_PHASE_BENCHMARK(BM_NotoShelters);
QUELTA_PHASE_BENCHMARK(BM_NotoBoards);
QUELTA_PHASE_BENCHMARK(BM_NotoCommunication);
QUELTA_PHASE_BENCHMARK(BM_NotoSiteUsers);
QUELTA_PHASE_BENCHMARK(BM_NotoPhones);
QUELTA_PHASE_BENCHMARK(BM_NotoCarnavSessions);
QUELTA_PHASE_BENCHMARK(BM_NotoTalks);
QUELTA_PHASE_BENCHMARK(BM_NotoMesh);

}  // namespace
}  // namespace quelta
