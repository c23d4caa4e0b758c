// Tsunami arrival at settlements and fires.
#include "engine/hazards.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "world_test_util.h"

namespace quelta {
namespace {

using testing::world;

// Settlement X (arrival at 12 minutes, 40 residents, all in the inundation area) and Y
// (no arrival), a fire named F at the origin from 0.3 h and one named G later.
Sim hazard_world() {
  Sim w = world(
      R"("settlements":[{"id":"x","name":"X","zone":"z","pos":[37,137],"pop":40,"radius_m":50,)"
      R"("tsunami_zone":1,"tsunami_arrival_h":0.2},)"
      R"({"id":"y","name":"Y","zone":"z","pos":[37.1,137],"pop":5,"radius_m":50,"tsunami_zone":1}],)"
      R"("hazards":{"fires":[{"name":"F","pos":[37,137],"from_h":0.3},)"
      R"({"name":"G","pos":[37,137],"from_h":0.4}]})");
  EXPECT_EQ(w.people.size(), 45u);
  return w;
}

void tsunami_at(Sim& w, float t) {
  w.t = t;
  tsunami_arrival(w);
}

TEST(Tsunami, CountsWhoIsStillInTheInundationAreaAtArrival) {
  Sim w = hazard_world();
  // Of X's 40: 10 evacuated, 2 dead, 1 left the area, 1 trapped (counts), 1 outside the area of
  // inundation; 7 of the rest have no warning yet (one warned only a minute after arrival).
  for (std::uint32_t i = 0; i < 10; ++i) w.people.evacuated[i] = true;
  w.people.state[10] = 2;
  w.people.state[11] = 2;
  w.people.exited[12] = 0;
  w.people.state[13] = 1;
  w.people[13].warned_t = 0;
  w.people[14].in_inundation = false;
  for (std::uint32_t i = 15; i < 40; ++i) w.people[i].warned_t = 12;
  for (std::uint32_t i = 15; i < 21; ++i) w.people[i].warned_t = kInf;
  w.people[21].warned_t = 13;
  tsunami_at(w, 11);
  EXPECT_TRUE(w.events.empty());
  EXPECT_FALSE(w.settlements[0].tsunami_done);
  tsunami_at(w, 12);
  EXPECT_TRUE(w.settlements[0].tsunami_done);
  EXPECT_EQ(w.counters.tsunami_exposed, 26u);
  EXPECT_EQ(w.counters.tsunami_exposed_unwarned, 7u);
  ASSERT_EQ(w.events.size(), 1u);
  const Event& e = w.events[0];
  EXPECT_EQ(e.kind, EventKind::tsunami_exposed);
  EXPECT_EQ(e.severity, 3);
  EXPECT_EQ(e.label, "津波到達時に浸水域に残留");
  EXPECT_EQ(e.t, 12.0f);
  EXPECT_EQ(e.count, 26u);
  EXPECT_EQ(e.text, "X: 26人が浸水域に残留（うち警報未受信 7人）");
  EXPECT_NEAR(e.lat, 37.0, 1e-9);
  EXPECT_NEAR(e.lon, 137.0, 1e-9);
  // Once; a settlement without an arrival time never.
  tsunami_at(w, 5000);
  EXPECT_EQ(w.events.size(), 1u);
  EXPECT_FALSE(w.settlements[1].tsunami_done);
}

TEST(Tsunami, NobodyLeftRaisesNothing) {
  Sim w = hazard_world();
  std::ranges::fill(w.people.evacuated, true);
  tsunami_at(w, 30);
  EXPECT_TRUE(w.settlements[0].tsunami_done);
  EXPECT_TRUE(w.events.empty());
  EXPECT_EQ(w.counters.tsunami_exposed, 0u);
}

TEST(Fires, StartInListOrderAndAreSeenNearby) {
  Sim w = hazard_world();
  const Vec2 at = w.proj.to_local(37, 137);
  std::ranges::fill(w.people.pos, Vec2{at.x + 1000, at.y});
  w.people.pos[0] = {at.x + 399, at.y};
  w.people.pos[1] = {at.x, at.y + 400};
  w.people.pos[2] = {at.x + 100, at.y};
  w.people.doing[2] = Activity::Kind::Trip;  // passing by
  w.people.pos[3] = at;
  w.people.state[3] = 1;  // trapped: sees nothing
  w.people.pos[4] = at;
  w.people.exited[4] = 0;
  w.t = 17;
  start_fires(w);
  EXPECT_TRUE(w.messages.empty());
  w.t = 18;  // 0.3 h
  start_fires(w);
  ASSERT_EQ(w.messages.size(), 1u);
  const Message& m = w.messages[0];
  EXPECT_EQ(m.kind, MsgKind::fire);
  EXPECT_EQ(m.text, "Fで火災");
  EXPECT_EQ(m.pos, at);
  EXPECT_EQ(m.t_hq, kInf);
  EXPECT_EQ(m.t_ops, kInf);
  EXPECT_EQ(m.t_internet, kInf);
  EXPECT_EQ(w.fire_cursor, 1u);
  for (std::uint32_t i = 0; i < w.people.size(); ++i) {
    EXPECT_EQ(w.known[i].contains(0), i == 0 || i == 2) << i;
  }
  // Seen only when it breaks out.
  w.people.pos[5] = at;
  w.t = 30;
  start_fires(w);
  EXPECT_FALSE(w.known[5].contains(0));
  w.t = 100;
  start_fires(w);
  ASSERT_EQ(w.messages.size(), 2u);
  EXPECT_EQ(w.messages[1].text, "Gで火災");
  EXPECT_TRUE(w.known[5].contains(1));
}

TEST(Fires, ALaterListedFireWaits) {
  Sim w = world(R"("hazards":{"fires":[{"name":"A","pos":[37,137],"from_h":2},)"
                R"({"name":"B","pos":[37,137],"from_h":1}]})");
  w.t = 60;
  start_fires(w);
  EXPECT_TRUE(w.messages.empty());
  w.t = 120;
  start_fires(w);
  ASSERT_EQ(w.messages.size(), 2u);
  EXPECT_EQ(w.messages[0].text, "Aで火災");
  EXPECT_EQ(w.messages[1].text, "Bで火災");
}

}  // namespace
}  // namespace quelta
