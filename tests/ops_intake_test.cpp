// Headquarters and operations intake, and the hourly checks.
#include <gtest/gtest.h>

#include <vector>

#include "ops/intake.h"
#include "ops_test_util.h"
#include "spec/catalogue.h"

namespace quelta {
namespace {

using testing::ops_world;

constexpr std::uint16_t kZ = 0;

// The ops world with a second zone y that has no headquarters, and nothing linking the
// headquarters: no fixed line, no satellite terminal or phone, no station in range.
Sim offline_world(SimParams params = {}) {
  Sim w = testing::world(
      R"("zones":[{"id":"z","name":"Z","power_out":[],"cell_out":[],"fixed_out":[]},)"
      R"({"id":"y","name":"Y","power_out":[],"cell_out":[],"fixed_out":[]}],)"
      R"("sites":[{"id":"H","name":"本部","kind":"hq","zone":"z","pos":[37,137]},)"
      R"({"id":"S","name":"北","kind":"shelter","zone":"z","pos":[37.05,137],"capacity":100},)"
      R"({"id":"T","name":"南","kind":"shelter","zone":"y","pos":[36.95,137],"capacity":100}])",
      params);
  w.towers.clear();
  return w;
}

std::uint32_t msg(Sim& w, MsgKind kind, std::uint16_t source = kZ) {
  return w.new_message(kind, {0, 0}, source, "m");
}

TEST(OpsIntake, AnOnlineHeadquartersPassesItsKnowledgeAndReceivesTheAreaSituation) {
  SimParams params;
  params.hq_appview = false;
  Sim w = offline_world(params);
  w.sites[0].fixed_from = 0;
  w.t = 100;
  const std::uint32_t need = msg(w, MsgKind::need_water);
  w.messages[need].site = 1;
  w.messages[need].value = 42;
  const std::uint32_t request = msg(w, MsgKind::trapped);
  const std::uint32_t other_zone = msg(w, MsgKind::trapped, 1);
  w.reach_hq(kZ, need);
  w.reach_hq(kZ, request);
  w.reach_hq(1, other_zone);
  const std::uint32_t cut = msg(w, MsgKind::road_cut);
  const std::uint32_t fire = msg(w, MsgKind::fire);
  const std::uint32_t official = msg(w, MsgKind::official);
  const std::uint32_t open = msg(w, MsgKind::road_open);
  const std::uint32_t ops_request = msg(w, MsgKind::trapped);
  const std::uint32_t ops_need = msg(w, MsgKind::need_food);
  for (std::uint32_t m : {cut, fire, official, open, ops_request, ops_need}) w.reach_ops(m);
  const Rng before = w.rng;

  ops_intake(w);

  EXPECT_TRUE(w.ops_msgs.contains(need) && w.ops_msgs.contains(request));
  EXPECT_EQ(w.messages[request].t_ops, 100.0f);
  EXPECT_TRUE(w.sites[1].ops_known);
  EXPECT_EQ(w.sites[1].reported_people, 42.0f);
  // A zone without a headquarters takes no part.
  EXPECT_FALSE(w.ops_msgs.contains(other_zone));
  for (std::uint32_t m : {cut, fire, official, open}) {
    EXPECT_TRUE(w.zones[kZ].hq_known.contains(m)) << m;
    EXPECT_FALSE(w.zones[1].hq_known.contains(m)) << m;
  }
  EXPECT_FALSE(w.zones[kZ].hq_known.contains(ops_request));
  EXPECT_FALSE(w.zones[kZ].hq_known.contains(ops_need));
  // Nothing was on the internet or social networks; the headquarters' posts drew for the road
  // cut and the fire only.
  Rng expected = before;
  expected.u24();
  expected.u24();
  EXPECT_EQ(w.rng.next_u32(), expected.next_u32());
}

TEST(OpsIntake, OverASatellitePhoneTheMostUrgentGoFirst) {
  struct Case {
    float dt;
    std::size_t sent;
  };
  for (const Case c : {Case{1, 1}, Case{10, 4}, Case{60, 20}}) {
    Sim w = offline_world();
    w.dt = c.dt;
    w.sites[0].satphone_from = 0;
    std::vector<std::uint32_t> items;
    for (MsgKind k : {MsgKind::roster, MsgKind::need_water, MsgKind::trapped, MsgKind::surplus,
                      MsgKind::trapped, MsgKind::tsunami_warning, MsgKind::need_water}) {
      items.push_back(msg(w, k));
      w.reach_hq(kZ, items.back());
    }
    const std::uint32_t cut = msg(w, MsgKind::road_cut);
    w.reach_ops(cut);
    const Rng before = w.rng;
    ops_intake(w);
    const std::vector<std::uint32_t> order = {5, 2, 4, 1, 6, 3, 0};
    for (std::size_t i = 0; i < order.size(); ++i) {
      EXPECT_EQ(w.ops_msgs.contains(items[order[i]]), i < c.sent) << "dt " << c.dt << " #" << i;
    }
    EXPECT_TRUE(w.zones[kZ].hq_known.contains(cut));
    // Offline: no random passes of the headquarters; nothing on social networks or online.
    EXPECT_EQ(w.rng.next_u32(), Rng(before).next_u32());
  }

  // Before its satellite phone works, an offline headquarters passes nothing either way.
  Sim w = offline_world();
  w.sites[0].satphone_from = 600;
  const std::uint32_t request = msg(w, MsgKind::trapped);
  w.reach_hq(kZ, request);
  const std::uint32_t cut = msg(w, MsgKind::road_cut);
  w.reach_ops(cut);
  ops_intake(w);
  EXPECT_FALSE(w.ops_msgs.contains(request));
  EXPECT_FALSE(w.zones[kZ].hq_known.contains(cut));
}

TEST(OpsIntake, AStationInRangeBringsTheHeadquartersOnline) {
  Sim w = offline_world();
  Tower tower;
  tower.pos = {300, 400};
  tower.radius_m = 499.9f;
  w.towers.push_back(tower);
  const std::uint32_t request = msg(w, MsgKind::trapped);
  w.reach_hq(kZ, request);
  ops_intake(w);
  EXPECT_FALSE(w.ops_msgs.contains(request));
  w.towers[0].radius_m = 500;
  w.towers[0].up = false;
  ops_intake(w);
  EXPECT_FALSE(w.ops_msgs.contains(request));
  w.towers[0].up = true;
  ops_intake(w);
  EXPECT_TRUE(w.ops_msgs.contains(request));
}

TEST(OpsIntake, PublicChannelsReachHeadquartersAndOperations) {
  for (const bool appview : {true, false}) {
    SimParams params;
    params.hq_appview = appview;
    Sim w = offline_world(params);
    w.sites[0].starlink_from = 0;
    w.dt = 1e6f;  // every chance is 1
    const std::uint32_t online = msg(w, MsgKind::need_water);
    const std::uint32_t online_elsewhere = msg(w, MsgKind::need_water, 1);
    const std::uint32_t posted = msg(w, MsgKind::trapped);
    const std::uint32_t posted_elsewhere = msg(w, MsgKind::trapped, 1);
    for (std::uint32_t m : {online, online_elsewhere}) w.reach_internet(m);
    for (std::uint32_t m : {posted, posted_elsewhere}) w.sns_msgs.insert(m);
    const std::uint32_t cut = msg(w, MsgKind::road_cut);
    const std::uint32_t request = msg(w, MsgKind::trapped);
    w.reach_hq(kZ, cut);
    w.reach_hq(kZ, request);

    ops_intake(w);

    const BitSet& hq = w.zones[kZ].hq_known;
    EXPECT_TRUE(hq.contains(online) && hq.contains(posted));
    EXPECT_FALSE(hq.contains(online_elsewhere) || hq.contains(posted_elsewhere));
    // The headquarters post road cuts, isolated settlements and fires, not requests.
    EXPECT_TRUE(w.internet_msgs.contains(cut));
    EXPECT_FALSE(w.internet_msgs.contains(request));
    // Social networks reach operations directly; the internet only with the app view. What
    // reached the headquarters in this step's random passes goes on in the next step.
    EXPECT_TRUE(w.ops_msgs.contains(posted) && w.ops_msgs.contains(posted_elsewhere));
    EXPECT_EQ(w.ops_msgs.contains(online_elsewhere), appview);
    EXPECT_EQ(w.ops_msgs.contains(online), appview);
    EXPECT_EQ(w.ops_msgs.contains(cut), true);
  }
}

// Sets the clock and makes the hourly check due.
void check_at(Sim& w, float t) {
  w.t = t;
  w.next_check = t;
  hourly_checks(w);
}

std::size_t events_of(const Sim& w, EventKind kind) {
  std::size_t n = 0;
  for (const Event& e : w.events) n += e.kind == kind;
  return n;
}

TEST(HourlyChecks, RunOncePerHourFromTheLastMark) {
  Sim w = ops_world();
  w.t = 125;
  hourly_checks(w);
  EXPECT_EQ(w.next_check, 60.0f);
  hourly_checks(w);
  hourly_checks(w);
  EXPECT_EQ(w.next_check, 180.0f);
  hourly_checks(w);
  EXPECT_EQ(w.next_check, 180.0f);
}

TEST(HourlyChecks, AnIsolatedSettlementIsAnnouncedAndAlertedOnce) {
  Sim w = ops_world();
  // Cut for good between the headquarters and the settlement; walkers could pass, which does
  // not count.
  w.roads[0].cut_from = 0;
  w.roads[0].foot_ok = true;
  const Settlement& st = w.settlements[0];
  check_at(w, 60);
  EXPECT_EQ(st.isolated_from, 60.0f);
  check_at(w, 180);
  EXPECT_EQ(st.isolated_msg, kNone);
  check_at(w, 240);
  ASSERT_NE(st.isolated_msg, kNone);
  const Message& m = w.messages[st.isolated_msg];
  EXPECT_EQ(m.kind, MsgKind::isolated);
  EXPECT_EQ(m.text, "北村が孤立（約20人）");
  EXPECT_EQ(m.value, 20.0f);
  EXPECT_EQ(m.settlement, 0u);
  EXPECT_EQ(m.pos, st.pos);
  std::uint32_t learnt = 0;
  for (std::uint32_t p = 0; p < w.people.size(); ++p) {
    if (!w.known[p].contains(st.isolated_msg)) continue;
    ++learnt;
    EXPECT_EQ(w.people[p].age_class, AgeClass::adult);
    EXPECT_EQ(w.people[p].settlement, 0u);
  }
  EXPECT_EQ(learnt, 5u);
  check_at(w, 2880);  // 47 hours
  EXPECT_EQ(events_of(w, EventKind::isolated_unknown), 0u);
  check_at(w, 2940);
  ASSERT_EQ(events_of(w, EventKind::isolated_unknown), 1u);
  const Event& e = w.events.back();
  EXPECT_EQ(e.text, "北村（約20人）が孤立して48時間、本部は把握していない");
  EXPECT_EQ(e.count, 20u);
  EXPECT_EQ(e.severity, 2);
  check_at(w, 3000);
  EXPECT_EQ(events_of(w, EventKind::isolated_unknown), 1u);

  // Reachable again: the count restarts, with no second message.
  w.roads[0].cut_until = 3060;
  check_at(w, 3060);
  EXPECT_EQ(st.isolated_from, kInf);
  const std::uint32_t first = st.isolated_msg;
  w.roads[0].cut_from = 3100;
  w.roads[0].cut_until = kInf;
  check_at(w, 3600);
  EXPECT_EQ(st.isolated_from, 3600.0f);
  EXPECT_EQ(st.isolated_msg, first);
}

TEST(HourlyChecks, NoAlertOnceTheIsolationReachedTheAuthorities) {
  for (const bool to_ops : {true, false}) {
    Sim w = ops_world();
    w.roads[0].cut_from = 0;
    check_at(w, 0);
    check_at(w, 180);
    ASSERT_NE(w.settlements[0].isolated_msg, kNone);
    w.t = 2000;
    if (to_ops) {
      w.reach_ops(w.settlements[0].isolated_msg);
    } else {
      w.reach_hq(kZ, w.settlements[0].isolated_msg);
    }
    check_at(w, 2880);
    EXPECT_EQ(events_of(w, EventKind::isolated_unknown), 0u);
  }
}

TEST(HourlyChecks, AShelterUnknownForThreeDaysIsAlertedOnce) {
  struct Case {
    std::uint32_t present;
    float t;
    bool known;
    std::size_t events;
  };
  for (const Case c : {Case{9, 4320, false, 0}, Case{10, 4260, false, 0}, Case{10, 4320, false, 1},
                       Case{10, 4320, true, 0}}) {
    Sim w = ops_world();
    Site& s = w.sites[4];
    s.known_to_hq = false;
    s.ops_known = c.known;
    s.present = c.present;
    check_at(w, c.t);
    EXPECT_EQ(events_of(w, EventKind::shelter_unknown), c.events) << c.present << " " << c.t;
    if (c.events == 1) {
      EXPECT_EQ(w.events[0].text, "東（10人）の存在を本部が3日たっても把握していない");
      EXPECT_EQ(w.events[0].count, 10u);
      EXPECT_EQ(w.events[0].t, c.t);
      check_at(w, c.t + 60);
      EXPECT_EQ(events_of(w, EventKind::shelter_unknown), 1u);
    }
  }
}

// The plain reading of who learns first of an isolation: a walk over the whole person table.
std::vector<std::uint32_t> first_free_adults_by_scan(const Sim& w, std::uint32_t s,
                                                     std::size_t limit) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t i = 0; i < w.people.size() && out.size() < limit; ++i) {
    const Person& p = w.people[i];
    if (p.settlement == s && w.people.state[i] == 0 && p.age_class == AgeClass::adult &&
        w.people.exited[i] == kNoExit) {
      out.push_back(i);
    }
  }
  return out;
}

// The persons indexed by settlement give what the walk over everybody gives, for every
// settlement of the built-in areas, as persons die, are trapped, leave the area and as
// responders join the table after the index was made.
TEST(HourlyChecks, TheFirstToLearnOfAnIsolationAreThoseAWalkOverEverybodyFinds) {
  for (const char* name : {"shelter", "noto"}) {
    SCOPED_TRACE(name);
    const ScenarioSpec spec = std::get<ScenarioSpec>(find_scenario(name));
    Sim w = Sim::create(spec, default_params(spec.defaults));
    ASSERT_FALSE(w.settlements.empty());
    std::vector<std::uint32_t> got;
    const auto compare_all = [&] {
      for (std::uint32_t s = 0; s < w.settlements.size(); ++s) {
        for (const std::size_t limit : {std::size_t{1}, std::size_t{5}, std::size_t{1000000}}) {
          first_to_learn_isolation(w, s, limit, got);
          ASSERT_EQ(got, first_free_adults_by_scan(w, s, limit)) << "settlement " << s;
        }
      }
    };
    compare_all();
    // Take the first adults of every settlement out in turn, by each way out of the pool.
    std::uint32_t k = 0;
    for (std::uint32_t s = 0; s < w.settlements.size(); ++s) {
      for (const std::uint32_t i : first_free_adults_by_scan(w, s, 3)) {
        switch (k++ % 3) {
          case 0:
            w.people.state[i] = 2;
            break;
          case 1:
            w.people.state[i] = 1;
            break;
          default:
            w.people.exited[i] = 0;
            break;
        }
      }
    }
    const std::size_t before = w.people.size();
    for (std::uint32_t n = 0; n < 3; ++n) w.add_agent(AgentKind::rescue, 0, false, false);
    ASSERT_EQ(w.people.size(), before + 3);
    compare_all();
  }
}

}  // namespace
}  // namespace quelta
