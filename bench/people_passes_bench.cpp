// The phases that pass over every person, on noto two hours into the run (one-minute steps, the
// evacuation under way, the first broadcasts still being heard): each iteration runs one phase
// on a fresh copy of the same world, taken just before that phase.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string_view>

#include "comms/communication.h"
#include "engine/step.h"
#include "metrics/series_point.h"
#include "sim/world.h"
#include "spec/catalogue.h"

namespace quelta {
namespace {

constexpr float kStartHour = 2.0f;

// noto at kStartHour, stopped inside a step just before the step phase `phase`, or, when `sub`
// is given, before that sub-phase of communication.
struct Prepared {
  Sim world;
  CommStep step;
};

std::unique_ptr<Prepared> prepare(std::string_view phase, std::string_view sub) {
  const ScenarioSpec spec = std::get<ScenarioSpec>(find_scenario("noto"));
  auto p = std::make_unique<Prepared>(
      Prepared{Sim::create(spec, default_params(spec.defaults)), CommStep{}});
  Sim& w = p->world;
  while (w.t < kStartHour * 60.0f) w.step();
  for (const StepPhase& s : kStepPhases) {
    if (s.name == phase) break;
    s.run(w);
  }
  for (const CommPhase& c : kCommPhases) {
    if (c.name == sub) break;
    c.run(w, p->step);
  }
  return p;
}

template <class Run>
void run_on_copies(benchmark::State& state, const Prepared& prepared, Run run) {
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
  const StepPhase* phase = nullptr;
  for (const StepPhase& s : kStepPhases) {
    if (s.name == name) phase = &s;
  }
  if (phase == nullptr) {
    state.SkipWithError("no such step phase");
    return;
  }
  const std::unique_ptr<Prepared> p = prepare(name, "");
  run_on_copies(state, *p, [&](Prepared& copy) { phase->run(copy.world); });
}

void comm_phase(benchmark::State& state, std::string_view name) {
  const CommPhase* phase = nullptr;
  for (const CommPhase& c : kCommPhases) {
    if (c.name == name) phase = &c;
  }
  if (phase == nullptr) {
    state.SkipWithError("no such communication sub-phase");
    return;
  }
  const std::unique_ptr<Prepared> p = prepare("communication", name);
  run_on_copies(state, *p, [&](Prepared& copy) { phase->run(copy.world, copy.step); });
}

void BM_NotoBroadcasts(benchmark::State& state) { step_phase(state, "broadcasts"); }
void BM_NotoDecisions(benchmark::State& state) { step_phase(state, "decisions"); }
void BM_NotoMovement(benchmark::State& state) { step_phase(state, "movement"); }
void BM_NotoShelters(benchmark::State& state) { step_phase(state, "shelters"); }
void BM_NotoSeriesPoint(benchmark::State& state) {
  const std::unique_ptr<Prepared> p = prepare("series", "");
  for (auto _ : state) benchmark::DoNotOptimize(series_point(p->world));
}
void BM_NotoEarlySiteUsers(benchmark::State& state) { comm_phase(state, "site_users"); }
void BM_NotoEarlyPhones(benchmark::State& state) { comm_phase(state, "phones"); }
void BM_NotoTalks(benchmark::State& state) { comm_phase(state, "talks"); }
void BM_NotoMesh(benchmark::State& state) { comm_phase(state, "mesh"); }
BENCHMARK(BM_NotoBroadcasts)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NotoDecisions)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NotoMovement)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NotoShelters)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NotoSeriesPoint)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NotoEarlySiteUsers)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NotoEarlyPhones)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NotoTalks)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NotoMesh)->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quelta
