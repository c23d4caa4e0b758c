// Road searches of the lengths people's trips ask for on the noto map.
#include <benchmark/benchmark.h>

#include <vector>

#include "sim/world.h"
#include "spec/catalogue.h"

namespace quelta {
namespace {

// Drives between fixed pairs of road nodes 1.5 to 6 km apart, the range of most daily trips:
// each a whole search (range 0, the paths found before forgotten) or answered from the paths
// found before (range 1), as the many trips between the same places are.
void BM_NotoRouteLocal(benchmark::State& state) {
  const bool repeated = state.range(0) == 1;
  const ScenarioSpec spec = std::get<ScenarioSpec>(find_scenario("noto"));
  Sim w = Sim::create(spec, default_params(spec.defaults));
  std::vector<std::array<std::uint32_t, 2>> pairs;
  Rng pick = Rng::from_seed(7);
  const auto n = static_cast<std::uint32_t>(w.node_pos.size());
  while (pairs.size() < 256) {
    const auto a = static_cast<std::uint32_t>(pick.range_u64(n));
    const auto b = static_cast<std::uint32_t>(pick.range_u64(n));
    const float d2 = dist2(w.node_pos[a], w.node_pos[b]);
    if (d2 > 1600.0f * 1600.0f && d2 < 6000.0f * 6000.0f) pairs.push_back({a, b});
  }
  Person& p = w.people[0];
  p.role = AgentKind::truck;
  std::size_t k = 0;
  for (auto _ : state) {
    const auto& [a, b] = pairs[k++ % pairs.size()];
    w.people[0].pos = w.node_pos[a];
    if (!repeated) {
      w.route_scratch.path_index.clear();
      w.route_scratch.paths.clear();
      w.route_scratch.path_store.clear();
    }
    benchmark::DoNotOptimize(w.route(0, w.node_pos[b], b, TripPurpose::Task));
  }
}
BENCHMARK(BM_NotoRouteLocal)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quelta
