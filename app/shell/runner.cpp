/*
 * Advances the shared world in real time on a detached thread. Each cycle sleeps, measures the
 * real time since the previous wake and, under the lock, turns it at the runner's speed into a
 * backlog of simulated minutes. That backlog is paid off in whole steps of dt within a per-cycle
 * budget. RunnerLock poisons the lock when its holder leaves by an exception, and the loop ends on
 * the first exception, PoisonedLock included.
 */
#include "shell/runner.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <thread>

namespace quelta::shell {

RunnerLock::RunnerLock(SharedRunner& shared)
    : shared_(shared), lock_(shared.mutex), exceptions_at_entry_(std::uncaught_exceptions()) {
  // `lock_` is already constructed, so throwing here releases the mutex; the destructor does not
  // run, so a refused acquisition never marks the lock again.
  if (shared_.poisoned) throw PoisonedLock();
}

RunnerLock::~RunnerLock() {
  // Only an exception raised inside the body counts, not one already in flight when the lock was
  // taken. The destructor body runs before `lock_` is destroyed, so the mark is written while the
  // mutex is still held.
  if (std::uncaught_exceptions() > exceptions_at_entry_) shared_.poisoned = true;
}

bool is_poisoned(SharedRunner& shared) {
  std::lock_guard<std::mutex> lock(shared.mutex);
  return shared.poisoned;
}

LoopClock steady_loop_clock() {
  return {[] {
            return std::chrono::duration_cast<Nanos>(
                std::chrono::steady_clock::now().time_since_epoch());
          },
          [](Nanos d) { std::this_thread::sleep_for(d); }};
}

LoopState start_loop(const LoopClock& clock) { return {clock.now(), 0.0}; }

namespace {

// Whole seconds plus nanoseconds; never negative.
double seconds_between(Nanos from, Nanos to) {
  if (to <= from) return 0.0;
  const auto d = (to - from).count();
  // Whole seconds and the remainder are converted separately so that the fraction is not rounded
  // away for a large count; d = 1,500,000,000 gives 1 + 0.5 = 1.5.
  return static_cast<double>(d / 1'000'000'000) + static_cast<double>(d % 1'000'000'000) / 1e9;
}

bool within_budget(const LoopClock& clock, Nanos step_start) {
  return clock.now() - step_start < kStepBudget;
}

}  // namespace

void runner_cycle(SharedRunner& shared, LoopState& state, const LoopClock& clock) {
  clock.sleep(kCycleSleep);
  const Nanos wake = clock.now();
  const double elapsed_s = seconds_between(state.prev_wake, wake);
  {
    RunnerLock r(shared);
    if (r->sim) {
      Sim& w = *r->sim;
      if (!r->running || w.t >= w.end_t) {
        // While paused or finished, the owed time is dropped, so resuming does not make the world
        // catch up on the pause.
        state.backlog = 0.0;
        if (w.t >= w.end_t) r->running = false;
      } else {
        const Nanos step_start = clock.now();
        const double speed = r->speed;
        if (std::isfinite(speed)) {
          // At speed 60, a 0.015 s cycle adds 0.9 minutes, while the cap is 30 minutes. A stall
          // therefore never owes more than half a real second of simulated time, and a remainder
          // below dt carries over to the next cycle.
          state.backlog = std::min(state.backlog + elapsed_s * speed, speed * 0.5);
          while (state.backlog >= static_cast<double>(w.dt) && w.t < w.end_t &&
                 within_budget(clock, step_start)) {
            state.backlog -= static_cast<double>(w.dt);
            w.step();
          }
        } else {
          while (w.t < w.end_t && within_budget(clock, step_start)) w.step();
        }
      }
    }
  }
  // Updated after the lock is released; if the cycle throws, the loop ends, so the stale value is
  // never read.
  state.prev_wake = wake;
}

void runner_loop(std::shared_ptr<SharedRunner> shared, LoopClock clock) {
  LoopState state = start_loop(clock);
  try {
    while (true) runner_cycle(*shared, state, clock);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quelta: the runner thread stopped: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "quelta: the runner thread stopped after an unknown fault\n");
  }
}

void start_runner_thread(std::shared_ptr<SharedRunner> shared) {
  std::thread(runner_loop, std::move(shared), steady_loop_clock()).detach();
}

}  // namespace quelta::shell
