// The status the page polls every 400 ms while the world is locked, and the whole status and
// frame commands as a host runs them (argument reading, the lock, the reply), on noto.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "frame/status.h"
#include "shell/commands.h"
#include "spec/catalogue.h"

namespace quelta {
namespace {

// Noto with a run's worth of messages and events, so that the recent messages and the event
// cursor have something to carry.
const Sim& noto() {
  static const Sim w = [] {
    const ScenarioSpec spec = std::get<ScenarioSpec>(find_scenario("noto"));
    Sim s = Sim::create(spec, default_params(spec.defaults));
    for (int m = 0; m < 500; ++m) s.new_message(MsgKind::need_water, {0, 0}, 0, "水が足りない");
    for (int e = 0; e < 100; ++e) {
      Event ev;
      ev.text = "避難所の所在が本部に届いていない";
      s.events.push_back(ev);
    }
    return s;
  }();
  return w;
}

void BM_StatusSnapshot(benchmark::State& state) {
  const Sim& w = noto();
  for (auto _ : state) {
    Status s = status_snapshot(w, w.events.size() - 5, 0);
    benchmark::DoNotOptimize(s.sites.data());
  }
  state.counters["sites"] = static_cast<double>(w.sites.size());
  state.counters["roads"] = static_cast<double>(w.roads.size());
}
BENCHMARK(BM_StatusSnapshot)->Unit(benchmark::kMicrosecond);

void BM_StatusJson(benchmark::State& state) {
  const Sim& w = noto();
  const Status s = status_snapshot(w, w.events.size() - 5, 0);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = status_json(s);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_StatusJson)->Unit(benchmark::kMicrosecond);

// One command through the dispatcher: body read, lock, body, reply.
void BM_Command(benchmark::State& state) {
  shell::Shell shell{std::make_shared<shell::SharedRunner>(), nullptr, nullptr};
  shell.runner->runner.sim = noto();
  const bool frame = state.range(0) == 1;
  const char* name = frame ? "frame" : "status";
  const std::string body = frame ? "{}" : R"({"eventsFrom":95,"seriesFrom":0})";
  std::size_t bytes = 0;
  for (auto _ : state) {
    shell::handle_call(shell, name, body, [&](shell::Reply r) {
      bytes = r.text.size() + r.bytes.size();
      benchmark::DoNotOptimize(r.text.data());
    });
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
  state.SetLabel(name);
}
BENCHMARK(BM_Command)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quelta
