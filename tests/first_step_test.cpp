// The first steps after the quake, as a built world takes them, against the same world taken the
// plain way: a copy of the built world with what the build readies for the step given up (the
// decision schedule's lists, the known sets' first room), so that the step grows those itself.
// Both must come to the same state after every step.
#include <gtest/gtest.h>

#include <string>

#include "spec/catalogue.h"
#include "world_test_util.h"

namespace quelta {
namespace {

void expect_same_trip(const Trip& a, const Trip& b, std::uint32_t i) {
  ASSERT_EQ(a.points, b.points) << "person " << i;
  ASSERT_EQ(a.leg_roads, b.leg_roads) << "person " << i;
  ASSERT_EQ(a.purpose, b.purpose) << "person " << i;
  ASSERT_EQ(a.target, b.target) << "person " << i;
  ASSERT_EQ(a.speed, b.speed) << "person " << i;
  ASSERT_EQ(a.departed_t, b.departed_t) << "person " << i;
  ASSERT_EQ(a.on_foot, b.on_foot) << "person " << i;
}

void expect_same_leg(const TripLeg& a, const TripLeg& b, std::uint32_t i) {
  ASSERT_EQ(a.from, b.from) << "person " << i;
  ASSERT_EQ(a.to, b.to) << "person " << i;
  ASSERT_EQ(a.length, b.length) << "person " << i;
  ASSERT_EQ(a.placing, b.placing) << "person " << i;
  ASSERT_EQ(a.progress, b.progress) << "person " << i;
  ASSERT_EQ(a.road, b.road) << "person " << i;
  ASSERT_EQ(a.index, b.index) << "person " << i;
  ASSERT_EQ(a.last, b.last) << "person " << i;
}

// What the steps write of persons, their schedule, their trips, cases and messages.
void expect_same_world(const Sim& a, const Sim& b) {
  ASSERT_EQ(a.t, b.t);
  ASSERT_EQ(a.rng.counter, b.rng.counter) << "draws";
  ASSERT_EQ(a.rng.index, b.rng.index) << "draws";
  ASSERT_TRUE(a.counters == b.counters);
  ASSERT_EQ(a.people.size(), b.people.size());
  const People& p = a.people;
  const People& q = b.people;
  for (std::uint32_t i = 0; i < p.size(); ++i) {
    ASSERT_EQ(p.pos[i], q.pos[i]) << "person " << i;
    ASSERT_EQ(p.site[i], q.site[i]) << "person " << i;
    ASSERT_EQ(p.state[i], q.state[i]) << "person " << i;
    ASSERT_EQ(p.doing[i], q.doing[i]) << "person " << i;
    ASSERT_EQ(p.exited[i], q.exited[i]) << "person " << i;
    ASSERT_EQ(p.next_decision[i], q.next_decision[i]) << "person " << i;
    ASSERT_EQ(p.settled[i], q.settled[i]) << "person " << i;
    ASSERT_EQ(p.indoor[i], q.indoor[i]) << "person " << i;
    ASSERT_EQ(p.tsunami_stage[i], q.tsunami_stage[i]) << "person " << i;
    ASSERT_EQ(p.evacuated[i], q.evacuated[i]) << "person " << i;
    const Person& r = p[i];
    const Person& s = q[i];
    ASSERT_EQ(r.shelter_mode, s.shelter_mode) << "person " << i;
    ASSERT_EQ(r.staff_site, s.staff_site) << "person " << i;
    ASSERT_EQ(r.leaving, s.leaving) << "person " << i;
    ASSERT_EQ(r.warned_t, s.warned_t) << "person " << i;
    ASSERT_EQ(r.activity.until, s.activity.until) << "person " << i;
    ASSERT_EQ(r.activity.stay_kind, s.activity.stay_kind) << "person " << i;
    if (p.doing[i] == Activity::Kind::Trip) {
      expect_same_trip(r.activity.trip, s.activity.trip, i);
      expect_same_leg(p.leg[i], q.leg[i], i);
    }
    ASSERT_TRUE(a.known[i] == b.known[i]) << "person " << i;
  }
  const DecisionSchedule& x = a.decision_schedule;
  const DecisionSchedule& y = b.decision_schedule;
  ASSERT_EQ(x.tracked, y.tracked);
  ASSERT_EQ(x.due, y.due);
  ASSERT_EQ(x.is_due, y.is_due);
  ASSERT_EQ(x.flight, y.flight);
  ASSERT_EQ(x.leaders, y.leaders);
  ASSERT_EQ(x.waiting.size(), y.waiting.size());
  for (std::size_t k = 0; k < x.waiting.size(); ++k) {
    ASSERT_EQ(x.waiting[k].t, y.waiting[k].t) << k;
    ASSERT_EQ(x.waiting[k].person, y.waiting[k].person) << k;
  }
  ASSERT_EQ(x.woken, y.woken);
  ASSERT_EQ(x.stays.size(), y.stays.size());
  for (std::size_t k = 0; k < x.stays.size(); ++k) {
    ASSERT_EQ(x.stays[k].t, y.stays[k].t) << k;
    ASSERT_EQ(x.stays[k].person, y.stays[k].person) << k;
  }
  ASSERT_EQ(a.trapped.size(), b.trapped.size());
  for (std::size_t k = 0; k < a.trapped.size(); ++k) {
    ASSERT_EQ(a.trapped[k].helper, b.trapped[k].helper) << "case " << k;
    ASSERT_EQ(a.trapped[k].notice_t, b.trapped[k].notice_t) << "case " << k;
    ASSERT_EQ(a.trapped[k].neighbor_t, b.trapped[k].neighbor_t) << "case " << k;
    ASSERT_EQ(a.trapped[k].outcome, b.trapped[k].outcome) << "case " << k;
    ASSERT_EQ(a.trapped[k].msg, b.trapped[k].msg) << "case " << k;
  }
  ASSERT_EQ(a.messages.size(), b.messages.size());
  for (std::size_t m = 0; m < a.messages.size(); ++m) {
    ASSERT_EQ(a.known_count(m), b.known_count(m)) << "message " << m;
  }
  ASSERT_EQ(a.route_scratch.routes, b.route_scratch.routes);
  ASSERT_EQ(a.route_scratch.graph_searches, b.route_scratch.graph_searches);
}

struct Case {
  const char* scenario;
  float minutes;
  std::uint32_t step_threads;
};

TEST(FirstStep, ABuiltWorldStepsAsItsPlainCopy) {
  for (const Case c : {Case{"kawauchi", 180, 1}, Case{"shelter", 180, 1}, Case{"noto", 20, 1},
                       Case{"noto", 20, 3}}) {
    SCOPED_TRACE(std::string(c.scenario) + " on " + std::to_string(c.step_threads));
    const ScenarioSpec spec = std::get<ScenarioSpec>(find_scenario(c.scenario));
    Sim built = Sim::create(spec, default_params(spec.defaults));
    Sim plain = built;
    plain.decision_schedule = DecisionSchedule{};
    plain.trip_room = {};
    built.step_threads = plain.step_threads = c.step_threads;
    // The built world has its room ready, the copy none: each takes its own path.
    ASSERT_GE(built.decision_schedule.settings.capacity(), built.people.size());
    ASSERT_EQ(plain.decision_schedule.settings.capacity(), 0u);
    // A copied known set keeps no room beyond its members: the copy grows its sets the plain way.
    const std::size_t last = built.known.size() - 1;
    ASSERT_GT(built.known[last].dir.capacity(), plain.known[last].dir.capacity());
    ASSERT_GT(built.known[last].blocks.capacity(), plain.known[last].blocks.capacity());
    // Only the built world lends its routes' lists room from its block.
    ASSERT_GE(built.trip_room.points.size(), built.people.size());
    ASSERT_GE(built.trip_room.roads.size(), built.people.size());
    const std::size_t points_lent = built.trip_room.points_used;
    std::uint32_t steps = 0;
    while (built.t < c.minutes) {
      built.step();
      plain.step();
      ++steps;
      SCOPED_TRACE("step " + std::to_string(steps));
      expect_same_world(built, plain);
      if (::testing::Test::HasFatalFailure()) return;
    }
    EXPECT_EQ(plain.trip_room.points_used, 0u);
    if (std::string(c.scenario) == "noto") {
      // The first step's routes alone lend more than a point a person.
      EXPECT_GT(built.trip_room.points_used, points_lent + built.people.size());
      EXPECT_GT(built.trip_room.roads_used, built.people.size());
    }
  }
}

}  // namespace
}  // namespace quelta
