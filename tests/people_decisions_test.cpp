// People's decisions on a small town: tsunami flight, leaders' rounds, first decisions, daily
// trips, the end of stays and the choice of a shelter with room.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/decisions.h"
#include "people_fixture.h"

namespace quelta {
namespace {

using namespace testing;

const Trip& trip_of(const Sim& w, std::uint32_t i) { return w.people[i].activity.trip; }

float dist(Vec2 a, Vec2 b) { return std::sqrt(dist2(a, b)); }

// With self_evac_tsunami at 1, the idle at-risk person flees at once, while the person already on
// a trip draws nothing and keeps its stage 0 until it is free.
TEST(Decisions, TsunamiFlightFirstUnpromptedThenAfterAWarning) {
  Sim w = town();
  w.spec.behavior.self_evac_tsunami = 1;
  const std::uint32_t a = resident(w, {0, 0});
  const std::uint32_t busy = resident(w, {10, 0});
  w.people.tsunami_risk[a] = true;
  w.people.tsunami_risk[busy] = true;
  ASSERT_TRUE(w.route(busy, {0, 200}, kNone, TripPurpose::Home));

  // The replay copy advances as w.rng should for the one idle at-risk person: a u53 draw the test
  // does not inspect, then three u24 draws read back as the angle around the evacuation point, the
  // shelter mode and the delay of the next decision.
  Rng replay = w.rng;
  replay.u53();
  const float v = replay.u24();
  const float mode = replay.u24();
  const float x = replay.u24();
  people_decide(w);
  EXPECT_TRUE(same_stream(w.rng, replay));  // the person on a trip drew nothing
  const Vec2 evac = w.settlements[0].evac_point;
  EXPECT_EQ(evac, w.sites[kShelter1].pos);  // no high ground: the first shelter
  ASSERT_TRUE(on_trip(w, a));
  EXPECT_EQ(trip_of(w, a).purpose, TripPurpose::Evacuate);
  // The flight ends on a 40 m circle around the evacuation point; for example v = 0.25 gives theta
  // ≈ π/2, a point about 40 m north of it.
  const float theta = 6.2831855f * v;
  EXPECT_EQ(trip_of(w, a).points.back(),
            (Vec2{evac.x + 40.0f * std::cos(theta), evac.y + 40.0f * std::sin(theta)}));
  // A mode draw below 0.75 gives shelter mode 1, otherwise 0.
  EXPECT_EQ(w.people[a].shelter_mode, mode < 0.75f ? 1 : 0);
  // Times are in minutes, so the next decision falls 3 to 6 hours on; x = 0.5 gives (3 + 1.5) × 60
  // = 270.
  EXPECT_EQ(w.people.next_decision[a], (3.0f + 3.0f * x) * 60.0f);
  EXPECT_EQ(w.people.tsunami_stage[a], 1);
  EXPECT_EQ(w.people.tsunami_stage[busy], 0);  // its chance comes once it is free
  EXPECT_EQ(trip_of(w, busy).purpose, TripPurpose::Home);

  // Unprompted chance 0: the chance is spent; after a warning the second one uses its own share.
  Sim v2 = town();
  v2.spec.behavior.self_evac_tsunami = 0;
  v2.spec.behavior.warned_evac_tsunami = 1;
  const std::uint32_t b = resident(v2, {0, 0});
  v2.people.tsunami_risk[b] = true;
  // Pushes the ordinary next decision far off, so that only the tsunami stages act in this part.
  v2.people.next_decision[b] = 1e9f;
  people_decide(v2);
  EXPECT_FALSE(on_trip(v2, b));
  EXPECT_EQ(v2.people.tsunami_stage[b], 1);
  v2.t = 10;
  people_decide(v2);  // not warned yet
  EXPECT_EQ(v2.people.tsunami_stage[b], 1);
  // A warning at t = 8, before the present t = 10, opens the second chance.
  v2.people[b].warned_t = 8;
  people_decide(v2);
  EXPECT_EQ(v2.people.tsunami_stage[b], 2);
  ASSERT_TRUE(on_trip(v2, b));
  EXPECT_EQ(trip_of(v2, b).purpose, TripPurpose::Evacuate);
  // Freed again by hand, the person is at stage 2 and is offered no further flight.
  v2.people.doing[b] = Activity::Kind::Idle;
  people_decide(v2);  // no third chance
  EXPECT_FALSE(on_trip(v2, b));
}

TEST(Decisions, LeadersVisitHouseholdsAndEveryTenthTimeTheShelter) {
  Sim w = town();
  const std::uint32_t leader = resident(w, {0, 0});
  w.people.leader[leader] = true;
  household(w, {100, 0}, {leader});
  household(w, {0, 100}, {});
  household(w, {-100, 0}, {});
  // t counts minutes from 16:10, so 30 is 16:40, inside the rounds window for a person not at
  // risk.
  w.t = 30;  // 16:40 local time

  Rng replay = w.rng;
  // One range draw over the three households picks the one visited; the leader's own household is
  // among them.
  const auto k = static_cast<std::uint32_t>(replay.range_u64(3));
  people_decide(w);
  ASSERT_TRUE(on_trip(w, leader));
  EXPECT_EQ(trip_of(w, leader).purpose, TripPurpose::Visit);
  EXPECT_EQ(trip_of(w, leader).target, k);
  const Vec2 h = w.settlements[0].households[k].pos;
  // Visit trips end 4 m east and 4 m north of the household's position.
  EXPECT_EQ(trip_of(w, leader).points.back(), (Vec2{h.x + 4, h.y + 4}));
  EXPECT_EQ(w.visit_lists.at(leader).visits, 1u);

  // While a visit's stay lasts, the leader waits.
  w.people.doing[leader] = Activity::Kind::Stay;
  w.people[leader].activity.until = 40;
  people_decide(w);
  EXPECT_FALSE(on_trip(w, leader));
  EXPECT_EQ(w.visit_lists.at(leader).visits, 1u);

  // After nine visits the tenth trip goes to the first shelter.
  w.visit_lists[leader].visits = 9;
  w.t = 45;
  people_decide(w);
  ASSERT_TRUE(on_trip(w, leader));
  EXPECT_EQ(trip_of(w, leader).purpose, TripPurpose::ToSite);
  EXPECT_EQ(trip_of(w, leader).target, static_cast<std::uint32_t>(kShelter1));
  EXPECT_EQ(w.visit_lists.at(leader).visits, 10u);
}

TEST(Decisions, LeadersRoundsHaveTheirWindow) {
  struct Case {
    const char* what;
    float t;
    bool at_risk;
    int households;
    double rounds_h;
    bool rounds;
  };
  // Worked limits: 16:10 + 349 min is 21:59 and + 351 is 22:01; rounds_h 5 ends the window at 300
  // minutes; at-risk leaders start only at 270 minutes; a settlement needs at least two
  // households.
  const Case cases[] = {
      {"after 20 minutes", 20, false, 2, 36, true},
      {"before 20 minutes", 19, false, 2, 36, false},
      {"at risk before 270 minutes", 269, true, 2, 36, false},
      {"at risk from 270 minutes", 270, true, 2, 36, true},
      {"a settlement of one household", 30, false, 1, 36, false},
      {"21:59 local time", 349, false, 2, 36, true},  // 16:10 + 349 min
      {"22:01 local time", 351, false, 2, 36, false},
      {"at the end of rounds_h", 300, false, 2, 5, true},
      {"after rounds_h", 301, false, 2, 5, false},
  };
  for (const Case& c : cases) {
    Sim w = town();
    w.spec.behavior.rounds_h = c.rounds_h;
    const std::uint32_t leader = resident(w, {0, 0});
    w.people.leader[leader] = true;
    w.people.tsunami_risk[leader] = c.at_risk;
    // Stage 2 and a far-off next decision keep the tsunami flight and the first decision from
    // making a trip of their own.
    w.people.tsunami_stage[leader] = 2;  // no tsunami flight in the way
    w.people.next_decision[leader] = 1e9f;
    for (int h = 0; h < c.households; ++h) household(w, {100.0f * h, 50}, {});
    w.t = c.t;
    people_decide(w);
    EXPECT_EQ(on_trip(w, leader), c.rounds) << c.what;
    // The visit list entry appears only when rounds start, so it tracks the same cases as the
    // trip.
    EXPECT_EQ(w.visit_lists.contains(leader), c.rounds) << c.what;
  }
}

TEST(Decisions, FirstDecisionChoosesAModeThenActsOnIt) {
  Sim w = town();
  w.spec.settlements[0].evac_ratio = 0.813;
  w.spec.settlements[0].car_ratio = 0.25;
  w.spec.behavior.evac_delay_h = 0.8;
  const std::uint32_t n = 4000;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t p = resident(w, {static_cast<float>(i % 40), 0});
    w.people.tsunami_risk[p] = true;
    // Stage 2 keeps every person out of tsunami flight, so only the first decision runs.
    w.people.tsunami_stage[p] = 2;
  }
  people_decide(w);
  std::array<int, 3> modes{};
  float latest = 0;
  for (std::uint32_t i = 0; i < w.people.size(); ++i) {
    ASSERT_LE(w.people[i].shelter_mode, 2);
    ++modes[w.people[i].shelter_mode];
    EXPECT_FALSE(w.people.settled[i]);
    // The first decision always lies at least one minute after t = 0.
    EXPECT_GE(w.people.next_decision[i], 1.0f);
    latest = std::max(latest, w.people.next_decision[i]);
  }
  // At risk, r = min(1.4 × 0.813, 0.95) = 0.95: modes 1, 2, 0 with 0.7125, 0.2375, 0.05.
  EXPECT_NEAR(modes[1] / double(n), 0.7125, 0.025);
  EXPECT_NEAR(modes[2] / double(n), 0.2375, 0.025);
  EXPECT_NEAR(modes[0] / double(n), 0.05, 0.015);

  // At the latest drawn time every person's decision is due, so each acts on its mode in one call.
  w.t = latest;
  people_decide(w);
  const Vec2 shelter = w.sites[kShelter1].pos;
  for (std::uint32_t i = 0; i < n; ++i) {
    const Person& p = w.people[i];
    ASSERT_TRUE(w.people.settled[i]);
    switch (p.shelter_mode) {
      case 1:
        ASSERT_TRUE(on_trip(w, i));
        EXPECT_EQ(trip_of(w, i).purpose, TripPurpose::ToSite);
        EXPECT_EQ(p.staff_site, static_cast<std::uint32_t>(kShelter1));
        break;
      case 2: {
        ASSERT_TRUE(on_trip(w, i));
        EXPECT_EQ(trip_of(w, i).purpose, TripPurpose::Evacuate);
        const Vec2 to = trip_of(w, i).points.back();
        const float from_shelter = dist(to, shelter);
        // A car sleeper parks 15 to 55 m beyond the shelter's 20 m radius, that is 35 to 75 m from
        // its centre, with a small tolerance either side.
        const bool parked_near = from_shelter >= 20 + 15 - 0.01f && from_shelter <= 20 + 55 + 0.01f;
        // Otherwise the car stays 8 m east and 8 m north of home.
        EXPECT_TRUE(parked_near || to == (Vec2{w.people.home[i].x + 8, w.people.home[i].y + 8}))
            << i;
        break;
      }
      default:
        // Mode 0 people are already home, so they only get a later decision time.
        EXPECT_FALSE(on_trip(w, i));  // already at home
        EXPECT_GE(w.people.next_decision[i], w.t);
    }
  }
}

TEST(Decisions, FirstDecisionEdges) {
  // No delay: exactly one minute.
  Sim w = town();
  w.spec.behavior.evac_delay_h = 0;
  const std::uint32_t a = resident(w, {0, 0});
  w.t = 7;
  people_decide(w);
  // With no delay the decision falls exactly one minute after t = 7.
  EXPECT_EQ(w.people.next_decision[a], 8.0f);

  // A car sleeper of a settlement without shelters parks by the house.
  Sim c = town();
  c.settlements[0].shelters.clear();
  const std::uint32_t car = resident(c, {5, 5});
  c.people[car].shelter_mode = 2;
  people_decide(c);
  ASSERT_TRUE(on_trip(c, car));
  // Home at (5, 5) plus the 8 m offset in each axis gives (13, 13).
  EXPECT_EQ(trip_of(c, car).points.back(), (Vec2{13, 13}));
  EXPECT_EQ(trip_of(c, car).purpose, TripPurpose::Evacuate);

  // Mode 1 without any shelter falls back to staying at home; mode 0 away from home goes home.
  const std::uint32_t sheltering = resident(c, {0, 0});
  c.people[sheltering].shelter_mode = 1;
  const std::uint32_t away = resident(c, {0, 0});
  c.people[away].shelter_mode = 0;
  // Moved 31 m north of home, so mode 0 sends this person home.
  c.people.pos[away] = {0, 31};
  people_decide(c);
  EXPECT_EQ(c.people[sheltering].shelter_mode, 0);
  EXPECT_FALSE(on_trip(c, sheltering));
  ASSERT_TRUE(on_trip(c, away));
  EXPECT_EQ(trip_of(c, away).purpose, TripPurpose::Home);
}

// n people present at the town's building when the disaster strikes.
void occupy_building(Sim& w, std::uint32_t n) {
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t p =
        w.add_person(w.sites[kBuilding].pos, AgentKind::resident, 0, kNone, AgeClass::adult, false);
    w.people.site[p] = kBuilding;
  }
}

TEST(Decisions, BuildingOccupantsMoveToAnOpenSpaceThenLeaveOrShelter) {
  Sim w = town();
  const std::uint32_t n = 1000;
  occupy_building(w, n);
  people_decide(w);
  for (std::uint32_t i = 0; i < n; ++i) {
    const Person& p = w.people[i];
    EXPECT_EQ(p.shelter_mode, 3);
    EXPECT_FALSE(w.people.settled[i]);
    EXPECT_GE(w.people.next_decision[i], 60.0f);
    // The first decision of an occupant falls 60 to 180 minutes on.
    EXPECT_LT(w.people.next_decision[i], 180.0f);
    ASSERT_TRUE(on_trip(w, i));
    EXPECT_EQ(trip_of(w, i).purpose, TripPurpose::ToSite);
    EXPECT_EQ(trip_of(w, i).target, static_cast<std::uint32_t>(kOpen));
    // Open-space trips end within the site's 10 m radius of its centre.
    EXPECT_LE(dist(trip_of(w, i).points.back(), w.sites[kOpen].pos), 10.01f);
  }

  // Without an open space they stay put, and at their next decision 60 % leave the area, the
  // others go to the nearest shelter.
  Sim v = town();
  // Changing the kind of the open space leaves the town with none.
  v.sites[kOpen].kind = SiteKind::hospital;
  occupy_building(v, n);
  people_decide(v);
  for (std::uint32_t i = 0; i < n; ++i) {
    EXPECT_EQ(v.people[i].shelter_mode, 3);
    EXPECT_FALSE(on_trip(v, i));
  }
  // Every occupant's decision is due before 180, so all decide in this call.
  v.t = 180;
  people_decide(v);
  int leaving = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    const Person& p = v.people[i];
    EXPECT_TRUE(v.people.settled[i]);
    ASSERT_TRUE(on_trip(v, i));
    if (p.leaving) {
      ++leaving;
      EXPECT_EQ(trip_of(v, i).purpose, TripPurpose::ToExit);
      EXPECT_EQ(trip_of(v, i).points.back(), v.node_pos[0]);
    } else {
      EXPECT_EQ(trip_of(v, i).purpose, TripPurpose::ToSite);
      // From the building at (-300, 0) the first shelter is about 424 m away and the second about
      // 671 m, so the first is nearest.
      EXPECT_EQ(p.staff_site, static_cast<std::uint32_t>(kShelter1));  // the nearest
    }
  }
  EXPECT_NEAR(leaving / double(n), 0.6, 0.05);
}

// A settled adult resident at home by day (t = 0 is 16:10), due for a decision.
std::uint32_t settled_resident(Sim& w, bool driver, std::uint32_t site = kNone) {
  // The optional site also moves the person to the site's position.
  const std::uint32_t i = resident(w, {0, 0});
  Person& p = w.people[i];
  w.people.settled[i] = true;
  p.shelter_mode = 0;
  w.people.driver[i] = driver;
  if (site != kNone) {
    w.people.site[i] = site;
    w.people.pos[i] = w.sites[site].pos;
  }
  return i;
}

TEST(Decisions, DailyTripsAlternateBetweenHomeAndTheShelter) {
  Sim w = town();
  w.spec.behavior.trips_per_day = 2;
  const std::uint32_t home = settled_resident(w, false);
  const std::uint32_t sheltered = settled_resident(w, true, kShelter2);
  Rng replay = w.rng;
  // The home resident has the lower index, so its exponential draw comes first; two trips a day
  // give a mean gap of 1440 / 2 = 720 minutes.
  const float e_home = replay.exp1();
  people_decide(w);
  EXPECT_EQ(w.people.next_decision[home], e_home * 720.0f);
  ASSERT_TRUE(on_trip(w, home));
  EXPECT_EQ(trip_of(w, home).target, static_cast<std::uint32_t>(kShelter1));
  ASSERT_TRUE(on_trip(w, sheltered));
  EXPECT_EQ(trip_of(w, sheltered).purpose, TripPurpose::Home);

  // Nobody trips by night, and children never do; both still draw their next decision time.
  struct Case {
    const char* what;
    float t;
    AgeClass age;
  };
  // 16:10 + 180 min is 19:10 and 16:10 + 880 min is 06:50, both night.
  for (const Case& c : {Case{"19:10", 180, AgeClass::adult}, Case{"06:50", 880, AgeClass::adult},
                        Case{"a child by day", 0, AgeClass::child}}) {
    Sim n = town();
    const std::uint32_t p = settled_resident(n, true);
    n.people[p].age_class = c.age;
    n.t = c.t;
    people_decide(n);
    EXPECT_FALSE(on_trip(n, p)) << c.what;
    EXPECT_GT(n.people.next_decision[p], c.t) << c.what;
  }
  // trips_per_day 0: a decision every 100 days on average.
  Sim z = town();
  z.spec.behavior.trips_per_day = 0;
  const std::uint32_t p = settled_resident(z, false);
  Rng r = z.rng;
  const float e = r.exp1();
  people_decide(z);
  // With zero trips a day the gap uses 144000 minutes, 100 days of 1440.
  EXPECT_EQ(z.people.next_decision[p], e * 144000.0f);
}

TEST(Decisions, DriversAtSheltersLeaveForGoodAtTheSquaredRate) {
  // trips_per_day 0.5 and leave_per_day 0.25: 0.25 / 0.5² = 1, so every decision of a driver at
  // a shelter is a departure (at 0.25 / 0.5 half of them would stay).
  Sim w = town();
  w.spec.behavior.trips_per_day = 0.5;
  w.spec.behavior.leave_per_day = 0.25;
  // People 0 to 199 are these drivers, so the loop below checks each of them.
  for (int i = 0; i < 200; ++i) settled_resident(w, true, kShelter1);
  people_decide(w);
  for (std::uint32_t i = 0; i < 200; ++i) {
    ASSERT_TRUE(on_trip(w, i));
    EXPECT_EQ(trip_of(w, i).purpose, TripPurpose::ToExit);
    EXPECT_TRUE(w.people[i].leaving);
  }

  // Never with leave_per_day 0, but its draw is still taken: E, V, U1, U2, then home.
  Sim v = town();
  v.spec.behavior.leave_per_day = 0;
  const std::uint32_t d = settled_resident(v, true, kShelter1);
  // The replay takes the draws in the order named above and shows that no further draw follows.
  Rng replay = v.rng;
  replay.exp1();
  replay.u53();
  replay.u53();
  replay.u24();
  people_decide(v);
  EXPECT_TRUE(same_stream(v.rng, replay));
  EXPECT_FALSE(v.people[d].leaving);
  EXPECT_EQ(trip_of(v, d).purpose, TripPurpose::Home);
}

TEST(Decisions, DriversLookForASignal) {
  Sim w = town();
  w.spec.behavior.signal_trip_share = 1;
  const std::uint32_t walker = settled_resident(w, false);
  const std::uint32_t driver = settled_resident(w, true);
  const std::uint32_t sheltered = settled_resident(w, true, kShelter1);
  people_decide(w);
  EXPECT_EQ(trip_of(w, walker).target, static_cast<std::uint32_t>(kShelter1));
  for (std::uint32_t i : {driver, sheltered}) {
    ASSERT_TRUE(on_trip(w, i));
    EXPECT_EQ(trip_of(w, i).purpose, TripPurpose::ToSite);
    EXPECT_EQ(trip_of(w, i).target, static_cast<std::uint32_t>(kSignal));
    // A signal trip draws its next decision 90 to 180 minutes on.
    EXPECT_GE(w.people.next_decision[i], 90.0f);
    EXPECT_LT(w.people.next_decision[i], 180.0f);
  }
  // The signal trip leaves each person's shelter mode as it was.
  EXPECT_EQ(w.people[driver].shelter_mode, 0);
  EXPECT_EQ(w.people[sheltered].shelter_mode, 1);

  // Without a signal spot: out of the area and back (not for good); without exits either: the
  // ordinary trip.
  Sim v = town();
  v.spec.behavior.signal_trip_share = 1;
  // Changing the kind of the signal spot leaves the town without one.
  v.sites[kSignal].kind = SiteKind::hospital;
  const std::uint32_t out = settled_resident(v, true);
  people_decide(v);
  ASSERT_TRUE(on_trip(v, out));
  EXPECT_EQ(trip_of(v, out).purpose, TripPurpose::ToExit);
  EXPECT_FALSE(v.people[out].leaving);
  v.exits.clear();
  v.people.doing[out] = Activity::Kind::Idle;
  // Freed by hand and due at once, so the next call decides again with no exits.
  v.set_next_decision(out, 0);
  people_decide(v);
  EXPECT_EQ(trip_of(v, out).target, static_cast<std::uint32_t>(kShelter1));
}

TEST(Decisions, EndOfStaysByKind) {
  struct Case {
    const char* what;
    std::uint8_t kind;
    bool outside;
    bool staff;
    bool trip;
    TripPurpose purpose;
  };
  const Case cases[] = {
      {"kind 0", 0, false, false, false, TripPurpose::Home},
      {"kind 2: home", 2, false, false, true, TripPurpose::Home},
      {"kind 1: a shelter", 1, false, false, true, TripPurpose::ToSite},
      {"kind 3: a shelter", 3, false, false, true, TripPurpose::ToSite},
      {"kind 4 inside", 4, false, false, false, TripPurpose::Home},
      {"kind 4: back home", 4, true, false, true, TripPurpose::Home},
      {"kind 4: back to the own shelter", 4, true, true, true, TripPurpose::ToSite},
  };
  for (const Case& c : cases) {
    Sim w = town();
    const std::uint32_t p = settled_resident(w, true);
    Person& q = w.people[p];
    // Placed 500 m north of home so that any return trip is a real trip.
    w.people.pos[p] = {0, 500};
    w.people.doing[p] = Activity::Kind::Stay;
    q.activity.until = 50;
    q.activity.stay_kind = c.kind;
    w.people.next_decision[p] = 20;
    // An exit index of 0 marks the person as outside the area through the only exit.
    if (c.outside) w.people.exited[p] = 0;
    if (c.staff) q.staff_site = kShelter2;
    // At t = 49 the stay ending at 50 still holds; at 50 it ends.
    w.t = 49;
    people_decide(w);
    EXPECT_EQ(w.people.doing[p], Activity::Kind::Stay) << c.what;  // not over yet
    w.t = 50;
    people_decide(w);
    EXPECT_EQ(on_trip(w, p), c.trip) << c.what;
    if (c.trip) {
      EXPECT_EQ(trip_of(w, p).purpose, c.purpose) << c.what;
    } else {
      EXPECT_EQ(w.people.doing[p], Activity::Kind::Idle) << c.what;
    }
    if (c.outside) {
      EXPECT_EQ(w.people.exited[p], kNoExit) << c.what;
      // Returning travellers re-enter at the exit's road node.
      EXPECT_EQ(trip_of(w, p).points.front(), w.node_pos[0]) << c.what;  // back in at the exit
    }
    if (c.staff) {
      EXPECT_EQ(trip_of(w, p).target, static_cast<std::uint32_t>(kShelter2));
    }
  }
}

TEST(Decisions, PlanTripPicksTheFirstShelterWithRoom) {
  struct Case {
    std::uint32_t present1, present2;
    std::uint32_t chosen;
  };
  // Limits: shelter 1 max(1.3 × 10, 20) = 20, shelter 2 max(130, 20) = 130.
  for (const Case& c : {Case{15, 50, kShelter1}, Case{25, 50, kShelter2}, Case{20, 129, kShelter2},
                        Case{25, 130, kShelter1}}) {
    Sim w = town();
    const std::uint32_t p = resident(w, {0, 0});
    w.sites[kShelter1].present = c.present1;
    w.sites[kShelter2].present = c.present2;
    EXPECT_TRUE(w.plan_trip(p));
    EXPECT_EQ(w.people[p].staff_site, c.chosen) << c.present1 << " " << c.present2;
    EXPECT_EQ(trip_of(w, p).target, c.chosen);
  }
  // An observed peak counts as capacity.
  Sim w = town();
  const std::uint32_t p = resident(w, {0, 0});
  w.sites[kShelter1].present = 25;
  // A peak of 40 exceeds the limit of 20, so 25 present still leaves room.
  w.sites[kShelter1].peak_observed = 40;
  EXPECT_TRUE(w.plan_trip(p));
  EXPECT_EQ(w.people[p].staff_site, static_cast<std::uint32_t>(kShelter1));

  // No settlement, or no shelters: false, nothing changes.
  const std::uint32_t visitor =
      w.add_person({0, 0}, AgentKind::resident, 0, kNone, AgeClass::adult, false);
  EXPECT_FALSE(w.plan_trip(visitor));
  w.settlements[0].shelters.clear();
  const std::uint32_t r = resident(w, {0, 0});
  EXPECT_FALSE(w.plan_trip(r));
  EXPECT_EQ(w.people[r].staff_site, kNone);
}

TEST(Decisions, RespondersStaffAndTheDeadAreLeftAlone) {
  Sim w = town();
  const std::uint32_t dead = resident(w, {0, 0});
  // State 2 marks a dead person and state 1 a trapped one.
  w.people.state[dead] = 2;
  const std::uint32_t trapped = resident(w, {0, 0});
  w.people.state[trapped] = 1;
  const std::uint32_t staff = resident(w, {0, 0});
  w.people.role[staff] = AgentKind::staff;
  w.people.settled[staff] = true;
  const std::uint32_t team = resident(w, {0, 0});
  w.people.role[team] = AgentKind::rescue;
  // No generator draw at all shows that none of the four was considered.
  const Rng before = w.rng;
  people_decide(w);
  EXPECT_TRUE(same_stream(w.rng, before));
  for (std::uint32_t i : {dead, trapped, staff, team}) {
    EXPECT_FALSE(on_trip(w, i));
    // 255 is the shelter mode nobody has chosen yet.
    EXPECT_EQ(w.people[i].shelter_mode, 255);
  }
}

}  // namespace
}  // namespace quelta
