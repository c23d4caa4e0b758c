// The phone sub-phases of communication on noto a day into the run: each iteration runs one
// sub-phase on a fresh copy of the same world, taken just before that sub-phase.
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

// noto at kStartHour, stopped inside a step just before the communication sub-phase `name`.
struct Prepared {
  Sim world;
  CommStep step;
};

std::unique_ptr<Prepared> prepare(std::string_view name) {
  const ScenarioSpec spec = std::get<ScenarioSpec>(find_scenario("noto"));
  auto p = std::make_unique<Prepared>(
      Prepared{Sim::create(spec, default_params(spec.defaults)), CommStep{}});
  Sim& w = p->world;
  while (w.t < kStartHour * 60.0f) w.step();
  for (const StepPhase& phase : kStepPhases) {
    if (std::strcmp(phase.name, "communication") == 0) break;
    phase.run(w);
  }
  for (const CommPhase& phase : kCommPhases) {
    if (phase.name == name) break;
    phase.run(w, p->step);
  }
  return p;
}

void run_sub_phase(benchmark::State& state, std::string_view name) {
  const std::unique_ptr<Prepared> p = prepare(name);
  const CommPhase* phase = nullptr;
  for (const CommPhase& c : kCommPhases) {
    if (c.name == name) phase = &c;
  }
  if (phase == nullptr) {
    state.SkipWithError("no such communication sub-phase");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    {
      auto copy = std::make_unique<Prepared>(*p);
      state.ResumeTiming();
      phase->run(copy->world, copy->step);
      benchmark::DoNotOptimize(copy->world.rng);
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
}

void BM_NotoSiteUsers(benchmark::State& state) { run_sub_phase(state, "site_users"); }
void BM_NotoPhones(benchmark::State& state) { run_sub_phase(state, "phones"); }
void BM_NotoCarnavSessions(benchmark::State& state) { run_sub_phase(state, "carnav_sessions"); }
BENCHMARK(BM_NotoSiteUsers)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NotoPhones)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NotoCarnavSessions)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quelta
