// Trapped people: helpers at the quake, the case's message, death and neighbour rescue.
#include "engine/trapped.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "spec/catalogue.h"
#include "world_test_util.h"

namespace quelta {
namespace {

using testing::world;

// Settlement X with residents placed by the tests (no collapse of its own); the cases are made
// by `trap`.
Sim trapped_world(std::uint32_t residents = 6) {
  Sim w = world(R"("settlements":[{"id":"x","name":"X","zone":"z","pos":[37,137],"pop":)" +
                std::to_string(residents) + R"(,"radius_m":1}])");
  std::ranges::fill(w.people.pos, Vec2{5000, 5000});  // nobody near anybody
  return w;
}

std::uint32_t trap(Sim& w, std::uint32_t person, bool heavy, float death_t = kInf) {
  const auto c = static_cast<std::uint32_t>(w.trapped.size());
  w.trapped.push_back(
      TrappedCase{.person = person, .death_t = death_t, .settlement = 0, .heavy = heavy});
  w.people.state[person] = 1;
  w.people.settled[person] = true;
  w.people[person].trapped_case = c;
  w.people.pos[person] = {0, 0};
  return c;
}

void trapped_at(Sim& w, float t) {
  w.t = t;
  trapped_people(w);
}

// The person listed first in household and member order among those given.
std::uint32_t first_member(const Sim& w, std::uint32_t a, std::uint32_t b) {
  for (const Household& h : w.settlements[0].households) {
    for (std::uint32_t m : h.members) {
      if (m == a || m == b) return m;
    }
  }
  return kNone;
}

TEST(Trapped, TheNearestFreeResidentWithinThirtyMetresHelps) {
  Sim w = trapped_world();
  const std::uint32_t c = trap(w, 0, false);
  w.people.pos[1] = {10, 0};
  w.people.pos[2] = {0, -10};  // as near as person 1
  w.people.pos[3] = {5, 0};    // nearer, but a student
  w.people.role[3] = AgentKind::student;
  w.people.pos[4] = {1, 0};  // nearer, but trapped too
  w.people.state[4] = 1;
  Rng expected = w.rng;
  trapped_at(w, 0);
  const TrappedCase& tc = w.trapped[c];
  EXPECT_EQ(tc.helper, first_member(w, 1, 2));
  EXPECT_EQ(tc.notice_t, 30.0f * expected.exp1());

  // Exactly 30 m away is too far: no helper and no draw.
  Sim v = trapped_world();
  const std::uint32_t d = trap(v, 0, false);
  v.people.pos[1] = {30, 0};
  v.people.pos[2] = {0, 29.9f};
  v.people.role[2] = AgentKind::staff;
  const Rng before = v.rng;
  trapped_at(v, 0);
  EXPECT_EQ(v.trapped[d].helper, kNone);
  EXPECT_EQ(v.trapped[d].notice_t, kInf);
  EXPECT_EQ(v.rng.next_u32(), Rng(before).next_u32());
}

// The helper as a scan of the settlement's households in order finds it.
std::uint32_t scanned_helper(const Sim& w, std::uint32_t victim) {
  std::uint32_t best = kNone;
  float best_d2 = 900.0f;
  for (const Household& h : w.settlements[w.people[victim].settlement].households) {
    for (std::uint32_t i : h.members) {
      if (i == victim || w.people.state[i] != 0 || w.people.role[i] != AgentKind::resident)
        continue;
      const float d2 = dist2(w.people.pos[i], w.people.pos[victim]);
      if (d2 < best_d2) {
        best = i;
        best_d2 = d2;
      }
    }
  }
  return best;
}

TEST(Trapped, HelpersOfManyCasesAreThoseOfAScanInHouseholdOrder) {
  // Victims 1 km apart on a square, each with up to seven residents at offsets drawn from a pool:
  // just inside and exactly on 30 m on every side, several equally near, off the finite plane; some
  // of them students, staff or trapped.
  const Vec2 offsets[] = {
      {-29.9f, 0},        {29.9f, 0}, {0, -29.9f}, {0, 29.9f}, {-29.99f, 0.5f},
      {29.99f, -0.5f},    {-30, 0},   {30, 0},     {0, 30},    {-28, 10},
      {28, -10},          {-20, 0},   {20, 0},     {0, 20},    {0, -20},
      {-12, 16},          {16, 12},   {-25, 0},    {26, 1},    {kInf, 0},
      {std::nanf(""), 0}, {1, 1},     {-1, -1},
  };
  constexpr std::uint32_t kSpot = 8;
  Sim w = trapped_world(kSpot * 400);
  Rng pick = Rng::from_seed(11);
  std::vector<std::uint32_t> cases;
  for (std::uint32_t i = 0; i < w.people.size(); ++i) {
    const Vec2 spot{1000.0f * static_cast<float>(i / kSpot % 20),
                    1000.0f * static_cast<float>(i / kSpot / 20)};
    if (i % kSpot == 0) {
      cases.push_back(trap(w, i, false));
      w.people.pos[i] = spot;
      continue;
    }
    // Two in three stand well away, so that many victims have a single resident near them.
    const Vec2 off =
        pick.range_u64(3) == 0 ? offsets[pick.range_u64(std::size(offsets))] : Vec2{400, 400};
    w.people.pos[i] = {spot.x + off.x, spot.y + off.y};
    const std::uint64_t kind = pick.range_u64(12);
    if (kind == 0) w.people.role[i] = AgentKind::student;
    if (kind == 1) w.people.role[i] = AgentKind::staff;
    if (kind == 2) w.people.state[i] = 1;
  }
  w.people.pos[w.trapped[cases[1]].person] = {std::nanf(""), 0.0f};  // nobody can be near
  std::vector<std::uint32_t> expected;
  std::vector<float> notice;
  Rng draws = w.rng;
  for (std::uint32_t c : cases) {
    expected.push_back(scanned_helper(w, w.trapped[c].person));
    notice.push_back(expected.back() == kNone ? kInf : 30.0f * draws.exp1());
  }
  trapped_at(w, 0);
  std::size_t helped = 0;
  for (std::size_t k = 0; k < cases.size(); ++k) {
    EXPECT_EQ(w.trapped[cases[k]].helper, expected[k]) << "case " << k;
    EXPECT_EQ(w.trapped[cases[k]].notice_t, notice[k]) << "case " << k;
    helped += expected[k] != kNone;
  }
  // Both outcomes occur often enough for the comparison to mean something.
  EXPECT_GT(helped, cases.size() / 2);
  EXPECT_LT(helped, cases.size());
}

// The built-in worlds at the quake: every case's helper is the household scan's, whether the
// residents are read from the person table in order or, for a settlement whose households are
// out of the persons' order, from its households.
TEST(Trapped, HelpersOfBuiltWorldsAreThoseOfAScanInHouseholdOrder) {
  for (const char* name : {"shelter", "noto"}) {
    for (const bool reordered : {false, true}) {
      SCOPED_TRACE(name);
      SCOPED_TRACE(reordered ? "households reversed" : "households as built");
      const ScenarioSpec spec = std::get<ScenarioSpec>(find_scenario(name));
      Sim w = Sim::create(spec, default_params(spec.defaults));
      ASSERT_FALSE(w.trapped.empty());
      // As built, each household numbers its members in order, so that the persons' order is
      // the household and member order wherever the households come in the persons' order.
      for (const Settlement& st : w.settlements) {
        for (const Household& h : st.households) {
          ASSERT_TRUE(std::ranges::is_sorted(h.members));
        }
      }
      if (reordered) {
        // The households of every settlement with a case in reverse, and with them the table of
        // households. Each victim gets two residents at one spot 2 m away, one from the first
        // household and one from the last, so that the order decides between them.
        std::vector<std::uint8_t> reversed(w.settlements.size(), 0);
        for (const TrappedCase& c : w.trapped) {
          auto& households = w.settlements[c.settlement].households;
          if (reversed[c.settlement]) continue;
          reversed[c.settlement] = 1;
          std::reverse(households.begin(), households.end());
          for (std::uint32_t h = 0; h < households.size(); ++h) {
            for (std::uint32_t m : households[h].members) w.household_of[m] = {c.settlement, h};
          }
        }
        for (const TrappedCase& c : w.trapped) {
          const auto& households = w.settlements[c.settlement].households;
          if (households.size() < 2) continue;
          const Vec2 at = w.people.pos[c.person];
          for (const std::size_t h : {households.size() - 1, std::size_t{0}}) {
            for (std::uint32_t m : households[h].members) {
              if (m == c.person || w.people.state[m] != 0 ||
                  w.people.role[m] != AgentKind::resident) {
                continue;
              }
              w.people.pos[m] = {at.x + 2.0f, at.y};
              break;
            }
          }
        }
      }
      std::vector<std::uint32_t> expected;
      for (const TrappedCase& c : w.trapped) expected.push_back(scanned_helper(w, c.person));
      trapped_at(w, 0);
      std::size_t helped = 0;
      for (std::size_t k = 0; k < w.trapped.size(); ++k) {
        ASSERT_EQ(w.trapped[k].helper, expected[k]) << "case " << k;
        helped += expected[k] != kNone;
      }
      EXPECT_GT(helped, 0u);
    }
  }
}

TEST(Trapped, HelpersOnlyAtTheQuake) {
  Sim w = trapped_world();
  const std::uint32_t c = trap(w, 0, false);
  trapped_at(w, 0.5f);  // a world stepped for the first time later finds no helper
  w.people.pos[1] = {1, 0};
  trapped_at(w, 1);
  EXPECT_EQ(w.trapped[c].helper, kNone);
}

TEST(Trapped, EachCaseGetsItsMessageOnce) {
  Sim w = trapped_world();
  const std::uint32_t c = trap(w, 2, true);
  w.people.zone[2] = 0;
  trapped_at(w, 0);
  ASSERT_EQ(w.messages.size(), 1u);
  const Message& m = w.messages[0];
  EXPECT_EQ(m.kind, MsgKind::trapped);
  EXPECT_EQ(m.text, "Xで倒壊家屋に閉じ込め");
  EXPECT_EQ(m.pos, w.people.pos[2]);
  EXPECT_EQ(m.trapped_case, c);
  EXPECT_EQ(m.settlement, 0u);
  EXPECT_EQ(w.known_count(0), 1u);
  EXPECT_TRUE(w.known[2].contains(0));
  EXPECT_EQ(w.trapped[c].msg, 0u);
  EXPECT_EQ(w.trapped[c].helper, kNone);  // knowing of himself does not make him a helper
  trapped_at(w, 1);
  EXPECT_EQ(w.messages.size(), 1u);
}

TEST(Trapped, DeathAndWhyHelpCameTooLate) {
  struct Case {
    const char* why;
    float notice_t;
    std::uint32_t others_knowing;
    float t_hq;
    float t_ops;
    bool team;
    const char* reason;
  };
  const Case cases[] = {
      {"nobody found", kInf, 0, kInf, kInf, false, "誰にも発見されず"},
      // The trapped person called in, but nobody else knows.
      {"called in alone", kInf, 0, 100, kInf, false, "誰にも発見されず"},
      {"noticed, not reported", 50, 1, kInf, kInf, false, "要救助の情報が本部・救助機関に届かず"},
      {"known by others only", kInf, 2, kInf, kInf, false, "要救助の情報が本部・救助機関に届かず"},
      {"known to operations", 50, 1, kInf, 200, false,
       "本部は把握していたが救助隊が割り当てられず"},
      {"known, team assigned", 50, 1, 300, kInf, true, "救助隊が到着・救出する前に"},
  };
  for (const Case& c : cases) {
    Sim w = trapped_world();
    const std::uint32_t k = trap(w, 0, true, 1500);
    trapped_at(w, 0);
    TrappedCase& tc = w.trapped[k];
    tc.notice_t = c.notice_t;
    for (std::uint32_t i = 0; i < c.others_knowing; ++i) w.deliver(3 + i, tc.msg, Channel::talk);
    w.messages[tc.msg].t_hq = c.t_hq;
    w.messages[tc.msg].t_ops = c.t_ops;
    if (c.team) tc.team = 0;
    trapped_at(w, 1499);
    EXPECT_EQ(tc.outcome, 0) << c.why;
    trapped_at(w, 1500);
    EXPECT_EQ(tc.outcome, 3) << c.why;
    EXPECT_EQ(tc.end_t, 1500.0f);
    EXPECT_EQ(w.people.state[0], 2);
    EXPECT_EQ(w.counters.trapped_dead, 1u);
    ASSERT_EQ(w.events.size(), 1u) << c.why;
    const Event& e = w.events[0];
    EXPECT_EQ(e.kind, EventKind::rescue_too_late);
    EXPECT_EQ(e.severity, 3);
    EXPECT_EQ(e.count, 1u);
    EXPECT_EQ(e.t, 1500.0f);
    EXPECT_EQ(e.text, std::string("X: ") + c.reason + "（閉じ込めから25時間）") << c.why;
    EXPECT_NEAR(e.lat, w.proj.lat_of(w.people.pos[0]), 1e-9);
    // Dead is final.
    trapped_at(w, 1600);
    EXPECT_EQ(w.events.size(), 1u);
  }
}

TEST(Trapped, HoursOfTheDeathTextHaveNoDecimals) {
  Sim w = trapped_world();
  trap(w, 0, true, 0);
  trap(w, 1, true, 0);
  trapped_at(w, 0);
  trap(w, 2, true, 0);
  trapped_at(w, 100);  // 1.67 h
  ASSERT_EQ(w.events.size(), 3u);
  EXPECT_EQ(w.events[0].text, "X: 誰にも発見されず（閉じ込めから0時間）");
  EXPECT_EQ(w.events[2].text, "X: 誰にも発見されず（閉じ込めから2時間）");
}

TEST(Trapped, NeighboursFreeALightCase) {
  Sim w = trapped_world();
  w.spec.rescue.neighbor_rescue_h = 2;
  const std::uint32_t c = trap(w, 0, false);
  trapped_at(w, 0);
  TrappedCase& tc = w.trapped[c];
  tc.helper = 1;
  tc.notice_t = 40;
  trapped_at(w, 39);
  EXPECT_FALSE(w.known[1].contains(tc.msg));
  EXPECT_EQ(tc.neighbor_t, kInf);
  Rng expected = w.rng;
  trapped_at(w, 40);
  EXPECT_TRUE(w.known[1].contains(tc.msg));
  const float freed_at = 40.0f + expected.exp1() * 120.0f;
  EXPECT_EQ(tc.neighbor_t, freed_at);
  ASSERT_GT(freed_at, 41.0f);  // for this seed
  trapped_at(w, 41);           // no second draw
  EXPECT_EQ(tc.neighbor_t, freed_at);
  trapped_at(w, std::ceil(freed_at));
  EXPECT_EQ(tc.outcome, 1);
  EXPECT_EQ(tc.end_t, std::ceil(freed_at));
  EXPECT_EQ(w.counters.rescued_by_neighbors, 1u);
  EXPECT_EQ(w.people.state[0], 0);
  EXPECT_FALSE(w.people.settled[0]);
  EXPECT_EQ(w.people[0].shelter_mode, 1);
  EXPECT_EQ(w.people.next_decision[0], std::ceil(freed_at) + 30.0f);
}

TEST(Trapped, HeavyCaseOnlyTellsTheHelper) {
  Sim w = trapped_world();
  const std::uint32_t c = trap(w, 0, true);
  trapped_at(w, 0);
  w.trapped[c].helper = 1;
  w.trapped[c].notice_t = 10;
  const Rng before = w.rng;
  trapped_at(w, 10);
  EXPECT_TRUE(w.known[1].contains(w.trapped[c].msg));
  EXPECT_EQ(w.trapped[c].neighbor_t, kInf);
  EXPECT_EQ(w.trapped[c].outcome, 0);
  EXPECT_EQ(w.rng.next_u32(), Rng(before).next_u32());
}

TEST(Trapped, DeathBeforeRescueInTheSameStep) {
  Sim w = trapped_world();
  const std::uint32_t c = trap(w, 0, false, 100);
  trapped_at(w, 0);
  w.trapped[c].neighbor_t = 100;
  trapped_at(w, 100);
  EXPECT_EQ(w.trapped[c].outcome, 3);
  EXPECT_EQ(w.counters.rescued_by_neighbors, 0u);
  EXPECT_EQ(w.people.state[0], 2);
}

}  // namespace
}  // namespace quelta
