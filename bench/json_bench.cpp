#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "frame/json.h"
#include "spec/catalogue.h"

namespace quelta {
namespace {

constexpr int kCount = 4096;

// kCount values drawn evenly from [lo, hi) with a fixed seed.
template <class F>
std::vector<F> uniform(F lo, F hi) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<F> d(lo, hi);
  std::vector<F> v(kCount);
  for (F& x : v) x = d(rng);
  return v;
}

// Coordinates carry full 17-digit forms, the worst case for 64-bit fields in replies.
std::vector<double> coordinates() { return uniform(36.5, 37.5); }
// Minutes of a multi-day run, as times appear in status replies.
std::vector<float> minutes() { return uniform(0.0f, 4320.0f); }

// Writes kCount items per iteration into an array. The buffer is kept between iterations so the
// figure is the writer's own cost; a fresh buffer of a few hundred kilobytes also pays the page
// faults of its growth, which BM_JsonObjects/fresh shows.
template <class Fill>
void measure(benchmark::State& state, Fill fill) {
  JsonWriter w;
  for (auto _ : state) {
    w.out.clear();
    w.need_comma = false;
    w.begin_array();
    fill(w);
    w.end_array();
    benchmark::DoNotOptimize(w.out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w.out.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kCount);
}

void BM_JsonF64(benchmark::State& state) {
  const std::vector<double> values = coordinates();
  measure(state, [&](JsonWriter& w) {
    for (double x : values) w.f64(x);
  });
}
BENCHMARK(BM_JsonF64);

void BM_JsonF32(benchmark::State& state) {
  const std::vector<float> values = minutes();
  measure(state, [&](JsonWriter& w) {
    for (float x : values) w.f32(x);
  });
}
BENCHMARK(BM_JsonF32);

// Labels and texts: Arg(0) needs no escapes (the usual case), Arg(1) has a line break and
// quotes in every text.
void BM_JsonStrings(benchmark::State& state) {
  const std::string text = state.range(0) == 0
                               ? "避難所で給水が不足 (water shortage at shelter 12)"
                               : "避難所で\"給水\"が不足\n(water shortage at \"shelter\" 12)";
  measure(state, [&](JsonWriter& w) {
    for (int i = 0; i < kCount; ++i) w.string(text);
  });
  state.SetLabel(state.range(0) == 0 ? "plain" : "escaped");
}
BENCHMARK(BM_JsonStrings)->Arg(0)->Arg(1);

// Small objects of mixed fields, close to the per-row cost of lists in larger replies.
// Arg(1) starts every iteration from a fresh writer, as a reply does.
void BM_JsonObjects(benchmark::State& state) {
  const std::vector<double> lat = coordinates();
  const std::vector<float> t = minutes();
  auto rows = [&](JsonWriter& w) {
    for (int i = 0; i < kCount; ++i) {
      const auto k = static_cast<std::size_t>(i);
      w.begin_object();
      w.key("t");
      w.f32(t[k]);
      w.key("kind");
      w.string("water_shortage");
      w.key("lat");
      w.f64(lat[k]);
      w.key("count");
      w.u64(k);
      w.end_object();
    }
  };
  if (state.range(0) == 0) {
    measure(state, rows);
    state.SetLabel("reused");
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    JsonWriter w;
    w.begin_array();
    rows(w);
    w.end_array();
    bytes = w.out.size();
    benchmark::DoNotOptimize(w.out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kCount);
  state.SetLabel("fresh");
}
BENCHMARK(BM_JsonObjects)->Arg(0)->Arg(1);

// The whole list_scenarios reply, descriptions already read.
void BM_JsonScenarioList(benchmark::State& state) {
  const std::vector<ScenarioInfo> list = scenario_list();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = scenario_list_json(list);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_JsonScenarioList);

}  // namespace
}  // namespace quelta
