// Worlds built from the built-in scenarios: the people of the household tables, the shelter
// staff, and how the population scale samples the tables.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "sim/world.h"
#include "spec/catalogue.h"
#include "spec/households.h"

namespace quelta {
namespace {

// std::get throws if find_scenario gives back anything but a ScenarioSpec, so an unknown id fails
// the test by exception.
ScenarioSpec builtin(const char* id) { return std::get<ScenarioSpec>(find_scenario(id)); }

// Tallies read back from a built world, compared below against the household tables and the
// staffing rule.
struct Census {
  std::uint32_t residents = 0;
  std::uint32_t staff = 0;
  std::uint32_t households = 0;
  std::uint64_t population = 0;  // sum of the settlements' populations
};

Census census(const Sim& w) {
  Census c;
  for (std::uint32_t i = 0; i < w.people.size(); ++i) {
    // The boolean adds 0 or 1, so only residents placed in a settlement count.
    c.residents += w.people.role[i] == AgentKind::resident && w.people[i].settlement != kNone;
    c.staff += w.people.role[i] == AgentKind::staff;
  }
  for (const Settlement& s : w.settlements) {
    c.households += static_cast<std::uint32_t>(s.households.size());
    c.population += s.population;
  }
  return c;
}

// Staff the designated shelters get at a population scale.
std::uint32_t expected_staff(const ScenarioSpec& spec, double scale) {
  std::uint32_t n = 0;
  for (const SiteSpec& s : spec.sites) {
    if (s.kind != SiteKind::shelter || !s.designated) continue;
    // Each designated shelter gets at least one staff member: with capacity 100, ratio 0.02 and
    // scale 0.2, round(0.4) is 0, and the max raises it to 1.
    n += std::max<std::uint32_t>(
        1, static_cast<std::uint32_t>(std::round(s.capacity * spec.behavior.staff_ratio * scale)));
  }
  return n;
}

// Hashes the first count people's position, battery, app, leader and age class in index order, so
// equal digests mean the same people in the same order.
std::size_t residents_digest(const Sim& w, std::uint32_t count) {
  std::string s;
  for (std::uint32_t i = 0; i < count && i < w.people.size(); ++i) {
    const Person& p = w.people[i];
    s += std::to_string(w.people.pos[i].x) + "," + std::to_string(w.people.pos[i].y) + "," +
         std::to_string(w.people.battery[i]) + std::to_string(w.people.has_app[i]) +
         std::to_string(w.people.leader[i]) + std::to_string(static_cast<int>(p.age_class)) + ";";
  }
  return std::hash<std::string>{}(s);
}

TEST(BuiltinWorlds, TablesGiveEveryPersonOfTheirSettlements) {
  const struct {
    const char* id;
    std::uint32_t persons;
    std::uint32_t households;
  } cases[] = {{"shelter", 2214, 922}, {"noto", 131444, 53682}};
  for (const auto& c : cases) {
    const ScenarioSpec spec = builtin(c.id);
    const Sim w = Sim::create(spec, default_params(spec.defaults));
    const Census n = census(w);
    EXPECT_EQ(n.residents, c.persons) << c.id;
    EXPECT_EQ(n.population, c.persons) << c.id;
    EXPECT_EQ(n.households, c.households) << c.id;
    EXPECT_EQ(n.staff, expected_staff(spec, 1.0)) << c.id;
    // Every person is either a settled resident or staff; any other role, or a resident without a
    // settlement, would break this equality.
    EXPECT_EQ(w.people.size(), n.residents + n.staff) << c.id;
    // Each settlement's population is its description's figure.
    for (std::size_t i = 0; i < w.settlements.size(); ++i) {
      EXPECT_EQ(w.settlements[i].population, spec.settlements[i].pop) << spec.settlements[i].id;
    }
    EXPECT_GT(w.counters.tsunami_population, 0u) << c.id;
    EXPECT_FALSE(w.trapped.empty()) << c.id;
  }
}

TEST(BuiltinWorlds, ScalesAboveOneNeverRepeatRows) {
  const ScenarioSpec spec = builtin("shelter");
  SimParams one = default_params(spec.defaults);
  SimParams two = one;
  two.population_scale = 2.0;
  const Sim a = Sim::create(spec, one);
  const Sim b = Sim::create(spec, two);
  // Above scale 1 the residents stay at the table's 2214, while the staff follow the scale.
  EXPECT_EQ(census(b).residents, 2214u);
  EXPECT_EQ(census(b).staff, expected_staff(spec, 2.0));
  // No sampling draw at scale 1 or above: the residents are the same people.
  EXPECT_EQ(residents_digest(a, 2214), residents_digest(b, 2214));
}

TEST(BuiltinWorlds, ScalesBelowOneSampleRows) {
  const ScenarioSpec spec = builtin("noto");
  SimParams half = default_params(spec.defaults);
  half.population_scale = 0.5;
  const Sim w = Sim::create(spec, half);
  const Census n = census(w);
  // Sampling rows gives about half the 53682 households, 26841, within 600.
  EXPECT_NEAR(n.households, 53682 / 2, 600);
  // Settlement populations follow the sampled rows, so they sum to the residents actually placed.
  EXPECT_EQ(n.population, n.residents);
  EXPECT_EQ(n.staff, expected_staff(spec, 0.5));
}

}  // namespace
}  // namespace quelta
