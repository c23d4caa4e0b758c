// Road searches of the lengths people's trips ask for on the noto map, and the nearest road
// node of where people stand.
#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include "sim/world.h"
#include "spec/catalogue.h"

namespace quelta {
namespace {

// 256 pairs of road nodes 1.5 to 6 km apart, the range of most daily trips.
std::vector<std::array<std::uint32_t, 2>> drive_pairs(const Sim& w, Rng& pick) {
  std::vector<std::array<std::uint32_t, 2>> pairs;
  const auto n = static_cast<std::uint32_t>(w.node_pos.size());
  while (pairs.size() < 256) {
    const auto a = static_cast<std::uint32_t>(pick.range_u64(n));
    const auto b = static_cast<std::uint32_t>(pick.range_u64(n));
    const float d2 = dist2(w.node_pos[a], w.node_pos[b]);
    if (d2 > 1600.0f * 1600.0f && d2 < 6000.0f * 6000.0f) pairs.push_back({a, b});
  }
  return pairs;
}

// Person 0, a truck, drives between the pairs in turn; with `whole` set the paths found before
// are forgotten first, so that every route is a whole search.
void drive_between_pairs(benchmark::State& state, Sim& w, Rng& pick, bool whole) {
  const std::vector<std::array<std::uint32_t, 2>> pairs = drive_pairs(w, pick);
  w.people.role[0] = AgentKind::truck;
  std::size_t k = 0;
  for (auto _ : state) {
    const auto& [a, b] = pairs[k++ % pairs.size()];
    w.people.pos[0] = w.node_pos[a];
    if (whole) {
      w.route_scratch.path_index.clear();
      w.route_scratch.paths.clear();
      w.route_scratch.path_store.clear();
    }
    benchmark::DoNotOptimize(w.route(0, w.node_pos[b], b, TripPurpose::Task));
  }
}

// Drives between fixed pairs of road nodes: each a whole search (range 0, the paths found before
// forgotten) or answered from the paths found before (range 1), as the many trips between the same
// places are.
void BM_NotoRouteLocal(benchmark::State& state) {
  const bool repeated = state.range(0) == 1;
  const ScenarioSpec spec = std::get<ScenarioSpec>(find_scenario("noto"));
  Sim w = Sim::create(spec, default_params(spec.defaults));
  Rng pick = Rng::from_seed(7);
  drive_between_pairs(state, w, pick, !repeated);
}
BENCHMARK(BM_NotoRouteLocal)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The same drives as whole searches by a driver who has heard of 120 cut roads, a few hours
// into the quake: the closed roads are gathered from the known set for each search.
void BM_NotoRouteKnownCuts(benchmark::State& state) {
  const ScenarioSpec spec = std::get<ScenarioSpec>(find_scenario("noto"));
  Sim w = Sim::create(spec, default_params(spec.defaults));
  Rng pick = Rng::from_seed(7);
  for (int k = 0; k < 120; ++k) {
    const auto r = static_cast<std::uint32_t>(pick.range_u64(w.roads.size()));
    if (w.roads[r].cut_msg != kNone) continue;
    w.roads[r].cut_msg = w.new_message(MsgKind::road_cut, {0, 0}, 0, "cut");
    w.known[0].insert(w.roads[r].cut_msg);
  }
  drive_between_pairs(state, w, pick, true);
}
BENCHMARK(BM_NotoRouteKnownCuts)->Unit(benchmark::kMicrosecond);

// The nearest road node of 4096 persons' places in turn, as the first step asks for them.
void BM_NotoNearestNode(benchmark::State& state) {
  const ScenarioSpec spec = std::get<ScenarioSpec>(find_scenario("noto"));
  const Sim w = Sim::create(spec, default_params(spec.defaults));
  std::vector<Vec2> places;
  Rng pick = Rng::from_seed(9);
  while (places.size() < 4096) places.push_back(w.people.pos[pick.range_u64(w.people.size())]);
  std::size_t k = 0;
  for (auto _ : state) benchmark::DoNotOptimize(w.nearest_node(places[k++ % places.size()]));
}
BENCHMARK(BM_NotoNearestNode)->Unit(benchmark::kNanosecond);

}  // namespace
}  // namespace quelta
