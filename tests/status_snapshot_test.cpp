/*
 * Tests for the status snapshot: the clock label, the done flag, cursor-based slices of events and
 * series, the newest sixty messages, per-message stage times, site and road states, and JSON key
 * order. Each test builds its own world with testing::world, sets Sim fields directly, then calls
 * status_snapshot, site_states, road_states or the JSON writers and compares the result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "frame/status.h"
#include "world_test_util.h"

namespace quelta {
namespace {

using testing::world;

// Times are minutes. 61.5 gives 0 days 01:01, so the fraction of a minute is dropped. NaN gives
// the zero label, and 1e30 yields a day count of 2147483647.
TEST(StatusSnapshot, ClockLabel) {
  const struct {
    float t;
    const char* label;
  } cases[] = {
      {0.0f, "0日 00:00"},           {61.5f, "0日 01:01"},     {1439.9f, "0日 23:59"},
      {1440.0f, "1日 00:00"},        {14400.0f, "10日 00:00"}, {std::nanf(""), "0日 00:00"},
      {1e30f, "2147483647日 08:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(clock_label(c.t), c.label) << c.t;
}

// done turns true on the snapshot whose t equals end_t, and now is then the same point
// series_point computes for the world.
TEST(StatusSnapshot, DoneFromTheStepThatReachesTheEnd) {
  Sim w = world();
  w.t = w.end_t - 1.0f;
  EXPECT_FALSE(status_snapshot(w, 0, 0).done);
  w.t = w.end_t;
  const Status s = status_snapshot(w, 0, 0);
  EXPECT_TRUE(s.done);
  EXPECT_EQ(s.now, series_point(w));
}

// Item i carries count i and t_h i, so the front of a slice shows which index it starts at.
TEST(StatusSnapshot, CursorsBringOnlyWhatIsNew) {
  Sim w = world();
  for (int i = 0; i < 3; ++i) {
    Event e;
    e.t = static_cast<float>(i);
    e.count = static_cast<std::uint32_t>(i);
    w.events.push_back(e);
    SeriesPoint p;
    p.t_h = static_cast<float>(i);
    w.series.push_back(p);
  }
  // A cursor returns every item from that index on. Totals always count all three, and a cursor at
  // or past the end, even the largest uint64, gives an empty slice.
  const struct {
    std::uint64_t from;
    std::size_t size;
  } cases[] = {{0, 3}, {2, 1}, {3, 0}, {4, 0}, {~std::uint64_t{0}, 0}};
  for (const auto& c : cases) {
    const Status s = status_snapshot(w, c.from, c.from);
    EXPECT_EQ(s.events.size(), c.size) << c.from;
    EXPECT_EQ(s.series.size(), c.size) << c.from;
    EXPECT_EQ(s.events_total, 3u);
    EXPECT_EQ(s.series_total, 3u);
    if (c.size > 0) {
      EXPECT_EQ(s.events.front().count, c.from);
      EXPECT_EQ(s.series.front().t_h, static_cast<float>(c.from));
    }
  }
  // The cursors are independent.
  const Status s = status_snapshot(w, 1, 3);
  // Events from cursor 1 give two; series from cursor 3 give none.
  EXPECT_EQ(s.events.size(), 2u);
  EXPECT_TRUE(s.series.empty());
}

// With 1000 messages the slice holds ids 999 down to 940, while messages_total still reports 1000.
TEST(StatusSnapshot, RecentMessagesNewestFirstAtMostSixty) {
  for (std::uint32_t m : {0u, 5u, 1000u}) {
    Sim w = world();
    for (std::uint32_t i = 0; i < m; ++i) {
      Message msg;
      msg.id = i;
      msg.kind = MsgKind::road_cut;
      w.messages.push_back(msg);
    }
    const Status s = status_snapshot(w, 0, 0);
    EXPECT_EQ(s.messages_total, m);
    ASSERT_EQ(s.messages.size(), std::min<std::size_t>(m, 60));
    for (std::size_t k = 0; k < s.messages.size(); ++k) EXPECT_EQ(s.messages[k].id, m - 1 - k);
  }
}

// Stage times in minutes become hours: 90 becomes 1.5 and 120 becomes 2.0. Stages never set are
// written as null.
TEST(StatusSnapshot, MessageStagesNullUntilReached) {
  Sim w = world();
  Message msg;
  msg.kind = MsgKind::trapped;
  msg.text = "要救助";
  msg.t_created = 90.0f;
  msg.t_hq = 120.0f;
  msg.pos = {1000.0f, -500.0f};
  w.messages.push_back(msg);
  // reach is taken from the known tally of message 0 and via_mesh from its mesh tally, giving 4
  // and 2 in the JSON.
  w.fit_tallies().known[0] = 4;
  w.tallies.via_mesh[0] = 2;
  const MessageView v = status_snapshot(w, 0, 0).messages.at(0);
  EXPECT_EQ(v.label, msg_kind_info(MsgKind::trapped).label);
  EXPECT_EQ(v.lat, w.proj.lat_of(msg.pos));
  EXPECT_EQ(v.lon, w.proj.lon_of(msg.pos));
  JsonWriter j;
  write_json(j, v);
  // The comparison stops before lat because lat and lon are checked against the projection above.
  EXPECT_EQ(j.out.substr(0, j.out.find(",\"lat\"")),
            R"({"id":0,"kind":"trapped","label":")" + std::string(v.label) +
                R"(","text":"要救助","created_h":1.5,"internet_h":null,"hq_h":2.0,"ops_h":null,)"
                R"("sns_h":null,"mesh_h":null,"reach":4,"via_mesh":2)");
}

// Days of stock are stock / (present * per-person use). For dry, food gives 40 / (10 * 2) = 2 and
// water gives 0. For linked, water gives 3 / (1 * 3) = 1 and food gives 1 / (1 * 2) = 0.5.
TEST(StatusSnapshot, SiteStates) {
  Sim w = world();
  w.spec.supply.water_l_per_person_day = 3.0;
  w.spec.supply.food_per_person_day = 2.0;
  w.t = 100.0f;
  Site empty;  // nobody there yet: no days, not short, whatever the stocks
  empty.water = 0;
  Site dry;
  dry.present = 10;
  dry.peak = 12;
  dry.water = 0;
  dry.food = 40;
  dry.need_water_msg = 3;
  dry.known_to_hq = false;
  dry.ops_known = true;
  dry.board.insert(5);
  dry.board.insert(9);
  Site linked;
  linked.present = 1;
  linked.water = 3;
  linked.food = 1;
  linked.starlink_from = 100.0f;
  linked.surplus_msg = 0;
  Site fixed_only;
  fixed_only.fixed_from = 0.0f;
  fixed_only.starlink_from = 101.0f;
  w.sites = {empty, dry, linked, fixed_only};
  const std::vector<SiteState> s = site_states(w);
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0].water_days, -1.0f);
  EXPECT_EQ(s[0].food_days, -1.0f);
  EXPECT_FALSE(s[0].short_);
  EXPECT_FALSE(s[0].internet);
  EXPECT_FALSE(s[0].need);
  EXPECT_FALSE(s[0].surplus);

  EXPECT_EQ(s[1].present, 10u);
  EXPECT_EQ(s[1].peak, 12u);
  EXPECT_EQ(s[1].water_days, 0.0f);
  EXPECT_EQ(s[1].food_days, 2.0f);
  EXPECT_TRUE(s[1].short_);
  // known holds here although known_to_hq is false, with ops_known set. board counts the two
  // entries.
  EXPECT_TRUE(s[1].known);
  EXPECT_TRUE(s[1].need);
  EXPECT_EQ(s[1].board, 2u);

  // starlink_from equals t, so the terminal counts as working. fixed_only has internet through
  // fixed_from while its starlink start lies ahead.
  EXPECT_TRUE(s[2].starlink);
  EXPECT_TRUE(s[2].internet);
  EXPECT_TRUE(s[2].surplus);
  EXPECT_EQ(s[2].water_days, 1.0f);
  EXPECT_EQ(s[2].food_days, 0.5f);
  EXPECT_FALSE(s[2].short_);

  EXPECT_FALSE(s[3].starlink);
  EXPECT_TRUE(s[3].internet);

  // A per-person use of 0 gives no days either.
  w.spec.supply.food_per_person_day = 0.0;
  EXPECT_EQ(site_states(w)[1].food_days, -1.0f);
}

// The first flag follows the physical cut over [cut_from, cut_until): true at 599 and 10, false at
// 600. The second holds while ops know the cut message and not the reopening, even during the cut.
TEST(StatusSnapshot, RoadCutAndKnownAreIndependent) {
  Sim w = world();
  Road r;
  r.cut_from = 0.0f;
  r.cut_until = 600.0f;
  r.cut_msg = 0;
  w.roads = {r};
  const struct {
    float t;
    bool cut_in_ops, open_sent, open_in_ops;
    std::array<bool, 2> state;
  } cases[] = {
      {0.0f, false, false, false, {true, false}},  {599.0f, true, false, false, {true, true}},
      {600.0f, true, false, false, {false, true}}, {700.0f, true, true, false, {false, true}},
      {700.0f, true, true, true, {false, false}},  {10.0f, true, true, true, {true, false}},
  };
  for (const auto& c : cases) {
    w.t = c.t;
    // ops_msgs is cleared each case so one case's messages do not carry into the next.
    w.ops_msgs = {};
    w.roads[0].open_msg = c.open_sent ? 1 : kNone;
    if (c.cut_in_ops) w.ops_msgs.insert(0);
    if (c.open_in_ops) w.ops_msgs.insert(1);
    EXPECT_EQ(road_states(w).at(0), c.state) << c.t << c.cut_in_ops << c.open_in_ops;
  }
}

TEST(StatusSnapshot, JsonKeysInOrder) {
  Sim w = world();
  Tower up, down;
  down.up = false;
  w.towers = {up, down};
  const std::string text = status_json(status_snapshot(w, 0, 0));
  EXPECT_EQ(text.rfind(R"({"t":0.0,"label":"0日 00:00","done":false,"now":{"t_h":0.0,)", 0), 0u);
  const char* keys[] = {"\"counters\":{\"mesh_exchanges\":0,",
                        "\"towers_up\":[true,false],",
                        "\"roads\":[],",
                        "\"sites\":[",
                        "\"events\":[],",
                        "\"events_total\":0,",
                        "\"series\":[",
                        "\"series_total\":",
                        "\"messages\":[],",
                        "\"messages_total\":0,",
                        "\"sd_demand\":",
                        "\"sd_capacity\":",
                        "\"depot_water\":"};
  std::size_t at = 0;
  // Each key is searched from where the previous one was found, so a key out of order fails.
  for (const char* k : keys) {
    const std::size_t found = text.find(k, at);
    ASSERT_NE(found, std::string::npos) << k << "\n" << text;
    at = found;
  }
  EXPECT_EQ(text.back(), '}');
}

// Unset food_days is written as -1.0, and the field short_ is written under the key short.
TEST(StatusSnapshot, SiteStateJson) {
  SiteState s;
  s.present = 3;
  s.water_days = 0.5f;
  s.short_ = true;
  JsonWriter w;
  write_json(w, s);
  EXPECT_EQ(
      w.out,
      R"({"present":3,"peak":0,"water_days":0.5,"food_days":-1.0,"internet":false,)"
      R"("starlink":false,"known":false,"short":true,"need":false,"surplus":false,"board":0})");
}

}  // namespace
}  // namespace quelta
