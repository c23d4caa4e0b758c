// Message services, spatial lookups and road routing on small worlds.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "spec/catalogue.h"
#include "world_test_util.h"

namespace quelta {
namespace {

using testing::give_cut_messages;
using testing::world;

// A world with a handful of people (one settlement) and two zones, each with a headquarters.
Sim people_world(SimParams params = {}) {
  return world(
      R"("zones":[{"id":"z","name":"Z","power_out":[],"cell_out":[],"fixed_out":[]},)"
      R"({"id":"y","name":"Y","power_out":[],"cell_out":[],"fixed_out":[]}],)"
      R"("sites":[{"id":"S","name":"S","kind":"shelter","zone":"z","pos":[37,137]},)"
      R"({"id":"H","name":"H","kind":"hq","zone":"z","pos":[37,137]},)"
      R"({"id":"H2","name":"H2","kind":"hq","zone":"y","pos":[37,137]}],)"
      R"("settlements":[{"id":"s","name":"S","zone":"z","pos":[37,137],"pop":20,"radius_m":100}])",
      params);
}

std::array<std::uint32_t, Rng::kBufferSize> next_outputs(Rng r) {
  std::array<std::uint32_t, Rng::kBufferSize> out{};
  for (auto& o : out) o = r.next_u32();
  return out;
}

TEST(MessageServices, NewMessagesAreFiledByKind) {
  SimParams no_rosters;
  no_rosters.roster_aggregation = false;
  Sim w = people_world(no_rosters);
  w.t = 42;
  const std::uint32_t roster = w.new_message(MsgKind::roster, {1, 2}, 0, "名簿");
  const std::uint32_t open = w.new_message(MsgKind::road_open, {0, 0}, 1, "o");
  const std::uint32_t cut = w.new_message(MsgKind::road_cut, {0, 0}, 1, "c");
  const std::uint32_t fake = w.new_message(MsgKind::fake_rescue, {0, 0}, 0, "f");
  EXPECT_EQ(roster, 0u);
  EXPECT_EQ(fake, 3u);
  const Message& r = w.messages[roster];
  EXPECT_EQ(r.t_created, 42.0f);
  EXPECT_EQ(r.t_hq, kInf);
  EXPECT_EQ(r.site, kNone);
  EXPECT_FALSE(r.active);
  EXPECT_TRUE(w.by_kind[static_cast<int>(MsgKind::roster)].contains(roster));
  EXPECT_FALSE(w.active_msgs.contains(roster) || w.public_msgs.contains(roster));
  for (const BitSet& p : w.by_priority) EXPECT_FALSE(p.contains(roster));
  EXPECT_TRUE(w.messages[open].official);
  EXPECT_FALSE(w.messages[cut].official);
  EXPECT_TRUE(w.messages[fake].fake);
  EXPECT_TRUE(w.by_priority[4].contains(fake));
  EXPECT_TRUE(w.by_priority[2].contains(cut));
  EXPECT_TRUE(w.public_msgs.contains(open));

  Sim v = people_world();
  const std::uint32_t circulating = v.new_message(MsgKind::roster, {0, 0}, 0, "r");
  EXPECT_TRUE(v.active_msgs.contains(circulating));
  EXPECT_FALSE(v.public_msgs.contains(circulating));
  EXPECT_EQ(priority_of(MsgKind::fake_rescue), priority_of(MsgKind::trapped));
}

TEST(MessageServices, DeliveryCountsOnceAndMarksWarnings) {
  Sim w = people_world();
  w.t = 10;
  const std::uint32_t m = w.new_message(MsgKind::tsunami_warning, {0, 0}, 0, "津波警報");
  EXPECT_TRUE(w.deliver(2, m, Channel::device));
  w.t = 11;
  EXPECT_FALSE(w.deliver(2, m, Channel::device));
  EXPECT_TRUE(w.deliver(3, m, Channel::talk));
  EXPECT_EQ(w.known_count(m), 2u);
  EXPECT_EQ(w.via_mesh(m), 1u);
  EXPECT_EQ(w.t_mesh(m), 10.0f);
  EXPECT_EQ(w.people[2].warned_t, 10.0f);
  EXPECT_EQ(w.people[3].warned_t, 11.0f);
}

// A record pushed as it is has no count entries until something brings the columns up: it reads
// as known by nobody, and deliveries to it, one at a time or by list, and later messages made
// behind it count from there.
TEST(MessageServices, CountsReachRecordsPushedAsTheyAre) {
  Sim w = people_world();
  w.t = 10;
  const std::uint32_t first = w.new_message(MsgKind::road_cut, {0, 0}, 0, "c");
  const auto push = [&] {
    Message m;
    m.id = static_cast<std::uint32_t>(w.messages.size());
    m.kind = MsgKind::fire;
    w.messages.push_back(m);
    return m.id;
  };
  const auto expect_counts = [&](std::uint32_t m, std::uint32_t known, std::uint32_t mesh,
                                 float t_mesh, const char* what) {
    EXPECT_EQ(w.known_count(m), known) << what << " " << m;
    EXPECT_EQ(w.via_mesh(m), mesh) << what << " " << m;
    EXPECT_EQ(w.t_mesh(m), t_mesh) << what << " " << m;
  };
  const std::uint32_t pushed = push();
  ASSERT_LT(w.tallies.known.size(), w.messages.size());  // the entries lag the records
  expect_counts(pushed, 0, 0, kInf, "pushed");
  EXPECT_TRUE(w.deliver(2, pushed, Channel::device));
  expect_counts(pushed, 1, 1, 10.0f, "delivered by link");

  const std::uint32_t second = push();
  w.t = 12;
  std::vector<std::uint32_t> list = {first, pushed, second};
  w.deliver_ascending(3, list, Channel::device);
  EXPECT_EQ(list.size(), 3u);
  expect_counts(first, 1, 1, 12.0f, "listed");
  expect_counts(pushed, 2, 2, 10.0f, "listed");
  expect_counts(second, 1, 1, 12.0f, "listed");

  const std::uint32_t third = push();
  const std::uint32_t made = w.new_message(MsgKind::fire, {0, 0}, 0, "f");
  EXPECT_EQ(w.tallies.known.size(), w.messages.size());
  EXPECT_EQ(w.tallies.via_mesh.size(), w.messages.size());
  EXPECT_EQ(w.tallies.t_mesh.size(), w.messages.size());
  expect_counts(third, 0, 0, kInf, "behind a new message");
  expect_counts(made, 0, 0, kInf, "new");
  expect_counts(pushed, 2, 2, 10.0f, "kept");
  EXPECT_TRUE(w.deliver(4, third, Channel::talk));
  expect_counts(third, 1, 0, kInf, "talked");
  // The counts agree with the known sets throughout.
  for (std::uint32_t m = 0; m < w.messages.size(); ++m) {
    std::uint32_t knowers = 0;
    for (const BitSet& k : w.known) knowers += k.contains(m) ? 1 : 0;
    EXPECT_EQ(w.known_count(m), knowers) << m;
  }
}

TEST(MessageServices, TheFirstInhabitantWithin500MetresGoesToATrappedPerson) {
  Sim w = people_world();
  w.t = 100;
  TrappedCase c;
  c.person = 0;
  w.trapped.push_back(c);
  w.people.state[0] = 1;
  w.people.pos[0] = {0, 0};
  w.people.pos[1] = {501, 0};
  w.people.pos[2] = {0, 499};
  w.people.pos[3] = {10, 0};
  w.people.role[3] = AgentKind::rescue;
  const std::uint32_t m = w.new_message(MsgKind::trapped, {0, 0}, 0, "要救助");
  w.messages[m].trapped_case = 0;
  w.deliver(0, m, Channel::seen);  // the trapped person himself
  w.deliver(3, m, Channel::seen);  // a responder never goes
  w.deliver(1, m, Channel::seen);  // too far
  EXPECT_EQ(w.trapped[0].helper, kNone);
  EXPECT_EQ(w.trapped[0].notice_t, kInf);
  w.deliver(2, m, Channel::seen);
  EXPECT_EQ(w.trapped[0].helper, 2u);
  EXPECT_FLOAT_EQ(w.trapped[0].notice_t, 100.0f + 499.0f / 60.0f);
  w.people.pos[4] = {1, 1};
  w.deliver(4, m, Channel::seen);  // the case is already noticed
  EXPECT_EQ(w.trapped[0].helper, 2u);
}

// Delivering an ascending list at once against delivering its messages one by one, on twins:
// sets to the block, counts, first notices of warnings and trapped persons, and what was new.
TEST(MessageServices, DeliveringAListIsDeliveringEachInTurn) {
  Sim w = people_world();
  w.t = 100;
  for (std::uint32_t c = 0; c < 3; ++c) {
    TrappedCase tc;
    tc.person = c;
    w.trapped.push_back(tc);
  }
  w.people.pos[0] = {0, 0};
  w.people.pos[1] = {3000, 0};
  w.people.pos[2] = {0, 100};
  w.people.pos[3] = {200, 0};
  const MsgKind kinds[] = {MsgKind::official, MsgKind::trapped, MsgKind::tsunami_warning,
                           MsgKind::road_cut, MsgKind::trapped, MsgKind::fire};
  // Enough messages to fill blocks of the sets, with the trapped ones spread over the cases.
  for (std::uint32_t k = 0; k < 700; ++k) {
    const std::uint32_t m = w.new_message(kinds[k % 6], {0, 0}, 0, "m");
    if (w.messages[m].kind == MsgKind::trapped && k % 4 != 0) w.messages[m].trapped_case = k % 3;
  }
  // Person 3 knows some already, so that the lists mix old and new messages.
  for (std::uint32_t m = 0; m < 700; m += 5) w.deliver(3, m, Channel::seen);
  for (std::uint32_t m = 256; m < 500; ++m) w.deliver(3, m, Channel::seen);
  struct Case {
    std::uint32_t person;
    Channel channel;
    std::uint32_t from, to, step;
  };
  const Case cases[] = {
      {3, Channel::device, 0, 700, 1},   {3, Channel::internet, 1, 700, 3},
      {2, Channel::internet, 0, 700, 2}, {1, Channel::talk, 250, 520, 1},
      {4, Channel::device, 600, 700, 7},
  };
  for (const Case& c : cases) {
    std::vector<std::uint32_t> list;
    for (std::uint32_t m = c.from; m < c.to; m += c.step) list.push_back(m);
    Sim one = w;
    Sim all = w;
    std::vector<std::uint32_t> fresh;
    for (std::uint32_t m : list) {
      if (one.deliver(c.person, m, c.channel)) fresh.push_back(m);
    }
    all.deliver_ascending(c.person, list, c.channel);
    const std::string what = "person " + std::to_string(c.person);
    EXPECT_FALSE(fresh.empty()) << what;
    EXPECT_EQ(list, fresh) << what;
    const BitSet& a = all.known[c.person];
    const BitSet& b = one.known[c.person];
    EXPECT_TRUE(a.same_storage(b)) << what;
    for (std::size_t m = 0; m < w.messages.size(); ++m) {
      EXPECT_EQ(all.known_count(m), one.known_count(m)) << what << " " << m;
      EXPECT_EQ(all.via_mesh(m), one.via_mesh(m)) << what << " " << m;
      EXPECT_EQ(all.t_mesh(m), one.t_mesh(m)) << what << " " << m;
    }
    for (std::size_t k = 0; k < w.trapped.size(); ++k) {
      EXPECT_EQ(all.trapped[k].helper, one.trapped[k].helper) << what << " case " << k;
      EXPECT_EQ(all.trapped[k].notice_t, one.trapped[k].notice_t) << what << " case " << k;
    }
    EXPECT_EQ(all.people[c.person].warned_t, one.people[c.person].warned_t) << what;
  }
}

// Learning passes over messages whose learning would set nothing off; against twins that count
// and then learn in full, over messages of every kind, trapped ones whose cases are noticed or
// attached as it goes, persons moving into reach and a record added without `new_message`.
TEST(MessageServices, LearningSkipsOnlyWhatWouldSetNothingOff) {
  Sim w = people_world();
  w.t = 50;
  // Cases of persons 0, 1, 2 and 19; the others learn.
  const Vec2 case_pos[] = {{0, 0}, {4000, 0}, {0, 4000}, {-4000, 0}};
  for (const std::uint32_t c : {0u, 1u, 2u, 19u}) {
    TrappedCase tc;
    tc.person = c;
    w.people.pos[c] = case_pos[w.trapped.size()];
    w.trapped.push_back(tc);
  }
  std::vector<std::uint32_t> msgs;
  for (int k = 0; k < kMsgKindCount; ++k) {
    msgs.push_back(w.new_message(static_cast<MsgKind>(k), {0, 0}, 0, "m"));
  }
  const std::uint32_t to_case[] = {0, 1, kNone, 0};
  std::vector<std::uint32_t> trapped_msgs;
  for (const std::uint32_t c : to_case) {
    const std::uint32_t m = w.new_message(MsgKind::trapped, {0, 0}, 0, "t");
    w.messages[m].trapped_case = c;
    trapped_msgs.push_back(m);
    msgs.push_back(m);
  }
  // A record pushed as it is, the only one of the last case, then one more through
  // `new_message` behind it.
  Message pushed = w.messages[trapped_msgs[1]];
  pushed.trapped_case = 3;
  pushed.id = static_cast<std::uint32_t>(w.messages.size());
  w.messages.push_back(pushed);
  msgs.push_back(pushed.id);
  msgs.push_back(w.new_message(MsgKind::tsunami_warning, {0, 0}, 0, "w"));

  Sim fast = w;
  Sim plain = w;
  const auto plain_learned = [](Sim& s, std::uint32_t person, std::uint32_t m, Channel channel) {
    MessageTallies& tallies = s.fit_tallies();
    ++tallies.known[m];
    if (channel == Channel::device) {
      ++tallies.via_mesh[m];
      if (tallies.t_mesh[m] == kInf) tallies.t_mesh[m] = s.t;
    }
    s.act_on(person, s.messages[m]);
  };
  const Channel channels[] = {Channel::talk, Channel::device, Channel::board, Channel::internet};
  int helped = 0;
  for (int turn = 0; turn < 4; ++turn) {
    if (turn == 1) {
      // The case without one is attached, and another case is noticed from outside learning.
      for (Sim* s : {&fast, &plain}) {
        s->messages[trapped_msgs[2]].trapped_case = 2;
        s->trapped[1].notice_t = s->t;
      }
    }
    for (std::uint32_t person = 3; person < 19; ++person) {
      // Everyone starts far from every case and moves closer turn by turn.
      const float away =
          6000.0f - 1900.0f * static_cast<float>(turn) + 20.0f * static_cast<float>(person);
      const Vec2 at = case_pos[person % 4];
      for (Sim* s : {&fast, &plain}) {
        s->t = 50.0f + static_cast<float>(turn * 20 + person);
        s->people.pos[person] = {at.x + away * 0.6f, at.y + away * 0.8f};
      }
      for (std::size_t k = 0; k < msgs.size(); ++k) {
        const Channel channel = channels[(k + person) % 4];
        fast.learn(person, msgs[k], channel);
        plain_learned(plain, person, msgs[k], channel);
        const std::string what = "turn " + std::to_string(turn) + " person " +
                                 std::to_string(person) + " message " + std::to_string(msgs[k]);
        for (std::size_t c = 0; c < 4; ++c) {
          ASSERT_EQ(fast.trapped[c].helper, plain.trapped[c].helper) << what << " case " << c;
          ASSERT_EQ(fast.trapped[c].notice_t, plain.trapped[c].notice_t) << what << " case " << c;
        }
        ASSERT_EQ(fast.people[person].warned_t, plain.people[person].warned_t) << what;
        ASSERT_EQ(fast.known_count(msgs[k]), plain.known_count(msgs[k])) << what;
        ASSERT_EQ(fast.via_mesh(msgs[k]), plain.via_mesh(msgs[k])) << what;
        ASSERT_EQ(fast.t_mesh(msgs[k]), plain.t_mesh(msgs[k])) << what;
      }
    }
  }
  for (const TrappedCase& c : plain.trapped) helped += c.helper != kNone ? 1 : 0;
  // Every case but the one noticed from outside found its helper through learning.
  EXPECT_EQ(helped, 3);
}

TEST(MessageServices, RostersAtHeadquartersAndOnTheInternet) {
  Sim w = people_world();
  w.t = 600;
  const std::uint32_t roster = w.new_message(MsgKind::roster, {0, 0}, 0, "名簿");
  w.messages[roster].site = 0;
  w.messages[roster].members = {0, 1, 2};
  w.people[0].family_outside = true;
  w.people[1].family_outside = false;
  w.people[2].family_outside = true;

  Rng before = w.rng;
  w.reach_hq(0, roster);
  // One draw per member, whether or not the family is outside.
  for (int i = 0; i < 3; ++i) before.next_u32();
  EXPECT_EQ(next_outputs(w.rng), next_outputs(before));
  EXPECT_TRUE(w.zones[0].hq_known.contains(roster));
  EXPECT_TRUE(w.sites[0].hq_reported);
  EXPECT_EQ(w.messages[roster].t_hq, 600.0f);
  for (std::uint32_t p : {0u, 1u, 2u}) EXPECT_EQ(w.people[p].anpi_hq_t, 600.0f);
  EXPECT_GE(w.people[0].anpi_family_t, 600.0f + 720.0f);
  EXPECT_LT(w.people[0].anpi_family_t, 600.0f + 720.0f + 1440.0f);
  EXPECT_EQ(w.people[1].anpi_family_t, kInf);

  // A second headquarters takes no draws and changes no safety times.
  w.t = 700;
  before = w.rng;
  const float family0 = w.people[0].anpi_family_t;
  w.reach_hq(1, roster);
  EXPECT_EQ(next_outputs(w.rng), next_outputs(before));
  EXPECT_TRUE(w.zones[1].hq_known.contains(roster));
  EXPECT_EQ(w.messages[roster].t_hq, 600.0f);
  EXPECT_EQ(w.people[0].anpi_family_t, family0);
  w.reach_hq(7, roster);  // not a zone: nothing happens
  EXPECT_EQ(next_outputs(w.rng), next_outputs(before));

  before = w.rng;
  w.reach_internet(roster);
  for (int i = 0; i < 3; ++i) before.next_u32();
  EXPECT_EQ(next_outputs(w.rng), next_outputs(before));
  EXPECT_EQ(w.messages[roster].t_internet, 700.0f);
  EXPECT_LT(w.people[2].anpi_family_t, 700.0f + 360.0f);
  EXPECT_EQ(w.people[1].anpi_family_t, kInf);
  before = w.rng;
  w.reach_internet(roster);  // already there
  EXPECT_EQ(next_outputs(w.rng), next_outputs(before));
}

TEST(MessageServices, OperationsLearnOfSites) {
  Sim w = people_world();
  w.t = 5;
  const std::uint32_t need = w.new_message(MsgKind::need_water, {0, 0}, 0, "水");
  w.messages[need].site = 0;
  w.messages[need].value = 120;
  const std::uint32_t surplus = w.new_message(MsgKind::surplus, {0, 0}, 0, "余剰");
  w.messages[surplus].site = 0;
  w.messages[surplus].value = 30;
  w.reach_ops(need);
  EXPECT_TRUE(w.sites[0].ops_known && w.sites[0].need_reported);
  EXPECT_EQ(w.sites[0].reported_people, 120.0f);
  EXPECT_EQ(w.messages[need].t_ops, 5.0f);
  w.reach_ops(surplus);
  EXPECT_FALSE(w.sites[0].need_reported);
  EXPECT_EQ(w.sites[0].reported_people, 120.0f);
  const std::uint32_t roster = w.new_message(MsgKind::roster, {0, 0}, 0, "名簿");
  w.messages[roster].site = 0;
  w.messages[roster].value = 80;
  w.reach_ops(roster);
  EXPECT_EQ(w.sites[0].reported_people, 80.0f);
  EXPECT_TRUE(w.ops_msgs.contains(roster));
}

TEST(MessageServices, EventsCarryTheirKindsLabelSeverityAndPlace) {
  Sim w = people_world();
  w.t = 90;
  const Vec2 at = w.proj.to_local(37.01, 137.02);
  w.raise_event(EventKind::fake_dispatch, at, "出動", 1);
  w.raise_event(EventKind::shelter_unknown, {0, 0}, "S", 12);
  ASSERT_EQ(w.events.size(), 2u);
  const Event& e = w.events[0];
  EXPECT_EQ(e.t, 90.0f);
  EXPECT_EQ(e.kind, EventKind::fake_dispatch);
  EXPECT_EQ(e.label, "偽の救助要請に出動");
  EXPECT_EQ(e.severity, 1);
  EXPECT_EQ(e.text, "出動");
  EXPECT_NEAR(e.lat, 37.01, 1e-6);
  EXPECT_NEAR(e.lon, 137.02, 1e-6);
  EXPECT_EQ(w.events[1].severity, 2);
  EXPECT_EQ(w.events[1].count, 12u);
  EXPECT_DOUBLE_EQ(w.events[1].lat, 37.0);
}

// Replaces the road nodes' positions and the grid built from them.
void place_nodes(Sim& w, std::vector<Vec2> nodes) {
  w.node_pos = std::move(nodes);
  std::vector<CellGrid::Entry> cells;
  for (std::uint32_t i = 0; i < w.node_pos.size(); ++i) {
    cells.push_back({static_cast<std::int32_t>(std::floor(w.node_pos[i].x / 2000)),
                     static_cast<std::int32_t>(std::floor(w.node_pos[i].y / 2000)), i});
  }
  w.node_grid = CellGrid::of(std::move(cells), w.node_pos);
  w.node_fine_grid = fine_node_grid(w.node_pos);
  w.node_lists = nearest_node_lists(w.node_pos, w.node_fine_grid);
}

TEST(SpatialLookups, CellGridsListEachCellInTheOrderAdded) {
  // Elements in a few cells around the origin, alone (the table covers their box), with a cell
  // far off (a wide box, mostly empty) and with cells at the ends of the coordinate range (the
  // table lists the occupied cells only); read back against the entries themselves.
  struct Case {
    const char* what;
    std::vector<CellGrid::Entry> extra;
    bool by_keys;
  };
  const Case cases[] = {
      {"a small box", {}, false},
      {"a wide box", {{60, 0, 1000}, {60, 0, 1001}}, false},
      {"the ends of the range",
       {{INT32_MAX, INT32_MIN, 1000}, {INT32_MIN, 2, 1001}, {INT32_MAX, INT32_MIN, 1002}},
       true},
      {"far apart", {{100000, -3, 1000}}, true},
  };
  Rng pick = Rng::from_seed(3);
  std::vector<CellGrid::Entry> near;
  for (std::uint32_t e = 0; e < 300; ++e) {
    near.push_back({static_cast<std::int32_t>(pick.range_u64(9)) - 4,
                    static_cast<std::int32_t>(pick.range_u64(7)) - 3, e,
                    static_cast<std::uint32_t>(pick.range_u64(1u << 20))});
  }
  for (const Case& c : cases) {
    std::vector<CellGrid::Entry> all = near;
    all.insert(all.end(), c.extra.begin(), c.extra.end());
    const CellGrid grid = CellGrid::of(all);
    EXPECT_EQ(grid.box_first.empty(), c.by_keys) << c.what;
    CellGrid added;
    for (const CellGrid::Entry& e : all) added.add(e.cx, e.cy, e.element, e.tag);
    std::vector<std::array<std::int32_t, 2>> cells = {{INT32_MIN, INT32_MIN}, {INT32_MAX, 0}};
    for (std::int32_t cx = -6; cx <= 6; ++cx) {
      for (std::int32_t cy = -5; cy <= 5; ++cy) cells.push_back({cx, cy});
    }
    for (const CellGrid::Entry& e : c.extra) cells.push_back({e.cx, e.cy});
    for (const auto& [cx, cy] : cells) {
      std::vector<std::uint32_t> expected;
      std::vector<std::uint32_t> expected_tags;
      for (const CellGrid::Entry& e : all) {
        if (e.cx != cx || e.cy != cy) continue;
        expected.push_back(e.element);
        expected_tags.push_back(e.tag);
      }
      for (const CellGrid* g : std::array<const CellGrid*, 2>{&grid, &added}) {
        const CellGrid::Cell got = g->cell(cx, cy);
        EXPECT_EQ(std::vector<std::uint32_t>(got.elements.begin(), got.elements.end()), expected)
            << c.what << " cell " << cx << "," << cy;
        EXPECT_EQ(std::vector<std::uint32_t>(got.tags, got.tags + got.elements.size()),
                  expected_tags)
            << c.what << " cell " << cx << "," << cy;
      }
    }
  }
  EXPECT_TRUE(CellGrid{}.at(0, 0).empty());
}

TEST(SpatialLookups, NearestNodeRingSearch) {
  Sim w = people_world();
  EXPECT_EQ(w.nearest_node({0, 0}), kNone);  // no road nodes
  // Equal distances in one cell: the lower index.
  place_nodes(w, {{100, 500}, {100, 100}, {500, 100}});
  EXPECT_EQ(w.nearest_node({300, 300}), 0u);
  // A node in the point's own cell at 1500 m does not end the search; one in the next ring at
  // 1400 m wins.
  place_nodes(w, {{499, 100}, {3399, 100}});
  EXPECT_EQ(w.nearest_node({1999, 100}), 1u);
  place_nodes(w, {{499, 100}, {5399, 100}});
  EXPECT_EQ(w.nearest_node({1999, 100}), 0u);
  // Negative coordinates use floored cells.
  place_nodes(w, {{-10, -10}, {3000, 3000}});
  EXPECT_EQ(w.nearest_node({-1, -1}), 0u);
  // Nodes only 200 km away are out of reach.
  place_nodes(w, {{200000, 0}});
  EXPECT_EQ(w.nearest_node({0, 0}), kNone);
  place_nodes(w, {{120000, 0}});
  EXPECT_EQ(w.nearest_node({0, 0}), 0u);
}

// The ring search read plainly: rings of 2000 m cells around the point's cell, by column and
// row ascending, each cell's nodes in index order, the first strictly nearer one replacing the
// best, until the ring beyond which no node can be nearer.
std::uint32_t plain_ring_search(const std::vector<Vec2>& nodes, Vec2 p) {
  auto cell = [](float v) { return static_cast<std::int64_t>(std::floor(v / 2000)); };
  const std::int64_t cx = cell(p.x);
  const std::int64_t cy = cell(p.y);
  std::uint32_t best = kNone;
  float best_d2 = 0;
  for (std::int64_t i = 0; i <= 63; ++i) {
    for (std::int64_t m = cx - i; m <= cx + i; ++m) {
      for (std::int64_t k = cy - i; k <= cy + i; ++k) {
        if (m != cx - i && m != cx + i && k != cy - i && k != cy + i) continue;
        for (std::uint32_t n = 0; n < nodes.size(); ++n) {
          if (cell(nodes[n].x) != m || cell(nodes[n].y) != k) continue;
          const float d2 = dist2(nodes[n], p);
          if (best == kNone || d2 < best_d2) {
            best = n;
            best_d2 = d2;
          }
        }
      }
    }
    if (best != kNone && static_cast<float>(i) * 2000 > std::sqrt(best_d2)) break;
  }
  return best;
}

TEST(SpatialLookups, NearestNodeIsThatOfThePlainRingSearch) {
  // Nodes on a 250 m lattice in clusters with empty cells between them, so that many points
  // have several nodes equally near, in one cell or across a cell border; points on the
  // lattice, halfway between its nodes, on cell borders and anywhere.
  Sim w = people_world();
  Rng pick = Rng::from_seed(5);
  std::vector<Vec2> nodes;
  for (const Vec2 centre : {Vec2{0, 0}, Vec2{9000, 1000}, Vec2{-4000, 7000}}) {
    for (int k = 0; k < 120; ++k) {
      nodes.push_back({centre.x + 250.0f * static_cast<float>(pick.range_u64(24)),
                       centre.y + 250.0f * static_cast<float>(pick.range_u64(24))});
    }
  }
  place_nodes(w, nodes);
  ASSERT_FALSE(w.node_lists.elements.empty());  // the lookups below go through the lists
  std::vector<Vec2> points;
  for (int k = 0; k < 1500; ++k) {
    const float x = 125.0f * static_cast<float>(pick.range_u64(160)) - 6000.0f;
    const float y = 125.0f * static_cast<float>(pick.range_u64(160)) - 2000.0f;
    points.push_back({x, y});
    points.push_back({x + 3.7f * static_cast<float>(pick.range_u64(100)), y - 11.1f});
  }
  for (int k = -4; k <= 6; ++k) points.push_back({2000.0f * static_cast<float>(k), 1000.0f});
  points.push_back({60000, 60000});
  for (const Vec2 p : points) {
    ASSERT_EQ(w.nearest_node(p), plain_ring_search(nodes, p)) << p.x << "," << p.y;
  }
}

TEST(SpatialLookups, NearestNodeByFineCellsIsThatOfTheCoarseCellsOnNoto) {
  // Where noto's persons stand, points around them out to a few kilometres (in the countryside
  // too, where the fine cells near a point hold no node), and the road nodes themselves: the
  // lookup through the fine cells gives the node the search over the coarse cells alone gives.
  // Points on and just off the corners of the fine cells around each node test the margin of the
  // per-cell lists of nodes that may be nearest.
  const ScenarioSpec spec = std::get<ScenarioSpec>(find_scenario("noto"));
  Sim w = Sim::create(spec, default_params(spec.defaults));
  ASSERT_FALSE(w.node_fine_grid.extents.empty());
  ASSERT_FALSE(w.node_lists.elements.empty());
  Sim coarse = w;
  coarse.nearest_node_by_fine_cells = false;
  Rng pick = Rng::from_seed(23);
  std::vector<Vec2> points;
  for (std::size_t i = 0; i < w.people.size(); i += 29) {
    const Vec2 at = w.people.pos[i];
    points.push_back(at);
    const float reach = 50.0f * static_cast<float>(1 + pick.range_u64(80));
    points.push_back({at.x + reach * (pick.u24() - 0.5f), at.y + reach * (pick.u24() - 0.5f)});
  }
  for (std::size_t n = 0; n < w.node_pos.size(); n += 3) points.push_back(w.node_pos[n]);
  for (std::size_t n = 0; n < w.node_pos.size(); n += 7) {
    const float cx = 500.0f * std::floor(w.node_pos[n].x / 500.0f);
    const float cy = 500.0f * std::floor(w.node_pos[n].y / 500.0f);
    for (const float off : {-0.01f, 0.0f, 0.01f}) {
      points.push_back({cx + off, cy + off});
      points.push_back({cx + 500.0f + off, cy - off});
      points.push_back({cx + 250.0f, cy + 500.0f + off});
    }
  }
  std::size_t listed = 0;
  for (const Vec2 p : points) {
    listed += !w.node_lists
                   .at(static_cast<std::int32_t>(std::floor(p.x / 500.0f)),
                       static_cast<std::int32_t>(std::floor(p.y / 500.0f)))
                   .empty();
    ASSERT_EQ(w.nearest_node(p), coarse.nearest_node(p)) << p.x << "," << p.y;
  }
  EXPECT_GT(listed, points.size() / 2);  // most points are answered from a list
}

TEST(SpatialLookups, ServingTowersAreThoseOfAPlainScanOfTheTowers) {
  // Persons of noto with every carrier, a third of the towers down: the serving tower is the
  // first, by index, that is up, serves the person's carrier or its roaming host and covers the
  // person, among the towers whose disc reaches into the person's 5 km cell.
  const ScenarioSpec spec = std::get<ScenarioSpec>(find_scenario("noto"));
  Sim w = Sim::create(spec, default_params(spec.defaults));
  Rng pick = Rng::from_seed(21);
  for (Tower& t : w.towers) t.up = pick.range_u64(3) != 0;
  auto cell = [](float v) { return static_cast<std::int64_t>(std::floor(v / 5000.0f)); };
  std::size_t served = 0;
  std::size_t asked = 0;
  for (std::uint32_t i = 0; i < w.people.size(); i += 37) {
    w.people.carrier[i] = static_cast<std::uint8_t>(pick.range_u64(4));
    const std::uint8_t carrier = w.people.carrier[i];
    const Vec2 pos = w.people.pos[i];
    std::uint32_t expected = kNone;
    const std::uint32_t own = 1u << carrier;
    const std::uint32_t host = carrier < w.roam_host.size() ? 1u << w.roam_host[carrier] : 0;
    for (std::uint32_t k = 0; k < w.towers.size() && expected == kNone; ++k) {
      const Tower& t = w.towers[k];
      const bool reaches =
          cell(t.pos.x - t.radius_m) <= cell(pos.x) && cell(pos.x) <= cell(t.pos.x + t.radius_m) &&
          cell(t.pos.y - t.radius_m) <= cell(pos.y) && cell(pos.y) <= cell(t.pos.y + t.radius_m);
      if (reaches && t.up && (t.carrier_mask & (own | host)) != 0 &&
          t.radius_m * t.radius_m >= dist2(t.pos, pos)) {
        expected = k;
      }
    }
    ASSERT_EQ(w.serving_tower(i), expected) << "person " << i;
    served += expected != kNone;
    ++asked;
  }
  // Both outcomes occur.
  EXPECT_GT(served, asked / 2);
  EXPECT_LT(served, asked);
}

TEST(SpatialLookups, RandomPointsInSitesAndNearestZone) {
  Sim w = people_world();
  w.sites[0].has_floor = true;
  w.sites[0].floor = {70, 45};
  w.sites[1].radius_m = 30;
  for (int i = 0; i < 500; ++i) {
    const Vec2 a = w.random_point_in_site(0);
    EXPECT_LE(std::fabs(a.x - w.sites[0].pos.x), 35.0f);
    EXPECT_LE(std::fabs(a.y - w.sites[0].pos.y), 22.5f);
    const Vec2 b = w.random_point_in_site(1);
    EXPECT_LE(std::sqrt(dist2(b, w.sites[1].pos)), 30.0f + 1e-3f);
  }
  // Two draws per point.
  Rng before = w.rng;
  w.random_point_in_site(1);
  before.next_u32();
  before.next_u32();
  EXPECT_EQ(next_outputs(w.rng), next_outputs(before));

  // Exact positions in a round site: (cos(theta) * r) * sqrt(d) in 32-bit floats, left to right;
  // grouping r * sqrt(d) first differs in the last bit of most of these.
  w.rng = Rng::from_seed(7);
  w.sites[1].pos = {0, 0};
  w.sites[1].radius_m = 250;
  const Vec2 expected[] = {
      {63.3002396f, 76.5201645f}, {42.4272385f, 93.2698288f}, {-26.412262f, 208.133713f},
      {207.662094f, 47.9352074f}, {174.793976f, 83.8197479f}, {55.9949875f, -139.013779f},
  };
  for (const Vec2& e : expected) {
    const Vec2 got = w.random_point_in_site(1);
    EXPECT_EQ(got.x, e.x);
    EXPECT_EQ(got.y, e.y);
  }

  std::vector<Settlement> settlements(1);
  settlements[0].pos = {100, 0};
  settlements[0].zone = 3;
  std::vector<Site> sites(2);
  sites[0].pos = {-100, 0};
  sites[0].zone = 5;
  sites[1].pos = {0, 50};
  sites[1].zone = 6;
  EXPECT_EQ(nearest_zone(settlements, sites, {0, 0}), 6u);
  sites.pop_back();
  EXPECT_EQ(nearest_zone(settlements, sites, {0, 0}), 3u);  // a tie goes to the settlement
  EXPECT_EQ(nearest_zone({}, sites, {0, 0}), 5u);
  EXPECT_EQ(nearest_zone({}, {}, {7, 7}), 0u);
}

// Nodes n0 (south), n1, n2 (north) on a line with a detour through n3 to the east, and an
// isolated node n4. The road n0-n1 is cut; whether it can be walked is a parameter.
Sim road_world(bool foot_ok) {
  const std::string cut = foot_ok ? R"({"until_h":90,"foot_ok":true})" : R"({"until_h":90})";
  Sim w = world(
      R"("road_nodes":[{"id":"n0","pos":[37,137]},{"id":"n1","pos":[37.02,137]},)"
      R"({"id":"n2","pos":[37.04,137]},{"id":"n3","pos":[37.02,137.03]},{"id":"n4","pos":[38,137]}],)"
      R"("roads":[{"a":"n0","b":"n1","cut":)" +
      cut +
      R"(,"speed_kmh":30},{"a":"n1","b":"n2","speed_kmh":30},)"
      R"({"a":"n0","b":"n3","speed_kmh":30},{"a":"n3","b":"n2","speed_kmh":30}],)"
      R"("settlements":[{"id":"s","name":"S","zone":"z","pos":[37,137],"pop":4,"radius_m":10}])");
  w.roads[0].cut_msg = w.new_message(MsgKind::road_cut, {0, 0}, 0, "寸断");
  w.roads[0].open_msg = w.new_message(MsgKind::road_open, {0, 0}, 0, "啓開");
  Person& p = w.people[0];
  w.people.role[0] = AgentKind::resident;
  p.age_class = AgeClass::adult;
  w.people.pos[0] = w.node_pos[0];
  return w;
}

std::vector<std::uint32_t> legs(const Sim& w, std::uint32_t person) {
  const auto& roads = w.people[person].activity.trip.leg_roads;
  return {roads.begin(), roads.end()};
}

TEST(Routing, KnownCutsCloseRoadsToVehicles) {
  Sim w = road_world(true);
  w.people.driver[0] = true;
  const Vec2 goal = w.node_pos[2];
  ASSERT_TRUE(w.route(0, goal, kNone, TripPurpose::ToSite, 7));
  // The cut is unknown: the straight road.
  EXPECT_EQ(legs(w, 0), (std::vector<std::uint32_t>{kNone, 0, 1, kNone}));
  const Trip& trip = w.people[0].activity.trip;
  EXPECT_EQ(trip.points.size(), 5u);
  EXPECT_EQ(trip.points.front(), w.node_pos[0]);
  EXPECT_EQ(trip.points.back(), goal);
  EXPECT_EQ(trip.speed, 500.0f);
  EXPECT_FALSE(trip.on_foot);
  EXPECT_EQ(trip.purpose, TripPurpose::ToSite);
  EXPECT_EQ(trip.target, 7u);
  EXPECT_EQ(w.people.doing[0], Activity::Kind::Trip);
  EXPECT_EQ(w.people.site[0], kNone);

  w.known[0].insert(w.roads[0].cut_msg);
  ASSERT_TRUE(w.route(0, goal, 2, TripPurpose::Home));
  EXPECT_EQ(legs(w, 0), (std::vector<std::uint32_t>{kNone, 2, 3, kNone}));
  w.known[0].insert(w.roads[0].open_msg);
  ASSERT_TRUE(w.route(0, goal, 2, TripPurpose::Home));
  EXPECT_EQ(legs(w, 0), (std::vector<std::uint32_t>{kNone, 0, 1, kNone}));

  // On foot a known cut that walkers may pass stays open, at walking speed.
  Sim v = road_world(true);
  v.people.driver[0] = false;
  v.known[0].insert(v.roads[0].cut_msg);
  ASSERT_TRUE(v.route(0, goal, kNone, TripPurpose::Home));
  EXPECT_EQ(legs(v, 0), (std::vector<std::uint32_t>{kNone, 0, 1, kNone}));
  EXPECT_EQ(v.people[0].activity.trip.speed, 70.0f);
  EXPECT_TRUE(v.people[0].activity.trip.on_foot);
  v.people[0].age_class = AgeClass::elderly;
  ASSERT_TRUE(v.route(0, goal, kNone, TripPurpose::Home));
  EXPECT_EQ(v.people[0].activity.trip.speed, 45.0f);

  Sim closed = road_world(false);
  closed.people.driver[0] = false;
  closed.known[0].insert(closed.roads[0].cut_msg);
  ASSERT_TRUE(closed.route(0, goal, kNone, TripPurpose::Home));
  EXPECT_EQ(legs(closed, 0), (std::vector<std::uint32_t>{kNone, 2, 3, kNone}));
}

TEST(Routing, ACutMadeWithinTheStepClosesTheRoadToTheNextSearch) {
  // The same search twice at one time; between them the second road gets its cut message, and
  // only a driver who has heard of it leaves the road.
  Sim w = road_world(true);
  for (std::uint32_t person : {0u, 1u}) {
    w.people.driver[person] = true;
    w.people.pos[person] = w.node_pos[0];
  }
  const Vec2 goal = w.node_pos[2];
  ASSERT_TRUE(w.route(0, goal, kNone, TripPurpose::Home));
  EXPECT_EQ(legs(w, 0), (std::vector<std::uint32_t>{kNone, 0, 1, kNone}));
  w.roads[1].cut_msg = w.new_message(MsgKind::road_cut, {0, 0}, 0, "寸断");
  w.known[0].insert(w.roads[1].cut_msg);
  ASSERT_TRUE(w.route(0, goal, kNone, TripPurpose::Home));
  EXPECT_EQ(legs(w, 0), (std::vector<std::uint32_t>{kNone, 2, 3, kNone}));
  ASSERT_TRUE(w.route(1, goal, kNone, TripPurpose::Home));
  EXPECT_EQ(legs(w, 1), (std::vector<std::uint32_t>{kNone, 0, 1, kNone}));
}

TEST(Routing, CutsAndReopeningsNamingTheirRoadReachTheNextSearchOfTheStep) {
  // Within one step, as the movement and reopening phases make them: road 3 is cut, then road 1,
  // then road 1 reopens, each message naming its road. Every search of the driver who hears of
  // them gives what a search with fresh work arrays gives.
  Sim w = road_world(true);
  w.people.driver[0] = true;
  w.people.pos[0] = w.node_pos[0];
  const Vec2 goal = w.node_pos[2];
  auto routed_legs = [&](Sim& world) -> std::optional<std::vector<std::uint32_t>> {
    if (!world.route(0, goal, kNone, TripPurpose::Home)) return std::nullopt;
    return legs(world, 0);
  };
  auto fresh_legs = [&] {
    Sim fresh = w;
    fresh.route_scratch = {};
    return routed_legs(fresh);
  };
  auto road_message = [&](MsgKind kind, std::uint32_t road) {
    const std::uint32_t m = w.new_message(kind, {0, 0}, 0, "道路");
    w.messages[m].road = road;
    (kind == MsgKind::road_cut ? w.roads[road].cut_msg : w.roads[road].open_msg) = m;
    w.known[0].insert(m);
  };
  EXPECT_EQ(routed_legs(w), (std::vector<std::uint32_t>{kNone, 0, 1, kNone}));
  road_message(MsgKind::road_cut, 3);
  EXPECT_EQ(routed_legs(w), (std::vector<std::uint32_t>{kNone, 0, 1, kNone}));
  EXPECT_EQ(routed_legs(w), fresh_legs());
  road_message(MsgKind::road_cut, 1);
  EXPECT_EQ(routed_legs(w), std::nullopt);
  EXPECT_EQ(routed_legs(w), fresh_legs());
  road_message(MsgKind::road_open, 1);
  EXPECT_EQ(routed_legs(w), (std::vector<std::uint32_t>{kNone, 0, 1, kNone}));
  EXPECT_EQ(routed_legs(w), fresh_legs());
  EXPECT_EQ(w.route_scratch.cut_roads, (std::vector<std::uint32_t>{0, 1, 3}));
}

// The shelter scenario's world.
Sim shelter_world() {
  const ScenarioSpec spec = std::get<ScenarioSpec>(find_scenario("shelter"));
  return Sim::create(spec, default_params(spec.defaults));
}

TEST(Routing, TheReachOfTheRoadsTellsWhereRoutingSucceeds) {
  // The shelter scenario's network, half of whose roads have cuts; drivers and walkers who know
  // different cuts (and some reopenings), at different places, to every road node and to points
  // near and far.
  Sim w = shelter_world();
  const std::vector<std::uint32_t> cut_roads = give_cut_messages(w);
  ASSERT_GT(cut_roads.size(), 20u);
  std::vector<std::uint8_t> reached;
  std::vector<std::uint32_t> stack;
  std::size_t failures = 0;
  std::size_t checked = 0;
  for (std::uint32_t person = 0; person < 40; ++person) {
    w.people.driver[person] = person % 2 == 0;
    w.people.pos[person] = w.node_pos[(person * 37) % w.node_pos.size()];
    for (std::size_t i = 0; i < cut_roads.size(); ++i) {
      if ((i + person) % 3 != 0) w.known[person].insert(w.roads[cut_roads[i]].cut_msg);
      if ((i + person) % 7 == 0) w.known[person].insert(w.roads[cut_roads[i]].open_msg);
    }
    w.mark_road_reach(person, reached, stack);
    for (std::uint32_t node = 0; node < w.node_pos.size(); node += 3) {
      for (const Vec2 offset : {Vec2{0, 0}, Vec2{200, -100}}) {
        const Vec2 target{w.node_pos[node].x + offset.x, w.node_pos[node].y + offset.y};
        const std::uint32_t given = offset.x == 0 ? node : kNone;
        // What a trip changes is put back: the record, the activity and the site.
        const Person before = w.people[person];
        const Activity::Kind doing = w.people.doing[person];
        const std::uint32_t site = w.people.site[person];
        const bool routed = w.route(person, target, given, TripPurpose::Task);
        w.people[person] = before;
        w.people.doing[person] = doing;
        w.people.site[person] = site;
        ASSERT_EQ(w.route_reaches(person, target, given, reached), routed)
            << "person " << person << " node " << node;
        failures += !routed;
        ++checked;
      }
    }
  }
  // Both outcomes occur often enough for the comparison to mean something.
  EXPECT_GT(failures, checked / 10);
  EXPECT_LT(failures, checked * 9 / 10);
}

TEST(Routing, RepeatedRoadWalksReachWhatAFreshWalkReaches) {
  // Persons walking again from the same nodes, between walks learning of a cut or a reopening,
  // and a road losing its speed as the clock moves: each walk reaches what the walk of a world
  // with fresh work arrays reaches.
  Sim w = shelter_world();
  const std::vector<std::uint32_t> cut_roads = give_cut_messages(w);
  ASSERT_GT(cut_roads.size(), 20u);
  std::vector<std::uint8_t> reached;
  std::vector<std::uint8_t> fresh_reached;
  std::vector<std::uint32_t> stack;
  auto check = [&](std::uint32_t person, const char* when) {
    w.mark_road_reach(person, reached, stack);
    Sim fresh = w;
    fresh.route_scratch = {};
    fresh.mark_road_reach(person, fresh_reached, stack);
    ASSERT_EQ(reached, fresh_reached) << "person " << person << " " << when;
  };
  const std::uint32_t bases[] = {0, 17, 101};
  for (std::uint32_t person = 0; person < 6; ++person) {
    w.people.driver[person] = person % 2 == 0;
    w.people.pos[person] = w.node_pos[bases[person % 3] % w.node_pos.size()];
  }
  std::size_t differing = 0;
  for (std::size_t round = 0; round < 8; ++round) {
    for (std::uint32_t person = 0; person < 6; ++person) {
      check(person, "again");
      const std::vector<std::uint8_t> before = reached;
      const std::uint32_t r = cut_roads[(round * 7 + person * 3) % cut_roads.size()];
      w.known[person].insert(round % 3 == 2 ? w.roads[r].open_msg : w.roads[r].cut_msg);
      check(person, "after learning");
      differing += reached != before;
    }
    // A road slows to a standstill as the clock moves on.
    w.roads[cut_roads[round * 5 % cut_roads.size()]].speed = 0;
    w.t += 1;
    for (std::uint32_t person = 0; person < 6; ++person) check(person, "after a road changed");
  }
  // What was learnt changed some walks, so a walk answered from before would have shown.
  EXPECT_GT(differing, 0u);
}

TEST(Routing, SearchesAnsweredFromEarlierOnesFindWhatAFreshSearchFinds) {
  // Drivers and walkers between the same pairs of road nodes, each knowing other cuts; between
  // rounds more roads get cut messages (some heard of at once), and cuts and reopenings are
  // learnt. Every route gives what a world with fresh work arrays gives, while many are answered
  // from earlier searches made with other roads closed.
  Sim w = shelter_world();
  std::vector<std::uint32_t> cuttable;
  for (std::uint32_t r = 0; r < w.roads.size(); ++r) {
    if (w.roads[r].cut_from != kInf) cuttable.push_back(r);
  }
  ASSERT_GT(cuttable.size(), 20u);
  auto give_messages = [&](std::uint32_t r) {
    w.roads[r].cut_msg = w.new_message(MsgKind::road_cut, {0, 0}, 0, "cut");
    w.roads[r].open_msg = w.new_message(MsgKind::road_open, {0, 0}, 0, "open");
  };
  for (std::size_t i = 0; i < cuttable.size(); i += 2) give_messages(cuttable[i]);
  constexpr std::uint32_t kPersons = 10;
  for (std::uint32_t person = 0; person < kPersons; ++person) {
    w.people.driver[person] = person % 2 == 0;
    for (std::size_t i = 0; i < cuttable.size(); i += 2) {
      if ((i * 7 + person) % 3 != 0) w.known[person].insert(w.roads[cuttable[i]].cut_msg);
    }
  }
  const auto n = static_cast<std::uint32_t>(w.node_pos.size());
  const std::array<std::uint32_t, 2> pairs[] = {
      {0, n / 2}, {n / 3, n - 1}, {n / 5, 2 * n / 3}, {n - 1, 0}, {n / 2, n / 7}};
  std::map<std::pair<std::size_t, bool>, std::set<std::vector<std::uint32_t>>> outcomes;
  std::size_t answered = 0;
  std::size_t searched = 0;
  for (std::size_t round = 0; round < 6; ++round) {
    for (std::uint32_t person = 0; person < kPersons; ++person) {
      for (std::size_t k = 0; k < std::size(pairs); ++k) {
        w.people.pos[person] = w.node_pos[pairs[k][0]];
        Sim fresh = w;
        fresh.route_scratch = {};
        const std::size_t stored = w.route_scratch.paths.size();
        const std::uint64_t searches = w.route_scratch.graph_searches;
        const Vec2 goal = w.node_pos[pairs[k][1]];
        const bool routed = w.route(person, goal, kNone, TripPurpose::Task);
        ASSERT_EQ(fresh.route(person, goal, kNone, TripPurpose::Task), routed)
            << "round " << round << " person " << person << " pair " << k;
        ASSERT_EQ(legs(w, person), legs(fresh, person))
            << "round " << round << " person " << person << " pair " << k;
        if (w.route_scratch.graph_searches == searches) continue;
        ++searched;
        answered += w.route_scratch.paths.size() == stored;
        outcomes[{k, w.people.driver[person] != 0}].insert(routed ? legs(w, person)
                                                                  : std::vector<std::uint32_t>{});
      }
      // A road of the last way found gets its messages now, if it has none, and the person
      // hears of its cut: the way between those ends must change for the person.
      const std::vector<std::uint32_t> way = legs(w, person);
      const std::uint32_t on_way = way.size() > 2 ? way[way.size() / 2] : kNone;
      if (on_way != kNone && w.roads[on_way].cut_msg == kNone) give_messages(on_way);
      if (on_way != kNone) w.known[person].insert(w.roads[on_way].cut_msg);
      const std::uint32_t r = cuttable[(round * 5 + person * 3) % cuttable.size()];
      if (w.roads[r].cut_msg == kNone) give_messages(r);
      w.known[person].insert(round % 3 == 2 ? w.roads[r].open_msg : w.roads[r].cut_msg);
    }
  }
  // Knowledge changed the way between the same ends, so a path answered for the wrong person
  // would have shown; and earlier searches did answer for persons closed off differently.
  std::size_t differing = 0;
  for (const auto& [ends, found] : outcomes) differing += found.size() > 1;
  EXPECT_GT(differing, 0u);
  EXPECT_GT(searched, 100u);
  EXPECT_GT(answered, searched / 4);
}

TEST(Routing, RoadsWrittenBetweenStepsReachTheNextStepsSearches) {
  // Each way a road may change without a cut or reopening message, written into many roads
  // between two steps: once the clock has moved, every route gives what a world with fresh work
  // arrays gives, and the change shows in some routes.
  struct Edit {
    const char* what;
    void (*apply)(Sim& w, std::uint32_t road, std::uint32_t known_cut);
  };
  const Edit edits[] = {
      {"longer", [](Sim& w, std::uint32_t r, std::uint32_t) { w.roads[r].length_m *= 6; }},
      {"at a standstill", [](Sim& w, std::uint32_t r, std::uint32_t) { w.roads[r].speed = 0; }},
      {"its cut message gone",
       [](Sim& w, std::uint32_t r, std::uint32_t) { w.roads[r].cut_msg = kNone; }},
      {"cut by a known message",
       [](Sim& w, std::uint32_t r, std::uint32_t m) {
         if (w.roads[r].cut_msg == kNone) w.roads[r].cut_msg = m;
       }},
      {"reopened by its cut message",
       [](Sim& w, std::uint32_t r, std::uint32_t) { w.roads[r].open_msg = w.roads[r].cut_msg; }},
      {"passable on foot or not",
       [](Sim& w, std::uint32_t r, std::uint32_t) { w.roads[r].foot_ok = !w.roads[r].foot_ok; }},
  };
  Sim base = shelter_world();
  const std::vector<std::uint32_t> cut_roads = give_cut_messages(base);
  ASSERT_GT(cut_roads.size(), 20u);
  constexpr std::uint32_t kPersons = 6;
  for (std::uint32_t person = 0; person < kPersons; ++person) {
    base.people.driver[person] = person % 2 == 0;
    for (std::size_t i = 0; i < cut_roads.size(); ++i) {
      if ((i + person) % 4 == 0) base.known[person].insert(base.roads[cut_roads[i]].cut_msg);
    }
    base.known[person].insert(base.roads[cut_roads.front()].cut_msg);
  }
  const auto n = static_cast<std::uint32_t>(base.node_pos.size());
  const std::array<std::uint32_t, 2> pairs[] = {{0, n / 2}, {n / 3, n - 1}, {n / 5, 2 * n / 3},
                                                {n - 1, 0}, {n / 2, n / 7}, {n / 4, n / 9}};
  for (const Edit& edit : edits) {
    SCOPED_TRACE(edit.what);
    Sim w = base;
    std::vector<std::vector<std::uint32_t>> before;
    for (std::uint32_t person = 0; person < kPersons; ++person) {
      for (const auto& [from, to] : pairs) {
        w.people.pos[person] = w.node_pos[from];
        const bool routed = w.route(person, w.node_pos[to], kNone, TripPurpose::Task);
        before.push_back(routed ? legs(w, person) : std::vector<std::uint32_t>{});
      }
    }
    for (std::uint32_t r = 0; r < w.roads.size(); r += 3) {
      edit.apply(w, r, w.roads[cut_roads.front()].cut_msg);
    }
    w.t += 1;
    std::size_t changed = 0;
    std::size_t k = 0;
    for (std::uint32_t person = 0; person < kPersons; ++person) {
      for (const auto& [from, to] : pairs) {
        w.people.pos[person] = w.node_pos[from];
        Sim fresh = w;
        fresh.route_scratch = {};
        const bool routed = w.route(person, w.node_pos[to], kNone, TripPurpose::Task);
        ASSERT_EQ(fresh.route(person, w.node_pos[to], kNone, TripPurpose::Task), routed)
            << "person " << person << " from " << from << " to " << to;
        const std::vector<std::uint32_t> now =
            routed ? legs(w, person) : std::vector<std::uint32_t>{};
        ASSERT_EQ(now, routed ? legs(fresh, person) : std::vector<std::uint32_t>{})
            << "person " << person << " from " << from << " to " << to;
        changed += now != before[k++];
      }
    }
    EXPECT_GT(changed, 0u);
  }
}

TEST(Routing, StraightTripsAndTheSameNode) {
  Sim w = road_world(true);
  w.people.driver[0] = true;
  w.people.pos[0] = {0, 0};
  // Exactly 1500 m: straight, at walking speed even for a driver, in a vehicle.
  ASSERT_TRUE(w.route(0, {1500, 0}, kNone, TripPurpose::Home));
  EXPECT_EQ(legs(w, 0), (std::vector<std::uint32_t>{kNone}));
  EXPECT_EQ(w.people[0].activity.trip.speed, 70.0f);
  EXPECT_FALSE(w.people[0].activity.trip.on_foot);
  // Just beyond: the road graph. Both ends are nearest to n0: [position, node, target].
  ASSERT_TRUE(w.route(0, {-1500.1f, 0}, kNone, TripPurpose::Home));
  EXPECT_EQ(legs(w, 0), (std::vector<std::uint32_t>{kNone, kNone}));
  EXPECT_EQ(w.people[0].activity.trip.points,
            (std::vector<Vec2>{{0, 0}, w.node_pos[0], {-1500.1f, 0}}));

  // A rescue team 1 km from its target goes straight at walking speed.
  Sim team = road_world(true);
  team.people.role[0] = AgentKind::rescue;
  team.people.pos[0] = {0, 0};
  ASSERT_TRUE(team.route(0, {0, 1000}, kNone, TripPurpose::Task));
  EXPECT_EQ(team.people[0].activity.trip.speed, 70.0f);
  EXPECT_FALSE(team.people[0].activity.trip.on_foot);

  // Without road nodes every trip is straight; drivers beyond 1500 m at 400 m/min.
  Sim plain = world(
      R"("settlements":[{"id":"s","name":"S","zone":"z","pos":[37,137],"pop":3,"radius_m":10}])");
  plain.people.driver[0] = true;
  plain.people[0].age_class = AgeClass::adult;
  plain.people.pos[0] = {0, 0};
  ASSERT_TRUE(plain.route(0, {0, 5000}, kNone, TripPurpose::Home));
  EXPECT_EQ(plain.people[0].activity.trip.speed, 400.0f);
  EXPECT_EQ(plain.people[0].activity.trip.points.size(), 2u);
  EXPECT_FALSE(plain.walk_route(0, {0, 5000}));
}

TEST(Routing, UnreachableGoalsLeaveThePersonAlone) {
  Sim w = road_world(true);
  Person& p = w.people[0];
  w.people.doing[0] = Activity::Kind::Stay;
  p.activity.until = 99;
  w.people.site[0] = 3;
  EXPECT_FALSE(w.route(0, w.node_pos[4], kNone, TripPurpose::Home));
  EXPECT_FALSE(w.walk_route(0, w.node_pos[4]));
  EXPECT_EQ(w.people.doing[0], Activity::Kind::Stay);
  EXPECT_EQ(w.people[0].activity.until, 99.0f);
  EXPECT_EQ(w.people.site[0], 3u);
}

TEST(Routing, WalkingTeamsTakeTheFootpath) {
  Sim w = road_world(false);
  w.people.role[0] = AgentKind::rescue;
  w.known[0].insert(w.roads[0].cut_msg);
  ASSERT_TRUE(w.walk_route(0, w.node_pos[2]));
  const Trip& trip = w.people[0].activity.trip;
  EXPECT_EQ(trip.leg_roads, (std::vector<std::uint32_t>{kNone, 2, 3, kNone}));
  EXPECT_EQ(trip.speed, 60.0f);
  EXPECT_TRUE(trip.on_foot);
  EXPECT_EQ(trip.purpose, TripPurpose::Task);
  // However near the target, the search runs.
  ASSERT_TRUE(w.walk_route(0, {w.node_pos[0].x + 5, w.node_pos[0].y}));
  EXPECT_EQ(w.people[0].activity.trip.points.size(), 3u);
}

TEST(Routing, SearchesReuseTheirWorkArraysWithoutCarryingOver) {
  // Each search alone, in a fresh world, against the same searches one after another in one
  // world, across a wrap of the search numbers.
  const std::array<std::array<std::uint32_t, 2>, 4> trips = {{{0, 2}, {2, 0}, {3, 1}, {1, 3}}};
  auto routed = [](Sim& w, std::uint32_t from, std::uint32_t to) {
    w.people.pos[0] = {w.node_pos[from].x + 1, w.node_pos[from].y};
    EXPECT_TRUE(w.route(0, w.node_pos[to], kNone, TripPurpose::Home));
    return w.people[0].activity.trip.points;
  };
  Sim shared = road_world(true);
  shared.people.driver[0] = true;
  shared.known[0].insert(shared.roads[0].cut_msg);
  routed(shared, 1, 3);
  // The last stamps before the numbering restarts: a road mark holds twice a stamp plus a flag.
  shared.route_scratch.search = std::numeric_limits<std::uint32_t>::max() / 2 - 2;
  for (int round = 0; round < 2; ++round) {
    for (const auto& [from, to] : trips) {
      Sim fresh = road_world(true);
      fresh.people.driver[0] = true;
      fresh.known[0].insert(fresh.roads[0].cut_msg);
      EXPECT_EQ(routed(shared, from, to), routed(fresh, from, to)) << from << " to " << to;
    }
  }
  EXPECT_EQ(shared.route_scratch.graph_searches, 9u);
  EXPECT_EQ(shared.route_scratch.search, 6u);  // numbering restarted after the third
}

// The road search read plainly: a binary heap by cost whose pops sink the last entry through
// the cheaper child (the right one on equal costs) and lift it while strictly cheaper than its
// parent; a road closed to the person is skipped, any other costs its length over the rate.
// Returns the roads of the path, or nothing when the goal is out of reach.
// Of `draws` node pairs drawn from `seed`, those more than 1.5 km apart: trips long enough to
// meet the cut roads.
std::vector<std::pair<std::uint32_t, std::uint32_t>> far_node_pairs(const Sim& w,
                                                                    std::uint64_t seed, int draws) {
  const auto n = static_cast<std::uint32_t>(w.node_pos.size());
  Rng pick = Rng::from_seed(seed);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  for (int q = 0; q < draws; ++q) {
    const auto a = static_cast<std::uint32_t>(pick.range_u64(n));
    const auto b = static_cast<std::uint32_t>(pick.range_u64(n));
    if (dist2(w.node_pos[a], w.node_pos[b]) > 1500.0f * 1500.0f) pairs.emplace_back(a, b);
  }
  return pairs;
}

std::optional<std::vector<std::uint32_t>> plain_search(const Sim& w, std::uint32_t start,
                                                       std::uint32_t goal, bool drives,
                                                       const std::vector<bool>& closed) {
  using Entry = std::pair<float, std::uint32_t>;
  std::vector<Entry> heap;
  auto lift = [&](std::size_t pos) {
    const Entry e = heap[pos];
    for (; pos > 0 && e.first < heap[(pos - 1) / 2].first; pos = (pos - 1) / 2) {
      heap[pos] = heap[(pos - 1) / 2];
    }
    heap[pos] = e;
  };
  auto pop = [&] {
    const Entry top = heap.front();
    const Entry last = heap.back();
    heap.pop_back();
    if (heap.empty()) return top;
    std::size_t pos = 0;
    for (std::size_t child = 1; child < heap.size(); child = 2 * pos + 1) {
      if (child + 1 < heap.size() && heap[child + 1].first <= heap[child].first) ++child;
      heap[pos] = heap[child];
      pos = child;
    }
    heap[pos] = last;
    lift(pos);
    return top;
  };
  std::vector<float> best(w.node_pos.size(), kInf);
  std::vector<std::array<std::uint32_t, 2>> pred(w.node_pos.size(), {kNone, kNone});
  best[start] = 0;
  heap.push_back({0, start});
  while (!heap.empty()) {
    const auto [cost, node] = pop();
    if (node == goal) break;
    if (cost > best[node]) continue;
    for (const auto& [road, next] : w.adj[node]) {
      const float rate = closed[road] ? 0.0f : (drives ? w.roads[road].speed : 70.0f);
      if (rate <= 0) continue;
      const float reached = cost + w.roads[road].length_m / rate;
      if (reached < best[next]) {
        best[next] = reached;
        pred[next] = {node, road};
        heap.push_back({reached, next});
        lift(heap.size() - 1);
      }
    }
  }
  if (start != goal && best[goal] == kInf) return std::nullopt;
  std::vector<std::uint32_t> roads;
  for (std::uint32_t at = goal; at != start; at = pred[at][0]) roads.push_back(pred[at][1]);
  std::reverse(roads.begin(), roads.end());
  return roads;
}

// Cuts `count` distinct roads drawn from `pick`: every `reopen_every`-th from the first is also
// reopened (0: none), every `foot_every`-th stays passable on foot. Returns them in that order.
std::vector<std::uint32_t> cut_random_roads(Sim& w, Rng& pick, std::size_t count,
                                            std::size_t reopen_every, std::size_t foot_every) {
  std::vector<std::uint32_t> cuts;
  while (cuts.size() < count) {
    const auto r = static_cast<std::uint32_t>(pick.range_u64(w.roads.size()));
    if (w.roads[r].cut_msg != kNone) continue;
    w.roads[r].cut_msg = w.new_message(MsgKind::road_cut, {0, 0}, 0, "寸断");
    if (reopen_every != 0 && cuts.size() % reopen_every == 0)
      w.roads[r].open_msg = w.new_message(MsgKind::road_open, {0, 0}, 0, "啓開");
    w.roads[r].foot_ok = cuts.size() % foot_every == 0;
    cuts.push_back(r);
  }
  return cuts;
}

// Routes `person` from node `a` to node `b` and checks the trip against the plain search over
// the roads the person knows to be closed. Returns whether the goal was reachable.
bool expect_trip_of_plain_search(Sim& w, std::uint32_t person, bool driver,
                                 const std::vector<std::uint32_t>& cuts, std::uint32_t a,
                                 std::uint32_t b) {
  std::vector<bool> closed(w.roads.size(), false);
  for (std::uint32_t r : cuts) {
    const Road& road = w.roads[r];
    const bool heard = w.known[person].contains(road.cut_msg) &&
                       !(road.open_msg != kNone && w.known[person].contains(road.open_msg));
    closed[r] = heard && (driver || !road.foot_ok);
  }
  w.people.pos[person] = w.node_pos[a];
  const std::uint32_t start = w.nearest_node(w.node_pos[a]);
  const auto expected = plain_search(w, start, b, driver, closed);
  const bool routed = w.route(person, w.node_pos[b], b, TripPurpose::Task);
  EXPECT_EQ(routed, expected.has_value()) << a << " to " << b << " by " << person;
  if (!routed || !expected) return false;
  std::vector<std::uint32_t> legs = {kNone};
  legs.insert(legs.end(), expected->begin(), expected->end());
  legs.push_back(kNone);
  EXPECT_EQ(w.people[person].activity.trip.leg_roads, legs) << a << " to " << b << " by " << person;
  return true;
}

TEST(Routing, PathsAreThoseOfAPlainSearchOnTheNotoRoads) {
  // Drivers and walkers who know of none, some or all of 60 cuts (some reopened, some passable
  // on foot), between random road nodes at least 1.5 km apart, each trip asked twice: once
  // searched, once from the paths found before.
  const ScenarioSpec spec = std::get<ScenarioSpec>(find_scenario("noto"));
  Sim w = Sim::create(spec, default_params(spec.defaults));
  Rng pick = Rng::from_seed(13);
  const std::vector<std::uint32_t> cuts = cut_random_roads(w, pick, 60, 5, 3);
  struct Knower {
    std::uint32_t person;
    bool driver;
    std::uint64_t knows_one_in;  // 0: none
  };
  const Knower knowers[] = {{0, true, 0},  {1, false, 0}, {2, true, 1},
                            {3, false, 1}, {4, true, 2},  {5, false, 3}};
  for (const Knower& k : knowers) {
    w.people.role[k.person] = AgentKind::resident;
    w.people.driver[k.person] = k.driver;
    for (std::size_t c = 0; k.knows_one_in != 0 && c < cuts.size(); ++c) {
      if (pick.range_u64(k.knows_one_in) != 0) continue;
      w.known[k.person].insert(w.roads[cuts[c]].cut_msg);
      if (w.roads[cuts[c]].open_msg != kNone && pick.range_u64(2) == 0) {
        w.known[k.person].insert(w.roads[cuts[c]].open_msg);
      }
    }
  }
  std::size_t unreachable = 0;
  std::size_t trips = 0;
  for (int round = 0; round < 2; ++round) {
    for (const auto& [a, b] : far_node_pairs(w, 17, 400)) {
      for (const Knower& k : knowers) {
        ++trips;
        if (!expect_trip_of_plain_search(w, k.person, k.driver, cuts, a, b)) ++unreachable;
        ASSERT_FALSE(HasFailure()) << "round " << round;
      }
    }
  }
  // Both outcomes occur, and the paths came from goal-directed walks.
  EXPECT_GT(unreachable, 0u);
  EXPECT_LT(unreachable, trips / 2);
  EXPECT_GT(w.route_scratch.guided_walks, trips / 4);
  // Some goals out of reach were found so by a walk from the goal alone.
  EXPECT_GT(w.route_scratch.cut_offs, 0u);
}

TEST(Routing, StoredPathsFollowCutsThatJoinLater) {
  // The same trips asked again after new cuts join, at the same time (named by their messages)
  // and at a later time (the roads copied anew): a stored path is reused only while no road
  // closed to the person joined since, so every trip is that of a plain search with the cuts the
  // person knows at that moment, and trips no new cut touches come from the store.
  const ScenarioSpec spec = std::get<ScenarioSpec>(find_scenario("noto"));
  Sim w = Sim::create(spec, default_params(spec.defaults));
  Rng pick = Rng::from_seed(31);
  std::vector<std::uint32_t> cuts;
  auto add_cuts = [&](std::size_t count, bool named) {
    for (std::size_t added = 0; added < count;) {
      const auto r = static_cast<std::uint32_t>(pick.range_u64(w.roads.size()));
      if (w.roads[r].cut_msg != kNone) continue;
      const std::uint32_t m = w.new_message(MsgKind::road_cut, {0, 0}, 0, "寸断");
      if (named) w.messages[m].road = r;
      w.roads[r].cut_msg = m;
      w.roads[r].foot_ok = added % 3 == 0;
      cuts.push_back(r);
      ++added;
    }
  };
  struct Knower {
    std::uint32_t person;
    bool driver;
  };
  const Knower knowers[] = {{0, true}, {1, false}, {2, true}};
  // Everybody but the first hears of each cut with chance one half.
  auto hear = [&](std::size_t from) {
    for (const Knower& k : knowers) {
      w.people.role[k.person] = AgentKind::resident;
      w.people.driver[k.person] = k.driver;
      for (std::size_t c = from; k.person != 0 && c < cuts.size(); ++c) {
        if (pick.range_u64(2) == 0) w.known[k.person].insert(w.roads[cuts[c]].cut_msg);
      }
    }
  };
  // ASSERT needs a lambda that returns nothing: the count of trips asked goes out by reference.
  auto ask_all = [&](const char* when, std::size_t& asked) {
    asked = 0;
    for (const auto& [a, b] : far_node_pairs(w, 37, 300)) {
      for (const Knower& k : knowers) {
        std::vector<bool> closed(w.roads.size(), false);
        for (std::uint32_t r : cuts) {
          closed[r] =
              w.known[k.person].contains(w.roads[r].cut_msg) && (k.driver || !w.roads[r].foot_ok);
        }
        w.people.pos[k.person] = w.node_pos[a];
        const auto expected = plain_search(w, w.nearest_node(w.node_pos[a]), b, k.driver, closed);
        const bool routed = w.route(k.person, w.node_pos[b], b, TripPurpose::Task);
        ASSERT_EQ(routed, expected.has_value()) << a << " to " << b << " " << when;
        ++asked;
        if (!routed) continue;
        std::vector<std::uint32_t> legs = {kNone};
        legs.insert(legs.end(), expected->begin(), expected->end());
        legs.push_back(kNone);
        ASSERT_EQ(w.people[k.person].activity.trip.leg_roads, legs)
            << a << " to " << b << " by " << k.person << " " << when;
      }
    }
  };
  add_cuts(40, false);
  hear(0);
  std::size_t asked = 0;
  ask_all("first", asked);
  struct Round {
    const char* when;
    bool named;
    bool later;
  };
  for (const Round& round :
       {Round{"joined at the same time", true, false}, Round{"joined later", false, true}}) {
    const std::size_t heard_from = cuts.size();
    add_cuts(40, round.named);
    hear(heard_from);
    if (round.later) w.t += 1.0f;
    const std::uint64_t walks = w.route_scratch.guided_walks;
    ask_all(round.when, asked);
    // The first person knows of no cut: every trip of theirs is stored and reused.
    EXPECT_LT(w.route_scratch.guided_walks - walks, asked) << round.when;
  }
}

TEST(Routing, StoredCutListsHeldInTheRecordOrPastItAreCheckedWhole) {
  // A stored search holds its first cut roads in its record and the rest in the shared store.
  // Persons who know different cuts drive and walk between the same ends, with many cut roads on
  // the noto map so that searches look at lists shorter than, as long as, just past and far past
  // what the record holds; between rounds they hear of more cuts. Every trip is that of a plain
  // search, and searches with lists of each length are both answered from the store and found
  // not to run as before.
  const ScenarioSpec spec = std::get<ScenarioSpec>(find_scenario("noto"));
  Sim w = Sim::create(spec, default_params(spec.defaults));
  Rng pick = Rng::from_seed(41);
  const std::vector<std::uint32_t> cuts = cut_random_roads(w, pick, 200, 0, 4);
  struct Knower {
    std::uint32_t person;
    bool driver;
    std::uint64_t knows_one_in;  // of the cuts, heard of before the first round; 0: none
  };
  const Knower knowers[] = {{0, true, 0}, {1, true, 1},  {2, false, 2},
                            {3, true, 3}, {4, true, 12}, {5, false, 0}};
  auto hear = [&](std::uint64_t one_in) {
    for (const Knower& k : knowers) {
      w.people.role[k.person] = AgentKind::resident;
      w.people.driver[k.person] = k.driver;
      const std::uint64_t chance = one_in != 0 ? one_in : k.knows_one_in;
      for (std::uint32_t r : cuts) {
        if (chance != 0 && pick.range_u64(chance) == 0) {
          w.known[k.person].insert(w.roads[r].cut_msg);
        }
      }
    }
  };
  constexpr std::size_t kHeld = RouteScratch::kInlineCuts;
  // By the length of the lists stored for a trip's ends: shorter than the record holds, as long,
  // one or two past it, far past it.
  auto length_class = [&](std::uint32_t length) {
    return length < kHeld ? 0 : length == kHeld ? 1 : length <= kHeld + 2 ? 2 : 3;
  };
  std::map<std::uint64_t, std::set<int>> stored_classes;  // by ends: classes of the lists stored
  std::array<std::size_t, 4> answered{};
  std::array<std::size_t, 4> searched_again{};
  hear(0);
  const auto pairs = far_node_pairs(w, 43, 800);
  for (int round = 0; round < 3; ++round) {
    for (const auto& [a, b] : pairs) {
      for (const Knower& k : knowers) {
        const std::size_t stored = w.route_scratch.paths.size();
        expect_trip_of_plain_search(w, k.person, k.driver, cuts, a, b);
        ASSERT_FALSE(HasFailure()) << "round " << round;
        const std::uint32_t start = w.nearest_node(w.node_pos[a]);
        if (start == b) continue;
        const std::uint64_t ends =
            (std::uint64_t{start} << 33) | (std::uint64_t{b} << 1) | k.driver;
        std::set<int>& classes = stored_classes[ends];
        // Only trips whose stored lists all fall in one class are counted for it.
        const int only = classes.size() == 1 ? *classes.begin() : -1;
        const std::size_t now = w.route_scratch.paths.size();
        if (now == stored) {
          ASSERT_FALSE(classes.empty()) << "answered with nothing stored for the ends";
          if (only != -1) ++answered[only];
          continue;
        }
        ASSERT_EQ(now, stored + 1) << "the store was not expected to fill";
        if (only != -1) ++searched_again[only];
        classes.insert(length_class(w.route_scratch.paths.back().cuts));
      }
    }
    hear(40);
  }
  for (int c = 0; c < 4; ++c) {
    EXPECT_GT(answered[c], 0u) << "class " << c;
    EXPECT_GT(searched_again[c], 0u) << "class " << c;
  }
}

// Steps twin worlds to minute `until`, asserting after every step that everybody stands in the
// same place doing the same and that the same searches were made; `also` adds checks of its own.
template <class F>
void step_routing_twins(Sim& a, Sim& b, float until, const std::string& what, F&& also) {
  while (a.t < until) {
    a.step();
    b.step();
    ASSERT_EQ(a.people.pos, b.people.pos) << what << " at " << a.t;
    ASSERT_EQ(a.people.doing, b.people.doing) << what << " at " << a.t;
    ASSERT_EQ(a.route_scratch.graph_searches, b.route_scratch.graph_searches)
        << what << " at " << a.t;
    also();
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(Routing, GoalDirectedWalksMoveEverybodyAsWalksByCostAlone) {
  // Twin runs, one searching goal-directed and one by cost alone: after every step everybody
  // stands in the same place and the same searches were made. noto's first hour has the largest
  // map and the longest walks, whose heaps grow deepest.
  struct Case {
    const char* scenario;
    float hours;
  };
  for (const Case& c : {Case{"kawauchi", 24}, Case{"shelter", 24}, Case{"noto", 1}}) {
    const ScenarioSpec spec = std::get<ScenarioSpec>(find_scenario(c.scenario));
    Sim guided = Sim::create(spec, default_params(spec.defaults));
    Sim plain = Sim::create(spec, default_params(spec.defaults));
    plain.route_scratch.guided = false;
    step_routing_twins(guided, plain, c.hours * 60.0f, c.scenario, [] {});
    if (HasFatalFailure()) return;
    EXPECT_GT(guided.route_scratch.guided_walks, 0u) << c.scenario;
    EXPECT_EQ(plain.route_scratch.guided_walks, 0u) << c.scenario;
  }
}

TEST(Routing, GoalsFoundCutOffMoveEverybodyAsFullSearches) {
  // Twin runs of noto's first hour, where cut roads leave places out of reach: in one a long walk
  // looks from its goal whether the goal is cut off, the other walks until it has taken all it
  // reaches. After every step everybody stands in the same place doing the same, and the same
  // searches were made.
  const ScenarioSpec spec = std::get<ScenarioSpec>(find_scenario("noto"));
  Sim quick = Sim::create(spec, default_params(spec.defaults));
  Sim full = Sim::create(spec, default_params(spec.defaults));
  full.route_scratch.goal_side = false;
  step_routing_twins(quick, full, 60.0f, "noto", [] {});
  if (HasFatalFailure()) return;
  EXPECT_GT(quick.route_scratch.cut_offs, 0u);
  EXPECT_EQ(full.route_scratch.cut_offs, 0u);
}

TEST(Routing, StoredSearchesCheckedByKnownCutsAreReusedAsByTheCutRoads) {
  // Twin runs of noto's first two hours, where cut roads join in every step: in one a stored
  // search's check of the cut roads joined since looks at the person's known cut messages where
  // those are fewer, the other walks the joined roads. The same stored searches are reused, so
  // the same searches are walked and stored, and everybody moves alike.
  const ScenarioSpec spec = std::get<ScenarioSpec>(find_scenario("noto"));
  Sim quick = Sim::create(spec, default_params(spec.defaults));
  Sim walked = Sim::create(spec, default_params(spec.defaults));
  walked.route_scratch.cuts_by_known = false;
  step_routing_twins(quick, walked, 120.0f, "noto", [&] {
    ASSERT_EQ(quick.route_scratch.paths.size(), walked.route_scratch.paths.size())
        << "at " << quick.t;
    ASSERT_EQ(quick.route_scratch.guided_walks, walked.route_scratch.guided_walks)
        << "at " << quick.t;
  });
  if (HasFatalFailure()) return;
  EXPECT_GT(quick.route_scratch.known_cut_checks, 0u);
  EXPECT_EQ(walked.route_scratch.known_cut_checks, 0u);
  EXPECT_GT(quick.route_scratch.cut_joins.size(), 100u);
}

TEST(Routing, EqualCostsFollowTheHeapOrder) {
  // From s four roads of equal cost to a, b, c and d; b and c each reach g at equal cost. Taking
  // a off the heap sinks d through the right-hand child on the tie, so c comes off before b and
  // the route runs through c.
  Sim w = world(
      R"("road_nodes":[{"id":"s","pos":[37,137]},{"id":"a","pos":[37.01,137]},{"id":"b","pos":[37.01,137.01]},)"
      R"({"id":"c","pos":[37.01,137.02]},{"id":"d","pos":[37.01,137.03]},{"id":"g","pos":[37.05,137]}],)"
      R"("roads":[{"a":"s","b":"a","length_m":100},{"a":"s","b":"b","length_m":100},)"
      R"({"a":"s","b":"c","length_m":100},{"a":"s","b":"d","length_m":100},)"
      R"({"a":"b","b":"g","length_m":300},{"a":"c","b":"g","length_m":300}],)"
      R"("settlements":[{"id":"s","name":"S","zone":"z","pos":[37,137],"pop":2,"radius_m":10}])");
  w.people.pos[0] = w.node_pos[0];
  w.people.driver[0] = true;
  w.people.role[0] = AgentKind::resident;
  ASSERT_TRUE(w.route(0, w.node_pos[5], kNone, TripPurpose::Home));
  EXPECT_EQ(legs(w, 0), (std::vector<std::uint32_t>{kNone, 2, 5, kNone}));
  // The goal-directed walk met the tie at g and left the search to the walk by cost alone.
  EXPECT_EQ(w.route_scratch.guided_walks, 1u);
  EXPECT_EQ(w.route_scratch.guided_ties, 1u);
}

}  // namespace
}  // namespace quelta
