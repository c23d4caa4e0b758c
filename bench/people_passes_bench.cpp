// The phases that pass over every person, on noto two hours into the run (one-minute steps, the
// evacuation under way, the first broadcasts still being heard): each iteration runs one phase
// on a fresh copy of the same world, taken just before that phase. The world is stepped to the
// two hours once per process and shared by every benchmark.
#include <benchmark/benchmark.h>

#include <memory>
#include <string_view>

#include "metrics/series_point.h"
#include "phase_copies.h"
#include "sim/world.h"

namespace quelta {
namespace {

const Sim& noto_early() {
  static const Sim world = noto_after(2.0f);
  return world;
}

void step_phase(benchmark::State& state, std::string_view name) {
  time_step_phase(state, noto_early(), name);
}

void comm_phase(benchmark::State& state, std::string_view name) {
  time_comm_phase(state, noto_early(), name);
}

void BM_NotoBroadcasts(benchmark::State& state) { step_phase(state, "broadcasts"); }
void BM_NotoDecisions(benchmark::State& state) { step_phase(state, "decisions"); }
void BM_NotoMovement(benchmark::State& state) { step_phase(state, "movement"); }
void BM_NotoShelters(benchmark::State& state) { step_phase(state, "shelters"); }
void BM_NotoSeriesPoint(benchmark::State& state) {
  const std::unique_ptr<Prepared> p = prepare_before(noto_early(), "series");
  for (auto _ : state) benchmark::DoNotOptimize(series_point(p->world));
}
void BM_NotoEarlyCharging(benchmark::State& state) { comm_phase(state, "charging"); }
void BM_NotoEarlyPhones(benchmark::State& state) { comm_phase(state, "phones"); }
void BM_NotoTalks(benchmark::State& state) { comm_phase(state, "talks"); }
// The person grids alone, as the talks sub-phase rebuilds them first.
void BM_NotoGrids(benchmark::State& state) {
  const std::unique_ptr<Prepared> p = prepare_before(noto_early(), "communication", "talks");
  time_on_copies(state, *p, [](Prepared& c) { c.world.comm_scratch.grids.rebuild(c.world); });
}
void BM_NotoMesh(benchmark::State& state) { comm_phase(state, "mesh"); }
BENCHMARK(BM_NotoBroadcasts)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NotoDecisions)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NotoMovement)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NotoShelters)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NotoSeriesPoint)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NotoEarlyCharging)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NotoEarlyPhones)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NotoTalks)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NotoGrids)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NotoMesh)->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quelta
