// Responder spawning on the scenario's schedules and the responder record.
#include "ops/responders.h"

#include <gtest/gtest.h>

#include <string>

#include "world_test_util.h"

namespace quelta {
namespace {

using testing::world;

// Three zones (x without headquarters); fire stations F1 (zone z) and F2 (zone y);
// headquarters H (zone z) far from the view centre and H2 (zone y) near it; a depot D; a
// hundred residents.
std::string responder_scenario(std::string_view rescue, std::string_view supply) {
  // Builds the scenario body with the caller's rescue and supply keys appended after the fixed
  // ones in each section. Sites get indices in the order listed (F1 0, H 1, F2 2, H2 3, D 4) and
  // zones likewise (z 0, y 1, x 2); the tests below rely on those indices.
  return std::string(
             R"("zones":[{"id":"z","name":"Z","power_out":[],"cell_out":[],"fixed_out":[]},)"
             R"({"id":"y","name":"Y","power_out":[],"cell_out":[],"fixed_out":[]},)"
             R"({"id":"x","name":"X","power_out":[],"cell_out":[],"fixed_out":[]}],)"
             R"("view":{"center":[37.1,137.1],"zoom":10},)"
             R"("sites":[{"id":"F1","name":"F1","kind":"fire","zone":"z","pos":[37,137]},)"
             R"({"id":"H","name":"H","kind":"hq","zone":"z","pos":[37.3,137.3]},)"
             R"({"id":"F2","name":"F2","kind":"fire","zone":"y","pos":[37.05,137]},)"
             R"({"id":"H2","name":"H2","kind":"hq","zone":"y","pos":[37.1,137.11]},)"
             R"({"id":"D","name":"D","kind":"depot","zone":"z","pos":[37.02,137]}],)"
             R"("settlements":[{"id":"s","name":"S","zone":"z","pos":[37,137],"pop":100,)"
             R"("radius_m":50}],)"
             R"("rescue":{"duration_h":[1,4],"search_find_per_h":0.1,"search_from_h":24,)"
             R"("survival":[[0,1]],"light_share":0.7,"neighbor_rescue_h":2,)"
             R"("trapped_per_person_collapsed":0,)") +
         std::string(rescue) +
         R"(},"supply":{"truck_water_l":2000,"truck_food":2000,"water_l_per_person_day":3,)"
         R"("food_per_person_day":3,"surplus_days":4,"plan_every_h":6,)" +
         std::string(supply) + "}";
}

// Section keys besides the fixed ones.
constexpr const char* kNoSupply =
    R"("water_l_per_h":[],"food_per_h":[],"trucks":[],"liaison_from_h":1e9)";
// A rescue section whose only extra key is an empty team schedule, so no helicopters, base or
// local-team count are given. kNoSupply above has no depot, and its liaison start of 1e9 hours
// lies beyond any time these tests reach.
constexpr const char* kNoRescue = R"("teams":[])";

// Home sites in agent order, so one comparison checks both where each responder stands and the
// order they were added.
std::vector<std::uint32_t> agent_sites(const Sim& w) {
  std::vector<std::uint32_t> sites;
  for (const Agent& a : w.agents) sites.push_back(a.home_site);
  return sites;
}

// Sets the clock in minutes and the step length before spawning. Schedules are in hours, so t =
// 360 is hour 6. Depot stock grows by rate times dt, so dt matters for the supply checks.
void spawn_at(Sim& w, float t, float dt = 1) {
  w.t = t;
  w.dt = dt;
  spawn_responders(w);
}

TEST(Responders, FirstTeamsAtFireStationsThenAtTheBase) {
  // Team target runs from 2 at hour 0 to 4 at hour 24; the first two (local_teams 2) start at the
  // fire stations F1 (site 0) and F2 (site 2).
  Sim w = world(responder_scenario(R"("teams":[[0,2],[24,4]],"local_teams":2)", kNoSupply));
  const auto residents = static_cast<std::uint32_t>(w.people.size());
  spawn_at(w, 0);
  EXPECT_EQ(agent_sites(w), (std::vector<std::uint32_t>{0, 2}));
  EXPECT_EQ(w.agents[0].zone, 0);  // local teams are bound to their station's zone
  EXPECT_EQ(w.agents[1].zone, 1);
  // At 359 minutes the target is just under 2.5, which rounds to 2, so no team is added yet.
  spawn_at(w, 359);
  EXPECT_EQ(w.agents.size(), 2u);
  // H2 (site 3) lies about 0.01 degrees from the view centre, while H lies 0.2 away.
  spawn_at(w, 360);  // 2.5 teams: the third at the headquarters nearest the view centre
  EXPECT_EQ(agent_sites(w), (std::vector<std::uint32_t>{0, 2, 3}));
  EXPECT_EQ(w.agents[2].zone, kNoZone);
  // At hour 24 the target is 4. Going back to 100 minutes leaves the fourth team in place, because
  // spawning only adds up to the highest target reached.
  spawn_at(w, 1440);
  spawn_at(w, 100);  // counts never fall
  EXPECT_EQ(w.teams_spawned, 4u);
  ASSERT_EQ(w.agents.size(), 4u);
  for (std::uint32_t i = 0; i < w.agents.size(); ++i) {
    const Agent& a = w.agents[i];
    // Responders are appended to the person table after the residents, one person per agent, each
    // linked back to its agent.
    EXPECT_EQ(a.person, residents + i);
    EXPECT_EQ(w.people[a.person].agent, i);
    EXPECT_EQ(w.people.role[a.person], AgentKind::rescue);
    EXPECT_EQ(w.people.site[a.person], a.home_site);
    EXPECT_EQ(w.people.pos[a.person], w.sites[a.home_site].pos);
    EXPECT_FALSE(a.air);
    EXPECT_EQ(a.state, AgentState::idle);
    EXPECT_EQ(a.timer, kInf);
    EXPECT_EQ(a.visits, std::vector<float>(5, -kInf));
    // Each responder starts with the uploaded flag set.
    EXPECT_EQ(w.uploaded[a.person], 1);
  }
  // Per-person arrays such as known sets and carry lists grow with each responder, while
  // household_of stays sized to the residents only.
  EXPECT_EQ(w.known.size(), w.people.size());
  EXPECT_EQ(w.carry_list.size(), w.people.size());
  EXPECT_EQ(w.household_of.size(), residents);
}

TEST(Responders, LocalTeamCounts) {
  struct Case {
    const char* rescue;
    std::vector<std::uint32_t> expected;
  };
  const Case cases[] = {
      // At least one local team even when none is asked for.
      {R"("teams":[[0,3]],"local_teams":0)", {0, 3, 3}},
      {R"("teams":[[0,4]],"local_teams":3)", {0, 2, 0, 3}},
  };
  for (const Case& c : cases) {
    Sim w = world(responder_scenario(c.rescue, kNoSupply));
    spawn_at(w, 0);
    EXPECT_EQ(agent_sites(w), c.expected) << c.rescue;
  }
  // Three local teams and a single fire station: all three start there.
  Sim one_station = world(responder_scenario(R"("teams":[[0,3]],"local_teams":3)", kNoSupply));
  // Turning F2 into an open site leaves F1 as the only fire station.
  one_station.sites[2].kind = SiteKind::open;
  spawn_at(one_station, 0);
  EXPECT_EQ(agent_sites(one_station), (std::vector<std::uint32_t>{0, 0, 0}));
}

TEST(Responders, RescueBase) {
  Sim named = world(responder_scenario(R"("base":"D","teams":[])", kNoSupply));
  // A base named by id resolves to that site, here D at index 4.
  EXPECT_EQ(rescue_base(named), 4u);
  Sim unknown = world(responder_scenario(R"("base":"nowhere","teams":[])", kNoSupply));
  EXPECT_EQ(rescue_base(unknown), 3u);  // the headquarters nearest the view centre
  // Moving H onto H2's position makes the two headquarters tie for distance from the view centre.
  unknown.sites[1].pos = unknown.sites[3].pos;
  EXPECT_EQ(rescue_base(unknown), 1u);  // equally near: the first
  // With no headquarters left, the base falls back to site 0.
  unknown.sites[1].kind = SiteKind::open;
  unknown.sites[3].kind = SiteKind::open;
  EXPECT_EQ(rescue_base(unknown), 0u);
}

TEST(Responders, TargetsScaleAndRoundHalfAwayFromZero) {
  struct Case {
    double scale;
    const char* rescue;
    double capacity;
    std::uint32_t teams;
    std::uint32_t helicopters;
  };
  const Case cases[] = {
      {0.02, R"("teams":[[0,30]],"helicopters":[[0,30]])", 1, 2, 2},  // scale taken as 0.05
      {1, R"("teams":[[0,2.5]],"helicopters":[[0,2.5]])", 1, 3, 3},
      {1, R"("teams":[[0,2]],"helicopters":[[0,2.4]])", 1.25, 3, 2},  // 2.5 teams
      {1, R"("teams":[[0,-3]],"helicopters":[])", 1, 0, 0},
  };
  for (const Case& c : cases) {
    SimParams params;
    params.population_scale = c.scale;
    params.rescue_capacity_factor = c.capacity;
    Sim w = world(responder_scenario(c.rescue, kNoSupply), params);
    spawn_at(w, 0);
    EXPECT_EQ(w.teams_spawned, c.teams) << c.rescue;
    EXPECT_EQ(w.helicopters_spawned, c.helicopters) << c.rescue;
    EXPECT_EQ(w.agents.size(), c.teams + c.helicopters);
  }
}

TEST(Responders, HelicoptersFlyFromTheBaseWithoutCarNavigation) {
  SimParams params;
  // Full car-navigation adoption shows that a helicopter's pilot still gets none.
  params.carnav_adoption = 1;
  Sim w = world(responder_scenario(R"("teams":[],"helicopters":[[0,1]],"base":"H")", kNoSupply),
                params);
  spawn_at(w, 0);
  ASSERT_EQ(w.agents.size(), 1u);
  EXPECT_TRUE(w.agents[0].air);
  // Helicopters start at the rescue base, here H (site 1), and belong to no zone.
  EXPECT_EQ(w.agents[0].home_site, 1u);
  EXPECT_EQ(w.agents[0].zone, kNoZone);
  EXPECT_EQ(w.people.role[w.agents[0].person], AgentKind::rescue);
  EXPECT_FALSE(w.people.has_carnav[w.agents[0].person]);
}

TEST(Responders, TrucksAndStockOnlyWithADepot) {
  const char* supply =
      R"("depot":"D","trucks":[[0,1],[10,3]],"water_l_per_h":[[0,600]],"food_per_h":[[0,120]],)"
      R"("liaison_from_h":1e9)";
  SimParams half;
  half.population_scale = 0.5;
  Sim w = world(responder_scenario(kNoRescue, supply), half);
  ASSERT_EQ(w.depot_site, 4u);
  // At t = 0 the truck target is 1 x 0.5 = 0.5, which rounds to 1. Water accrues at 600 l/h x 0.5
  // scale x 2 minutes / 60 = 10 litres.
  spawn_at(w, 0, 2);
  EXPECT_EQ(w.trucks_spawned, 1u);
  EXPECT_DOUBLE_EQ(w.depot_water, 600 * 0.5 * 2 / 60.0);
  EXPECT_DOUBLE_EQ(w.depot_food, 120 * 0.5 * 2 / 60.0);
  spawn_at(w, 600, 2);  // round(3 x 0.5) = 2
  EXPECT_EQ(w.trucks_spawned, 2u);
  // Both trucks start at the depot D (site 4).
  EXPECT_EQ(agent_sites(w), (std::vector<std::uint32_t>{4, 4}));
  EXPECT_EQ(w.people.role[w.agents[1].person], AgentKind::truck);

  const std::string no_depot =
      R"("trucks":[[0,5]],"water_l_per_h":[[0,600]],"food_per_h":[[0,120]],"liaison_from_h":1e9)";
  Sim v = world(responder_scenario(kNoRescue, no_depot));
  // Ten steps of 10 minutes with truck and stock rates set, but without a depot key, add no trucks
  // and leave the stock at zero.
  for (float t = 0; t < 100; t += 10) spawn_at(v, t, 10);
  EXPECT_TRUE(v.agents.empty());
  EXPECT_EQ(v.depot_water, 0.0);
  EXPECT_EQ(v.depot_food, 0.0);
}

TEST(Responders, LiaisonsOncePerZoneHeadquarters) {
  Sim w = world(responder_scenario(kNoRescue, R"("water_l_per_h":[],"food_per_h":[],"trucks":[],)"
                                              R"("liaisons_per_zone":1,"liaison_from_h":30)"));
  // Liaisons start at hour 30, which is 1800 minutes, so 1799 minutes is one minute too early.
  spawn_at(w, 1799);
  EXPECT_TRUE(w.agents.empty());
  spawn_at(w, 1800);
  EXPECT_TRUE(w.liaisons_spawned);
  // One liaison per zone goes to that zone's headquarters: H (site 1) for z and H2 (site 3) for y.
  EXPECT_EQ(agent_sites(w), (std::vector<std::uint32_t>{1, 3}));  // zone x has no headquarters
  EXPECT_EQ(w.agents[0].zone, 0);
  EXPECT_EQ(w.agents[1].zone, 1);
  EXPECT_EQ(w.people.role[w.agents[0].person], AgentKind::liaison);
  // Once liaisons_spawned is set, a later call adds none.
  spawn_at(w, 5000);
  EXPECT_EQ(w.agents.size(), 2u);
}

// Where the person table's record list and columns keep their elements.
std::vector<const void*> table_addresses(People& people) {
  // Records the data pointer of each of the person table's lists; if a list reallocated, its
  // pointer would change.
  std::vector<const void*> out;
  people.for_each_list([&](const auto& list) { out.push_back(list.data()); });
  return out;
}

// Every responder the schedules call for joins without moving the person table or the known
// sets: on a large world, moving them in the first step cost more than the rest of that step.
TEST(Responders, JoinWithoutMovingThePersonTable) {
  const char* supply = R"("depot":"D","trucks":[[0,1],[10,3]],"water_l_per_h":[],"food_per_h":[],)"
                       R"("liaisons_per_zone":2,"liaison_from_h":0.5)";
  const char* rescue = R"("teams":[[0,2],[5,3.4]],"helicopters":[[0,0],[8,1.5]])";
  // Both scales are run so that the table has room for the rounded counts at either scale.
  for (double scale : {1.0, 0.5}) {
    SimParams params;
    params.population_scale = scale;
    params.rescue_capacity_factor = 1.6;
    Sim w = world(responder_scenario(rescue, supply), params);
    const std::vector<const void*> people = table_addresses(w.people);
    const BitSet* known = w.known.data();
    // Thirty-one calls of 30 minutes each, up to hour 15. Over that span the team, helicopter and
    // truck targets all rise and the liaisons arrive at hour 0.5.
    for (float t = 0; t <= 900; t += 30) spawn_at(w, t, 30);
    // At least eight responders show that many joins happened before the addresses are compared.
    EXPECT_GE(w.agents.size(), 8u) << scale;
    EXPECT_EQ(table_addresses(w.people), people) << scale;
    EXPECT_EQ(w.known.data(), known) << scale;
  }
}

TEST(Responders, CarNavigationFromTheAgentNumber) {
  // D = n x 2654435761 mod 1000: 0 for the first agent, 761 for the second (7 D mod 1000 = 327).
  struct Case {
    double adoption;
    double connected;
    bool second_has;
    bool second_connected;
  };
  const Case cases[] = {
      {0.77, 0.33, true, true},
      {0.77, 0.32, true, false},
      {0.76, 1.0, false, false},
      {0.001, 0.001, false, false},
  };
  for (const Case& c : cases) {
    SimParams params;
    params.carnav_adoption = c.adoption;
    params.carnav_connected = c.connected;
    Sim w = world(responder_scenario(kNoRescue, kNoSupply), params);
    // Two trucks are added straight to depot site 4, without going through the schedules.
    w.add_agent(AgentKind::truck, 4, false, false);
    w.add_agent(AgentKind::truck, 4, false, false);
    const Person& first = w.people[w.agents[0].person];
    const Person& second = w.people[w.agents[1].person];
    EXPECT_TRUE(w.people.has_carnav[w.agents[0].person] && first.carnav_connected);
    EXPECT_EQ(w.people.has_carnav[w.agents[1].person], c.second_has) << c.adoption;
    EXPECT_EQ(second.carnav_connected, c.second_connected) << c.connected;
  }
}

TEST(Responders, AppFromOneDrawBeforeAnythingElse) {
  for (const double share : {0.0, 1.0}) {
    SimParams params;
    params.staff_adoption = share;
    Sim w = world(responder_scenario(kNoRescue, kNoSupply), params);
    // A copy of the generator advanced by exactly one u53 draw. It must match the real generator
    // after add_agent at either share, so the app draw comes first and no other draw follows.
    Rng expected = w.rng;
    expected.u53();
    w.add_agent(AgentKind::liaison, 1, true, false);
    EXPECT_EQ(w.people.has_app.back(), share == 1.0);
    EXPECT_EQ(w.rng.next_u32(), expected.next_u32());
  }
}

TEST(Responders, ModelledOnTheFirstPersonWithoutItsLife) {
  Sim w = world(responder_scenario(kNoRescue, kNoSupply));
  // Person 0 gets distinct values in every field, so the checks below show which ones the
  // responder copies and which it resets.
  Person& first = w.people[0];
  first.anpi_hq_t = 300;
  first.anpi_family_t = 200;
  first.warned_t = 5;
  w.people.signal[0] = 0.42f;
  w.people.power_draw[0] = 0.9f;
  w.people.carrier[0] = 0;
  w.people.ios[0] = true;
  w.people.indoor[0] = false;
  w.people.next_call[0] = 77;
  w.people.next_sync[0] = 33;
  w.people.next_decision[0] = 88;
  w.people.leader[0] = true;
  first.in_inundation = true;
  w.people.tsunami_risk[0] = true;
  first.shelter_mode = 2;
  w.people.tsunami_stage[0] = 2;
  w.people.online[0] = true;
  first.last_mesh_t = 10;
  w.people.state[0] = 1;
  first.trapped_case = 0;
  first.family_outside = true;
  first.age_class = AgeClass::elderly;
  first.reported = {3};
  w.people.doing[0] = Activity::Kind::Trip;
  first.activity.trip.points = {{1, 2}, {3, 4}};
  w.t = 100;
  // Site 3 is H2 in zone y, which explains staff_site 3 and zone 1 below.
  w.add_agent(AgentKind::rescue, 3, false, false);
  const std::uint32_t k = w.agents.back().person;
  const Person& r = w.people[k];
  // The device's traits and schedule are the first person's.
  EXPECT_EQ(r.anpi_hq_t, 300.0f);
  EXPECT_EQ(w.people.signal[k], 0.42f);
  EXPECT_EQ(w.people.power_draw[k], 0.9f);
  EXPECT_TRUE(w.people.ios[k]);
  EXPECT_FALSE(w.people.indoor[k]);
  EXPECT_EQ(w.people.next_call[k], 77.0f);
  EXPECT_EQ(w.people.next_sync[k], 33.0f);
  EXPECT_EQ(w.people.next_decision[k], 88.0f);
  // Its own life starts here.
  EXPECT_EQ(r.anpi_family_t, kInf);
  EXPECT_EQ(r.warned_t, kInf);
  EXPECT_EQ(w.people.state[k], 0);
  EXPECT_EQ(r.trapped_case, kNone);
  EXPECT_EQ(r.settlement, kNone);
  EXPECT_EQ(r.staff_site, 3u);
  EXPECT_EQ(w.people.zone[k], 1);
  EXPECT_EQ(w.people.battery[k], 1.0f);
  EXPECT_TRUE(w.people.has_phone[k] && w.people.driver[k] && w.people.settled[k] &&
              w.people.anpi_queued[k]);
  EXPECT_FALSE(r.family_outside || w.people.tsunami_risk[k] || w.people.evacuated[k] || r.leaving);
  EXPECT_EQ(r.age_class, AgeClass::adult);
  EXPECT_TRUE(r.reported.empty());
  EXPECT_EQ(w.people.doing[k], Activity::Kind::Idle);
  EXPECT_TRUE(r.activity.trip.points.empty());
  // Nothing of the first person's life as a resident or its phone's last contacts.
  EXPECT_FALSE(w.people.leader[k]);
  EXPECT_FALSE(r.in_inundation);
  // 255 is the responder's shelter_mode, not the first person's 2.
  EXPECT_EQ(r.shelter_mode, 255);
  EXPECT_EQ(w.people.tsunami_stage[k], 0);
  EXPECT_FALSE(w.people.online[k]);
  EXPECT_EQ(r.last_mesh_t, -kInf);
}

// Every message's count of knowers matches the known sets.
void expect_known_counts_consistent(const Sim& w) {
  // Recounts each message's knowers by scanning every known set and compares the result with the
  // stored count.
  for (std::uint32_t m = 0; m < w.messages.size(); ++m) {
    std::uint32_t knowers = 0;
    for (const BitSet& k : w.known) knowers += k.contains(m);
    EXPECT_EQ(w.known_count(m), knowers) << "message " << m;
  }
}

TEST(Responders, StartOutKnowingWhatOperationsKnow) {
  Sim w = world(responder_scenario(kNoRescue, kNoSupply));
  // Operations learn every message except those with i % 3 == 1, and every fifth message is also
  // told to one resident (i % 10).
  for (std::uint32_t i = 0; i < 70; ++i) {
    const std::uint32_t m = w.new_message(MsgKind::official, {0, 0}, 0, "m");
    if (i % 3 != 1) w.reach_ops(m);
    if (i % 5 == 0) w.deliver(i % 10, m, Channel::talk);
  }
  w.add_agent(AgentKind::liaison, 1, true, false);
  w.add_agent(AgentKind::rescue, 3, false, false);
  // A new responder's known set starts as a copy of what operations know.
  EXPECT_EQ(w.known.back(), w.ops_msgs);
  expect_known_counts_consistent(w);
  // Message 0 reached operations and was told to person 0, so it has three knowers: that resident
  // and the two responders. Message 1 reached no one.
  EXPECT_EQ(w.known_count(0), 3u);
  EXPECT_EQ(w.known_count(1), 0u);
}

TEST(Responders, FaultyPlacesAreFatal) {
  Sim w = world(responder_scenario(kNoRescue, kNoSupply));
  // Site 5 is one past the five sites.
  EXPECT_THROW(w.add_agent(AgentKind::rescue, 5, false, false), FatalError);
  // Teams of a world without sites would stand at site 0.
  Sim no_sites = world(
      R"("settlements":[{"id":"s","name":"S","zone":"z","pos":[37,137],"pop":3,"radius_m":5}])");
  // A world without sites has nowhere for teams to stand, so stepping it is an error rather than
  // using site 0.
  EXPECT_THROW(no_sites.step(), FatalError);
}

TEST(Responders, NoneInAWorldWithoutPeople) {
  // A scale that leaves nobody: the run goes on without responders, the depot still fills.
  SimParams nobody;
  nobody.population_scale = 0;
  Sim w = world(responder_scenario(R"("teams":[[0,5]],"helicopters":[[0,2]])",
                                   R"("depot":"D","trucks":[[0,3]],"water_l_per_h":[[0,60]],)"
                                   R"("food_per_h":[[0,60]],"liaison_from_h":0)"),
                nobody);
  ASSERT_TRUE(w.people.empty());
  // Thirty steps at scale 0 run without responders, leave one series entry and still fill the
  // depot.
  for (int i = 0; i < 30; ++i) w.step();
  EXPECT_TRUE(w.agents.empty());
  EXPECT_TRUE(w.people.empty());
  EXPECT_EQ(w.series.size(), 1u);
  EXPECT_GT(w.depot_water, 0.0);
  // Adding a responder directly when there are no people is an error.
  EXPECT_THROW(w.add_agent(AgentKind::rescue, 0, false, false), FatalError);
}

}  // namespace
}  // namespace quelta
