// Movement along trips, cut roads found on the way, rerouting, arrivals by purpose, board visits
// and reports at headquarters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "comms/sessions.h"
#include "engine/boards.h"
#include "engine/movement.h"
#include "people_fixture.h"

namespace quelta {
namespace {

using namespace testing;

// A road north from the origin, n0 (0 m) - n1 (1000 m) - n2 (2000 m) - n3 (3000 m), with a detour
// around each of its last two sections: n1 - n4 - n2 and n2 - n5 - n3. Every section is 1000 m.
enum TownRoad : std::uint32_t { kR01, kR12, kR23, kR14, kR42, kR25, kR53 };

Sim road_town() {
  std::string nodes = R"("road_nodes":[)";
  const double at[][2] = {{0, 0}, {0, 1000}, {0, 2000}, {0, 3000}, {800, 1500}, {800, 2500}};
  for (int i = 0; i < 6; ++i) {
    nodes += std::string(i ? "," : "") + R"({"id":"n)" + std::to_string(i) + R"(","pos":)" +
             at_m(at[i][0], at[i][1]) + "}";
  }
  nodes += "]";
  const char* ends[][2] = {{"n0", "n1"}, {"n1", "n2"}, {"n2", "n3"}, {"n1", "n4"},
                           {"n4", "n2"}, {"n2", "n5"}, {"n5", "n3"}};
  std::string roads = R"("roads":[)";
  for (int i = 0; i < 7; ++i) {
    roads += std::string(i ? "," : "") + R"({"a":")" + ends[i][0] + R"(","b":")" + ends[i][1] +
             R"(","length_m":1000,"speed_kmh":30})";
  }
  roads += "]";
  Sim w = world(
      nodes + "," + roads +
      R"(,"sites":[{"id":"S","name":"避難所","kind":"shelter","zone":"z","radius_m":10,"pos":)" +
      at_m(0, 3000) + R"(}],)" +
      R"("settlements":[{"id":"s","name":"町","zone":"z","pos":[37,137],"pop":0,"radius_m":50}])");
  return w;
}

void cut(Sim& w, std::uint32_t road, bool foot_ok = false, std::string name = "",
         std::string cause = "") {
  Road& r = w.roads[road];
  r.cut_from = 0;
  r.cut_until = 5400;
  r.foot_ok = foot_ok;
  r.name = std::move(name);
  r.cause = std::move(cause);
}

// A traveller just south of n0, routed home to 600 m north of n3 (so that from n1 and n2 on the
// way, too, the target is beyond walking distance and routed over the roads).
constexpr Vec2 kFarEnd{0, 3600};

std::uint32_t traveller(Sim& w, bool driver, AgentKind role = AgentKind::resident) {
  const std::uint32_t i = resident(w, {0, -10});
  w.people.driver[i] = driver;
  w.people.role[i] = role;
  EXPECT_TRUE(w.route(i, kFarEnd, kNone, TripPurpose::Home));
  return i;
}

const Trip& trip_of(const Sim& w, std::uint32_t i) { return w.people[i].activity.trip; }

void move(Sim& w, float dt) {
  w.dt = dt;
  move_people(w);
}

TEST(Movement, WalkingAlongLegsAndArriving) {
  Sim w = road_town();
  const std::uint32_t walker = traveller(w, false);
  EXPECT_EQ(trip_of(w, walker).leg_roads,
            (std::vector<std::uint32_t>{kNone, kR01, kR12, kR23, kNone}));
  move(w, 1);
  EXPECT_NEAR(w.people.pos[walker].y, -10 + 70, 0.01);  // leg 0 is 10 m: 60 m into leg 1
  EXPECT_EQ(w.people.leg[walker].index, 1u);
  EXPECT_FALSE(w.people.indoor[walker]);
  // A road leg longer than the straight line is walked at its own length.
  w.roads[kR12].length_m = 2000;
  move(w, 20);  // 1400 m: the rest of leg 1 (940 m), then 460 m of the 2000 m of leg 2
  EXPECT_EQ(w.people.leg[walker].index, 2u);
  EXPECT_NEAR(w.people.leg[walker].progress, 460.0f, 0.01);
  EXPECT_NEAR(w.people.pos[walker].y, w.node_pos[1].y + 230, 0.01);
  move(w, 100);
  EXPECT_EQ(w.people.doing[walker], Activity::Kind::Idle);
  EXPECT_EQ(w.people.pos[walker], kFarEnd);
  EXPECT_TRUE(w.people.indoor[walker]);  // home
  // Arrived: the route's lists are given back rather than kept to the end of the run.
  EXPECT_EQ(trip_of(w, walker).points.heap_room(), 0u);
  EXPECT_EQ(trip_of(w, walker).leg_roads.heap_room(), 0u);

  // Standing still: no movement, but a trip at its last point arrives.
  const std::uint32_t still = resident(w, {5, 5});
  ASSERT_TRUE(w.route(still, {5, 5}, kNone, TripPurpose::Evacuate));
  w.people[still].activity.trip.points.pop_back();
  w.people[still].activity.trip.leg_roads.pop_back();
  w.enter_leg(still, 0, 0);
  move(w, 0);
  EXPECT_EQ(w.people.doing[still], Activity::Kind::Idle);
}

TEST(Movement, CutsStopVehiclesAndWalkersOnlyWhereTheyMust) {
  Sim w = road_town();
  cut(w, kR12, /*foot_ok=*/true, "", "土砂崩れ");
  // A walker passes a cut that lets walkers through.
  const std::uint32_t walker = traveller(w, false);
  move(w, 30);  // 2100 m: over the cut road and 90 m beyond
  EXPECT_EQ(w.people.leg[walker].index, 3u);
  EXPECT_EQ(w.roads[kR12].cut_msg, kNone);
  // A driver runs into it where the leg starts and reroutes.
  const std::uint32_t driver = traveller(w, true);
  w.people.state[walker] = 2;  // out of the way
  move(w, 10);
  const std::uint32_t m = w.roads[kR12].cut_msg;
  ASSERT_NE(m, kNone);
  EXPECT_EQ(w.messages[m].kind, MsgKind::road_cut);
  EXPECT_EQ(w.messages[m].text, "道路が通行不能（土砂崩れ）");
  EXPECT_EQ(w.messages[m].road, static_cast<std::uint32_t>(kR12));
  EXPECT_EQ(w.messages[m].pos, (Vec2{(w.node_pos[1].x + w.node_pos[2].x) / 2,
                                     (w.node_pos[1].y + w.node_pos[2].y) / 2}));
  EXPECT_TRUE(w.known[driver].contains(m));
  EXPECT_FALSE(w.known[walker].contains(m));
  EXPECT_EQ(w.people.pos[driver], w.node_pos[1]);
  EXPECT_EQ(trip_of(w, driver).leg_roads,
            (std::vector<std::uint32_t>{kNone, kR14, kR42, kR23, kNone}));
  EXPECT_EQ(trip_of(w, driver).purpose, TripPurpose::Home);
  // Residents' discoveries stay with them.
  EXPECT_EQ(w.counters.unknown_cut_hits, 0u);
  EXPECT_TRUE(w.events.empty());
  EXPECT_FALSE(w.ops_msgs.contains(m));

  // A second discoverer learns the same message.
  const std::size_t messages = w.messages.size();
  const std::uint32_t second = traveller(w, true);
  move(w, 10);
  EXPECT_EQ(w.messages.size(), messages);
  EXPECT_TRUE(w.known[second].contains(m));
  EXPECT_EQ(w.people.pos[second], w.node_pos[1]);
}

TEST(Movement, RoadCutTexts) {
  struct Case {
    const char* name;
    const char* cause;
    const char* text;
  };
  for (const Case& c :
       {Case{"", "土砂崩れ", "道路が通行不能（土砂崩れ）"}, Case{"", "", "道路が通行不能"},
        Case{"国道249号", "", "国道249号が通行不能"},
        Case{"県道1号", "橋の崩落", "県道1号が通行不能（橋の崩落）"}}) {
    Sim w = road_town();
    cut(w, kR01, false, c.name, c.cause);
    traveller(w, true);
    move(w, 1);
    ASSERT_NE(w.roads[kR01].cut_msg, kNone);
    EXPECT_EQ(w.messages[w.roads[kR01].cut_msg].text, c.text);
  }
}

TEST(Movement, ACutBeginningMidLegLetsTheTravellerFinishItAndTestsEachLegEntered) {
  Sim w = road_town();
  const std::uint32_t driver = traveller(w, true);
  w.enter_leg(driver, 2, 10);
  cut(w, kR12);
  cut(w, kR23);
  move(w, 1);  // 500 m further along the cut road it is already on
  EXPECT_EQ(w.roads[kR12].cut_msg, kNone);
  EXPECT_EQ(w.people.leg[driver].index, 2u);
  EXPECT_FLOAT_EQ(w.people.leg[driver].progress, 510.0f);
  move(w, 1);  // enters leg 3, whose road is cut
  EXPECT_EQ(w.roads[kR12].cut_msg, kNone);
  ASSERT_NE(w.roads[kR23].cut_msg, kNone);
  EXPECT_EQ(w.people.pos[driver], w.node_pos[2]);
  EXPECT_EQ(trip_of(w, driver).leg_roads, (std::vector<std::uint32_t>{kNone, kR25, kR53, kNone}));

  // Several legs in one step: the cut of the third road leaves the traveller at its start.
  Sim v = road_town();
  cut(v, kR23);
  const std::uint32_t fast = traveller(v, true);
  move(v, 10);
  EXPECT_EQ(v.people.pos[fast], v.node_pos[2]);
  ASSERT_NE(v.roads[kR23].cut_msg, kNone);
  EXPECT_EQ(trip_of(v, fast).leg_roads, (std::vector<std::uint32_t>{kNone, kR25, kR53, kNone}));
}

// A responder of the role whose trip was made at t = 0, with an agent record.
std::uint32_t responder(Sim& w, AgentKind role) {
  const std::uint32_t i = traveller(w, true, role);
  w.people[i].agent = static_cast<std::uint32_t>(w.agents.size());
  Agent a;
  a.person = i;
  w.agents.push_back(a);
  return i;
}

TEST(Movement, RespondersReportTheCutsTheyHit) {
  struct Case {
    AgentKind role;
    const char* road;
    float since;
    const char* text;
  };
  const Case cases[] = {
      {AgentKind::truck, "国道249号旧道", 25,
       "物資トラックが国道249号旧道の寸断に行き当たり迂回（25分ロス）"},
      {AgentKind::rescue, "", 10, "救助隊が道路の寸断に行き当たり迂回（10分ロス）"},
      {AgentKind::liaison, "", 0.4f, "巡回車が道路の寸断に行き当たり迂回（0分ロス）"},
      {AgentKind::rescue, "", 2.5f, "救助隊が道路の寸断に行き当たり迂回（2分ロス）"},
  };
  for (const Case& c : cases) {
    Sim w = road_town();
    cut(w, kR12, false, c.road);
    const std::uint32_t v = responder(w, c.role);
    w.t = c.since;
    const Vec2 before = w.people.pos[v];
    move(w, 3);  // 1500 m: into the second road
    ASSERT_EQ(w.events.size(), 1u) << c.text;
    const Event& e = w.events[0];
    EXPECT_EQ(e.kind, EventKind::unknown_road_cut);
    EXPECT_EQ(e.text, c.text);
    EXPECT_EQ(e.count, 1u);
    EXPECT_EQ(e.t, c.since);
    EXPECT_NEAR(e.lat, w.proj.lat_of(before), 1e-9);
    EXPECT_EQ(w.counters.unknown_cut_hits, 1u);
    EXPECT_DOUBLE_EQ(w.counters.wasted_vehicle_min, c.since);
    const std::uint32_t m = w.roads[kR12].cut_msg;
    EXPECT_TRUE(w.ops_msgs.contains(m));
    EXPECT_TRUE(w.zones[w.messages[m].source].hq_known.contains(m));
    EXPECT_EQ(w.messages[m].t_ops, c.since);
    EXPECT_EQ(w.people.doing[v], Activity::Kind::Trip);  // rerouted
  }
}

// The responder knows beforehand that the detour beyond n2 is cut, so that after finding the cut
// of the main road there it has no way on.
void block_detour(Sim& w, std::uint32_t person) {
  cut(w, kR23);
  cut(w, kR25);
  w.roads[kR25].cut_msg = w.new_message(MsgKind::road_cut, {0, 0}, 0, "寸断");
  w.messages[w.roads[kR25].cut_msg].road = kR25;
  w.deliver(person, w.roads[kR25].cut_msg, Channel::seen);
}

TEST(Movement, NoWayOnLeavesTheTravellerWaitingAtTheCut) {
  Sim w = road_town();
  const std::uint32_t driver = traveller(w, true);
  block_detour(w, driver);
  w.t = 30;
  move(w, 10);
  EXPECT_EQ(w.people.doing[driver], Activity::Kind::Idle);
  EXPECT_EQ(w.people.pos[driver], w.node_pos[2]);
  EXPECT_EQ(w.people.next_decision[driver], 150.0f);
}

TEST(Movement, AStrandedRescueTeamHandsItsCaseBack) {
  Sim w = road_town();
  const std::uint32_t team = responder(w, AgentKind::rescue);
  const std::uint32_t victim = resident(w, {0, 3010});
  w.people.state[victim] = 1;
  TrappedCase c;
  c.person = victim;
  c.team = w.people[team].agent;
  w.trapped.push_back(c);
  Agent& a = w.agents[w.people[team].agent];
  a.state = AgentState::rescue;
  a.target = 0;
  block_detour(w, team);
  move(w, 10);
  EXPECT_EQ(w.people.doing[team], Activity::Kind::Idle);
  EXPECT_EQ(w.agents[0].state, AgentState::idle);
  EXPECT_EQ(w.trapped[0].team, kNone);  // a candidate for the next planning
  EXPECT_EQ(w.trapped[0].outcome, 0);
}

TEST(Movement, AStrandedTruckReturnsItsLoadToTheDepot) {
  Sim w = road_town();
  const std::uint32_t truck = responder(w, AgentKind::truck);
  w.depot_water = 100;
  w.depot_food = 10;
  Agent& a = w.agents[w.people[truck].agent];
  a.state = AgentState::supply;
  a.target = 0;
  a.water_l = 2000;
  a.food = 300;
  block_detour(w, truck);
  move(w, 10);
  EXPECT_EQ(w.agents[0].state, AgentState::idle);
  EXPECT_DOUBLE_EQ(w.depot_water, 2100);
  EXPECT_DOUBLE_EQ(w.depot_food, 310);
  EXPECT_DOUBLE_EQ(w.agents[0].water_l, 0);
  EXPECT_DOUBLE_EQ(w.agents[0].food, 0);
}

// Arrivals in the town of the decisions tests, on straight trips.
std::uint32_t arriving(Sim& w, Vec2 to, TripPurpose purpose, std::uint32_t target = kNone) {
  const std::uint32_t i = resident(w, {0, 0});
  EXPECT_TRUE(w.route(i, to, kNone, purpose, target));
  return i;
}

void arrive_now(Sim& w) { move(w, 100); }

TEST(Movement, ArrivalsHomeAndAtSites) {
  Sim w = town();
  const std::uint32_t home = arriving(w, {0, 0}, TripPurpose::Home);
  const std::uint32_t staff_home = arriving(w, {0, 0}, TripPurpose::Home);
  w.people[staff_home].staff_site = kShelter1;
  w.people.settled[staff_home] = true;
  const std::uint32_t visitor = arriving(w, w.sites[kShelter2].pos, TripPurpose::ToSite, kShelter2);
  w.people.settled[visitor] = true;
  const std::uint32_t unsettled =
      arriving(w, w.sites[kShelter2].pos, TripPurpose::ToSite, kShelter2);
  const std::uint32_t own = arriving(w, w.sites[kShelter1].pos, TripPurpose::ToSite, kShelter1);
  w.people.settled[own] = true;
  w.people[own].staff_site = kShelter1;
  const std::uint32_t elsewhere =
      arriving(w, w.sites[kShelter2].pos, TripPurpose::ToSite, kShelter2);
  w.people.settled[elsewhere] = true;
  w.people[elsewhere].staff_site = kShelter1;
  const std::uint32_t signal = arriving(w, w.sites[kSignal].pos, TripPurpose::ToSite, kSignal);
  const std::uint32_t open = arriving(w, w.sites[kOpen].pos, TripPurpose::ToSite, kOpen);
  const std::uint32_t flee = arriving(w, {0, 100}, TripPurpose::Evacuate);
  w.people.tsunami_risk[flee] = true;
  const std::uint32_t park = arriving(w, {0, 100}, TripPurpose::Evacuate);
  w.t = 100;
  arrive_now(w);

  auto stay_of = [&](std::uint32_t i) {
    const Activity& a = w.people[i].activity;
    EXPECT_EQ(w.people.doing[i], Activity::Kind::Stay) << i;
    return std::pair<float, int>{a.until - w.t, a.stay_kind};
  };
  EXPECT_EQ(w.people.doing[home], Activity::Kind::Idle);
  EXPECT_TRUE(w.people.indoor[home]);
  EXPECT_EQ(w.people.site[home], kNone);
  auto [home_stay, home_kind] = stay_of(staff_home);
  EXPECT_EQ(home_kind, 1);
  EXPECT_GE(home_stay, 60);
  EXPECT_LT(home_stay, 180);
  auto [visit_stay, visit_kind] = stay_of(visitor);
  EXPECT_EQ(visit_kind, 2);
  EXPECT_GE(visit_stay, 30);
  EXPECT_LT(visit_stay, 90);
  EXPECT_EQ(w.people.site[visitor], static_cast<std::uint32_t>(kShelter2));
  EXPECT_TRUE(w.people.indoor[visitor]);
  EXPECT_EQ(w.people.doing[unsettled], Activity::Kind::Idle);
  EXPECT_EQ(w.people.doing[own], Activity::Kind::Idle);
  EXPECT_EQ(stay_of(elsewhere).second, 1);
  EXPECT_EQ(stay_of(signal).second, 2);
  EXPECT_FALSE(w.people.indoor[signal]);
  EXPECT_EQ(w.people.doing[open], Activity::Kind::Idle);
  EXPECT_EQ(w.people.site[open], static_cast<std::uint32_t>(kOpen));
  EXPECT_FALSE(w.people.indoor[open]);
  EXPECT_TRUE(w.people.evacuated[flee]);
  EXPECT_FALSE(w.people.indoor[flee]);
  EXPECT_FALSE(w.people.evacuated[park]);
}

TEST(Movement, ArrivalsAtExits) {
  Sim w = town();
  const std::uint32_t gone = arriving(w, w.node_pos[0], TripPurpose::ToExit, 0);
  w.people[gone].leaving = true;
  const std::uint32_t back = arriving(w, w.node_pos[0], TripPurpose::ToExit, 0);
  w.t = 60;
  arrive_now(w);
  EXPECT_EQ(w.people.exited[gone], 0);
  EXPECT_EQ(w.people.doing[gone], Activity::Kind::Stay);
  EXPECT_EQ(w.people[gone].activity.until, kInf);
  EXPECT_EQ(w.people[gone].activity.stay_kind, 0);
  EXPECT_EQ(w.people.exited[back], 0);
  EXPECT_EQ(w.people[back].activity.stay_kind, 4);
  // Twice the two hours beyond the exit, plus two to six hours.
  EXPECT_GE(w.people[back].activity.until, 60 + 240 + 120);
  EXPECT_LT(w.people[back].activity.until, 60 + 240 + 360);
}

TEST(Movement, SafeListsReachTheHeadquartersOrTheShelterRoster) {
  Sim w = town();
  std::vector<std::uint32_t> found;
  for (int i = 0; i < 12; ++i) found.push_back(resident(w, {0, 0}));
  const std::uint32_t to_hq = arriving(w, w.sites[kHq].pos, TripPurpose::ToSite, kHq);
  w.visit_lists[to_hq].safe = found;
  const std::uint32_t to_shelter =
      arriving(w, w.sites[kShelter1].pos, TripPurpose::ToSite, kShelter1);
  w.visit_lists[to_shelter].safe = {found[0], found[1]};
  const std::uint32_t to_signal = arriving(w, w.sites[kSignal].pos, TripPurpose::ToSite, kSignal);
  w.visit_lists[to_signal].safe = {found[2]};
  w.people[found[3]].anpi_hq_t = 10;
  // What the arriving person knows reaches the headquarters, and the other way round.
  const std::uint32_t told = w.new_message(MsgKind::fire, {0, 0}, 0, "火災");
  w.deliver(to_hq, told, Channel::seen);
  const std::uint32_t hq_news = w.new_message(MsgKind::official, {0, 0}, 0, "お知らせ");
  const std::uint32_t hq_roster = w.new_message(MsgKind::roster, {0, 0}, 0, "名簿");
  w.reach_hq(0, hq_news);
  w.reach_hq(0, hq_roster);
  w.t = 40;
  arrive_now(w);
  for (std::uint32_t i = 0; i < 12; ++i) {
    EXPECT_EQ(w.people[found[i]].anpi_hq_t, i == 3 ? 10.0f : 40.0f) << i;
  }
  EXPECT_EQ(w.people[to_hq].anpi_hq_t, 40.0f);
  EXPECT_TRUE(w.visit_lists.at(to_hq).safe.empty());  // taken, the entry stays
  EXPECT_EQ(w.sites[kShelter1].pending_roster, (std::vector<std::uint32_t>{found[0], found[1]}));
  EXPECT_TRUE(w.visit_lists.at(to_signal).safe.empty());
  EXPECT_TRUE(w.zones[0].hq_known.contains(told));
  EXPECT_EQ(w.messages[told].t_hq, 40.0f);
  EXPECT_TRUE(w.known[to_hq].contains(hq_news));
  EXPECT_FALSE(w.known[to_hq].contains(hq_roster));  // only public messages come back
}

TEST(Movement, HouseholdVisitsFindWhoIsSafeAndTalk) {
  Sim w = town();
  const std::uint32_t leader = resident(w, {0, 0});
  const std::uint32_t safe = resident(w, {100, 1});
  const std::uint32_t trapped = resident(w, {101, 0});
  const std::uint32_t dead = resident(w, {100, 0});
  const std::uint32_t away = resident(w, {100, 40});
  w.people.state[trapped] = 1;
  w.people.state[dead] = 2;
  const std::uint32_t h = household(w, {100, 0}, {safe, trapped, dead, away});
  const std::uint32_t plea = w.new_message(MsgKind::trapped, {101, 0}, 0, "助けて");
  w.deliver(trapped, plea, Channel::seen);
  const std::uint32_t warning = w.new_message(MsgKind::tsunami_warning, {0, 0}, 0, "津波");
  w.deliver(leader, warning, Channel::seen);
  ASSERT_TRUE(w.route(leader, {104, 4}, kNone, TripPurpose::Visit, h));
  w.t = 30;
  arrive_now(w);
  EXPECT_EQ(w.visit_lists.at(leader).safe, (std::vector<std::uint32_t>{safe}));
  EXPECT_TRUE(w.known[leader].contains(plea));
  EXPECT_TRUE(w.known[trapped].contains(warning));
  EXPECT_TRUE(w.known[safe].contains(warning));
  EXPECT_FALSE(w.known[away].contains(warning));
  EXPECT_FALSE(w.known[dead].contains(warning));
  const Activity& a = w.people[leader].activity;
  EXPECT_EQ(w.people.doing[leader], Activity::Kind::Stay);
  EXPECT_EQ(a.stay_kind, 0);
  EXPECT_GE(a.until, 34.0f);
  EXPECT_LT(a.until, 42.0f);
  EXPECT_FALSE(w.people.indoor[leader]);
}

TEST(Movement, BoardVisitsPostWarningsAndReadEverything) {
  Sim w = town();
  const std::uint32_t p = resident(w, {0, 0});
  std::array<std::uint32_t, kMsgKindCount> by_kind{};
  for (int k = 0; k < kMsgKindCount; ++k) {
    by_kind[k] = w.new_message(static_cast<MsgKind>(k), {0, 0}, 0, "m");
    w.deliver(p, by_kind[k], Channel::seen);
  }
  const std::uint32_t posted = w.new_message(MsgKind::official, {0, 0}, 0, "掲示");
  w.sites[kShelter1].board.insert(posted);
  w.visit_board(p, kShelter1);
  const BitSet& board = w.sites[kShelter1].board;
  for (int k = 0; k < kMsgKindCount; ++k) {
    const auto kind = static_cast<MsgKind>(k);
    const bool posts = kind != MsgKind::official && kind != MsgKind::road_open &&
                       kind != MsgKind::surplus && kind != MsgKind::roster;
    EXPECT_EQ(board.contains(by_kind[k]), posts) << msg_kind_info(kind).id;
  }
  EXPECT_TRUE(w.known[p].contains(posted));
}

}  // namespace
}  // namespace quelta

namespace quelta {
namespace {

// The travellers as a plain pass over everybody finds them: free and on a trip, ascending.
std::vector<std::uint32_t> travellers_one_by_one(const People& people) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t i = 0; i < people.size(); ++i) {
    if (people.doing[i] == Activity::Kind::Trip && people.state[i] == 0) out.push_back(i);
  }
  return out;
}

// A visit as two plain passes make it: the visitor pins up what it knows that the board lacks,
// then, unless it saw the board at its present count, reads what it lacks.
void visit_board_plainly(Sim& w, std::uint32_t person, std::uint32_t site) {
  BitSet& board = w.sites[site].board;
  const bool seen = w.board_seen[person] == BoardSeen{site, board.count};
  std::vector<std::uint32_t> items;
  board.missing_from(w.known[person], &w.public_msgs, items);
  for (std::uint32_t m : items) {
    const MsgKind k = w.messages[m].kind;
    if (k != MsgKind::official && k != MsgKind::road_open && k != MsgKind::surplus &&
        k != MsgKind::roster) {
      board.insert(m);
    }
  }
  if (!seen) {
    w.known[person].missing_from(board, nullptr, items);
    w.deliver_ascending(person, items, Channel::board);
  }
  w.board_seen[person] = {site, board.count};
}

void expect_same_set(const BitSet& a, const BitSet& b) {
  EXPECT_EQ(a.count, b.count);
  EXPECT_EQ(a.digest, b.digest);
  std::vector<std::uint32_t> differ;
  a.missing_from(b, nullptr, differ);
  EXPECT_TRUE(differ.empty());
  b.missing_from(a, nullptr, differ);
  EXPECT_TRUE(differ.empty());
}

// After a visit by `person` in `w` and the plain two passes in `twin`: the same visitor's set,
// board, mark and knower counts.
void expect_same_visit(const Sim& w, const Sim& twin, std::uint32_t person) {
  expect_same_set(w.known[person], twin.known[person]);
  expect_same_set(w.sites[kShelter1].board, twin.sites[kShelter1].board);
  EXPECT_EQ(w.board_seen[person], twin.board_seen[person]);
  for (std::uint32_t m = 0; m < w.messages.size(); ++m) {
    ASSERT_EQ(w.known_count(m), twin.known_count(m)) << m;
  }
}

TEST(Movement, BoardVisitsMatchThePlainTwoPasses) {
  struct Case {
    const char* name;
    std::uint32_t messages;
    std::uint32_t known_every;  // the visitor knows every n-th message, none at 0
    std::uint32_t board_every;  // the board holds every n-th message, none at 0
    bool seen_before;           // the visitor saw the board at its present count
  };
  const Case cases[] = {
      {"empty board", 300, 2, 0, false},
      {"nothing known", 300, 0, 3, false},
      {"overlapping, many blocks", 3000, 3, 2, false},
      {"board holds all the visitor knows", 1200, 4, 1, false},
      {"seen before: posts only", 1200, 3, 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sim w = town();
    const std::uint32_t p = resident(w, {0, 0});
    const std::uint32_t other = resident(w, {5, 0});
    BitSet& board = w.sites[kShelter1].board;
    for (std::uint32_t m = 0; m < c.messages; ++m) {
      const auto kind = static_cast<MsgKind>(m % kMsgKindCount);
      const std::uint32_t id = w.new_message(kind, {0, 0}, 0, "m");
      if (c.known_every && m % c.known_every == 0) w.deliver(p, id, Channel::seen);
      if (c.board_every && m % c.board_every == 0) board.insert(id);
      // Another person's knowledge, so that messages are counted from more than one.
      if (m % 7 == 0) w.deliver(other, id, Channel::seen);
    }
    if (c.seen_before) w.board_seen[p] = {kShelter1, board.count};
    Sim twin = w;
    w.visit_board(p, kShelter1);
    visit_board_plainly(twin, p, kShelter1);
    expect_same_visit(w, twin, p);
  }
}

// A visitor lacking whole blocks takes their part of its digest from the board's per block, which
// posts keep up: the board is posted to through the posting functions, changed between visits by
// a post or by an insert past them, and each visit matches the plain two passes.
TEST(Movement, BoardVisitsAfterTheBoardChangesMatchThePlainTwoPasses) {
  enum class Change { none, post, posts_ascending, insert_past };
  struct Case {
    const char* name;
    Change change;
  };
  const Case cases[] = {
      {"no change", Change::none},
      {"a post", Change::post},
      {"posts in a list", Change::posts_ascending},
      {"an insert past the posts", Change::insert_past},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sim w = town();
    const std::uint32_t first = resident(w, {0, 0});
    const std::uint32_t second = resident(w, {3, 0});
    Site& s = w.sites[kShelter1];
    std::vector<std::uint32_t> batch;
    for (std::uint32_t m = 0; m < 1500; ++m) {
      const auto kind = static_cast<MsgKind>(m % kMsgKindCount);
      const std::uint32_t id = w.new_message(kind, {0, 0}, 0, "m");
      if (m % 3 == 0) w.deliver(first, id, Channel::seen);
      if (m % 2 == 1) continue;
      if (m < 700) {
        pin_on_board(s, id);
      } else {
        batch.push_back(id);
      }
    }
    pin_on_board_ascending(s, batch);
    Sim twin = w;
    w.visit_board(first, kShelter1);
    visit_board_plainly(twin, first, kShelter1);
    // Into a block the board holds part of, and into one past its last.
    const std::uint32_t fresh = w.new_message(MsgKind::fire, {0, 0}, 0, "m");
    twin.new_message(MsgKind::fire, {0, 0}, 0, "m");
    for (Sim* world : {&w, &twin}) {
      Site& site = world->sites[kShelter1];
      std::vector<std::uint32_t> list = {1, fresh};
      switch (c.change) {
        case Change::none:
          break;
        case Change::post:
          pin_on_board(site, 1);
          pin_on_board(site, fresh);
          break;
        case Change::posts_ascending:
          pin_on_board_ascending(site, list);
          break;
        case Change::insert_past:
          site.board.insert(1);
          site.board.insert(fresh);
          break;
      }
    }
    for (const std::uint32_t p : {second, first}) {
      w.visit_board(p, kShelter1);
      visit_board_plainly(twin, p, kShelter1);
      expect_same_visit(w, twin, p);
    }
  }
}

// Visits while the counts of knowers are held: several visitors in one window, the counts held
// aside until entered, then the same counts, sets, board, marks and first warnings as visits
// counted at once by the plain two passes.
TEST(Movement, BoardVisitsWithCountsHeldMatchThePlainTwoPasses) {
  struct Case {
    const char* name;
    std::uint32_t messages;
    std::uint32_t known_every;  // the first visitor knows every n-th message, none at 0
    std::uint32_t board_every;  // the board holds every n-th message, none at 0
  };
  const Case cases[] = {
      {"empty board", 300, 2, 0},
      {"nothing known", 300, 0, 3},
      {"overlapping, many blocks", 3000, 3, 2},
      {"board holds all the first visitor knows", 1200, 4, 1},
  };
  constexpr float twin_time = 42.0f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sim w = town();
    const std::uint32_t first = resident(w, {0, 0});
    const std::uint32_t second = resident(w, {3, 0});
    const std::uint32_t other = resident(w, {5, 0});
    BitSet& board = w.sites[kShelter1].board;
    // One warning, whose learning sets a reader's first warning, amid messages whose learning
    // only counts (but for the trapped ones, which have no case).
    const std::uint32_t warning_at = c.messages / 2 + 1;
    for (std::uint32_t m = 0; m < c.messages; ++m) {
      auto kind = static_cast<MsgKind>(m % kMsgKindCount);
      if (kind == MsgKind::tsunami_warning) kind = MsgKind::official;
      if (m == warning_at) kind = MsgKind::tsunami_warning;
      const std::uint32_t id = w.new_message(kind, {0, 0}, 0, "m");
      if (c.known_every && m % c.known_every == 0) w.deliver(first, id, Channel::seen);
      if (c.board_every && (m % c.board_every == 0 || m == warning_at)) board.insert(id);
      if (m % 7 == 0) w.deliver(other, id, Channel::seen);
    }
    w.t = twin_time;
    Sim twin = w;
    twin.comm_scratch.hold_online_counts = false;
    std::vector<std::uint32_t> before(w.messages.size());
    for (std::uint32_t m = 0; m < w.messages.size(); ++m) before[m] = w.known_count(m);
    hold_online_counts(w);
    hold_online_counts(twin);
    for (const std::uint32_t p : {first, second, other}) {
      w.visit_board(p, kShelter1);
      visit_board_plainly(twin, p, kShelter1);
    }
    // Held: the records keep their counts and the held table has them.
    std::uint64_t held = 0;
    for (std::uint32_t m = 0; m < w.messages.size(); ++m) {
      ASSERT_EQ(w.known_count(m), before[m]) << m;
      if (m < w.comm_scratch.online_counts.size()) held += w.comm_scratch.online_counts[m];
    }
    std::uint64_t counted = 0;
    for (std::uint32_t m = 0; m < twin.messages.size(); ++m) {
      counted += twin.known_count(m) - before[m];
    }
    EXPECT_EQ(held, counted);
    EXPECT_GT(held, 0u);
    enter_online_counts(w);
    enter_online_counts(twin);
    EXPECT_FALSE(w.comm_scratch.online_counts_held);
    for (const std::uint32_t p : {first, second, other}) {
      expect_same_visit(w, twin, p);
      EXPECT_EQ(w.people[p].warned_t, twin.people[p].warned_t);
    }
    // Whoever read the warning off the board was warned at the visit.
    EXPECT_EQ(twin.people[second].warned_t, c.board_every ? twin_time : kInf);
    // Nothing is left held for a later window to enter twice.
    for (const std::uint32_t n : w.comm_scratch.online_counts) ASSERT_EQ(n, 0u);
  }
}

TEST(Movement, TravellersAreListedAsThePlainPassFindsThem) {
  struct Case {
    const char* name;
    std::uint32_t persons;
    // Activity and state of person i.
    Activity::Kind (*doing)(std::uint32_t);
    std::uint8_t (*state)(std::uint32_t);
  };
  using K = Activity::Kind;
  const Case cases[] = {
      {"nobody", 0, [](std::uint32_t) { return K::Trip; },
       [](std::uint32_t) -> std::uint8_t { return 0; }},
      {"one", 1, [](std::uint32_t) { return K::Trip; },
       [](std::uint32_t) -> std::uint8_t { return 0; }},
      {"all of a short run", 15, [](std::uint32_t) { return K::Trip; },
       [](std::uint32_t) -> std::uint8_t { return 0; }},
      {"all of a full run", 16, [](std::uint32_t) { return K::Trip; },
       [](std::uint32_t) -> std::uint8_t { return 0; }},
      {"all past a run", 33, [](std::uint32_t) { return K::Trip; },
       [](std::uint32_t) -> std::uint8_t { return 0; }},
      {"none travelling", 100, [](std::uint32_t i) { return i % 2 ? K::Idle : K::Stay; },
       [](std::uint32_t) -> std::uint8_t { return 0; }},
      {"trapped and dead travellers", 100, [](std::uint32_t) { return K::Trip; },
       [](std::uint32_t i) -> std::uint8_t {
         return i % 3 == 0 ? 0 : static_cast<std::uint8_t>(i % 3);
       }},
      {"scattered", 1003,
       [](std::uint32_t i) {
         const std::uint32_t h = (i * 2654435761u) >> 27;
         return h < 9 ? K::Trip : (h < 20 ? K::Stay : K::Idle);
       },
       [](std::uint32_t i) -> std::uint8_t { return ((i * 40503u) >> 13) % 7 == 0 ? 1 : 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    People people;
    for (std::uint32_t i = 0; i < c.persons; ++i) {
      people.add();
      people.doing[i] = c.doing(i);
      people.state[i] = c.state(i);
    }
    const std::vector<std::uint32_t> expected = travellers_one_by_one(people);
    // A list left longer by an earlier step, with stale entries.
    std::vector<std::uint32_t> out(c.persons + 40, 7);
    const std::size_t count = list_travellers(people, out);
    ASSERT_EQ(count, expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
    // A list that must grow.
    std::vector<std::uint32_t> fresh;
    ASSERT_EQ(list_travellers(people, fresh), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), fresh.begin()));
    EXPECT_GE(fresh.size(), people.size());
  }
}

}  // namespace
}  // namespace quelta
