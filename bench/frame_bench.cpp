// The person frame and the world description on the built-in scenarios. The frame is taken every
// 150 ms with the world locked, so its noto figure is the one that matters.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "frame/frame.h"
#include "frame/sim_info.h"
#include "spec/catalogue.h"

namespace quelta {
namespace {

const char* const kScenarios[] = {"kawauchi", "noto"};

Sim built(std::int64_t i) {
  const ScenarioSpec spec = std::get<ScenarioSpec>(find_scenario(kScenarios[i]));
  return Sim::create(spec, default_params(spec.defaults));
}

// The campus population copied until it reaches noto's size, with a run's worth of knowledge:
// 200 messages, every third person knowing a few and some of them tsunami warnings, so that the
// default kind focus intersects real sets. Stands in for noto while its data is not there.
Sim campus_at_noto_size() {
  Sim w = built(0);
  for (int m = 0; m < 200; ++m) {
    w.new_message(m % 10 == 0 ? MsgKind::tsunami_warning : MsgKind::official, {0, 0}, 0, "m");
  }
  const std::size_t base = w.people.size();
  constexpr std::size_t kTarget = 131072;
  w.people.reserve(kTarget);
  w.known.reserve(kTarget);
  for (std::size_t i = base; i < kTarget; ++i) {
    w.people.add_copy_of(static_cast<std::uint32_t>(i % base));
    w.known.emplace_back();
  }
  for (std::uint32_t i = 0; i < kTarget; i += 3) {
    w.known[i].insert(1 + i % 199);
    w.known[i].insert(i % 200);
  }
  w.t = 600.0f;
  return w;
}

void BM_EncodeFrame(benchmark::State& state) {
  const Sim w = state.range(0) < 2 ? built(state.range(0)) : campus_at_noto_size();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::vector<std::uint8_t> frame = encode_frame(w);
    bytes = frame.size();
    benchmark::DoNotOptimize(frame.data());
  }
  state.counters["persons"] = static_cast<double>(w.people.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * w.people.size()));
  state.SetLabel(state.range(0) < 2 ? kScenarios[state.range(0)] : "kawauchi copied to 131072");
}
BENCHMARK(BM_EncodeFrame)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_SimInfoJson(benchmark::State& state) {
  const Sim w = built(state.range(0));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string json = sim_info_json(w);
    bytes = json.size();
    benchmark::DoNotOptimize(json.data());
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.SetLabel(kScenarios[state.range(0)]);
}
BENCHMARK(BM_SimInfoJson)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quelta
