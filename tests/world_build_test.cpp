// World construction: elements, stations, population, trapped cases, determinism and the fatal
// errors of inconsistent scenario data.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "spec/catalogue.h"
#include "util/fatal.h"
#include "world_test_util.h"

namespace quelta {
namespace {

using testing::build_failure;
using testing::scenario;
using testing::world;

// Everything construction draws for people and trapped cases, hashed so that two worlds can be
// compared without printing them.
std::size_t person_digest(const Sim& w, bool with_carnav = true) {
  // Each person's fields are written out with std::to_string, separated by commas and closed by a
  // semicolon, so any change in a drawn value or in the order of persons changes the string;
  // floats keep six decimals, so smaller differences vanish.
  std::string s;
  for (std::uint32_t i = 0; i < w.people.size(); ++i) {
    const Person& p = w.people[i];
    s += std::to_string(w.people.pos[i].x) + "," + std::to_string(w.people.pos[i].y) + "," +
         std::to_string(w.people.battery[i]) + "," + std::to_string(w.people.signal[i]) + "," +
         std::to_string(w.people.power_draw[i]) + "," + std::to_string(w.people.next_call[i]) +
         "," + std::to_string(w.people.has_phone[i]) + std::to_string(w.people.has_app[i]) +
         std::to_string(w.people.ios[i]) + std::to_string(w.people.driver[i]) +
         std::to_string(p.family_outside) + std::to_string(p.direct_capable) +
         std::to_string(w.people.leader[i]) + std::to_string(w.people.state[i]) +
         std::to_string(static_cast<int>(w.people.carrier[i])) +
         std::to_string(static_cast<int>(p.age_class));
    // Leaving out the car-navigation fields lets a world built with navigation be compared with
    // one built without it.
    if (with_carnav)
      s += std::to_string(w.people.has_carnav[i]) + std::to_string(p.carnav_connected);
    s += ";";
  }
  // Trapped cases add their person index and time of death, so the choice of who is trapped and
  // when they die is compared too.
  for (const TrappedCase& c : w.trapped) {
    s += std::to_string(c.person) + ":" + std::to_string(c.death_t) + ";";
  }
  return std::hash<std::string>{}(s);
}

// Stations are compared by position and outage draw only.
std::size_t tower_digest(const Sim& w) {
  std::string s;
  for (const Tower& t : w.towers) {
    s += std::to_string(t.pos.x) + "," + std::to_string(t.pos.y) + "/" +
         std::to_string(t.outage_draw) + ";";
  }
  return std::hash<std::string>{}(s);
}

// The built-in campus scenario with its default parameters, checked against the counts its data
// gives.
TEST(WorldBuild, KawauchiCampus) {
  const Sim w =
      Sim::create(std::get<ScenarioSpec>(find_scenario("kawauchi")),
                  default_params(std::get<ScenarioSpec>(find_scenario("kawauchi")).defaults));
  // 1,470 occupants of the buildings and 12 staff of the one designated shelter.
  EXPECT_EQ(w.people.size(), 1482u);
  // Every per-person table has one entry per person, so a person index is valid in all of them.
  EXPECT_EQ(w.known.size(), w.people.size());
  EXPECT_EQ(w.carry_list.size(), w.people.size());
  EXPECT_EQ(w.uploaded.size(), w.people.size());
  EXPECT_EQ(w.household_of.size(), w.people.size());
  EXPECT_TRUE(w.trapped.empty());
  // Per carrier: one station per occupied building and one at each of three extra points; then
  // the two mobile stations.
  ASSERT_EQ(w.towers.size(), 3u * (13 + 3) + 2);
  // With 3 carriers of 13 + 3 = 16 stations each, indices 0 to 47 are fixed stations and 48 and 49
  // are the two mobile ones.
  EXPECT_FALSE(w.towers[0].movable);
  EXPECT_TRUE(w.towers[48].movable);
  EXPECT_FALSE(w.towers[48].up);
  // Times are in minutes, as end_t of 168 × 60 shows, so the first mobile station is down until
  // 3,600 minutes, 60 hours in.
  EXPECT_EQ(w.towers[48].from, 60.0f * 60.0f);
  EXPECT_EQ(w.towers[48].carrier, kNoCarrier);
  // The first mobile station's mask holds bit 0 and the second's bit 1, while neither has a single
  // carrier.
  EXPECT_EQ(w.towers[48].carrier_mask, 1u);
  EXPECT_EQ(w.towers[49].carrier_mask, 2u);
  EXPECT_EQ(w.zones[0].hq_site, 17u);
  EXPECT_EQ(w.sites[15].known_to_hq, false);  // undesignated shelter, said unknown
  EXPECT_EQ(w.sites[16].known_to_hq, true);   // designated shelter
  EXPECT_EQ(w.sites[0].known_to_hq, true);    // not a shelter
  EXPECT_EQ(w.sites[16].staff.size(), 12u);
  EXPECT_EQ(w.dt, 0.5f);
  EXPECT_EQ(w.end_t, 168.0f * 60.0f);
  // A start at 14:46 gives 14 + 46 / 60, about 14.767 hours.
  EXPECT_NEAR(w.start_hour, 14.0f + 46.0f / 60.0f, 1e-6);
  EXPECT_EQ(w.depot_site, kNone);
  EXPECT_EQ(w.focus, Focus{});
  // Road length from the straight distance and the default winding; speed 20 km/h.
  const Road& r = w.roads[0];
  // The length is 1.35 times the straight distance between the road's end nodes; 20 km/h is 20,000
  // m per 60 minutes, about 333.3 m per minute.
  EXPECT_NEAR(r.length_m, 1.35f * std::sqrt(dist2(w.node_pos[r.a], w.node_pos[r.b])), 1e-3);
  EXPECT_NEAR(r.speed, 20.0f * 1000.0f / 60.0f, 1e-4);

  // Students never drive and are adults; staff have a phone charged to exactly 0.9 and stay
  // settled at site 16; everyone else draws a battery in [0.25, 1).
  std::uint32_t students = 0, staff = 0;
  for (std::uint32_t i = 0; i < w.people.size(); ++i) {
    const Person& p = w.people[i];
    if (w.people.role[i] == AgentKind::student) {
      ++students;
      EXPECT_FALSE(w.people.driver[i]);
      EXPECT_EQ(p.age_class, AgeClass::adult);
    }
    if (w.people.role[i] == AgentKind::staff) {
      ++staff;
      EXPECT_TRUE(w.people.has_phone[i]);
      EXPECT_EQ(w.people.battery[i], 0.9f);
      EXPECT_TRUE(w.people.settled[i]);
      EXPECT_EQ(w.people.doing[i], Activity::Kind::Stay);
      EXPECT_EQ(w.people.site[i], 16u);
      // Placed on the floor rectangle of 40 x 30 m.
      EXPECT_LE(std::fabs(w.people.pos[i].x - w.sites[16].pos.x), 20.0f);
      EXPECT_LE(std::fabs(w.people.pos[i].y - w.sites[16].pos.y), 15.0f);
    } else {
      EXPECT_GE(w.people.battery[i], 0.25f);
      EXPECT_LT(w.people.battery[i], 1.0f);
    }
    // Signal in [0.15, 1) and the first call time in [1, 20) apply to every person, staff
    // included.
    EXPECT_GE(w.people.signal[i], 0.15f);
    EXPECT_LT(w.people.signal[i], 1.0f);
    EXPECT_GE(w.people.next_call[i], 1.0f);
    EXPECT_LT(w.people.next_call[i], 20.0f);
  }
  EXPECT_EQ(staff, 12u);
  // Only a lower bound on students is checked, out of the 1,470 building occupants.
  EXPECT_GT(students, 900u);
}

// Identical parameters must rebuild the same world, and changing only the seed from 7 to 8 must
// change both people and stations; the digests differ unless their hashes collide.
TEST(WorldBuild, SameSeedSameWorldOtherSeedOtherWorld) {
  const ScenarioSpec k = std::get<ScenarioSpec>(find_scenario("kawauchi"));
  SimParams p;
  p.seed = 7;
  const Sim a = Sim::create(k, p);
  const Sim b = Sim::create(k, p);
  EXPECT_EQ(person_digest(a), person_digest(b));
  EXPECT_EQ(tower_digest(a), tower_digest(b));
  p.seed = 8;
  const Sim c = Sim::create(k, p);
  EXPECT_NE(person_digest(a), person_digest(c));
  EXPECT_NE(tower_digest(a), tower_digest(c));
}

TEST(WorldBuild, CarNavigationAndStationSwitchesChangeNothingElse) {
  // One settlement of 400 and one ship present from hour 1 to hour 2 for carrier c.
  const ScenarioSpec spec = scenario(
      R"("settlements":[{"id":"s","name":"S","zone":"z","pos":[37.01,137.01],"pop":400,"radius_m":500}],)"
      R"("ships":[{"name":"ship","pos":[37,137.1],"from_h":1,"until_h":2,"radius_m":4000,"carriers":["c"],"capacity":150}])");
  SimParams base;
  const Sim a = Sim::create(spec, base);
  SimParams nav = base;
  // Both set to 1.0, so the loop below can require a connected unit wherever one is given out.
  nav.carnav_adoption = 1.0;
  nav.carnav_connected = 1.0;
  const Sim b = Sim::create(spec, nav);
  // The navigation draws must not shift any other draw: people without their navigation fields,
  // and stations, stay the same.
  EXPECT_EQ(person_digest(a, false), person_digest(b, false));
  EXPECT_EQ(tower_digest(a), tower_digest(b));
  std::uint32_t units = 0, households_with_driver = 0;
  for (const Settlement& st : b.settlements) {
    for (const Household& h : st.households) {
      // The first driver of each household must hold a connected unit; the break counts each
      // household once, however many drivers it has.
      for (std::uint32_t m : h.members) {
        if (b.people.driver[m]) {
          ++households_with_driver;
          EXPECT_TRUE(b.people.has_carnav[m]);
          EXPECT_TRUE(b.people[m].carnav_connected);
          break;
        }
      }
    }
  }
  for (const std::uint8_t unit : b.people.has_carnav) units += unit;
  // Units add up to the households with a driver, so no second member of such a household holds
  // one and no household without a driver does.
  EXPECT_EQ(units, households_with_driver);
  EXPECT_GT(units, 0u);
  // With default parameters the same spec gives no units at all.
  for (const std::uint8_t unit : a.people.has_carnav) EXPECT_FALSE(unit);

  SimParams no_ships = base;
  no_ships.ships = false;
  const Sim c = Sim::create(spec, no_ships);
  // Turning ships off leaves the people untouched and removes exactly one station.
  EXPECT_EQ(person_digest(a), person_digest(c));
  EXPECT_EQ(c.towers.size() + 1, a.towers.size());
  EXPECT_TRUE(a.towers.back().movable);
  // The ship is the last station: mobile, with the spec's capacity of 150, and until_h 2 as 120
  // minutes.
  EXPECT_EQ(a.towers.back().capacity, 150.0f);
  EXPECT_EQ(a.towers.back().until, 120.0f);
}

TEST(WorldBuild, TowerCountsAndRoaming) {
  const ScenarioSpec spec = scenario(
      R"("carriers":[{"id":"a","name":"A","share":0.5},{"id":"r","name":"R","share":0.3,"roams_on":"a"},)"
      R"({"id":"x","name":"X","share":0.2,"roams_on":"nobody"}],)"
      R"("settlements":[)"
      R"({"id":"one","name":"1","zone":"z","pos":[37,137],"pop":1,"radius_m":100},)"
      R"({"id":"many","name":"2","zone":"z","pos":[37.01,137],"pop":801,"radius_m":100},)"
      R"({"id":"none","name":"3","zone":"z","pos":[37.02,137],"pop":0,"radius_m":100}],)"
      R"("sites":[{"id":"b","name":"B","kind":"building","zone":"z","pos":[37,137.01],"occupancy":0}],)"
      R"("towers":{"radius_m":3000,"people_per_tower":800})");
  SimParams p;
  // Stations are counted from each place's pop in the data, not from built persons, so a scale of
  // zero still builds them.
  p.population_scale = 0;  // nobody, so only the stations are built
  const Sim w = Sim::create(spec, p);
  // Carrier a: 1 + 2 + 1 stations; the site with no occupants none. Carrier r roams on a;
  // carrier x names an unknown host, so it keeps itself and has no stations.
  ASSERT_EQ(w.towers.size(), 4u);
  // Every station belongs to carrier a, index 0 and bit 0 of the mask, with the radius from the
  // towers block.
  for (const Tower& t : w.towers) {
    EXPECT_EQ(t.carrier, 0u);
    EXPECT_EQ(t.carrier_mask, 1u);
    EXPECT_EQ(t.radius_m, 3000.0f);
  }
  // roam_host maps each carrier to the one whose stations it uses: a to itself, r to a, and x,
  // whose host is unknown, to itself, index 2.
  EXPECT_EQ(w.roam_host, (std::vector<std::uint8_t>{0, 0, 2}));
  EXPECT_TRUE(w.people.empty());
}

TEST(WorldBuild, StationCountsPerPlace) {
  // ceil(people / people_per_tower), at least one; a negative or undefined quotient gives one.
  const struct {
    const char* pop;
    const char* people_per_tower;
    std::size_t towers;
  } cases[] = {
      {"1", "800", 1},   {"800", "800", 1}, {"801", "800", 2},
      {"0", "0", 1},     {"0", "800", 1},   {"5", "-1", 1},
      {"5", "1e308", 1}, {"5", "0.5", 10},  {"100001", "1", 100001},
  };
  SimParams p;
  p.population_scale = 0;  // nobody, so only the stations are built
  // Traced: 801 / 800 rounds up to 2; 5 / 0.5 is 10; 5 / 1e308 is a tiny positive quotient raised
  // to 1; 0 / 0 is undefined and 5 / -1 is negative, and both give 1.
  for (const auto& c : cases) {
    // The pop and density strings are spliced into the JSON as written, so values such as 1e308
    // reach the parser unchanged.
    const std::string extra =
        std::string(R"("settlements":[{"id":"s","name":"S","zone":"z","pos":[37,137],"pop":)") +
        c.pop + R"(,"radius_m":100}],"towers":{"radius_m":1000,"people_per_tower":)" +
        c.people_per_tower + "}";
    EXPECT_EQ(world(extra, p).towers.size(), c.towers) << extra;
  }
}

TEST(WorldBuild, SettlementShelterListsAndEvacuationPoints) {
  const Sim w = world(
      R"("sites":[)"
      R"({"id":"A","name":"A","kind":"shelter","zone":"z","pos":[37.001,137]},)"
      R"({"id":"B","name":"B","kind":"shelter","zone":"z","pos":[37.05,137]},)"
      R"({"id":"C","name":"C","kind":"shelter","zone":"z","pos":[37.002,137]},)"
      R"({"id":"D","name":"D","kind":"shelter","zone":"z","pos":[37.003,137]},)"
      R"({"id":"E","name":"E","kind":"shelter","zone":"z","pos":[37.004,137]},)"
      R"({"id":"F","name":"F","kind":"shelter","zone":"z","pos":[37.005,137]},)"
      R"({"id":"H","name":"H","kind":"high_ground","zone":"y","pos":[37,137]}],)"
      R"("zones":[{"id":"z","name":"Z","power_out":[],"cell_out":[],"fixed_out":[]},)"
      R"({"id":"y","name":"Y","power_out":[],"cell_out":[],"fixed_out":[]}],)"
      R"("settlements":[)"
      R"({"id":"listed","name":"L","zone":"z","pos":[37,137],"pop":0,"radius_m":100,"shelters":["B","A","B"]},)"
      R"({"id":"nearest","name":"N","zone":"z","pos":[37,137],"pop":0,"radius_m":100},)"
      R"({"id":"high","name":"H","zone":"y","pos":[37.1,137],"pop":0,"radius_m":100}])");
  // A listed order is kept as given, duplicate included: B, A, B become site indices 1, 0, 1.
  EXPECT_EQ(w.settlements[0].shelters, (std::vector<std::uint32_t>{1, 0, 1}));
  // Without a list, the four nearest shelters are taken in order of distance: A, C, D, E. F, the
  // fifth nearest, and the far B are left out.
  EXPECT_EQ(w.settlements[1].shelters, (std::vector<std::uint32_t>{0, 2, 3, 4}));
  // No high ground in zone z: the first listed shelter; zone y has one.
  EXPECT_EQ(w.settlements[0].evac_point, w.sites[1].pos);
  EXPECT_EQ(w.settlements[1].evac_point, w.sites[0].pos);
  // Zone y holds H, so the high settlement's evacuation point is H's position; zone y has no
  // shelter, and the list stays empty.
  EXPECT_EQ(w.settlements[2].evac_point, w.sites[6].pos);
  EXPECT_TRUE(w.settlements[2].shelters.empty());
  EXPECT_EQ(w.zones[0].hq_site, kNone);  // no headquarters site in the zone
  // Without road nodes nothing has a node.
  EXPECT_EQ(w.settlements[0].node, kNone);
  EXPECT_EQ(w.sites[0].node, kNone);
}

TEST(WorldBuild, GeneratedHouseholdsAndLeaders) {
  const Sim w = world(
      R"("settlements":[{"id":"s","name":"S","zone":"z","pos":[37,137],"pop":7,"radius_m":300,)"
      R"("tsunami_zone":1,"elderly":0}, {"id":"big","name":"B","zone":"z","pos":[37.1,137],"pop":300,)"
      R"("radius_m":300,"leaders_per_100":0}])");
  // Settlement s has 7 people split into households of 1 to 6, each placed within the 300 m
  // radius, with 0.01 m allowed for rounding.
  const Settlement& s = w.settlements[0];
  std::uint32_t members = 0;
  for (const Household& h : s.households) {
    EXPECT_GE(h.members.size(), 1u);
    EXPECT_LE(h.members.size(), 6u);
    members += static_cast<std::uint32_t>(h.members.size());
    EXPECT_LE(std::sqrt(dist2(h.pos, s.pos)), 300.0f + 0.01f);
  }
  EXPECT_EQ(members, 7u);
  EXPECT_EQ(s.population, 7u);
  std::uint32_t leaders = 0;
  // The first seven persons belong to s: tsunami_zone 1 puts each at risk and in the inundation,
  // elderly 0 leaves no one elderly, and each has 0 as the first entry of household_of.
  for (std::uint32_t i = 0; i < 7; ++i) {
    const Person& p = w.people[i];
    EXPECT_TRUE(w.people.tsunami_risk[i] && p.in_inundation);
    EXPECT_NE(p.age_class, AgeClass::elderly);
    EXPECT_EQ(w.household_of[i][0], 0u);
    leaders += w.people.leader[i];
  }
  // The big settlement's 300 people add nothing to the tsunami population.
  EXPECT_EQ(w.counters.tsunami_population, 7u);
  EXPECT_EQ(leaders, 1u);  // round(adults x 1 / 100) is 0, raised to 1
  // With leaders_per_100 set to 0, the big settlement gets no leader at all, unlike s, whose
  // rounded zero was raised to one.
  for (std::size_t i = 7; i < w.people.size(); ++i) EXPECT_FALSE(w.people.leader[i]);
  EXPECT_EQ(w.people.size(), 307u);
}

TEST(WorldBuild, TrappedCasesFollowTheSurvivalCurve) {
  const Sim w = world(
      R"("settlements":[{"id":"s","name":"S","zone":"z","pos":[37,137],"pop":200,"radius_m":300,"collapse":1}],)"
      R"("rescue":{"teams":[[0,1]],"duration_h":[1,2],"search_find_per_h":0.1,"search_from_h":1,)"
      R"("survival":[[0,1],[24,0.5]],"light_share":0.5,"neighbor_rescue_h":2,"trapped_per_person_collapsed":0.2})");
  // v = 200 x 1 x 0.2 = 40 picks; repeated picks are lost.
  EXPECT_GT(w.trapped.size(), 30u);
  EXPECT_LE(w.trapped.size(), 40u);
  bool heavy = false, light = false;
  // Each case points to its person and back through trapped_case, starts with outcome 0, and its
  // person is settled and out of tsunami risk.
  for (std::uint32_t i = 0; i < w.trapped.size(); ++i) {
    const TrappedCase& c = w.trapped[i];
    const Person& p = w.people[c.person];
    EXPECT_EQ(p.trapped_case, i);
    EXPECT_EQ(w.people.state[c.person], 1);
    EXPECT_TRUE(w.people.settled[c.person]);
    EXPECT_FALSE(w.people.tsunami_risk[c.person]);
    EXPECT_EQ(c.outcome, 0);
    // Death within 24 h (x4 for light cases) or never.
    if (std::isfinite(c.death_t)) {
      // Survival falls to 0.5 at 24 h, so a heavy case dies by 24 × 60 = 1,440 minutes, while
      // light cases stretch the curve fourfold to 5,760 minutes; an infinite death_t means
      // survival.
      EXPECT_LE(c.death_t, (c.heavy ? 24.0f : 96.0f) * 60.0f);
    }
    (c.heavy ? heavy : light) = true;
  }
  // With light_share 0.5, both kinds are expected among the thirty-odd cases.
  EXPECT_TRUE(heavy && light);
}

TEST(WorldBuild, StartHour) {
  const struct {
    const char* start;
    float hour;
  } cases[] = {
      {"2024-01-01T16:10:00+09:00", 16.0f + 10.0f / 60.0f},
      {"2011-03-11T14:46:00+09:00", 14.0f + 46.0f / 60.0f},
      {"2011-03-11", 12.0f},
      {"2011-03-11T14:4", 12.0f},
      {"2011-03-11T14", 12.0f},
      {"2011-03-11Tab:46", 12.0f},
      {"T07:05", 7.0f + 5.0f / 60.0f},
      {"", 12.0f},
  };
  // Hour and minutes after T give hour + minutes / 60; a date alone, a time cut short, non-digits
  // or an empty string give noon, 12.0; a bare T07:05 needs no date.
  for (const auto& c : cases) EXPECT_FLOAT_EQ(start_hour_of(c.start), c.hour) << c.start;
}

TEST(WorldBuild, InconsistentDataIsFatal) {
  const struct {
    std::string extra;
    const char* message;
  } cases[] = {
      {R"("road_nodes":[{"id":"n1","pos":[37,137]}],"roads":[{"a":"x","b":"y"}])",
       "unknown road node x"},
      {R"("road_nodes":[{"id":"n1","pos":[37,137]}],"roads":[{"a":"n1","b":"y"}])",
       "unknown road node y"},
      {R"("sites":[{"id":"s","name":"S","kind":"hq","zone":"nowhere","pos":[37,137]}])",
       "unknown zone nowhere"},
      {R"("settlements":[{"id":"s","name":"S","zone":"q","pos":[37,137],"pop":1,"radius_m":1}])",
       "unknown zone q"},
      {R"("settlements":[{"id":"s","name":"S","zone":"z","pos":[37,137],"pop":1,"radius_m":1,"shelters":["X"]}])",
       "unknown shelter X"},
      {R"("settlements":[{"id":"s","name":"S","zone":"z","pos":[37,137],"pop":1,"radius_m":1,"node":"n9"}])",
       "unknown road node n9"},
      {R"("exits":[{"id":"e","name":"E","node":"n0","travel_h":[]}])", "unknown exit node n0"},
      {R"("households":"Noto_households.csv")", "unknown household file Noto_households.csv"},
      {R"("households":"")", "unknown household file "},
  };
  // build_failure returns the fatal message of building the scenario, compared in full; an empty
  // household file name still fails, with nothing after the final space.
  for (const auto& c : cases) EXPECT_EQ(build_failure(scenario(c.extra)), c.message) << c.extra;

  // A density of zero people per station would need unboundedly many stations.
  const std::string zero_density = build_failure(scenario(
      R"("settlements":[{"id":"s","name":"S","zone":"z","pos":[37,137],"pop":5,"radius_m":1}],)"
      R"("towers":{"radius_m":1000,"people_per_tower":0})"));
  // rfind at position 0 is a prefix test, so only the start of the message is fixed.
  EXPECT_EQ(zero_density.rfind("invalid people_per_tower 0", 0), 0u) << zero_density;
  // A negative density gives one station per place.
  EXPECT_EQ(
      build_failure(scenario(
          R"("settlements":[{"id":"s","name":"S","zone":"z","pos":[37,137],"pop":5,"radius_m":1}],)"
          R"("towers":{"radius_m":1000,"people_per_tower":-1})")),
      "");
  // Densities that ask for more stations than can be built, named by their cause.
  SimParams nobody;
  // Stations are counted from the data's pop, so these errors arise even with no persons built.
  nobody.population_scale = 0;
  const struct {
    const char* pop;
    const char* people_per_tower;
    const char* message;
  } densities[] = {
      {"5", "0",
       "invalid people_per_tower 0.0: 5 people would need unboundedly many base stations"},
      {"5", "1e-310",
       "invalid people_per_tower 1e-310: 5 people would need unboundedly many base stations"},
      {"4294967295", "1",
       "too many base stations: 4294967295 people at people_per_tower 1.0 would need 4294967295.0"},
  };
  // Traced: 5 / 0 and 5 / 1e-310 both overflow a double to infinity and are named unbounded;
  // 4294967295 / 1 is finite but is still refused as too many.
  for (const auto& d : densities) {
    const std::string extra =
        std::string(R"("settlements":[{"id":"s","name":"S","zone":"z","pos":[37,137],"pop":)") +
        d.pop + R"(,"radius_m":1}],"towers":{"radius_m":1000,"people_per_tower":)" +
        d.people_per_tower + "}";
    EXPECT_EQ(build_failure(scenario(extra), nobody), d.message) << extra;
  }
  std::string carriers = R"("carriers":[)";
  // 33 carriers, one more than the limit of 32 the message gives, with distinct ids c0 to c32.
  for (int i = 0; i < 33; ++i) {
    carriers += (i ? "," : "") + std::string(R"({"id":"c)") + std::to_string(i) +
                R"(","name":"C","share":0.01})";
  }
  EXPECT_EQ(build_failure(scenario(carriers + "]")), "too many carriers: 33 (at most 32)");
}

TEST(WorldBuild, CopiesAreIndependentRuns) {
  Sim a = world(
      R"("settlements":[{"id":"s","name":"S","zone":"z","pos":[37,137],"pop":50,"radius_m":300}])");
  // A copy of a built Sim; both are then driven identically.
  Sim b = a;
  // The same operations on the copy and the original give the same results.
  for (Sim* w : {&a, &b}) {
    // A new message, a delivery of it to person 3 and a random draw added to person 5's position
    // exercise the message list, the knowledge sets and the generator.
    const std::uint32_t m = w->new_message(MsgKind::official, {0, 0}, 0, "x");
    w->deliver(3, m, Channel::broadcast);
    w->people.pos[5].x += w->rng.u24();
  }
  EXPECT_EQ(person_digest(a), person_digest(b));
  // The next draws match, so the copy carries the generator's state rather than a fresh one.
  EXPECT_EQ(a.rng.next_u64(), b.rng.next_u64());
  // Changing the copy leaves the original alone.
  Sim c = a;
  // Adding a message and a known entry to c must not reach a, so c's message list and knowledge
  // sets are its own; a still holds only the one message from the loop.
  c.new_message(MsgKind::fire, {0, 0}, 0, "y");
  c.known[0].insert(99);
  EXPECT_EQ(a.messages.size(), 1u);
  EXPECT_FALSE(a.known[0].contains(99));
}

}  // namespace
}  // namespace quelta
