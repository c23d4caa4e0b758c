// Power, stations, road reopening, emergency-call lines and power at a person's place.
#include "engine/infrastructure.h"

#include <gtest/gtest.h>

#include "world_test_util.h"

namespace quelta {
namespace {

using testing::world;

TEST(Power, EachZonesShareAtTheCurrentHour) {
  Sim w = world(
      R"("zones":[{"id":"z","name":"Z","power_out":[],"cell_out":[],"fixed_out":[]},)"
      R"({"id":"y","name":"Y","power_out":[[0,0.8],[24,0.2]],"cell_out":[],"fixed_out":[]}])");
  w.t = 720;
  update_power(w);
  EXPECT_EQ(w.power_out_now, (std::vector<float>{0.0f, 0.5f}));
  w.t = 3000;
  update_power(w);
  EXPECT_EQ(w.power_out_now[1], 0.2f);
}

// Two carriers, one failing more readily; zone outage falling from 0.5 to 0.2 in an hour.
Sim station_world(SimParams params = {}) {
  return world(
      R"("carriers":[{"id":"a","name":"A","share":0.5,"outage_factor":1.15},)"
      R"({"id":"b","name":"B","share":0.5,"outage_factor":2.5}],)"
      R"("zones":[{"id":"z","name":"Z","power_out":[],"cell_out":[[0,0.5],[1,0.2]],"fixed_out":[]}],)"
      R"("settlements":[{"id":"s","name":"S","zone":"z","pos":[37,137],"pop":10,"radius_m":50}],)"
      R"("towers":{"radius_m":3000,"people_per_tower":800},)"
      R"("ships":[{"name":"船","pos":[37,137],"from_h":2,"until_h":8,"radius_m":5000,)"
      R"("carriers":["a"],"capacity":100}])",
      params);
}

TEST(Stations, TowersGoDownAndComeBackAsTheOutageCrossesTheirDraw) {
  Sim w = station_world();
  ASSERT_EQ(w.towers.size(), 3u);  // one per carrier, then the ship
  Tower& a = w.towers[0];
  ASSERT_EQ(a.carrier, 0);
  a.outage_draw = 0.3f;
  a.load = 7;
  w.towers[1].outage_draw = 0.99f;
  update_stations(w);
  EXPECT_FALSE(a.up);  // 0.3 < 0.5 x 1.15 = 0.575
  EXPECT_EQ(a.load_prev, 7u);
  EXPECT_EQ(a.load, 0u);
  // 0.5 x 2.5 reaches 1: the bound stays 1 and every draw lies below it.
  EXPECT_FALSE(w.towers[1].up);
  w.t = 60;
  update_stations(w);
  EXPECT_TRUE(a.up);  // 0.3 >= 0.2 x 1.15 = 0.23
  EXPECT_EQ(a.load_prev, 0u);
  EXPECT_TRUE(w.towers[1].up);  // 0.99 >= 0.2 x 2.5
}

TEST(Stations, ShipsAndMobileStationsFollowTheirWindow) {
  Sim w = station_world();
  const Tower& ship = w.towers[2];
  ASSERT_TRUE(ship.movable);
  for (const auto& [t, up] :
       {std::pair{0.0f, false}, {119.0f, false}, {120.0f, true}, {479.0f, true}, {480.0f, false}}) {
    w.t = t;
    update_stations(w);
    EXPECT_EQ(ship.up, up) << "t = " << t;
  }
}

TEST(Stations, TowerOfAnUnknownCarrierIsFatal) {
  Sim w = station_world();
  w.towers[0].carrier = 9;
  EXPECT_THROW(update_stations(w), FatalError);
}

// Roads A (cut until 5 h), unnamed (cut until 5 h), C (never cut) and D (cut for good), with
// 5-minute steps and two zones with headquarters.
Sim road_world() {
  return world(R"("dt_schedule":[[0,5]],)"
               R"("zones":[{"id":"z","name":"Z","power_out":[],"cell_out":[],"fixed_out":[]},)"
               R"({"id":"y","name":"Y","power_out":[],"cell_out":[],"fixed_out":[]}],)"
               R"("sites":[{"id":"H","name":"H","kind":"hq","zone":"z","pos":[37,137]},)"
               R"({"id":"H2","name":"H2","kind":"hq","zone":"y","pos":[37.2,137.2]}],)"
               R"("road_nodes":[{"id":"n1","pos":[37,137]},{"id":"n2","pos":[37.01,137]},)"
               R"({"id":"n3","pos":[37.01,137.01]}],)"
               R"("roads":[{"a":"n1","b":"n2","name":"A","cut":{"from_h":0,"until_h":5}},)"
               R"({"a":"n2","b":"n3","name":"","cut":{"from_h":0,"until_h":5}},)"
               R"({"a":"n1","b":"n3","name":"C"},)"
               R"({"a":"n1","b":"n3","name":"D","cut":{"from_h":0,"until_h":1e9}}])");
}

TEST(RoadReopening, MessageWhenTheCutEnds) {
  Sim w = road_world();
  w.t = 295;
  reopen_roads(w);
  EXPECT_TRUE(w.messages.empty());
  w.t = 300;
  reopen_roads(w);
  ASSERT_EQ(w.messages.size(), 2u);
  const Message& a = w.messages[0];
  EXPECT_EQ(a.kind, MsgKind::road_open);
  EXPECT_EQ(a.text, "A 通行可能");
  EXPECT_EQ(a.road, 0u);
  EXPECT_EQ(w.roads[0].open_msg, 0u);
  const Vec2 n1 = w.node_pos[0], n2 = w.node_pos[1];
  EXPECT_EQ(a.pos, (Vec2{(n1.x + n2.x) * 0.5f, (n1.y + n2.y) * 0.5f}));
  EXPECT_EQ(a.source, 0);  // the settlement or site nearest the midpoint
  EXPECT_EQ(a.t_ops, 300.0f);
  EXPECT_EQ(a.t_internet, 300.0f);
  EXPECT_EQ(a.t_hq, 300.0f);
  EXPECT_TRUE(w.zones[0].hq_known.contains(0) && w.zones[1].hq_known.contains(0));
  EXPECT_EQ(w.known_count(0), 0u);  // no person knows it yet
  EXPECT_EQ(w.messages[1].text, "道路 通行可能");
  EXPECT_EQ(w.messages[1].road, 1u);
  EXPECT_EQ(w.roads[1].open_msg, 1u);

  // Once per road; never for a road without a cut or one that stays cut.
  w.t = 10000;
  reopen_roads(w);
  EXPECT_EQ(w.messages.size(), 2u);
  EXPECT_EQ(w.roads[2].open_msg, kNone);
  EXPECT_EQ(w.roads[3].open_msg, kNone);
}

TEST(RoadReopening, InTheStepThatStartsAtTheEndOfTheCut) {
  Sim w = road_world();
  while (w.t < 300) w.step();
  EXPECT_TRUE(w.messages.empty());
  w.step();
  ASSERT_EQ(w.messages.size(), 2u);
  EXPECT_EQ(w.messages[0].t_created, 300.0f);
}

TEST(EmergencyLines, RefillUpToOneHoursWorth) {
  SimParams small;
  small.population_scale = 0.01;  // taken as 0.05
  Sim w =
      world(R"("congestion":{"voice_success":[],"data_success":[],"fire_lines_per_h":40})", small);
  w.dt = 1;
  refill_emergency_lines(w);
  EXPECT_DOUBLE_EQ(w.zones[0].line_budget, 2.0 / 60.0);
  for (int i = 0; i < 100; ++i) refill_emergency_lines(w);
  EXPECT_DOUBLE_EQ(w.zones[0].line_budget, 2.0);
  w.zones[0].line_budget = 0.5;
  w.dt = 30;
  refill_emergency_lines(w);
  EXPECT_DOUBLE_EQ(w.zones[0].line_budget, 1.5);
}

TEST(HasPower, DependsOnWhereThePersonIs) {
  Sim w = world(
      R"("zones":[{"id":"z","name":"Z","power_out":[[0,0.6]],"cell_out":[],"fixed_out":[]}],)"
      R"("settlements":[{"id":"s","name":"S","zone":"z","pos":[37,137],"pop":2,"radius_m":10}],)"
      R"("sites":[{"id":"G","name":"G","kind":"shelter","zone":"z","pos":[37,137],)"
      R"("power_from_h":2},{"id":"B","name":"B","kind":"building","zone":"z","pos":[37,137]}])");
  update_power(w);
  w.people.power_draw[0] = 0.7f;
  EXPECT_TRUE(w.has_power(0));
  w.people.power_draw[0] = 0.5f;  // the lowest draws lose power first
  EXPECT_FALSE(w.has_power(0));
  w.people.power_draw[0] = 0.7f;
  w.people.pos[0].x = w.people.home[0].x + 25;  // away from home, not at a site
  EXPECT_FALSE(w.has_power(0));
  w.people.pos[0].x = w.people.home[0].x + 19;
  EXPECT_TRUE(w.has_power(0));
  w.people.doing[0] = Activity::Kind::Trip;
  EXPECT_FALSE(w.has_power(0));
  w.people.exited[0] = 0;  // outside the area
  EXPECT_TRUE(w.has_power(0));
  w.people.exited[0] = kNoExit;
  w.people.doing[0] = Activity::Kind::Idle;

  // At a site: its own power from its time on; before that only a building, by its position.
  w.people.site[0] = 0;
  EXPECT_FALSE(w.has_power(0));
  w.t = 120;
  EXPECT_TRUE(w.has_power(0));
  w.people.site[0] = 1;
  for (const float x : {1650.0f, -1650.0f, 1550.0f}) {
    w.sites[1].pos.x = x;  // fractional part of |x| / 1000: 0.65, 0.65, 0.55
    EXPECT_EQ(w.has_power(0), x != 1550.0f) << x;
  }
}

}  // namespace
}  // namespace quelta
