// The first step of noto, right after the quake: everybody decides at once, many set off, the
// trapped cases are set up and the first calls go out.
#include <benchmark/benchmark.h>

#include <optional>

#include "sim/world.h"
#include "spec/catalogue.h"

namespace quelta {
namespace {

// Each iteration times one step of a freshly built world. A copy of one world would not do: a
// copy keeps no spare room, so the step would time the person table moving to take in the
// responders, which a built world has room for.
void BM_NotoFirstStep(benchmark::State& state) {
  const ScenarioSpec spec = std::get<ScenarioSpec>(find_scenario("noto"));
  const SimParams params = default_params(spec.defaults);
  std::optional<Sim> w;
  std::uint64_t routes = 0;
  std::uint64_t searches = 0;
  for (auto _ : state) {
    state.PauseTiming();
    w.reset();
    w.emplace(Sim::create(spec, params));
    state.ResumeTiming();
    w->step();
    benchmark::DoNotOptimize(w->rng);
    routes = w->route_scratch.routes;
    searches = w->route_scratch.graph_searches;
  }
  state.counters["routes"] = static_cast<double>(routes);
  state.counters["graph_searches"] = static_cast<double>(searches);
}
BENCHMARK(BM_NotoFirstStep)->Iterations(8)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quelta
