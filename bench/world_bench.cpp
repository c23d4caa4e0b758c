// World construction and road search on the built-in scenarios, and the memory a built world
// holds.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <fstream>
#include <string>

#include "sim/world.h"
#include "spec/catalogue.h"

namespace quelta {
namespace {

const char* const kScenarios[] = {"shelter", "kawauchi", "noto"};

ScenarioSpec scenario_at(std::int64_t i) {
  return std::get<ScenarioSpec>(find_scenario(kScenarios[i]));
}

void BM_BuildWorld(benchmark::State& state) {
  const ScenarioSpec spec = scenario_at(state.range(0));
  const SimParams params = default_params(spec.defaults);
  std::size_t people = 0;
  for (auto _ : state) {
    Sim w = Sim::create(spec, params);
    people = w.people.size();
    benchmark::DoNotOptimize(w);
  }
  state.counters["persons"] = static_cast<double>(people);
  state.SetLabel(kScenarios[state.range(0)]);
}
BENCHMARK(BM_BuildWorld)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

std::size_t heap_in_use() { return mallinfo2().uordblks; }

// Peak resident memory of the whole process so far, from the kernel's high-water mark.
double peak_rss_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// Heap held by one built noto world, and the process's peak resident size after building it
// (run this benchmark alone for a meaningful peak).
void BM_NotoWorldMemory(benchmark::State& state) {
  const ScenarioSpec spec = scenario_at(2);
  const SimParams params = default_params(spec.defaults);
  double held_mb = 0;
  for (auto _ : state) {
    const std::size_t before = heap_in_use();
    {
      Sim w = Sim::create(spec, params);
      held_mb = static_cast<double>(heap_in_use() - before) / (1024.0 * 1024.0);
      benchmark::DoNotOptimize(w);
    }
  }
  state.counters["world_heap_MB"] = held_mb;
  state.counters["peak_rss_MB"] = peak_rss_mb();
}
BENCHMARK(BM_NotoWorldMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// One road search from a person to a far point of the noto map, alternating targets.
void BM_NotoRoute(benchmark::State& state) {
  const ScenarioSpec spec = scenario_at(2);
  Sim w = Sim::create(spec, default_params(spec.defaults));
  if (w.node_pos.size() < 2 || w.people.empty()) {
    state.SkipWithError("noto has no road network or people");
    return;
  }
  // Drive from the first person to the farthest nodes in turn.
  w.people.role[0] = AgentKind::rescue;
  const Vec2 from = w.people.pos[0];
  std::uint32_t far = 0;
  for (std::uint32_t i = 0; i < w.node_pos.size(); ++i) {
    if (dist2(w.node_pos[i], from) > dist2(w.node_pos[far], from)) far = i;
  }
  const Vec2 targets[2] = {w.node_pos[far], w.node_pos[w.node_pos.size() / 2]};
  std::size_t k = 0;
  std::size_t legs = 0;
  for (auto _ : state) {
    w.people.pos[0] = from;
    // A whole search each time, not the path found before.
    w.route_scratch.path_index.clear();
    w.route_scratch.paths.clear();
    w.route_scratch.path_store.clear();
    const bool ok = w.route(0, targets[k++ & 1], kNone, TripPurpose::Task);
    legs = ok ? w.people[0].activity.trip.leg_roads.size() : 0;
    benchmark::DoNotOptimize(ok);
  }
  state.counters["legs"] = static_cast<double>(legs);
}
BENCHMARK(BM_NotoRoute)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quelta
