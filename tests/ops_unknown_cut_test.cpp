// Responders turned back by a cut nobody knew of, which isolates their target: the task they
// give up is not lost.
#include <gtest/gtest.h>

#include "engine/movement.h"
#include "ops/operations.h"
#include "ops_test_util.h"

namespace quelta {
namespace {

using testing::add_responder;
using testing::kDepot;
using testing::kHq;
using testing::kS1;
using testing::ops_world;
using testing::trap;
using testing::travelling;

// The ops world at t = 600 with the only road to S1 cut since the quake, for walkers too; no
// cut message exists, so nobody knows.
Sim cut_world() {
  Sim w = ops_world();
  w.t = 600;
  w.dt = 1;
  w.roads[0].cut_from = 0;
  w.roads[0].foot_ok = false;
  return w;
}

TEST(UnknownCut, ACaseWhoseTeamTurnsBackIsACandidateAgain) {
  Sim w = cut_world();
  // Beside S1, beyond the cut.
  const std::uint32_t c = trap(w, 0, true);
  w.reach_ops(w.trapped[c].msg);
  const std::uint32_t team = add_responder(w, AgentKind::rescue, kHq);
  run_operations(w);
  ASSERT_EQ(w.trapped[c].team, team);
  const std::uint32_t person = w.agents[team].person;
  ASSERT_TRUE(travelling(w, person));

  move_people(w);  // runs into the cut; no other way
  EXPECT_FALSE(travelling(w, person));
  EXPECT_EQ(w.counters.unknown_cut_hits, 1u);
  EXPECT_EQ(w.agents[team].state, AgentState::idle);
  EXPECT_EQ(w.trapped[c].team, kNone);

  // The team, knowing the cut now, cannot get there; a helicopter takes the case.
  const std::uint32_t heli = add_responder(w, AgentKind::rescue, kHq, false, true);
  w.t = 601;
  run_operations(w);
  EXPECT_EQ(w.agents[team].state, AgentState::idle);
  EXPECT_EQ(w.trapped[c].team, heli);
  EXPECT_EQ(w.agents[heli].state, AgentState::rescue);
}

TEST(UnknownCut, ALoadThatCannotBeDeliveredGoesBackToTheDepot) {
  Sim w = cut_world();
  w.depot_site = kDepot;
  w.depot_water = 3000;
  w.depot_food = 1500;
  w.next_plan = 600;
  w.sites[kS1].need_reported = true;
  const std::uint32_t truck = add_responder(w, AgentKind::truck, kDepot);
  run_operations(w);
  ASSERT_EQ(w.agents[truck].state, AgentState::supply);
  ASSERT_EQ(w.agents[truck].target, kS1);
  EXPECT_EQ(w.depot_water, 1000.0);

  move_people(w);
  const Agent& a = w.agents[truck];
  EXPECT_EQ(a.state, AgentState::idle);
  EXPECT_EQ(a.water_l + a.food, 0.0);
  EXPECT_EQ(w.depot_water, 3000.0);
  EXPECT_EQ(w.depot_food, 1500.0);

  // At the next planning it loads afresh, for the shelter that has waited longest.
  w.t = w.next_plan = 960;
  run_operations(w);
  EXPECT_EQ(a.state, AgentState::supply);
  EXPECT_EQ(a.target, 4u);
  EXPECT_EQ(a.water_l, 2000.0);
  EXPECT_EQ(w.depot_water, 1000.0);
}

}  // namespace
}  // namespace quelta
