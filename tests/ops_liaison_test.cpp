// Liaison patrols.
#include <gtest/gtest.h>

#include "ops/operations.h"
#include "ops_test_util.h"

namespace quelta {
namespace {

using testing::add_responder;
using testing::arrive;
using testing::kHq;
using testing::kS1;
using testing::kS2;
using testing::ops_world;
using testing::travelling;

// The ops world with the clock at 600, so visit times and retry times below count from 600.
Sim patrol_world() {
  Sim w = ops_world();
  w.t = 600;
  return w;
}

// Three liaisons plan in one operations pass. The first two take different shelters, kS1 then kS2.
// The third finds nothing left to visit, stays idle and plans again 30 later, at 630.
TEST(Liaison, PatrolsVisitDifferentShelters) {
  Sim w = patrol_world();
  const std::uint32_t a = add_responder(w, AgentKind::liaison, kHq, true);
  const std::uint32_t b = add_responder(w, AgentKind::liaison, kHq, true);
  const std::uint32_t c = add_responder(w, AgentKind::liaison, kHq, true);
  run_operations(w);
  EXPECT_EQ(w.agents[a].state, AgentState::liaison_visit);
  EXPECT_EQ(w.agents[a].target, kS1);
  EXPECT_EQ(w.agents[b].target, kS2);
  EXPECT_EQ(w.agents[c].state, AgentState::idle);
  EXPECT_EQ(w.agents[c].next_plan_t, 630.0f);
  const Trip& trip = w.people[w.agents[a].person].activity.trip;
  EXPECT_EQ(trip.purpose, TripPurpose::ToSite);
  EXPECT_EQ(trip.target, kS1);
}

TEST(Liaison, AVisitMarksTheShelterAndSendsThePatrolHome) {
  Sim w = patrol_world();
  w.sites[kS2].known_to_hq = false;
  const std::uint32_t a = add_responder(w, AgentKind::liaison, kHq, true);
  run_operations(w);
  const std::uint32_t person = w.agents[a].person;
  arrive(w, person);
  run_operations(w);
  EXPECT_TRUE(w.sites[kS1].hq_reported);
  // visits[] stores the time of the last visit to each shelter, which is what holds back later
  // patrols.
  EXPECT_EQ(w.agents[a].visits[kS1], 600.0f);
  EXPECT_EQ(w.agents[a].state, AgentState::return_home);
  ASSERT_TRUE(travelling(w, person));
  EXPECT_EQ(w.people[person].activity.trip.target, kHq);

  // Home again: it plans in every step while there is nothing to visit.
  arrive(w, person);
  for (float t : {660.0f, 661.0f}) {
    w.t = t;
    run_operations(w);
    EXPECT_EQ(w.agents[a].state, AgentState::return_home);
    // A next_plan_t of 0 is always due, so a patrol at home with nothing to visit plans again in
    // every step.
    EXPECT_EQ(w.agents[a].next_plan_t, 0.0f);
  }
  // No patrol visits the shelter again before 12 hours have passed.
  const std::uint32_t b = add_responder(w, AgentKind::liaison, kHq, true);
  // 1319 is 719 minutes after the visit at 600, one short of 12 hours. At 1320 the shelter is
  // eligible again, and the patrol already at home takes it.
  w.t = 1319;
  run_operations(w);
  EXPECT_EQ(w.agents[b].state, AgentState::idle);
  w.t = 1320;
  w.agents[b].next_plan_t = 0;
  run_operations(w);
  EXPECT_EQ(w.agents[a].state, AgentState::liaison_visit);
  EXPECT_EQ(w.agents[a].target, kS1);
}

// At 600, kS1 is unknown to headquarters and kS2 is not yet open, so there is no candidate.
// Setting hq_reported alone makes kS1 eligible at the next planning.
TEST(Liaison, PatrolsGoOnlyToOpenSheltersOfTheirZoneThatHeadquartersKnow) {
  Sim w = patrol_world();
  w.sites[kS1].known_to_hq = false;
  w.sites[kS2].open_t = 601;
  const std::uint32_t a = add_responder(w, AgentKind::liaison, kHq, true);
  run_operations(w);
  EXPECT_EQ(w.agents[a].state, AgentState::idle);
  w.sites[kS1].hq_reported = true;
  w.t = 630;
  run_operations(w);
  EXPECT_EQ(w.agents[a].target, kS1);
}

// The patrol has seen the road cut, so it cannot reach kS1. It records a visit at 600 as if it had
// gone, idles, and retries at 630. That recorded time keeps kS1 out of its plans for 12 hours,
// even after it hears the road is open again.
TEST(Liaison, AShelterOutOfReachIsLeftAloneFor12Hours) {
  Sim w = patrol_world();
  w.sites[kS2].known_to_hq = false;
  const std::uint32_t a = add_responder(w, AgentKind::liaison, kHq, true);
  const std::uint32_t cut = w.new_message(MsgKind::road_cut, {0, 0}, 0, "cut");
  w.roads[0].cut_msg = cut;
  w.deliver(w.agents[a].person, cut, Channel::seen);
  run_operations(w);
  EXPECT_EQ(w.agents[a].state, AgentState::idle);
  EXPECT_EQ(w.agents[a].visits[kS1], 600.0f);
  EXPECT_EQ(w.agents[a].next_plan_t, 630.0f);
  // The cut is gone from the patrol's mind (it heard of the reopening), but not 12 hours yet.
  const std::uint32_t open = w.new_message(MsgKind::road_open, {0, 0}, 0, "open");
  w.roads[0].open_msg = open;
  w.deliver(w.agents[a].person, open, Channel::seen);
  w.t = 1319;
  w.agents[a].next_plan_t = 0;
  run_operations(w);
  EXPECT_EQ(w.agents[a].state, AgentState::idle);
  w.t = 1320;
  w.agents[a].next_plan_t = 0;
  run_operations(w);
  EXPECT_EQ(w.agents[a].state, AgentState::liaison_visit);
}

// After arriving at kS1 the patrol learns the road home is cut. It goes idle without a trip and
// stays at the shelter's position.
TEST(Liaison, APatrolWithNoRouteHomeStaysIdleWhereItIs) {
  Sim w = patrol_world();
  const std::uint32_t a = add_responder(w, AgentKind::liaison, kHq, true);
  run_operations(w);
  const std::uint32_t person = w.agents[a].person;
  arrive(w, person);
  const std::uint32_t cut = w.new_message(MsgKind::road_cut, {0, 0}, 0, "cut");
  w.roads[0].cut_msg = cut;
  w.deliver(person, cut, Channel::seen);
  run_operations(w);
  EXPECT_EQ(w.agents[a].state, AgentState::idle);
  EXPECT_FALSE(travelling(w, person));
  EXPECT_EQ(w.people.pos[person], w.sites[kS1].pos);
}

}  // namespace
}  // namespace quelta
