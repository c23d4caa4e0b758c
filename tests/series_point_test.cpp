// The series point's indicators.
#include "metrics/series_point.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <utility>

#include "util/parallel.h"
#include "world_test_util.h"

namespace quelta {
namespace {

using testing::world;

// Coastal settlement C (10 residents), inland settlement I (10), ten site occupants, two
// shelters and a generated tower per carrier, plus a ship.
Sim series_world() {
  SimParams params;
  params.adoption = 0;
  Sim w = world(
      R"("settlements":[{"id":"c","name":"C","zone":"z","pos":[37,137],"pop":10,"radius_m":5,)"
      R"("tsunami_zone":0.5},{"id":"i","name":"I","zone":"z","pos":[37,137],"pop":10,)"
      R"("radius_m":5}],)"
      R"("sites":[{"id":"A","name":"A","kind":"shelter","zone":"z","pos":[37,137],)"
      R"("occupancy":10},{"id":"B","name":"B","kind":"shelter","zone":"z","pos":[37,137]},)"
      R"({"id":"O","name":"O","kind":"open","zone":"z","pos":[37,137]}],)"
      R"("towers":{"radius_m":3000,"people_per_tower":800},)"
      R"("ships":[{"name":"船","pos":[37,137],"from_h":0,"until_h":8,"radius_m":5000,)"
      R"("carriers":["c"],"capacity":100}])",
      params);
  EXPECT_EQ(w.people.size(), 30u);
  for (Person& p : w.people.records) p.family_outside = false;
  std::ranges::fill(w.people.has_phone, false);
  std::ranges::fill(w.people.has_app, false);
  return w;
}

TEST(SeriesPoint, EmptyDenominatorsGiveZero) {
  Sim w = series_world();
  w.t = 90;
  const SeriesPoint s = series_point(w);
  EXPECT_EQ(s.t_h, 1.5f);
  EXPECT_EQ(s.population, 30u);
  EXPECT_EQ(s.anpi_ratio, 0.0f);  // nobody has family outside
  EXPECT_EQ(s.phones_alive, 0.0f);
  EXPECT_EQ(s.online_ratio, 0.0f);
  EXPECT_EQ(s.sd_load, 0.0f);
  EXPECT_EQ(s.shelters_open, 0u);
}

TEST(SeriesPoint, PeopleRows) {
  Sim w = series_world();
  w.t = 100;
  // Persons 0-9 live in C, 10-19 in I, 20-29 are at site A.
  for (std::uint32_t i = 0; i < 4; ++i) w.people[i].family_outside = true;
  w.people[0].anpi_family_t = 100;  // known now
  w.people[1].anpi_family_t = 101;  // not yet
  w.people[2].anpi_family_t = 50;
  w.people.exited[2] = 0;  // left the area: still counted
  w.people.state[3] = 2;   // dead: counted nowhere but among gateways
  w.people[3].anpi_family_t = 0;
  w.people.has_app[3] = true;
  w.people.online[3] = true;
  w.people[5].anpi_hq_t = 10;
  w.people[25].anpi_hq_t = 10;
  w.people[26].anpi_hq_t = 10;
  w.people.role[26] = AgentKind::staff;  // not asked about by the headquarters ratio
  w.people[0].warned_t = 5;              // coastal
  w.people[10].warned_t = 5;             // inland: not counted
  w.people[21].warned_t = 5;             // no settlement: counted
  for (std::uint32_t i = 10; i < 14; ++i) w.people.has_phone[i] = true;
  w.people.battery[10] = 0;
  w.people.online[11] = true;
  w.people.online[12] = true;
  w.people.has_app[12] = true;
  w.add_agent(AgentKind::rescue, 0, false, false);  // responders count only as gateways
  w.people.has_app.back() = true;
  w.people.online.back() = true;

  const SeriesPoint s = series_point(w);
  EXPECT_EQ(s.population, 29u);
  EXPECT_EQ(s.anpi_ratio, 2.0f / 3.0f);
  EXPECT_EQ(s.anpi_hq_ratio, 2.0f / 28.0f);
  EXPECT_EQ(s.warned_ratio, 2.0f / 19.0f);
  EXPECT_EQ(s.phones_alive, 3.0f / 4.0f);
  EXPECT_EQ(s.online_ratio, 2.0f / 4.0f);
  EXPECT_EQ(s.gateways, 3u);
}

TEST(SeriesPoint, FixedTowersOnly) {
  Sim w = series_world();
  ASSERT_EQ(w.towers.size(), 4u);  // generated for C, I and site A, then the ship
  EXPECT_EQ(fixed_towers(w.towers), (std::vector<std::uint32_t>{0, 1, 2}));
  w.towers[0].up = false;
  w.towers[3].up = true;
  EXPECT_EQ(series_point(w).towers_up, 2.0f / 3.0f);
  w.towers.erase(w.towers.begin(), w.towers.begin() + 3);
  w.towers[0].up = false;
  EXPECT_EQ(series_point(w).towers_up, 1.0f);  // only a ship
}

TEST(SeriesPoint, TrappedShelterAndSettlementRows) {
  Sim w = series_world();
  w.t = 500;
  const std::uint32_t known_ops = w.new_message(MsgKind::trapped, {0, 0}, 0, "a");
  const std::uint32_t unknown = w.new_message(MsgKind::trapped, {0, 0}, 0, "b");
  w.messages[known_ops].t_hq = 400;
  w.messages[unknown].t_ops = 600;  // later than now
  w.trapped = {
      TrappedCase{.msg = known_ops}, TrappedCase{.msg = unknown}, TrappedCase{},
      TrappedCase{.outcome = 1},     TrappedCase{.outcome = 2},   TrappedCase{.outcome = 3},
      TrappedCase{.outcome = 3},
  };
  Site& a = w.sites[0];
  a.present = 12;
  a.water = 0;
  a.known_to_hq = false;
  Site& b = w.sites[1];
  b.present = 0;  // empty: counted nowhere, known or not
  b.known_to_hq = false;
  w.sites[2].present = 40;  // not a shelter
  w.settlements[0].isolated_from = 500;
  w.settlements[1].isolated_from = 200;
  w.settlements[1].isolated_msg = w.new_message(MsgKind::isolated, {0, 0}, 0, "i");
  w.messages[w.settlements[1].isolated_msg].t_ops = 300;

  SeriesPoint s = series_point(w);
  EXPECT_EQ(s.trapped_pending, 3u);
  EXPECT_EQ(s.trapped_known_ops, 1u);
  EXPECT_EQ(s.rescued, 2u);
  EXPECT_EQ(s.trapped_dead, 2u);
  EXPECT_EQ(s.shelters_open, 1u);
  EXPECT_EQ(s.shelters_short, 1u);
  EXPECT_EQ(s.shelters_unknown, 1u);
  EXPECT_EQ(s.evacuees, 12u);
  EXPECT_EQ(s.isolated_settlements, 2u);
  EXPECT_EQ(s.isolated_people, 20u);
  EXPECT_EQ(s.isolated_unknown, 1u);  // C has no isolated message
  EXPECT_EQ(s.msgs, 3u);

  a.water = 10;
  a.food = 10;
  a.hq_reported = true;
  s = series_point(w);
  EXPECT_EQ(s.shelters_short, 0u);
  EXPECT_EQ(s.shelters_unknown, 0u);
}

TEST(SeriesPoint, SetsCountersAndLoads) {
  Sim w = series_world();
  for (std::uint32_t i = 0; i < 5; ++i) {
    const std::uint32_t m = w.new_message(MsgKind::official, {0, 0}, 0, "m");
    if (i < 3) w.reach_internet(m);
    if (i < 1) w.reach_ops(m);
  }
  w.counters.mesh_exchanges = 12345678901ull;
  w.sd_demand = 1;
  w.sd_capacity = 3;
  w.starlink_load = 0.25f;
  const SeriesPoint s = series_point(w);
  EXPECT_EQ(s.msgs, 5u);
  EXPECT_EQ(s.msgs_internet, 3u);
  EXPECT_EQ(s.msgs_ops, 1u);
  EXPECT_EQ(s.mesh_exchanges, 12345678901ull);
  EXPECT_EQ(s.sd_load, static_cast<float>(1.0 / 3.0));
  EXPECT_EQ(s.starlink_load, 0.25f);
}

// The people tallies as plain branches, person by person: the pass must match them however the
// columns and records are mixed.
struct PeopleTallies {
  std::uint32_t gateways = 0, population = 0, family = 0, family_told = 0, residents = 0,
                hq_told = 0, coastal = 0, warned = 0, phones = 0, charged = 0, online = 0;
};

PeopleTallies plain_tallies(const Sim& w) {
  PeopleTallies c;
  const People& people = w.people;
  for (std::size_t i = 0; i < people.size(); ++i) {
    if (people.has_app[i] && people.online[i]) ++c.gateways;
    if (people.state[i] == 2) continue;
    const AgentKind role = people.role[i];
    const Person& p = people[i];
    if (role == AgentKind::resident || role == AgentKind::student) {
      ++c.residents;
      c.hq_told += p.anpi_hq_t <= w.t;
    }
    if (!is_inhabitant(role)) continue;
    ++c.population;
    if (p.family_outside) {
      ++c.family;
      c.family_told += p.anpi_family_t <= w.t;
    }
    if (p.settlement == kNone || w.spec.settlements[p.settlement].tsunami_zone > 0) {
      ++c.coastal;
      c.warned += p.warned_t <= w.t;
    }
    if (people.has_phone[i]) {
      ++c.phones;
      c.charged += people.battery[i] > 0.0f;
      c.online += people.online[i];
    }
  }
  return c;
}

float ratio(std::uint32_t part, std::uint32_t whole) {
  return whole == 0 ? 0.0f : static_cast<float>(part) / static_cast<float>(whole);
}

// Each figure of the point against the plain tallies, the first that differs named.
::testing::AssertionResult figures_match(const SeriesPoint& s, const PeopleTallies& c) {
  const std::pair<const char*, bool> figures[] = {
      {"gateways", s.gateways == c.gateways},
      {"population", s.population == c.population},
      {"anpi_ratio", s.anpi_ratio == ratio(c.family_told, c.family)},
      {"anpi_hq_ratio", s.anpi_hq_ratio == ratio(c.hq_told, c.residents)},
      {"warned_ratio", s.warned_ratio == ratio(c.warned, c.coastal)},
      {"phones_alive", s.phones_alive == ratio(c.charged, c.phones)},
      {"online_ratio", s.online_ratio == ratio(c.online, c.phones)},
  };
  for (const auto& [name, same] : figures) {
    if (!same) return ::testing::AssertionFailure() << name << " differs from the plain count";
  }
  return ::testing::AssertionSuccess();
}

// Every field the tallies read drawn afresh for everybody: flags up to `top_flag` (the online
// field is a count where phones are tallied), the rest from the tables given.
void mix_people(People& people, std::mt19937& gen, int top_flag, std::span<const float> times,
                std::span<const float> batteries, std::span<const std::uint32_t> settlements) {
  auto pick = [&gen](const auto& table) {
    return table[std::uniform_int_distribution<std::size_t>(0, table.size() - 1)(gen)];
  };
  auto byte = [&gen](int top) {
    return static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, top)(gen));
  };
  for (std::size_t i = 0; i < people.size(); ++i) {
    people.state[i] = byte(2);
    people.role[i] = static_cast<AgentKind>(byte(5));
    people.has_app[i] = byte(top_flag);
    people.online[i] = byte(top_flag);
    people.has_phone[i] = byte(1);
    people.battery[i] = pick(batteries);
    Person& p = people[i];
    p.family_outside = byte(1) != 0;
    p.anpi_family_t = pick(times);
    p.anpi_hq_t = pick(times);
    p.warned_t = pick(times);
    p.settlement = pick(settlements);
  }
}

TEST(SeriesPoint, PeopleTalliesMatchPlainBranches) {
  Sim w = series_world();
  w.t = 100;
  const float times[] = {0.0f, 100.0f, std::nextafter(100.0f, 200.0f),
                         kInf, -kInf,  std::numeric_limits<float>::quiet_NaN()};
  const float batteries[] = {0.0f, -0.0f, 1e-30f,
                             0.5f, -1.0f, std::numeric_limits<float>::quiet_NaN()};
  const std::uint32_t settlements[] = {0, 1, kNone};
  std::mt19937 gen(11);
  std::uint32_t seen_coastal = 0, seen_online = 0, seen_told = 0;
  for (int round = 0; round < 400; ++round) {
    mix_people(w.people, gen, 2, times, batteries, settlements);
    const PeopleTallies c = plain_tallies(w);
    ASSERT_TRUE(figures_match(series_point(w), c)) << round;
    seen_coastal += c.coastal;
    seen_online += c.online;
    seen_told += c.family_told + c.hq_told + c.warned;
  }
  // The mixes reached every tally, so each comparison above was put to the test.
  EXPECT_GT(seen_coastal, 0u);
  EXPECT_GT(seen_online, 0u);
  EXPECT_GT(seen_told, 0u);
}

// A table large enough for the pass to be cut into chunks, mixed afresh each round: the figures
// on one thread and on several, with the chunks cut unevenly, are the plain count's.
TEST(SeriesPoint, SplitPassCountsAsThePlainOne) {
  Sim w = series_world();
  w.t = 100;
  while (w.people.size() < 5003) w.people.add_copy_of(w.people.size() % 30);
  const float times[] = {0.0f, 100.0f, std::nextafter(100.0f, 200.0f), kInf};
  const float batteries[] = {0.0f, 0.5f};
  const std::uint32_t settlements[] = {0, 1, kNone};
  std::mt19937 gen(23);
  const std::uint32_t thread_counts[] = {1, 2, 3, 8};
  const People& people = w.people;
  for (int round = 0; round < 6; ++round) {
    mix_people(w.people, gen, 1, times, batteries, settlements);
    const PeopleTallies c = plain_tallies(w);
    ASSERT_GT(c.family_told, 0u);
    ASSERT_GT(c.warned, 0u);
    ASSERT_GT(c.online, 0u);
    for (const std::uint32_t threads : thread_counts) {
      SCOPED_TRACE("round " + std::to_string(round) + " on " + std::to_string(threads));
      ASSERT_GT(chunk_count(people.size(), chunk_for(people.size(), threads)),
                threads > 1 ? 2u : 0u);
      const SeriesPoint s = series_point(w, threads);
      EXPECT_TRUE(figures_match(s, c));
      EXPECT_EQ(s, series_point(w));
    }
  }
}

}  // namespace
}  // namespace quelta
