// The phases that dominate a noto step, a day into the run: each iteration runs one phase (or one
// communication sub-phase) on a fresh copy of the same world, stopped inside a step just before
// that phase. The world is stepped to the day once per process and shared by every benchmark;
// BM_NotoMeshLate and BM_NotoTalksLate run on a world past the third day instead.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string_view>
#include <vector>

#include "comms/sessions.h"
#include "comms/talks.h"
#include "phase_copies.h"
#include "sim/world.h"

namespace quelta {
namespace {

const Sim& noto_a_day_in() {
  static const Sim world = noto_after(24.0f);
  return world;
}

// Past the third day the steps are five minutes long and every known set nearly full: most of a
// whole run is such steps, and mesh draws enough contacts a node there to resolve its rows first.
const Sim& noto_late() {
  static const Sim world = noto_after(76.0f);
  return world;
}

void step_phase(benchmark::State& state, std::string_view name) {
  time_step_phase(state, noto_a_day_in(), name);
}

void comm_phase(benchmark::State& state, std::string_view name) {
  time_comm_phase(state, noto_a_day_in(), name);
}

void BM_NotoStep(benchmark::State& state) {
  const std::unique_ptr<Prepared> p = prepare_before(noto_a_day_in(), "step_length");
  time_on_copies(state, *p, [](Prepared& c) { c.world.step(); });
}

void BM_NotoBroadcasts(benchmark::State& s) { step_phase(s, "broadcasts"); }
void BM_NotoDecisions(benchmark::State& s) { step_phase(s, "decisions"); }
void BM_NotoMovement(benchmark::State& s) { step_phase(s, "movement"); }
void BM_NotoShelters(benchmark::State& s) { step_phase(s, "shelters"); }
void BM_NotoBoards(benchmark::State& s) { step_phase(s, "boards"); }
void BM_NotoCommunication(benchmark::State& s) { step_phase(s, "communication"); }
void BM_NotoCharging(benchmark::State& s) { comm_phase(s, "charging"); }
void BM_NotoPhones(benchmark::State& s) { comm_phase(s, "phones"); }
void BM_NotoCarnavSessions(benchmark::State& s) { comm_phase(s, "carnav_sessions"); }
void BM_NotoTalks(benchmark::State& s) { comm_phase(s, "talks"); }
// The person grids alone, as the talks sub-phase rebuilds them first.
void BM_NotoGrids(benchmark::State& state) {
  const std::unique_ptr<Prepared> p = prepare_before(noto_a_day_in(), "communication", "talks");
  time_on_copies(state, *p, [](Prepared& c) { c.world.comm_scratch.grids.rebuild(c.world); });
}
// The person grids late in the run: far more cells kept than hold nodes or persons.
void BM_NotoGridsLate(benchmark::State& state) {
  const std::unique_ptr<Prepared> p = prepare_before(noto_late(), "communication", "talks");
  time_on_copies(state, *p, [](Prepared& c) { c.world.comm_scratch.grids.rebuild(c.world); });
}
// The talks on the desktop's eight step threads.
void BM_NotoTalks8Threads(benchmark::State& s) {
  Sim world = noto_a_day_in();
  world.step_threads = 8;
  time_comm_phase(s, world, "talks");
}
// Talks late in the run: five-minute steps, more talks a step, every known set nearly full.
void BM_NotoTalksLate(benchmark::State& s) { time_comm_phase(s, noto_late(), "talks"); }
// The talks' pair draw alone, over the same grid and generator state each iteration, with the
// caches cleared in between as the step's other phases would leave them.
void time_talk_pairs(benchmark::State& state, const Sim& world) {
  const std::unique_ptr<Prepared> p = prepare_before(world, "communication", "talks");
  Sim& w = p->world;
  w.comm_scratch.grids.rebuild(w);
  collect_household_reports(w);
  advance_recent_floor(w);
  notice_trapped(w);
  // The step's talk chance as hold_talks takes it.
  const float hour = std::fmod(w.t / 60.0f + w.start_hour, 24.0f);
  const float factor = hour >= 6.0f && hour < 23.0f ? 1.0f : 0.15f;
  const std::uint32_t below = u24_bound(
      std::fmin(static_cast<float>(w.spec.behavior.talk_per_h) * factor * w.dt / 60.0f, 1.0f));
  const Rng start = w.rng;
  std::vector<TalkPair> pairs;
  std::vector<std::uint64_t> other(std::size_t{1} << 23, 1);
  for (auto _ : state) {
    state.PauseTiming();
    for (std::uint64_t& x : other) x += 1;
    benchmark::DoNotOptimize(other.data());
    w.rng = start;
    state.ResumeTiming();
    draw_talk_pairs(w, below, pairs);
    benchmark::DoNotOptimize(pairs.data());
  }
  state.counters["pairs"] = static_cast<double>(pairs.size());
}
void BM_NotoTalkPairs(benchmark::State& s) { time_talk_pairs(s, noto_a_day_in()); }
void BM_NotoTalkPairsLate(benchmark::State& s) { time_talk_pairs(s, noto_late()); }
// Phones late in the run: every ten minutes each app syncs, with sets and internet nearly full.
void BM_NotoPhonesLate(benchmark::State& s) { time_comm_phase(s, noto_late(), "phones"); }
void BM_NotoMesh(benchmark::State& s) { comm_phase(s, "mesh"); }
void BM_NotoMeshLate(benchmark::State& s) { time_comm_phase(s, noto_late(), "mesh"); }
// Boards and visits late in the run: most of a whole run's time in both goes to such steps, with
// the shelters full and their occupants' sets nearly full.
void BM_NotoBoardsLate(benchmark::State& s) { time_step_phase(s, noto_late(), "boards"); }
void BM_NotoMovementLate(benchmark::State& s) { time_step_phase(s, noto_late(), "movement"); }
// Decisions and responders late in the run: few persons due, teams replanning every half hour.
void BM_NotoDecisionsLate(benchmark::State& s) { time_step_phase(s, noto_late(), "decisions"); }
void BM_NotoOperationsLate(benchmark::State& s) { time_step_phase(s, noto_late(), "operations"); }
// Broadcasts late in the run: two in force, each still listing the many who cannot hear it.
void BM_NotoBroadcastsLate(benchmark::State& s) { time_step_phase(s, noto_late(), "broadcasts"); }

#define QUELTA_PHASE_BENCHMARK(fn) BENCHMARK(fn)->Iterations(20)->Unit(benchmark::kMillisecond)
QUELTA_PHASE_BENCHMARK(BM_NotoStep);
QUELTA_PHASE_BENCHMARK(BM_NotoBroadcasts);
QUELTA_PHASE_BENCHMARK(BM_NotoDecisions);
QUELTA_PHASE_BENCHMARK(BM_NotoMovement);
QUELTA_PHASE_BENCHMARK(BM_NotoShelters);
QUELTA_PHASE_BENCHMARK(BM_NotoBoards);
QUELTA_PHASE_BENCHMARK(BM_NotoCommunication);
QUELTA_PHASE_BENCHMARK(BM_NotoCharging);
QUELTA_PHASE_BENCHMARK(BM_NotoPhones);
QUELTA_PHASE_BENCHMARK(BM_NotoCarnavSessions);
QUELTA_PHASE_BENCHMARK(BM_NotoTalks);
QUELTA_PHASE_BENCHMARK(BM_NotoGrids);
QUELTA_PHASE_BENCHMARK(BM_NotoGridsLate);
QUELTA_PHASE_BENCHMARK(BM_NotoTalks8Threads);
QUELTA_PHASE_BENCHMARK(BM_NotoTalksLate);
BENCHMARK(BM_NotoTalkPairs)->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NotoTalkPairsLate)->Iterations(200)->Unit(benchmark::kMicrosecond);
QUELTA_PHASE_BENCHMARK(BM_NotoPhonesLate);
QUELTA_PHASE_BENCHMARK(BM_NotoMesh);
QUELTA_PHASE_BENCHMARK(BM_NotoMeshLate);
QUELTA_PHASE_BENCHMARK(BM_NotoBoardsLate);
QUELTA_PHASE_BENCHMARK(BM_NotoMovementLate);
QUELTA_PHASE_BENCHMARK(BM_NotoDecisionsLate);
QUELTA_PHASE_BENCHMARK(BM_NotoOperationsLate);
QUELTA_PHASE_BENCHMARK(BM_NotoBroadcastsLate);

}  // namespace
}  // namespace quelta
