// Supply trucks and the operations routine's frame.
#include <gtest/gtest.h>

#include "ops/operations.h"
#include "ops_test_util.h"

namespace quelta {
namespace {

using testing::add_responder;
using testing::arrive;
using testing::kDepot;
using testing::kS1;
using testing::kS2;
using testing::ops_world;
using testing::travelling;

// The ops world at t = 600 with a stocked depot and both shelters scored alike.
Sim supply_world() {
  // Starts from the shared ops world; the fields below are overwritten so every test begins at a
  // planning time with stock to send.
  Sim w = ops_world();
  w.t = 600;
  // Planning is due now, so a run_operations call at t = 600 plans idle trucks at once.
  w.next_plan = 600;
  w.depot_site = kDepot;
  // With 3000 water and 5000 food, the first truck leaves with 2000 of each and the second with
  // 1000 water and 2000 food, as the first test checks.
  w.depot_water = 3000;
  w.depot_food = 5000;
  return w;
}

TEST(Supply, AReportedNeedComesFirstAndTwoTrucksTakeDifferentShelters) {
  Sim w = supply_world();
  w.sites[kS1].reported_people = 200;  // more people, same wait
  w.sites[kS2].reported_people = 10;
  // The reported need outranks S1's larger count, so the first truck goes to S2; the second then
  // takes S1, not S2 again.
  w.sites[kS2].need_reported = true;
  const std::uint32_t first = add_responder(w, AgentKind::truck, kDepot);
  const std::uint32_t second = add_responder(w, AgentKind::truck, kDepot);
  // A message operations know before dispatch, used to check that a leaving truck is briefed with
  // it.
  const std::uint32_t briefing = w.new_message(MsgKind::road_open, {0, 0}, 0, "開通");
  w.reach_ops(briefing);

  run_operations(w);

  const Agent& a = w.agents[first];
  const Agent& b = w.agents[second];
  EXPECT_EQ(a.state, AgentState::supply);
  EXPECT_EQ(a.target, kS2);
  EXPECT_EQ(a.water_l, 2000.0);
  EXPECT_EQ(a.food, 2000.0);
  EXPECT_EQ(b.state, AgentState::supply);
  EXPECT_EQ(b.target, kS1);
  EXPECT_EQ(b.water_l, 1000.0);
  EXPECT_EQ(b.food, 2000.0);
  EXPECT_EQ(w.depot_water, 0.0);
  EXPECT_EQ(w.depot_food, 1000.0);
  EXPECT_FALSE(w.sites[kS2].need_reported);
  // The shelter's delivery time is set when the truck is sent, not when it arrives, which restarts
  // that shelter's wait.
  EXPECT_EQ(w.sites[kS2].last_delivery_t, 600.0f);
  EXPECT_TRUE(travelling(w, a.person));
  EXPECT_EQ(w.people[a.person].activity.trip.purpose, TripPurpose::ToSite);
  EXPECT_EQ(w.people[a.person].activity.trip.target, kS2);
  EXPECT_TRUE(w.known[a.person].contains(briefing));
  // Planning times are spaced 360 minutes apart.
  EXPECT_EQ(w.next_plan, 600.0f + 360.0f);
}

TEST(Supply, ScoresWeighPeopleBelievedThereByTheWait) {
  struct Case {
    float s1_people;  // -1: never reported, scored on half the capacity of 100
    float s2_people;
    float s1_last_delivery;
    bool s2_known;
    std::uint32_t chosen;
  };
  // With S1 unreported it scores 50, so S2 wins at 60 and loses at 40.
  for (const Case c : {Case{-1, 60, 0, true, kS2}, Case{-1, 40, 0, true, kS1},
                       Case{300, 100, 360, true, kS1},  // 4 h × 300 ahead of 10 h × 100
                       Case{100, 100, 0, true, kS1},    // a tie goes to the lower index
                       Case{-1, 1000, 0, false, kS1}}) {
    Sim w = supply_world();
    w.sites[kS1].reported_people = c.s1_people;
    w.sites[kS2].reported_people = c.s2_people;
    w.sites[kS1].last_delivery_t = c.s1_last_delivery;
    w.sites[kS2].known_to_hq = c.s2_known;
    const std::uint32_t truck = add_responder(w, AgentKind::truck, kDepot);
    run_operations(w);
    EXPECT_EQ(w.agents[truck].target, c.chosen) << c.s1_people << " " << c.s2_people;
  }
}

TEST(Supply, AFailedRouteRestartsTheShelterScore) {
  Sim w = supply_world();
  w.sites[kS2].reported_people = 80;  // ahead of S1's half capacity
  // The road to S2 is cut, and operations know it: the briefing closes it to the truck.
  const std::uint32_t cut = w.new_message(MsgKind::road_cut, {0, 0}, 0, "東道が通行不能");
  // Road 1 is the one to S2; linking it to the message makes it cut for anyone who knows the
  // message.
  w.roads[1].cut_msg = cut;
  w.reach_ops(cut);
  const std::uint32_t first = add_responder(w, AgentKind::truck, kDepot);
  const std::uint32_t second = add_responder(w, AgentKind::truck, kDepot);
  // The first truck picks S2 (80 over S1's 50), finds no route, gives its load back and stays
  // idle; S2's wait restarts, so the second truck picks S1 and carries off 2000 of the 3000 water.
  run_operations(w);
  EXPECT_EQ(w.agents[first].state, AgentState::idle);
  EXPECT_FALSE(travelling(w, w.agents[first].person));
  EXPECT_EQ(w.sites[kS2].last_delivery_t, 600.0f);
  EXPECT_EQ(w.agents[second].target, kS1);
  EXPECT_EQ(w.depot_water, 1000.0);
  EXPECT_EQ(w.agents[first].water_l, 0.0);
}

TEST(Supply, TheDepotMustHoldEnoughOfOneStock) {
  struct Case {
    double water, food;
    bool goes;
  };
  // 150 of each is too little, while 300 food or 200 water alone is enough; a truck that goes
  // takes all of both stocks, since none exceeds what one truck carries.
  for (const Case c :
       {Case{150, 300, true}, Case{150, 150, false}, Case{150, 0, false}, Case{200, 0, true}}) {
    Sim w = supply_world();
    w.depot_water = c.water;
    w.depot_food = c.food;
    const std::uint32_t truck = add_responder(w, AgentKind::truck, kDepot);
    run_operations(w);
    const Agent& a = w.agents[truck];
    EXPECT_EQ(a.state == AgentState::supply, c.goes) << c.water << " " << c.food;
    if (c.goes) {
      EXPECT_EQ(a.water_l, c.water);
      EXPECT_EQ(a.food, c.food);
      EXPECT_EQ(w.depot_water + w.depot_food, 0.0);
    }
  }
}

TEST(Supply, TrucksPlanAtPlanningTimesOrWhenBackHome) {
  Sim w = supply_world();
  w.next_plan = 900;
  const std::uint32_t idle = add_responder(w, AgentKind::truck, kDepot);
  const std::uint32_t back = add_responder(w, AgentKind::truck, kDepot);
  // A truck back home plans straight away, even though the next planning time is still ahead.
  w.agents[back].state = AgentState::return_home;
  run_operations(w);
  EXPECT_EQ(w.agents[idle].state, AgentState::idle);
  EXPECT_EQ(w.agents[back].state, AgentState::supply);
  EXPECT_EQ(w.next_plan, 900.0f);
  w.t = 900;
  // At the planning time the idle truck is sent too and the next planning time moves 360 minutes
  // on.
  run_operations(w);
  EXPECT_EQ(w.agents[idle].state, AgentState::supply);
  EXPECT_EQ(w.next_plan, 1260.0f);
}

TEST(Supply, UnloadingStocksTheShelterAndCarriesItsBoardToOperations) {
  Sim w = supply_world();
  const std::uint32_t truck = add_responder(w, AgentKind::truck, kDepot);
  run_operations(w);
  const std::uint32_t person = w.agents[truck].person;
  const std::uint32_t target = w.agents[truck].target;
  const std::uint32_t need = w.new_message(MsgKind::need_food, w.sites[target].pos, 0, "食料");
  w.messages[need].site = target;
  // The message's value becomes the shelter's reported people once the truck brings the board back
  // to operations.
  w.messages[need].value = 70;
  w.sites[target].board.insert(need);
  const double water_before = w.sites[target].water;
  // The truck reaches the shelter and unloads at the next run, at t = 700.
  arrive(w, person);
  w.t = 700;
  run_operations(w);

  const Site& s = w.sites[target];
  EXPECT_EQ(s.water, water_before + 2000);
  EXPECT_EQ(s.water_delivered, 2000.0);
  EXPECT_EQ(s.deliveries, 1u);
  EXPECT_EQ(s.last_delivery_t, 700.0f);
  EXPECT_EQ(w.counters.deliveries, 1u);
  EXPECT_EQ(w.agents[truck].water_l + w.agents[truck].food, 0.0);
  EXPECT_TRUE(w.ops_msgs.contains(need));
  EXPECT_EQ(s.reported_people, 70.0f);
  EXPECT_EQ(w.agents[truck].state, AgentState::return_home);
  ASSERT_TRUE(travelling(w, person));
  EXPECT_EQ(w.people[person].activity.trip.target, kDepot);

  // Back home, it plans at once.
  arrive(w, person);
  // By now the depot still holds 1000 water and 3000 food, enough for another trip.
  w.t = 760;
  run_operations(w);
  EXPECT_EQ(w.agents[truck].state, AgentState::supply);
}

TEST(Supply, ATruckWithNoRouteHomeIsBackAtOnce) {
  Sim w = supply_world();
  const std::uint32_t truck = add_responder(w, AgentKind::truck, kDepot);
  run_operations(w);
  const std::uint32_t person = w.agents[truck].person;
  arrive(w, person);
  // On the way it learnt of a cut on the only road back.
  const std::uint32_t road = w.agents[truck].target == kS1 ? 0 : 1;
  const std::uint32_t cut = w.new_message(MsgKind::road_cut, {0, 0}, 0, "cut");
  w.roads[road].cut_msg = cut;
  // Only the truck's person learns of the cut, so only its own route home is closed.
  w.deliver(person, cut, Channel::seen);
  run_operations(w);
  EXPECT_EQ(w.agents[truck].state, AgentState::return_home);
  EXPECT_FALSE(travelling(w, person));
  // With no route home the truck is put at the depot at once rather than left at the shelter.
  EXPECT_EQ(w.people.pos[person], w.sites[kDepot].pos);
}

TEST(Operations, TravellingAgentsAreLeftAlone) {
  Sim w = supply_world();
  const std::uint32_t truck = add_responder(w, AgentKind::truck, kDepot);
  // A truck on a trip is not planned, so the depot keeps its whole stock.
  start_straight_trip(w, w.agents[truck].person, {0, 100}, 60);
  run_operations(w);
  EXPECT_EQ(w.agents[truck].state, AgentState::idle);
  EXPECT_EQ(w.depot_water, 3000.0);
}

TEST(Operations, ABriefingTeachesEverythingOperationsKnow) {
  Sim w = ops_world();
  std::vector<std::uint32_t> known;
  for (int i = 0; i < 130; ++i) {
    const std::uint32_t m = w.new_message(MsgKind::official, {0, 0}, 0, "o");
    // Skipping every third index leaves 87 of the 130 messages known to operations, plus one more
    // added after the truck exists.
    if (i % 3 != 1) {
      w.reach_ops(m);
      known.push_back(m);
    }
  }
  const std::uint32_t truck = add_responder(w, AgentKind::truck, kDepot);
  const std::uint32_t person = w.agents[truck].person;
  const std::uint32_t later = w.new_message(MsgKind::road_cut, {0, 0}, 0, "c");
  w.reach_ops(later);
  known.push_back(later);
  w.brief_agent(person);
  EXPECT_EQ(w.known[person].count, known.size());
  for (std::uint32_t m : known) EXPECT_TRUE(w.known[person].contains(m));
  // The briefed person is the only one counted as knowing the later message.
  EXPECT_EQ(w.known_count(later), 1u);
}

}  // namespace
}  // namespace quelta
