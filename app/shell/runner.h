// The one live world behind the page: the Runner with its pacing state, the program's only lock
// with its poisoned mark, and the runner thread that advances the world in real time.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "sim/world.h"

namespace quelta::shell {

struct Runner {
  std::optional<Sim> sim;
  double speed = 60.0;  // simulated minutes per real second; +infinity is as fast as possible
  bool running = false;
};

// The Runner inside its mutex. A holder that leaves by an exception marks the lock poisoned;
// from then on every acquisition fails and nobody touches the data again.
struct SharedRunner {
  std::mutex mutex;
  bool poisoned = false;  // guarded by `mutex`
  Runner runner;
};

// Raised by an acquisition of a poisoned lock.
struct PoisonedLock : std::runtime_error {
  PoisonedLock() : std::runtime_error("the runner lock is poisoned") {}
};

// Holds the lock for one body. Throws PoisonedLock instead of acquiring a poisoned lock.
struct RunnerLock {
  explicit RunnerLock(SharedRunner& shared);
  ~RunnerLock();
  RunnerLock(const RunnerLock&) = delete;
  RunnerLock& operator=(const RunnerLock&) = delete;

  Runner& operator*() const { return shared_.runner; }
  Runner* operator->() const { return &shared_.runner; }

 private:
  SharedRunner& shared_;
  std::unique_lock<std::mutex> lock_;
  int exceptions_at_entry_;
};

bool is_poisoned(SharedRunner& shared);

using Nanos = std::chrono::nanoseconds;

inline constexpr Nanos kCycleSleep = std::chrono::milliseconds(15);
inline constexpr Nanos kStepBudget = std::chrono::milliseconds(40);

// The loop's clock and sleep, injectable so that tests can pace it with a fake clock. `now` is
// monotonic.
struct LoopClock {
  std::function<Nanos()> now;
  std::function<void(Nanos)> sleep;
};
LoopClock steady_loop_clock();

// What the runner thread keeps from cycle to cycle.
struct LoopState {
  Nanos prev_wake{0};
  double backlog = 0.0;  // simulated minutes owed to the world
};

// The state at thread start.
LoopState start_loop(const LoopClock& clock);
// One cycle: sleep, measure, and under the lock step the world for what the cycle owes it.
// Throws PoisonedLock on a poisoned lock; a fault of a step poisons the lock and propagates.
void runner_cycle(SharedRunner& shared, LoopState& state, const LoopClock& clock);
// Cycles until the lock is poisoned or a step faults; then the thread ends with a line on
// standard error, and the world stays where it was.
void runner_loop(std::shared_ptr<SharedRunner> shared, LoopClock clock);
// Starts runner_loop on a detached thread with its own reference; throws when the thread cannot
// be started.
void start_runner_thread(std::shared_ptr<SharedRunner> shared);

}  // namespace quelta::shell
