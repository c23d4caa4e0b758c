// A day of the built-in campus and shelter scenarios, checked step by step: nobody is lost or
// counted twice, everybody is where their activity says, the shelters phase counts exactly the
// persons present at each site, and the decisions phase looks at exactly the persons a pass over
// everybody's columns picks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string_view>

#include "engine/decisions.h"
#include "engine/step.h"
#include "spec/catalogue.h"
#include "world_test_util.h"

namespace quelta {
namespace {

// A whole day in the optimised build; the first hours under the sanitizers, which are far slower
// and check memory and undefined behaviour on the same paths.
#if defined(__SANITIZE_ADDRESS__)
constexpr float kRunMinutes = 6 * 60;
#else
constexpr float kRunMinutes = 24 * 60;
#endif

bool counted_at_site(const People& people, std::uint32_t i) {
  return people.site[i] != kNone && people.state[i] != 2 && people.exited[i] == kNoExit &&
         is_inhabitant(people.role[i]);
}

// Right after the shelters phase: every site's occupants are exactly the persons counted there,
// in index order, so no one is counted twice or missed.
void check_presence(const Sim& w) {
  std::vector<std::vector<std::uint32_t>> expected(w.sites.size());
  for (std::uint32_t i = 0; i < w.people.size(); ++i) {
    if (counted_at_site(w.people, i)) expected.at(w.people.site[i]).push_back(i);
  }
  for (std::uint32_t s = 0; s < w.sites.size(); ++s) {
    ASSERT_EQ(w.sites[s].occupants, expected[s]) << "site " << s << " at t=" << w.t;
    ASSERT_EQ(w.sites[s].present, expected[s].size());
    ASSERT_GE(w.sites[s].peak, w.sites[s].kind == SiteKind::shelter ? w.sites[s].present : 0u);
  }
}

// Whether the decisions phase, from the columns alone, would neither act on due person i now nor
// at a later step before its activity changes or its next decision is set anew.
bool due_path_waits(const Sim& w, std::uint32_t i) {
  const People& people = w.people;
  if (people.doing[i] == Activity::Kind::Trip || people.state[i] != 0 ||
      !is_inhabitant(people.role[i]) || (people.role[i] == AgentKind::staff && people.settled[i])) {
    return true;
  }
  return people.doing[i] == Activity::Kind::Stay && people[i].activity.until > w.t;
}

// Right before the decisions phase: the schedule's persons are the plain rule's; of the due ones,
// the phase passes over exactly those the schedule set aside, each one on which it could not act.
// Returns how many are set aside.
std::size_t check_candidates(Sim& w) {
  std::vector<std::uint32_t> scheduled;
  decision_candidates(w, scheduled);
  EXPECT_EQ(scheduled, plain::decision_candidates(w)) << "t=" << w.t;
  const DecisionSchedule& s = w.decision_schedule;
  std::vector<std::uint32_t> listed;
  std::size_t aside = 0;
  for (std::uint32_t i = 0; i < s.tracked; ++i) {
    const std::uint8_t mark = s.is_due.at(i);
    const bool due = !(w.t < w.people.next_decision[i]);
    if (mark == DecisionSchedule::kListed) {
      EXPECT_TRUE(due) << "person " << i << " t=" << w.t;
      listed.push_back(i);
    } else if (mark == DecisionSchedule::kSetAside) {
      EXPECT_TRUE(due && due_path_waits(w, i)) << "person " << i << " t=" << w.t;
      ++aside;
    } else {
      EXPECT_EQ(mark, DecisionSchedule::kWaiting) << "person " << i << " t=" << w.t;
    }
    if (::testing::Test::HasFailure()) return aside;
  }
  EXPECT_EQ(s.due, listed) << "t=" << w.t;
  return aside;
}

// Whether person i, not out of the area, has any chance to hear broadcast k's message by
// television, radio or loudspeaker at this step.
bool may_hear(const Sim& w, std::size_t k, std::uint32_t i) {
  const BroadcastSpec& b = w.spec.broadcasts.at(k);
  const auto has = [&](BroadcastChannel c) {
    return std::ranges::find(b.channels, c) != b.channels.end();
  };
  const People& people = w.people;
  const float v = people.power_draw[i] * 7919.0f;
  const bool radio = v - std::floor(v) < static_cast<float>(w.spec.behavior.radio_without_power);
  const bool driving = people.doing[i] == Activity::Kind::Trip && people.driver[i];
  if ((has(BroadcastChannel::tv) || has(BroadcastChannel::radio)) &&
      (radio || driving || w.has_power(i))) {
    return true;
  }
  const Message& msg = w.messages.at(w.broadcast_msgs.at(k));
  if (!has(BroadcastChannel::musen) || msg.t_created + 180.0f <= w.t) return false;
  const float heard = static_cast<float>(w.zones.at(people.zone[i]).musen_ok) *
                      (people.indoor[i] ? 0.35f : 0.75f) * std::min(w.dt / 30.0f, 1.0f);
  return 1.0f - (1.0f - heard) > 0.0f;
}

// Right after the broadcasts phase: every person looked at who is alive, in a concerned zone and
// does not know a broadcast's message is listed for it, once, in index order, with a count its
// known set has had. Whoever else is listed died or learnt the message since the pass last
// looked at them, which it leaves for later only for persons in the area with no chance to hear
// it now; the latter are no more than the learners the audience has not accounted for.
void check_audiences(const Sim& w) {
  std::vector<std::uint8_t> listed(w.people.size());
  for (std::size_t k = 0; k < w.broadcast_audience.size(); ++k) {
    const BroadcastAudience& a = w.broadcast_audience[k];
    const std::uint32_t m = w.broadcast_msgs.at(k);
    ASSERT_EQ(a.counts.size(), a.waiting.size());
    ASSERT_TRUE(std::is_sorted(a.waiting.begin(), a.waiting.end()));
    ASSERT_TRUE(std::adjacent_find(a.waiting.begin(), a.waiting.end()) == a.waiting.end());
    if (a.people_seen == kNone) {
      ASSERT_TRUE(a.waiting.empty());
      continue;
    }
    std::fill(listed.begin(), listed.end(), 0);
    std::uint32_t stale = 0;
    for (std::size_t j = 0; j < a.waiting.size(); ++j) {
      const std::uint32_t i = a.waiting[j];
      listed.at(i) = 1;
      ASSERT_LE(a.counts[j], w.known[i].count) << "person " << i;
      const bool knows = w.known[i].contains(m);
      if (!knows && w.people.state[i] != 2) continue;
      stale += knows;
      ASSERT_EQ(w.people.exited[i], kNoExit) << "person " << i << " message " << m;
      ASSERT_FALSE(may_hear(w, k, i)) << "person " << i << " message " << m;
    }
    ASSERT_LE(stale, w.known_count(m) - a.known_seen) << "message " << m;
    const BroadcastSpec& b = w.spec.broadcasts.at(k);
    ASSERT_EQ(a.people_seen, w.people.size());
    for (std::uint32_t i = 0; i < w.people.size(); ++i) {
      const bool concerned =
          b.zones.empty() ||
          std::ranges::find(b.zones, w.zones[w.people.zone[i]].id) != b.zones.end();
      if (concerned && w.people.state[i] != 2 && !w.known[i].contains(m)) {
        ASSERT_TRUE(listed[i]) << "person " << i << " message " << m << " t=" << w.t;
      }
    }
  }
}

bool inside_site(const Site& s, Vec2 p) {
  if (s.has_floor) {
    return std::abs(p.x - s.pos.x) <= s.floor.x / 2 + 0.01f &&
           std::abs(p.y - s.pos.y) <= s.floor.y / 2 + 0.01f;
  }
  return std::sqrt(dist2(p, s.pos)) <= s.radius_m + 0.01f;
}

// A traveller's copy of its current leg agrees with the trip's lists, and a free traveller
// stands where the lists, read afresh, place it.
void check_leg(const Sim& w, std::uint32_t i) {
  const Trip& trip = w.people[i].activity.trip;
  const TripLeg& leg = w.people.leg[i];
  ASSERT_EQ(leg.last + 1, trip.points.size()) << i;
  ASSERT_LT(leg.index, leg.last) << i;
  const Vec2 a = trip.points[leg.index];
  const Vec2 b = trip.points[leg.index + 1];
  const std::uint32_t road = trip.leg_roads[leg.index];
  ASSERT_EQ(leg.road, road) << i;
  ASSERT_EQ(leg.from, a) << i;
  ASSERT_EQ(leg.to, b) << i;
  ASSERT_EQ(leg.speed, trip.speed) << i;
  const float g = std::sqrt(dist2(a, b));
  const float placed = std::max(g, 0.001f);
  const float road_m = road == kNone ? 0.0f : w.roads[road].length_m;
  ASSERT_EQ(leg.length, road == kNone ? g : std::fmax(road_m, g)) << i;
  const float placing = road == kNone ? placed : std::fmax(road_m, placed);
  ASSERT_EQ(leg.placing, placing) << i;
  ASSERT_GE(leg.progress, 0.0f) << i;
  if (w.people.state[i] != 0) return;
  const float f = std::min(leg.progress / placing, 1.0f);
  ASSERT_EQ(w.people.pos[i], (Vec2{a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f}))
      << i << " t=" << w.t;
}

// Where each inhabitant is agrees with what it is doing.
void check_places(const Sim& w, const std::vector<Vec2>& trapped_at) {
  for (std::uint32_t i = 0; i < w.people.size(); ++i) {
    const Person& p = w.people[i];
    ASSERT_TRUE(std::isfinite(w.people.pos[i].x) && std::isfinite(w.people.pos[i].y)) << i;
    if (w.people.doing[i] == Activity::Kind::Trip) {
      check_leg(w, i);
      if (::testing::Test::HasFatalFailure()) return;
    }
    if (!is_inhabitant(w.people.role[i])) continue;
    const Activity& a = p.activity;
    const Activity::Kind doing = w.people.doing[i];
    if (doing == Activity::Kind::Trip) {
      ASSERT_EQ(w.people.site[i], kNone) << i;
      ASSERT_EQ(w.people.exited[i], kNoExit) << i;
      ASSERT_FALSE(a.trip.points.empty());
      ASSERT_EQ(a.trip.leg_roads.size() + 1, a.trip.points.size());
      ASSERT_LT(w.people.leg[i].index + 1, a.trip.points.size()) << i;  // arrivals end the trip
    }
    if (w.people.exited[i] != kNoExit) {
      ASSERT_EQ(doing, Activity::Kind::Stay) << i;
      ASSERT_TRUE(a.stay_kind == 0 || a.stay_kind == 4) << i;
      ASSERT_EQ(w.people.site[i], kNone) << i;
    }
    if (doing == Activity::Kind::Stay && a.stay_kind == 4) {
      ASSERT_NE(w.people.exited[i], kNoExit) << i;
    }
    if (w.people.site[i] != kNone) {
      ASSERT_TRUE(inside_site(w.sites.at(w.people.site[i]), w.people.pos[i])) << i << " t=" << w.t;
    }
    if (w.people.evacuated[i]) {
      ASSERT_TRUE(w.people.tsunami_risk[i]) << i;
    }
    if (w.people.state[i] == 1) {
      ASSERT_NE(doing, Activity::Kind::Trip) << i;
      ASSERT_EQ(w.people.pos[i], trapped_at[i]) << i;
    }
  }
}

struct DayTotals {
  std::uint32_t trips = 0, at_shelters = 0, left = 0;
  std::size_t set_aside = 0;  // due persons the decisions phase passed over, summed over steps
};

DayTotals run_checked_day(const char* id) {
  const ScenarioSpec spec = std::get<ScenarioSpec>(find_scenario(id));
  Sim w = Sim::create(spec, scenario_info(ScenarioSpec(spec)).defaults);
  const std::size_t inhabitants = w.people.size();
  std::vector<Vec2> home(w.people.size());
  for (std::uint32_t i = 0; i < w.people.size(); ++i) home[i] = w.people.pos[i];
  DayTotals totals;
  while (w.t < kRunMinutes) {
    for (const StepPhase& phase : kStepPhases) {
      if (std::string_view(phase.name) == "decisions") {
        totals.set_aside += check_candidates(w);
        if (::testing::Test::HasFailure()) return totals;
      }
      phase.run(w);
      if (std::string_view(phase.name) == "broadcasts") {
        check_audiences(w);
        if (::testing::Test::HasFatalFailure()) return totals;
      }
      if (std::string_view(phase.name) == "shelters") {
        check_presence(w);
        if (::testing::Test::HasFatalFailure()) return totals;
      }
    }
    check_places(w, home);
    if (::testing::Test::HasFatalFailure()) return totals;
    for (std::uint32_t i = 0; i < inhabitants; ++i) {
      totals.trips += w.people.doing[i] == Activity::Kind::Trip;
    }
  }
  // Responders are only ever appended; every inhabitant is still there.
  EXPECT_GE(w.people.size(), inhabitants);
  for (std::uint32_t i = inhabitants; i < w.people.size(); ++i) {
    EXPECT_FALSE(is_inhabitant(w.people.role[i]));
  }
  for (const Site& s : w.sites) {
    if (s.kind == SiteKind::shelter) totals.at_shelters += s.present;
  }
  for (std::uint32_t i = 0; i < inhabitants; ++i) totals.left += w.people.exited[i] != kNoExit;
  return totals;
}

TEST(PeopleRun, ADayOfTheCampusKeepsEverybodyAccountedFor) {
  const DayTotals d = run_checked_day("kawauchi");
  EXPECT_GT(d.trips, 0u);        // people did move
  EXPECT_GT(d.at_shelters, 0u);  // and some sheltered
  EXPECT_GT(d.set_aside, 0u);
}

TEST(PeopleRun, ADayAtTheShelterKeepsEverybodyAccountedFor) {
  const DayTotals d = run_checked_day("shelter");
  EXPECT_GT(d.trips, 0u);
  EXPECT_GT(d.at_shelters, 0u);
  EXPECT_GT(d.set_aside, 0u);
}

// Decisions set again and again before the phase runs leave entries in the waiting heap that
// later settings outlive, many of them at one time; once they pile up past twice the table the
// heap is made anew from the persons not due. The phase still looks at exactly the persons the
// plain rule picks, among them those set to decide at once.
TEST(PeopleRun, DecisionsSetOverAndOverLeaveThePlainRulesPersons) {
  const ScenarioSpec spec = std::get<ScenarioSpec>(find_scenario("kawauchi"));
  Sim w = Sim::create(spec, scenario_info(ScenarioSpec(spec)).defaults);
  std::size_t aside = 0;
  while (w.t < 4 * 60) {
    for (const StepPhase& phase : kStepPhases) {
      if (std::string_view(phase.name) == "decisions") {
        if (w.t >= 60) {
          const auto n = static_cast<std::uint32_t>(w.people.size());
          for (std::uint32_t round = 0; round < 3; ++round) {
            for (std::uint32_t i = round % 2; i < n; i += 2) {
              w.set_next_decision(i, w.t + w.dt * static_cast<float>((i / 2 + round) % 4));
            }
          }
        }
        aside += check_candidates(w);
        if (HasFailure()) return;
      }
      phase.run(w);
    }
  }
  EXPECT_GT(aside, 0u);
}

// The largest scenario's first hour and a half: the tsunami flight, the leaders' first rounds and
// thousands of first decisions, with responders joining the person table.
TEST(PeopleRun, NotosFirstHoursDecideForThePersonsThePlainRulePicks) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "optimised build only";
#endif
  const ScenarioSpec spec = std::get<ScenarioSpec>(find_scenario("noto"));
  Sim w = Sim::create(spec, scenario_info(ScenarioSpec(spec)).defaults);
  while (w.t < 90.0f) {
    for (const StepPhase& phase : kStepPhases) {
      if (std::string_view(phase.name) == "decisions") {
        check_candidates(w);
        if (HasFailure()) return;
      }
      phase.run(w);
      if (std::string_view(phase.name) == "broadcasts") {
        check_audiences(w);
        if (HasFatalFailure()) return;
      }
    }
  }
}

}  // namespace
}  // namespace quelta
