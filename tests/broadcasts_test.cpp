// Issuing broadcasts and their reception by television, radio, loudspeakers and cell broadcast.
#include "engine/broadcasts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/infrastructure.h"
#include "spec/catalogue.h"
#include "util/parallel.h"
#include "world_test_util.h"

namespace quelta {
namespace {

using testing::world;

// Two zones (z with power out at the share given, y fully powered), `pop` residents in each,
// and the broadcasts given; no rescue teams. Broadcasts are heard at `per_h` where there is
// power, and a share `radio` of people own a battery radio.
Sim broadcast_world(std::string_view broadcasts, double power_out = 0.0, double per_h = 0.6,
                    double radio = 0.25, int pop = 20) {
  const std::string residents = std::to_string(pop);
  Sim w = world(
      R"("zones":[{"id":"z","name":"Z","power_out":[[0,)" + std::to_string(power_out) +
      R"(]],"cell_out":[],"fixed_out":[],"musen_ok":0.5},)"
      R"({"id":"y","name":"Y","power_out":[],"cell_out":[],"fixed_out":[]}],)"
      R"("view":{"center":[37.01,137.02],"zoom":10},)"
      R"("sites":[{"id":"H","name":"H","kind":"hq","zone":"z","pos":[37,137]},)"
      R"({"id":"H2","name":"H2","kind":"hq","zone":"y","pos":[37.1,137]}],)"
      R"("settlements":[{"id":"s","name":"S","zone":"z","pos":[37,137],"pop":)" +
      residents + R"(,"radius_m":50},{"id":"r","name":"R","zone":"y","pos":[37.1,137],"pop":)" +
      residents +
      R"(,"radius_m":50}],)"
      R"("rescue":{"teams":[],"duration_h":[1,4],"search_find_per_h":0.1,"search_from_h":24,)"
      R"("survival":[[0,1]],"light_share":0.7,"neighbor_rescue_h":2,)"
      R"("trapped_per_person_collapsed":0},"broadcasts":)" +
      std::string(broadcasts));
  w.spec.behavior.broadcast_per_h = per_h;
  w.spec.behavior.radio_without_power = radio;
  return w;
}

void broadcasts_at(Sim& w, float t, float dt = 1) {
  w.t = t;
  w.dt = dt;
  update_power(w);
  run_broadcasts(w);
}

std::uint32_t knowers(const Sim& w, std::uint32_t m) {
  std::uint32_t n = 0;
  for (const BitSet& k : w.known) n += k.contains(m);
  return n;
}

TEST(Broadcasts, IssuedInListOrderWhenTheirTimeComes) {
  Sim w = broadcast_world(
      R"([{"t_h":0.033,"kind":"tsunami_update","text":"津波","channels":["internet"]},)"
      R"({"t_h":0.5,"kind":"official","text":"A","channels":["internet"]},)"
      R"({"t_h":0.1,"kind":"official","text":"B","channels":["internet"],"expires_h":0.2}])");
  broadcasts_at(w, 1.97f);
  EXPECT_TRUE(w.messages.empty());
  broadcasts_at(w, 1.98f);
  ASSERT_EQ(w.messages.size(), 1u);
  const Message& m = w.messages[0];
  EXPECT_EQ(m.kind, MsgKind::tsunami_warning);
  EXPECT_EQ(m.text, "津波");
  EXPECT_EQ(m.source, 0);
  EXPECT_EQ(m.pos, w.proj.to_local(37.01, 137.02));
  EXPECT_EQ(m.expires, kInf);
  EXPECT_EQ(m.t_internet, 1.98f);
  EXPECT_EQ(m.t_ops, 1.98f);
  EXPECT_EQ(m.t_hq, 1.98f);
  EXPECT_TRUE(w.zones[0].hq_known.contains(0) && w.zones[1].hq_known.contains(0));
  // B's time has come but A, listed before it, waits.
  broadcasts_at(w, 10);
  EXPECT_EQ(w.broadcast_msgs.size(), 1u);
  broadcasts_at(w, 30);
  ASSERT_EQ(w.broadcast_msgs, (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_EQ(w.messages[1].kind, MsgKind::official);
  EXPECT_EQ(w.messages[2].text, "B");
  EXPECT_EQ(w.messages[2].expires, 12.0f);
  EXPECT_EQ(w.messages[2].t_created, 30.0f);
}

TEST(Broadcasts, PeopleOutsideTheAreaLearnAtOnceWhileInForce) {
  Sim w = broadcast_world(
      R"([{"t_h":0,"kind":"official","text":"A","channels":["internet"],"expires_h":0.2},)"
      R"({"t_h":0,"kind":"official","text":"Y","zones":["y"],"channels":["tv"]}])");
  w.people.exited[3] = 0;
  w.people.exited[30] = 0;
  broadcasts_at(w, 0);
  // Without a draw, whatever the channels; the zone filter holds outside the area too.
  EXPECT_TRUE(w.known[3].contains(0));
  EXPECT_TRUE(w.known[30].contains(0));
  EXPECT_FALSE(w.known[3].contains(1));
  EXPECT_TRUE(w.known[30].contains(1));
  EXPECT_EQ(knowers(w, 0), 2u);

  // Offered in the steps that start before the message expires, in none from then on.
  std::ranges::fill(w.people.exited, 0);
  Sim earlier = w;
  broadcasts_at(w, 12);
  EXPECT_EQ(knowers(w, 0), 2u);
  broadcasts_at(earlier, 11.5f);
  EXPECT_EQ(knowers(earlier, 0), 40u);
}

TEST(Broadcasts, DeadPeopleAndOtherZonesHearNothing) {
  Sim w =
      broadcast_world(R"([{"t_h":0,"kind":"official","text":"A","zones":["z"],"channels":["tv"]}])",
                      0, 1e9, 0);  // certain reception where there is power
  w.people.state[5] = 2;
  broadcasts_at(w, 0);
  for (std::uint32_t i = 0; i < w.people.size(); ++i) {
    EXPECT_EQ(w.known[i].contains(0), w.people.zone[i] == 0 && i != 5) << i;
  }
}

TEST(Broadcasts, NoPowerNoRadioOnlyLoudspeakers) {
  // Every home in zone z is without power and nobody owns a battery radio.
  Sim w = broadcast_world(R"([{"t_h":0,"kind":"official","text":"A","zones":["z"],)"
                          R"("channels":["tv","radio"]}])",
                          1.0, 0.6, 0);
  const Rng before = w.rng;
  broadcasts_at(w, 0);
  EXPECT_EQ(knowers(w, 0), 0u);
  EXPECT_EQ(w.rng.next_u32(), Rng(before).next_u32());  // p = 0: no draw

  // Loudspeakers: indoors, musen_ok 0.5, dt 30: p = 0.5 x 0.35 = 0.175 per step.
  Sim v = broadcast_world(R"([{"t_h":0,"kind":"official","text":"A","zones":["z"],)"
                          R"("channels":["musen"]}])",
                          1.0, 0.6, 0);
  Rng expected = v.rng;
  broadcasts_at(v, 0, 30);
  for (std::uint32_t i = 0; i < 20; ++i) {
    EXPECT_EQ(v.known[i].contains(0), expected.u24() < 0.175f) << i;
  }
  // Three hours after issue the loudspeakers stop: no draw at all.
  const std::uint32_t heard = knowers(v, 0);
  const Rng at_180 = v.rng;
  broadcasts_at(v, 180, 30);
  EXPECT_EQ(knowers(v, 0), heard);
  EXPECT_EQ(v.rng.next_u32(), Rng(at_180).next_u32());
}

TEST(Broadcasts, OnTheRoadOnlyDriversHearTheRadio) {
  Sim w = broadcast_world(R"([{"t_h":0,"kind":"official","text":"A","zones":["z"],)"
                          R"("channels":["radio"]}])",
                          0.0, 1e9, 0);
  // Power at home everywhere, but everybody is travelling; person 1 drives.
  std::ranges::fill(w.people.doing, Activity::Kind::Trip);
  std::ranges::fill(w.people.driver, false);
  w.people.driver[1] = true;
  broadcasts_at(w, 0);
  for (std::uint32_t i = 0; i < 20; ++i) EXPECT_EQ(w.known[i].contains(0), i == 1) << i;
}

TEST(Broadcasts, BatteryRadiosAndPowerAtHome) {
  // Half the homes without power; a battery radio where frac(power_draw x 7919) < 0.3.
  Sim w = broadcast_world(R"([{"t_h":0,"kind":"official","text":"A","zones":["z"],)"
                          R"("channels":["tv"]}])",
                          0.5, 1e9, 0.3);
  update_power(w);
  broadcasts_at(w, 0);
  for (std::uint32_t i = 0; i < 20; ++i) {
    const float v = w.people.power_draw[i] * 7919.0f;
    const bool radio = v - std::floor(v) < 0.3f;
    EXPECT_EQ(w.known[i].contains(0), radio || w.has_power(i)) << i;
  }
}

TEST(Broadcasts, CellBroadcastReachesWorkingPhonesUnderWorkingTowers) {
  Sim w = broadcast_world(R"([{"t_h":0,"kind":"official","text":"A",)"
                          R"("channels":["cell_broadcast","cell_broadcast"]}])");
  // Zone y's stations are down.
  for (Tower& t : w.towers) t.up = t.zone == 0;
  std::ranges::fill(w.people.has_phone, true);
  std::ranges::fill(w.people.battery, 0.5f);
  w.people.state[0] = 1;  // trapped: still reached
  w.people.state[1] = 2;
  w.people.has_phone[2] = false;
  w.people.battery[3] = 0;
  w.people.exited[4] = 0;  // no tower outside the area, but learns by its own rule
  broadcasts_at(w, 0);
  for (std::uint32_t i = 0; i < w.people.size(); ++i) {
    const bool reached = (i < 20 && i != 1 && i != 2 && i != 3) || i == 4;
    EXPECT_EQ(w.known[i].contains(0), reached) << i;
  }
  for (const Tower& t : w.towers) EXPECT_EQ(t.load, 0u);
}

// The reception rule written out plainly, person by person for every broadcast in force.
void reference_reception(Sim& w) {
  const auto& scheduled = w.spec.broadcasts;
  const float p_air =
      1.0f - std::exp(-static_cast<float>(w.spec.behavior.broadcast_per_h) * w.dt / 60.0f);
  for (std::size_t k = 0; k < w.broadcast_msgs.size(); ++k) {
    const BroadcastSpec& b = scheduled[k];
    const std::uint32_t m = w.broadcast_msgs[k];
    if (w.messages[m].expires <= w.t) continue;
    auto has = [&](BroadcastChannel c) {
      for (BroadcastChannel x : b.channels) {
        if (x == c) return true;
      }
      return false;
    };
    const bool air = has(BroadcastChannel::tv) || has(BroadcastChannel::radio);
    const bool musen = has(BroadcastChannel::musen) && w.messages[m].t_created + 180 > w.t;
    for (std::uint32_t i = 0; i < w.people.size(); ++i) {
      bool concerned = b.zones.empty();
      for (const std::string& id : b.zones) concerned |= w.zones[w.people.zone[i]].id == id;
      if (w.people.state[i] == 2 || w.known[i].contains(m) || !concerned) continue;
      if (w.people.exited[i] != kNoExit) {
        w.deliver(i, m, Channel::broadcast);
        continue;
      }
      float prob = 0;
      if (air) {
        const float v = w.people.power_draw[i] * 7919.0f;
        const bool power = w.has_power(i);
        if (v - std::floor(v) < static_cast<float>(w.spec.behavior.radio_without_power)) {
          prob = p_air;
        } else if (w.people.doing[i] != Activity::Kind::Trip) {
          prob = power ? p_air : 0;
        } else {
          prob = power || w.people.driver[i] ? p_air : 0;
        }
      }
      if (musen) {
        const float heard = static_cast<float>(w.zones[w.people.zone[i]].musen_ok) *
                            (w.people.indoor[i] ? 0.35f : 0.75f) * std::min(w.dt / 30.0f, 1.0f);
        prob = 1 - (1 - heard) * (1 - prob);
      }
      if (prob > 0 && w.rng.u24() < prob) w.deliver(i, m, Channel::broadcast);
    }
  }
}

// Phones for two persons in three, with charge; the towers stay as built.
void give_phones(Sim& w) {
  for (std::uint32_t i = 0; i < w.people.size(); ++i) {
    w.people.has_phone[i] = i % 3 != 0;
    w.people.battery[i] = i % 5 == 0 ? 0.0f : 0.5f;
  }
}

// The phase against the plain rule; the larger worlds' audiences are longer than a pass looks
// ahead, and long enough to be split over the step threads.
TEST(Broadcasts, ReceptionMatchesThePlainRuleWhileTheWorldChanges) {
  const char* const air_and_loudspeakers =
      R"([{"t_h":0,"kind":"tsunami_warning","text":"W","channels":["tv","radio","musen"]},)"
      R"({"t_h":0.1,"kind":"official","text":"Z","zones":["z"],"channels":["radio"]},)"
      R"({"t_h":0.5,"kind":"official","text":"Y","zones":["y"],"channels":["musen"],)"
      R"("expires_h":2}])";
  // Cell broadcast first tells some of the audience at the issue.
  const char* const with_cell_broadcast =
      R"([{"t_h":0,"kind":"tsunami_warning","text":"W","channels":["cell_broadcast","tv"]},)"
      R"({"t_h":0.1,"kind":"official","text":"Z","zones":["z"],)"
      R"("channels":["radio","cell_broadcast"]},)"
      R"({"t_h":0.5,"kind":"official","text":"Y","zones":["y"],)"
      R"("channels":["musen","cell_broadcast"],"expires_h":2},)"
      R"({"t_h":1.5,"kind":"official","text":"L","channels":["cell_broadcast","radio"]}])";
  struct Case {
    const char* broadcasts;
    bool phones;
    int pop;
    std::uint32_t threads;
  };
  const Case cases[] = {
      {air_and_loudspeakers, false, 20, 1},   {with_cell_broadcast, true, 20, 1},
      {air_and_loudspeakers, false, 1500, 1}, {with_cell_broadcast, true, 1500, 1},
      {air_and_loudspeakers, false, 1500, 3}, {with_cell_broadcast, true, 1500, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.broadcasts) + " on " + std::to_string(c.threads) + " threads");
    Sim w = broadcast_world(c.broadcasts, 0.6, 3, 0.2, c.pop);
    w.step_threads = c.threads;
    if (c.phones) give_phones(w);
    // A building, whose power follows its fixed draw against the zone's outage, beside the
    // headquarters, dark until its power returns.
    w.sites[1].kind = SiteKind::building;
    Sim plain = w;
    for (int s = 0; s < 240; ++s) {
      const float t = static_cast<float>(s);
      // The phase itself, and the same issue followed by the plain reception rule.
      broadcasts_at(w, t);
      plain.t = t;
      plain.dt = 1;
      update_power(plain);
      issue_broadcasts(plain);
      reference_reception(plain);
      ASSERT_EQ(w.known, plain.known) << "t = " << t;
      // Meanwhile people learn by other means, die, leave, move and arrive.
      for (Sim* x : {&w, &plain}) {
        if (!x->messages.empty()) x->deliver((s * 7) % 40, s % x->messages.size(), Channel::talk);
        if (s == 30) x->people.state[11] = 2;
        if (s == 50) x->people.exited[12] = 0;
        if (s == 70) x->people.doing[13] = Activity::Kind::Trip;
        if (s == 90) x->add_agent(AgentKind::liaison, 0, true, false);
        if (s == 20) {
          for (const std::uint32_t i : {14u, 15u, 25u, 26u}) x->people.site[i] = 1;
          for (const std::uint32_t i : {16u, 17u, 27u}) x->people.site[i] = 0;
        }
        if (s == 60) x->people.site[15] = kNone;
        if (s == 120) x->sites[0].power_from = t;
      }
    }
    EXPECT_EQ(w.rng.next_u32(), plain.rng.next_u32());
  }
}

// The first thing the broadcast phase writes that differs between two worlds, or "" when none:
// known sets, warned times, message records, trapped cases' first notice, who is listed to hear
// each broadcast and the draws to come. The listed persons' known counts are not compared: they
// only tell whether a set may have changed since, and the plain pass stops renewing them once it
// has found everybody who learnt the message.
std::string first_difference(const Sim& a, const Sim& b) {
  if (a.known != b.known) return "known sets";
  for (std::uint32_t i = 0; i < a.people.size(); ++i) {
    if (a.people[i].warned_t != b.people[i].warned_t) return "warned time of " + std::to_string(i);
  }
  if (a.messages.size() != b.messages.size()) return "message count";
  for (std::size_t m = 0; m < a.messages.size(); ++m) {
    const Message& x = a.messages[m];
    const Message& y = b.messages[m];
    const auto m32 = static_cast<std::uint32_t>(m);
    if (a.known_count(m32) != b.known_count(m32) || a.via_mesh(m32) != b.via_mesh(m32) ||
        a.t_mesh(m32) != b.t_mesh(m32) || x.t_internet != y.t_internet || x.t_ops != y.t_ops ||
        x.t_hq != y.t_hq || x.expires != y.expires || x.kind != y.kind) {
      return "message " + std::to_string(m);
    }
  }
  for (std::size_t c = 0; c < a.trapped.size(); ++c) {
    if (a.trapped[c].helper != b.trapped[c].helper ||
        a.trapped[c].notice_t != b.trapped[c].notice_t) {
      return "trapped case " + std::to_string(c);
    }
  }
  if (a.broadcast_msgs != b.broadcast_msgs) return "broadcasts issued";
  for (std::size_t k = 0; k < a.broadcast_audience.size(); ++k) {
    const BroadcastAudience& x = a.broadcast_audience[k];
    const BroadcastAudience& y = b.broadcast_audience[k];
    if (x.waiting != y.waiting || x.people_seen != y.people_seen || x.known_seen != y.known_seen) {
      return "audience of broadcast " + std::to_string(k);
    }
  }
  Rng ra = a.rng;
  Rng rb = b.rng;
  for (int k = 0; k < 4; ++k) {
    if (ra.next_u32() != rb.next_u32()) return "draws";
  }
  return "";
}

// Whole steps of the built-in areas over their broadcasts' issues and first receptions, on one
// thread and on several with the persons in a few chunks a thread: the worlds are alike after
// every step.
TEST(Broadcasts, SeveralThreadsLeaveWhatOneLeavesStepByStep) {
  struct Case {
    const char* scenario;
    float until;  // minutes
    std::uint32_t threads;
  };
  // Up to the issue of a broadcast without cell broadcast in the small areas; past both cell
  // broadcasts in noto.
  const Case cases[] = {{"kawauchi", 62, 4}, {"shelter", 262, 3}, {"noto", 14, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.scenario) + " on " + std::to_string(c.threads) + " threads");
    const ScenarioSpec spec = std::get<ScenarioSpec>(find_scenario(c.scenario));
    Sim one = Sim::create(spec, default_params(spec.defaults));
    Sim several = Sim::create(spec, default_params(spec.defaults));
    several.step_threads = c.threads;
    const std::size_t persons = one.people.size();
    ASSERT_GT(chunk_count(persons, chunk_for(persons, c.threads)), 2u);
    while (one.t < c.until) {
      one.step();
      several.step();
      ASSERT_EQ(first_difference(one, several), "") << "after the step at minute " << one.t;
    }
    EXPECT_GE(one.broadcast_msgs.size(), 2u);
  }
}

// The audience listed while a broadcast is issued is the one a look at every person right after
// would list: alive, in a concerned zone, not told, each with its known count; and nobody who
// knows the message is left to be found.
TEST(Broadcasts, TheAudienceListedAtTheIssueIsEverybodyConcernedNotYetTold) {
  Sim w = broadcast_world(
      R"([{"t_h":0,"kind":"tsunami_warning","text":"W","channels":["cell_broadcast","tv"]},)"
      R"({"t_h":0.1,"kind":"official","text":"Z","zones":["z"],"channels":["cell_broadcast"]},)"
      R"({"t_h":0.2,"kind":"official","text":"Y","zones":["y"],"channels":["radio"]}])");
  give_phones(w);
  w.people.state[21] = 2;
  w.people.state[22] = 1;
  w.people.exited[23] = 0;
  for (Tower& t : w.towers) t.up = t.zone == 1;
  for (const float t : {0.0f, 6.0f, 12.0f}) {
    w.t = t;
    update_power(w);
    issue_broadcasts(w);
    ASSERT_FALSE(w.broadcast_msgs.empty());
    const std::size_t k = w.broadcast_msgs.size() - 1;
    const std::uint32_t m = w.broadcast_msgs[k];
    const BroadcastSpec& b = w.spec.broadcasts[k];
    std::vector<std::uint32_t> waiting;
    std::vector<std::uint32_t> counts;
    for (std::uint32_t i = 0; i < w.people.size(); ++i) {
      const bool concerned =
          b.zones.empty() ||
          std::ranges::find(b.zones, w.zones[w.people.zone[i]].id) != b.zones.end();
      if (w.people.state[i] == 2 || !concerned || w.known[i].contains(m)) continue;
      waiting.push_back(i);
      counts.push_back(w.known[i].count);
    }
    const BroadcastAudience& a = w.broadcast_audience[k];
    EXPECT_EQ(a.waiting, waiting) << "t = " << t;
    EXPECT_EQ(a.counts, counts) << "t = " << t;
    EXPECT_EQ(a.known_seen, w.known_count(m));
    EXPECT_EQ(a.people_seen, w.people.size());
    EXPECT_EQ(knowers(w, m), w.known_count(m));
  }
  // Cell broadcast told somebody, and left somebody to hear it otherwise.
  EXPECT_GT(w.known_count(w.broadcast_msgs[0]), 0u);
  EXPECT_FALSE(w.broadcast_audience[0].waiting.empty());
}

// Cell broadcast in the built-in areas, with a third of the towers down and persons moved about,
// some out of the area and some off their carrier: told are exactly the phones with charge that
// the serving tower lookup finds a tower for.
TEST(Broadcasts, CellBroadcastTellsWhomTheServingTowerLookupCovers) {
  for (const char* name : {"shelter", "noto"}) {
    SCOPED_TRACE(name);
    const ScenarioSpec spec = std::get<ScenarioSpec>(find_scenario(name));
    Sim w = Sim::create(spec, default_params(spec.defaults));
    BroadcastSpec b;
    b.kind = BroadcastKind::official;
    b.channels = {BroadcastChannel::cell_broadcast};
    w.spec.broadcasts = {b};
    for (std::uint32_t k = 0; k < w.towers.size(); ++k) w.towers[k].up = k % 3 != 0;
    Rng pick = Rng::from_seed(5);
    for (std::uint32_t i = 0; i < w.people.size(); ++i) {
      w.people.has_phone[i] = pick.range_u64(4) != 0;
      w.people.battery[i] = pick.range_u64(6) == 0 ? 0.0f : 0.5f;
      if (pick.range_u64(20) == 0) w.people.exited[i] = 0;
      if (pick.range_u64(10) == 0) {
        const Vec2 p = w.people.pos[i];
        w.people.pos[i] = {p.x + 3000.0f * (pick.u24() - 0.5f),
                           p.y + 3000.0f * (pick.u24() - 0.5f)};
      }
    }
    std::vector<std::uint8_t> expected(w.people.size());
    std::uint32_t told = 0;
    for (std::uint32_t i = 0; i < w.people.size(); ++i) {
      expected[i] = w.people.state[i] != 2 && w.people.has_phone[i] && w.people.battery[i] > 0 &&
                    w.serving_tower(i) != kNone;
      told += expected[i];
    }
    w.t = 0;
    issue_broadcasts(w);
    ASSERT_EQ(w.broadcast_msgs.size(), 1u);
    for (std::uint32_t i = 0; i < w.people.size(); ++i) {
      ASSERT_EQ(w.known[i].contains(w.broadcast_msgs[0]), expected[i] != 0) << "person " << i;
    }
    // Both outcomes occur often enough for the comparison to mean something.
    EXPECT_GT(told, w.people.size() / 10);
    EXPECT_LT(told, w.people.size() - w.people.size() / 10);
  }
}

}  // namespace
}  // namespace quelta
