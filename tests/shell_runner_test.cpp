#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>

#include "shell/runner.h"
#include "world_test_util.h"

namespace quelta::shell {
namespace {

using namespace std::chrono_literals;

constexpr double kInfSpeed = std::numeric_limits<double>::infinity();

// A clock that only moves when the loop sleeps, plus `tick` on every reading (to make steps
// look slow).
struct FakeClock {
  Nanos t{1'000'000'000};
  Nanos tick{0};

  LoopClock loop_clock() {
    return {[this] {
              const Nanos now = t;
              t += tick;
              return now;
            },
            [this](Nanos d) { t += d; }};
  }
};

struct RunnerLoop : ::testing::Test {
  std::shared_ptr<SharedRunner> shared = std::make_shared<SharedRunner>();
  FakeClock clock;
  LoopClock loop = clock.loop_clock();
  LoopState state = start_loop(loop);

  // A one-day world with one-minute steps from the start.
  void make_world(double speed, bool running) {
    shared->runner.sim = testing::world(R"("dt_schedule":[[0,1]])");
    shared->runner.speed = speed;
    shared->runner.running = running;
  }
  Sim& sim() { return *shared->runner.sim; }
  void cycle(int n = 1) {
    for (int i = 0; i < n; ++i) runner_cycle(*shared, state, loop);
  }
};

TEST_F(RunnerLoop, SixtySimulatedMinutesPerRealSecond) {
  make_world(60.0, true);
  // 10 real seconds of 15 ms cycles.
  while (clock.t < 11s) cycle();
  EXPECT_NEAR(sim().t, 600.0f, 2.0f);
  EXPECT_TRUE(shared->runner.running);
}

TEST_F(RunnerLoop, SpeedsZeroAndNegativeNeverStep) {
  for (double speed : {0.0, -60.0}) {
    make_world(speed, true);
    state.backlog = 0;
    cycle(100);
    EXPECT_EQ(sim().t, 0.0f) << speed;
    EXPECT_LE(state.backlog, 0.0) << speed;
  }
}

TEST_F(RunnerLoop, BacklogCappedAtHalfASecond) {
  make_world(60.0, true);
  cycle();
  const float t0 = sim().t;
  // A cycle that finds 10 real seconds gone owes the world at most 30 minutes.
  clock.t += 10s;
  cycle();
  EXPECT_EQ(sim().t - t0, 30.0f);
  EXPECT_LT(state.backlog, 1.0);
}

TEST_F(RunnerLoop, LoweringTheSpeedCapsTheBacklogAtTheNextCycle) {
  make_world(kInfSpeed, true);
  state.backlog = 25.0;
  shared->runner.speed = 2.0;
  cycle();
  EXPECT_LE(state.backlog, 1.0);
  // Unlimited speed keeps the backlog as it was.
  state.backlog = 0.7;
  shared->runner.speed = kInfSpeed;
  cycle();
  EXPECT_EQ(state.backlog, 0.7);
}

TEST_F(RunnerLoop, BudgetOfFortyMillisecondsPerCycle) {
  make_world(kInfSpeed, true);
  // Every reading of the clock costs 10 ms: readings at 10, 20 and 30 ms since the stepping
  // began allow a step each, the one at 40 ms does not.
  clock.tick = 10ms;
  cycle();
  EXPECT_EQ(sim().t, 3.0f);
  // A finite speed with a large backlog obeys the same budget: one slow step ends the cycle.
  clock.tick = 30ms;
  shared->runner.speed = 1000.0;
  state.backlog = 100.0;
  const float t0 = sim().t;
  cycle();
  EXPECT_EQ(sim().t - t0, 1.0f);
}

TEST_F(RunnerLoop, StopsAtTheEndTime) {
  make_world(kInfSpeed, true);
  sim().t = sim().end_t - 0.5f;
  cycle();
  EXPECT_GE(sim().t, sim().end_t);
  EXPECT_LT(sim().t, sim().end_t + 1.0f);
  EXPECT_TRUE(shared->runner.running);
  state.backlog = 5.0;
  const float end = sim().t;
  cycle();
  EXPECT_FALSE(shared->runner.running);
  EXPECT_EQ(state.backlog, 0.0);
  EXPECT_EQ(sim().t, end);
  // Started again at its end: stopped at the next cycle without a step.
  shared->runner.running = true;
  cycle();
  EXPECT_FALSE(shared->runner.running);
  EXPECT_EQ(sim().t, end);
}

TEST_F(RunnerLoop, PausedTimeIsNeverOwed) {
  make_world(60.0, false);
  state.backlog = 7.0;
  clock.t += 20s;
  cycle();
  EXPECT_EQ(state.backlog, 0.0);
  EXPECT_EQ(sim().t, 0.0f);
  shared->runner.running = true;
  cycle();
  // Only the 15 ms since the paused cycle: 0.9 minutes, no step yet.
  EXPECT_NEAR(state.backlog, 0.9, 1e-9);
  EXPECT_EQ(sim().t, 0.0f);
}

TEST_F(RunnerLoop, NoWorldLeavesTheBacklog) {
  shared->runner.running = true;
  state.backlog = 3.0;
  cycle(3);
  EXPECT_EQ(state.backlog, 3.0);
  EXPECT_FALSE(shared->runner.sim);
}

TEST_F(RunnerLoop, ClockGoingBackCountsAsNoTime) {
  make_world(60.0, true);
  state.prev_wake = clock.t + 1h;
  cycle();
  EXPECT_EQ(state.backlog, 0.0);
}

TEST_F(RunnerLoop, PoisonedLockEndsTheThread) {
  make_world(60.0, true);
  try {
    RunnerLock r(*shared);
    throw std::runtime_error("fault while holding the lock");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(is_poisoned(*shared));
  EXPECT_THROW(cycle(), PoisonedLock);
  // runner_loop returns instead of cycling on.
  runner_loop(shared, loop);
  EXPECT_EQ(sim().t, 0.0f);
}

TEST(RunnerLock, LeavingWithoutAFaultKeepsTheLockSound) {
  SharedRunner shared;
  {
    RunnerLock r(shared);
    r->running = true;
  }
  try {
    RunnerLock r(shared);
    try {
      throw std::logic_error("handled inside");
    } catch (const std::logic_error&) {
    }
  } catch (...) {
  }
  EXPECT_FALSE(is_poisoned(shared));
  EXPECT_TRUE(RunnerLock(shared)->running);
}

}  // namespace
}  // namespace quelta::shell
