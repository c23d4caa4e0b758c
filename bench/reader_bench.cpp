/*
 * Times the reading of each built-in scenario description and the building of the scenario list,
 * one benchmark each.
 */
#include <benchmark/benchmark.h>

#include "spec/catalogue.h"
#include "spec/description.h"

namespace quelta {
namespace {

// Reading one built-in description; bytes per second is the figure to watch.
void BM_ReadDescription(benchmark::State& state) {
  // The argument indexes the built-in texts directly, and the label chosen below names them by
  // that same index, so the two must stay in step.
  const std::string_view text = builtin_scenario_texts()[static_cast<std::size_t>(state.range(0))];
  for (auto _ : state) {
    auto r = read_description(text);
    benchmark::DoNotOptimize(r);
  }
  // Bytes counted are those of the input text, not of what is read from it.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
  state.SetLabel(state.range(0) == 0 ? "shelter" : state.range(0) == 1 ? "kawauchi" : "noto");
}
BENCHMARK(BM_ReadDescription)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_ScenarioList(benchmark::State& state) {
  for (auto _ : state) {
    auto list = scenario_list();
    benchmark::DoNotOptimize(list);
  }
}
BENCHMARK(BM_ScenarioList)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quelta
