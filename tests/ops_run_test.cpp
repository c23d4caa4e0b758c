// Whole runs of the built-in scenarios, checked after every step: each trapped case ends once
// and in one way, water and food are neither lost nor made on their way from the depot, and a
// team works on at most one case, which it is assigned to.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/step.h"
#include "spec/catalogue.h"

namespace quelta {
namespace {

// Under the sanitizers, which are far slower, the runs are cut short.
#if defined(__SANITIZE_ADDRESS__)
constexpr float kHoursUnderSanitizers = 24;
#else
constexpr float kHoursUnderSanitizers = 1e9f;
#endif

struct Supplies {
  double water_received = 0;
  double food_received = 0;
  double food_delivered = 0;
};

double food_at_sites(const Sim& w) {
  double sum = 0;
  for (const Site& s : w.sites) sum += s.food;
  return sum;
}

// One step, phase by phase, noting what reaches the depot and what the trucks unload.
void step_noting_supplies(Sim& w, Supplies& supplies) {
  for (const StepPhase& phase : kStepPhases) {
    const std::string name = phase.name;
    const double water = w.depot_water;
    const double food = w.depot_food;
    const double site_food = name == "operations" ? food_at_sites(w) : 0;
    phase.run(w);
    if (name == "responders") {
      supplies.water_received += w.depot_water - water;
      supplies.food_received += w.depot_food - food;
    } else if (name == "operations") {
      supplies.food_delivered += food_at_sites(w) - site_food;
    }
  }
}

void expect_supplies_kept(const Sim& w, const Supplies& supplies) {
  double water = w.depot_water;
  double food = w.depot_food;
  for (const Agent& a : w.agents) {
    water += a.water_l;
    food += a.food;
  }
  for (const Site& s : w.sites) water += s.water_delivered;
  food += supplies.food_delivered;
  const double tolerance = 1e-9 * (1 + supplies.water_received + supplies.food_received);
  ASSERT_NEAR(water, supplies.water_received, tolerance) << "t " << w.t;
  ASSERT_NEAR(food, supplies.food_received, tolerance) << "t " << w.t;
}

// `ended` holds each case's outcome once it is no longer pending.
void expect_cases_consistent(const Sim& w, std::vector<std::uint8_t>& ended) {
  std::uint32_t by_outcome[4] = {0, 0, 0, 0};
  std::uint32_t assigned = 0;
  for (std::uint32_t i = 0; i < w.trapped.size(); ++i) {
    const TrappedCase& c = w.trapped[i];
    ASSERT_LT(c.outcome, 4) << i;
    ++by_outcome[c.outcome];
    if (ended[i] != 0) {
      ASSERT_EQ(c.outcome, ended[i]) << "case " << i << " ended twice";
    }
    ended[i] = c.outcome;
    const std::uint8_t state = w.people.state[c.person];
    if (c.outcome == 0) {
      ASSERT_EQ(state, 1) << i;
      ASSERT_EQ(c.end_t, kInf) << i;
    } else {
      ASSERT_EQ(state, c.outcome == 3 ? 2 : 0) << i;
      ASSERT_LE(c.end_t, w.t) << i;
    }
    if (c.team == kNone) continue;
    ++assigned;
    // A pending case with a team is that team's one task: a team that gave up has let it go.
    const Agent& team = w.agents[c.team];
    if (c.outcome == 0) {
      ASSERT_EQ(team.state, AgentState::rescue) << "case " << i << " t " << w.t;
      ASSERT_EQ(team.target, i) << "case " << i << " t " << w.t;
    }
  }
  for (std::uint32_t a = 0; a < w.agents.size(); ++a) {
    const Agent& agent = w.agents[a];
    if (agent.state == AgentState::rescue) {
      ASSERT_EQ(w.trapped[agent.target].team, a) << a;
    }
  }
  ASSERT_EQ(by_outcome[1], w.counters.rescued_by_neighbors);
  ASSERT_EQ(by_outcome[2], w.counters.rescued_by_team);
  ASSERT_EQ(by_outcome[3], w.counters.trapped_dead);
  ASSERT_LE(w.counters.found_by_search, assigned);
}

void run_checked(const char* id, std::uint64_t seed) {
  const ScenarioSpec spec = std::get<ScenarioSpec>(find_scenario(id));
  SimParams params = default_params(spec.defaults);
  params.seed = seed;
  Sim w = Sim::create(spec, params);
  const float end = std::min(w.end_t, kHoursUnderSanitizers * 60);
  Supplies supplies;
  std::vector<std::uint8_t> ended(w.trapped.size(), 0);
  while (w.t < end) {
    step_noting_supplies(w, supplies);
    ASSERT_EQ(ended.size(), w.trapped.size());
    ASSERT_NO_FATAL_FAILURE(expect_cases_consistent(w, ended)) << id << " seed " << seed;
    ASSERT_NO_FATAL_FAILURE(expect_supplies_kept(w, supplies)) << id << " seed " << seed;
  }
}

TEST(OpsRuns, KawauchiKeepsItsCasesAndSupplies) { run_checked("kawauchi", 1); }

TEST(OpsRuns, ShelterKeepsItsCasesAndSupplies) {
  for (std::uint64_t seed : {1, 2, 3}) {
    run_checked("shelter", seed);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace quelta
