// Rescue dispatch, work at a case, search, and false rescue requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "ops/operations.h"
#include "ops_test_util.h"

namespace quelta {
namespace {

using testing::add_responder;
using testing::arrive;
using testing::kFire;
using testing::kHq;
using testing::ops_world;
using testing::trap;
using testing::travelling;

// The ops world at t = 10000 (teams at the origin), with search not yet allowed.
Sim rescue_world() {
  // search_from_h of 1000 hours is far beyond any time used here, so no team searches. The
  // duration range of 1 to 4 hours gives work times of 60 to 240 minutes.
  Sim w = ops_world();
  w.t = 10000;
  w.spec.rescue.search_from_h = 1000;
  w.spec.rescue.duration_h = {1, 4};
  return w;
}

// Traps settlement resident `person` at (x, y) metres from the origin.
std::uint32_t trap_at(Sim& w, std::uint32_t person, Vec2 pos, bool heavy = true) {
  // The person is moved first so the trapped case records the new position.
  w.people.pos[person] = pos;
  return trap(w, person, heavy);
}

void known_to_ops(Sim& w, std::uint32_t c, float t) {
  // Marks the case's request as known to operations at a chosen time directly, so its age can be
  // set in the past without going through reach_ops.
  const std::uint32_t m = w.trapped[c].msg;
  w.ops_msgs.insert(m);
  w.messages[m].t_ops = t;
}

// From the cases: a heavy case outweighs between 7899 and 7999 minutes of being known longer. Each
// extra 500 m weighs about as much as 10 minutes, since a case 500 m farther but known 11 minutes
// longer wins. A request seen only on social networks loses even with 99 minutes more.
TEST(RescueDispatch, RequestsAreRankedByHowLongKnownHowFarAndHowUrgent) {
  struct Side {
    float known_ago;
    float north_m;
    bool light = false;
    bool social_only = false;  // posted, not online, unknown to headquarters
  };
  struct Case {
    const char* name;
    Side a, b;
    bool a_first;
  };
  const Case cases[] = {
      {"a light case known 10 h behind a heavy one known 1 min", {600, 500, true}, {1, 500}, false},
      {"a light case known 7999 min longer overtakes", {8000, 500, true}, {1, 500}, true},
      {"a light case known 7899 min longer does not", {7900, 500, true}, {1, 500}, false},
      {"the nearer of two heavy cases known together", {5, 1000}, {5, 600}, false},
      {"500 m weigh as much as 10 min", {21, 1000}, {10, 500}, true},
      {"a request seen only on social networks waits", {100, 500, false, true}, {1, 500}, false},
  };
  for (const Case& c : cases) {
    Sim w = rescue_world();
    // The two cases sit 10 m apart east to west, so only north_m, how long each has been known and
    // weight separate them.
    const std::uint32_t a = trap_at(w, 0, {0, c.a.north_m}, !c.a.light);
    const std::uint32_t b = trap_at(w, 1, {10, c.b.north_m}, !c.b.light);
    known_to_ops(w, a, w.t - c.a.known_ago);
    known_to_ops(w, b, w.t - c.b.known_ago);
    if (c.a.social_only) w.messages[w.trapped[a].msg].t_sns = 0;
    const std::uint32_t team = add_responder(w, AgentKind::rescue, kHq);
    run_operations(w);
    EXPECT_EQ(w.trapped[c.a_first ? a : b].team, team) << c.name;
    EXPECT_EQ(w.trapped[c.a_first ? b : a].team, kNone) << c.name;
  }
}

// Once the socially posted request is also online, or known to headquarters for 100 minutes, it
// ranks by age again and wins over the case known for 1 minute.
TEST(RescueDispatch, ThePenaltyOfSocialNetworksGoesOnceKnownElsewhere) {
  for (const bool online : {true, false}) {
    Sim w = rescue_world();
    const std::uint32_t a = trap_at(w, 0, {0, 500});
    const std::uint32_t b = trap_at(w, 1, {10, 500});
    known_to_ops(w, a, w.t - 100);
    known_to_ops(w, b, w.t - 1);
    Message& m = w.messages[w.trapped[a].msg];
    m.t_sns = 0;
    if (online) {
      m.t_internet = 0;
    } else {
      m.t_hq = w.t - 100;
    }
    const std::uint32_t team = add_responder(w, AgentKind::rescue, kHq);
    run_operations(w);
    EXPECT_EQ(w.trapped[a].team, team);
  }
}

// The team bound to the zone at kFire plans from what headquarters knows. The central team plans
// from what operations knows, so each takes a different case.
TEST(RescueDispatch, ZonalTeamsActOnTheirHeadquartersOthersOnOperations) {
  Sim w = rescue_world();
  const std::uint32_t at_hq = trap_at(w, 0, {0, 500});
  const std::uint32_t at_ops = trap_at(w, 1, {0, 600});
  w.t = 9000;
  w.reach_hq(0, w.trapped[at_hq].msg);
  w.reach_ops(w.trapped[at_ops].msg);
  w.t = 10000;
  const std::uint32_t local = add_responder(w, AgentKind::rescue, kFire, true);
  const std::uint32_t central = add_responder(w, AgentKind::rescue, kHq);
  run_operations(w);
  EXPECT_EQ(w.trapped[at_hq].team, local);
  EXPECT_EQ(w.trapped[at_ops].team, central);
}

// A case is skipped once a team holds it, while neighbours are on it until a later time (10100 >
// 10000), or once it has an outcome. The far case at 900 m is therefore the only choice.
TEST(RescueDispatch, CasesTakenOrLeftToNeighboursAreNoCandidates) {
  Sim w = rescue_world();
  const std::uint32_t taken = trap_at(w, 0, {0, 100});
  const std::uint32_t neighbours = trap_at(w, 1, {0, 200}, false);
  const std::uint32_t ended = trap_at(w, 2, {0, 300});
  const std::uint32_t open = trap_at(w, 3, {0, 900});
  for (std::uint32_t c : {taken, neighbours, ended, open}) known_to_ops(w, c, 9000);
  w.trapped[taken].team = 7;
  w.trapped[neighbours].neighbor_t = 10100;
  w.trapped[ended].outcome = 3;
  const std::uint32_t team = add_responder(w, AgentKind::rescue, kHq);
  run_operations(w);
  EXPECT_EQ(w.trapped[open].team, team);
  EXPECT_EQ(w.agents[team].target, open);
}

// The eight unreachable cases rank first because they have been known for 100 minutes. When all
// eight fail, the ninth is never tried, so the team idles and plans again at t + 30. With seven
// unreachable cases, the eighth try reaches `last`.
TEST(RescueDispatch, AtMostEightRequestsAreTriedPerPlanning) {
  for (const std::uint32_t unreachable : {8u, 7u}) {
    Sim w = rescue_world();
    // Beside the road node that no road reaches, 8.9 km west.
    for (std::uint32_t i = 0; i < unreachable; ++i) {
      known_to_ops(w, trap_at(w, i, {-8890, static_cast<float>(i)}), w.t - 100);
    }
    // Reachable, ranked after them: known later.
    const std::uint32_t last = trap_at(w, 10, {4400, 0});
    known_to_ops(w, last, w.t);
    const std::uint32_t team = add_responder(w, AgentKind::rescue, kHq);
    run_operations(w);
    if (unreachable == 8) {
      EXPECT_EQ(w.trapped[last].team, kNone);
      EXPECT_EQ(w.agents[team].state, AgentState::idle);
      EXPECT_EQ(w.agents[team].next_plan_t, w.t + 30);
    } else {
      EXPECT_EQ(w.trapped[last].team, team);
      EXPECT_EQ(w.agents[team].state, AgentState::rescue);
    }
  }
}

// A helicopter flies a two-point straight trip at speed 2500 to the victim, even where no road
// leads. Its site stays kHq while it flies.
TEST(RescueDispatch, HelicoptersFlyStraightAndTeamsWalkWhenTheyCannotDrive) {
  Sim w = rescue_world();
  const std::uint32_t far_west = trap_at(w, 0, {-8890, 0});
  known_to_ops(w, far_west, 9000);
  const std::uint32_t heli = add_responder(w, AgentKind::rescue, kHq, false, true);
  run_operations(w);
  const Person& h = w.people[w.agents[heli].person];
  ASSERT_TRUE(travelling(w, w.agents[heli].person));
  EXPECT_EQ(w.trapped[far_west].team, heli);
  EXPECT_EQ(h.activity.trip.points.size(), 2u);
  EXPECT_EQ(h.activity.trip.points.back(), w.people.pos[0]);
  EXPECT_EQ(h.activity.trip.speed, 2500.0f);
  EXPECT_EQ(h.activity.trip.purpose, TripPurpose::Task);
  EXPECT_EQ(w.people.site[w.agents[heli].person], kHq);

  // The road east is cut where walkers can pass, and the team knows it from its briefing.
  const std::uint32_t east = trap_at(w, 1, {4400, 0});
  known_to_ops(w, east, 9000);
  // Road 1 is cut but open to walkers, and the team learns the cut from operations. So it walks to
  // the case at speed 60 instead of driving.
  const std::uint32_t cut = w.new_message(MsgKind::road_cut, {0, 0}, 0, "cut");
  w.roads[1].cut_msg = cut;
  w.roads[1].foot_ok = true;
  w.reach_ops(cut);
  const std::uint32_t team = add_responder(w, AgentKind::rescue, kHq);
  run_operations(w);
  const Trip& trip = w.people[w.agents[team].person].activity.trip;
  ASSERT_TRUE(travelling(w, w.agents[team].person));
  EXPECT_EQ(w.trapped[east].team, team);
  EXPECT_EQ(trip.speed, 60.0f);
  EXPECT_TRUE(trip.on_foot);
  EXPECT_EQ(trip.purpose, TripPurpose::Task);
}

// A planning orders only the choices it may try; those must come out as a sort of the whole list
// puts them, whatever the rest, with keys tied often and in either of the two orders used.
TEST(RescuePlanning, TheChoicesTriedComeInTheOrderOfAWholeSort) {
  // order_front(v, n) must put the first min(n, size) entries exactly where a full sort puts them,
  // and may leave the rest in any order. It is checked with the default comparison on pairs and
  // with higher_first, which sorts descending by first and breaks ties by ascending second.
  struct Case {
    std::size_t size;
    std::size_t front;
    int distinct_keys;  // few make many ties, broken by the second member
  };
  const Case cases[] = {{0, 8, 3},        {1, 8, 3},     {7, 8, 2},     {8, 8, 2},
                        {9, 8, 4},        {40, 8, 3},    {40, 5, 40},   {566, 5, 7},
                        {566, 5, 100000}, {1500, 8, 12}, {1500, 0, 12}, {1500, 1500, 30},
                        {300, 1, 1}};
  // A fixed seed, so every run checks the same lists.
  std::mt19937 gen(20240101);
  const auto higher_first = [](const auto& x, const auto& y) {
    return x.first > y.first || (x.first == y.first && x.second < y.second);
  };
  for (const Case& c : cases) {
    std::uniform_int_distribution<int> key(0, c.distinct_keys - 1);
    std::vector<std::pair<float, std::uint32_t>> keys;
    std::vector<std::pair<double, std::uint32_t>> scores;
    for (std::uint32_t i = 0; i < c.size; ++i) {
      // Keys are multiples of 0.25 so float comparisons are exact. The unique index in second
      // makes every ordering total, so the sorted result is unique even with many ties.
      keys.emplace_back(0.25f * static_cast<float>(key(gen)), i);
      scores.emplace_back(0.5 * key(gen), static_cast<std::uint32_t>(c.size - 1 - i));
    }
    // Only keys is shuffled, so scores arrive with second descending and the ties must still be
    // put in ascending order.
    std::shuffle(keys.begin(), keys.end(), gen);
    auto sorted_keys = keys;
    auto sorted_scores = scores;
    std::sort(sorted_keys.begin(), sorted_keys.end());
    std::sort(sorted_scores.begin(), sorted_scores.end(), higher_first);
    order_front(keys, c.front);
    order_front(scores, c.front, higher_first);
    // A front larger than the list covers the whole list. For example, 8 in front of 7 entries
    // checks all 7.
    const std::size_t front = std::min(c.front, c.size);
    SCOPED_TRACE(::testing::Message() << c.size << " entries, " << c.front << " in front");
    ASSERT_EQ(keys.size(), c.size);
    ASSERT_EQ(scores.size(), c.size);
    EXPECT_TRUE(std::equal(keys.begin(), keys.begin() + front, sorted_keys.begin()));
    EXPECT_TRUE(std::equal(scores.begin(), scores.begin() + front, sorted_scores.begin()));
    // The rest is the same entries, in whatever order.
    std::sort(keys.begin(), keys.end());
    std::sort(scores.begin(), scores.end(), higher_first);
    EXPECT_EQ(keys, sorted_keys);
    EXPECT_EQ(scores, sorted_scores);
  }
}

// After arrival, the first planning draws an end time between 60 and 240 minutes ahead. At that
// time the case gets outcome 2 and the victim is freed. The freed victim is no longer settled, has
// shelter_mode 1, and next decides 30 minutes later. The team goes idle with timer kInf.
TEST(RescueWork, TheTeamWorksForADrawnTimeAndFreesTheVictim) {
  Sim w = rescue_world();
  const std::uint32_t c = trap_at(w, 0, {0, 500});
  known_to_ops(w, c, 9000);
  const std::uint32_t team = add_responder(w, AgentKind::rescue, kHq);
  run_operations(w);
  arrive(w, w.agents[team].person);
  w.t = 10010;
  run_operations(w);
  const float until = w.agents[team].timer;
  EXPECT_GE(until, 10010.0f + 60);
  EXPECT_LE(until, 10010.0f + 240);
  w.t = until - 1;
  run_operations(w);
  EXPECT_EQ(w.trapped[c].outcome, 0);
  w.t = until;
  run_operations(w);
  const TrappedCase& k = w.trapped[c];
  EXPECT_EQ(k.outcome, 2);
  EXPECT_EQ(k.end_t, until);
  EXPECT_EQ(w.counters.rescued_by_team, 1u);
  const Person& v = w.people[0];
  EXPECT_EQ(w.people.state[0], 0);
  EXPECT_FALSE(w.people.settled[0]);
  EXPECT_EQ(v.shelter_mode, 1);
  EXPECT_EQ(w.people.next_decision[0], until + 30);
  EXPECT_EQ(w.agents[team].state, AgentState::idle);
  EXPECT_EQ(w.agents[team].timer, kInf);
  EXPECT_EQ(k.team, team);  // the record of who freed the victim stays
}

// Outcome 3 or 1, set while the team works, ends the work. The team goes idle and rescued_by_team
// is not counted.
TEST(RescueWork, AVictimWhoDiesOrIsFreedMeanwhileEndsTheWork) {
  for (const std::uint8_t outcome : {std::uint8_t{3}, std::uint8_t{1}}) {
    Sim w = rescue_world();
    const std::uint32_t c = trap_at(w, 0, {0, 500});
    known_to_ops(w, c, 9000);
    const std::uint32_t team = add_responder(w, AgentKind::rescue, kHq);
    run_operations(w);
    arrive(w, w.agents[team].person);
    run_operations(w);
    w.trapped[c].outcome = outcome;
    w.t += 10;
    run_operations(w);
    EXPECT_EQ(w.agents[team].state, AgentState::idle);
    EXPECT_EQ(w.counters.rescued_by_team, 0u);
  }
}

// The range is closed, so 2 to 2 hours always gives exactly 120 minutes. A reversed range of 4 to
// 1 raises FatalError. `bad` is copied after arrival so both worlds plan from the same point.
TEST(RescueWork, TheDurationRangeIsClosedAndChecked) {
  Sim w = rescue_world();
  w.spec.rescue.duration_h = {2, 2};
  const std::uint32_t c = trap_at(w, 0, {0, 500});
  known_to_ops(w, c, 9000);
  const std::uint32_t team = add_responder(w, AgentKind::rescue, kHq);
  run_operations(w);
  arrive(w, w.agents[team].person);
  Sim bad = w;
  run_operations(w);
  EXPECT_EQ(w.agents[team].timer, w.t + 120);
  bad.spec.rescue.duration_h = {4, 1};
  EXPECT_THROW(run_operations(bad), FatalError);
}

// The ops world's settlement 0 (20 people, beside S1) collapsed at 0.2, and a second settlement
// beside S2 of 30 people collapsed at 0.1.
Sim search_world() {
  Sim w = rescue_world();
  w.settlements[0].collapse = 0.2;
  Settlement other = w.settlements[0];
  other.households.clear();
  other.pos = w.sites[4].pos;
  other.node = 2;
  other.collapse = 0.1;
  other.population = 30;
  w.settlements.push_back(other);
  // The search hour becomes 10000 / 60 hours, which is the same instant as t = 10000 in minutes.
  w.spec.rescue.search_from_h = 10000 / 60.0;
  return w;
}

TEST(RescueSearch, IdleGroundTeamsSearchTheMostDamagedAfterTheSearchHour) {
  Sim w = search_world();
  w.t = 9999;
  const std::uint32_t early = add_responder(w, AgentKind::rescue, kHq);
  run_operations(w);
  EXPECT_EQ(w.agents[early].state, AgentState::idle);
  EXPECT_EQ(w.agents[early].next_plan_t, 10029.0f);

  w.t = 10000;
  const std::uint32_t first = add_responder(w, AgentKind::rescue, kHq);
  const std::uint32_t second = add_responder(w, AgentKind::rescue, kHq);
  const std::uint32_t heli = add_responder(w, AgentKind::rescue, kHq, false, true);
  run_operations(w);
  EXPECT_EQ(w.agents[first].state, AgentState::search);
  EXPECT_EQ(w.agents[first].target, 0u);  // 0.2 × 20 ahead of 0.1 × 30
  EXPECT_EQ(w.agents[first].timer, 10360.0f);
  // With one team-hour spent on the first, the second goes to the other.
  EXPECT_EQ(w.agents[second].target, 1u);
  EXPECT_EQ(w.settlements[0].search_effort, 1.0f);
  EXPECT_EQ(w.settlements[1].search_effort, 1.0f);
  EXPECT_EQ(w.people[w.agents[first].person].activity.trip.purpose, TripPurpose::Task);
  EXPECT_EQ(w.agents[heli].state, AgentState::idle);
}

TEST(RescueSearch, ASearchFindsAVictimWhoseRequestReachedNobody) {
  Sim w = search_world();
  // With 60 finds per hour and one-minute steps, a search looks in every step, so the hidden case
  // is found at once.
  w.spec.rescue.search_find_per_h = 60;  // with one-minute steps every step looks
  w.dt = 1;
  const std::uint32_t reported = trap_at(w, 2, w.people.pos[2]);
  const std::uint32_t hidden = trap_at(w, 3, w.people.pos[3]);
  known_to_ops(w, reported, 9000);
  w.t = 10000;
  const std::uint32_t team = add_responder(w, AgentKind::rescue, kHq);
  w.agents[team].next_plan_t = kInf;  // not dispatched to the reported case
  w.agents[team].state = AgentState::search;
  w.agents[team].target = 0;
  w.agents[team].timer = 10360;
  const std::uint32_t person = w.agents[team].person;
  run_operations(w);

  // A found case is taken over directly. Its request is marked as reached by operations and
  // headquarters at t, the finder knows it, and the team turns to rescue, walking at speed 60 to
  // the victim. The search adds dt / 60 of an hour to search_effort.
  EXPECT_EQ(w.counters.found_by_search, 1u);
  const TrappedCase& c = w.trapped[hidden];
  EXPECT_EQ(c.team, team);
  EXPECT_EQ(c.notice_t, 10000.0f);
  EXPECT_EQ(c.helper, person);
  const Message& m = w.messages[c.msg];
  EXPECT_EQ(m.t_ops, 10000.0f);
  EXPECT_EQ(m.t_hq, 10000.0f);
  EXPECT_TRUE(w.known[person].contains(c.msg));
  EXPECT_EQ(w.agents[team].state, AgentState::rescue);
  EXPECT_EQ(w.agents[team].target, hidden);
  const Trip& trip = w.people[person].activity.trip;
  ASSERT_TRUE(travelling(w, person));
  EXPECT_EQ(trip.speed, 60.0f);
  EXPECT_TRUE(trip.on_foot);
  EXPECT_EQ(trip.points.back(), w.people.pos[3]);
  EXPECT_EQ(w.people.site[person], kHq);
  EXPECT_FLOAT_EQ(w.settlements[0].search_effort, 1.0f / 60);
}

TEST(RescueSearch, ASearchThatFindsNobodyEndsAfterSixHours) {
  Sim w = search_world();
  w.spec.rescue.search_find_per_h = 60;
  w.dt = 10;
  w.t = 10000;
  const std::uint32_t team = add_responder(w, AgentKind::rescue, kHq);
  run_operations(w);
  arrive(w, w.agents[team].person);
  for (w.t = 10010; w.t < 10360; w.t += 10) {
    run_operations(w);
    ASSERT_EQ(w.agents[team].state, AgentState::search) << w.t;
  }
  run_operations(w);
  EXPECT_EQ(w.agents[team].state, AgentState::idle);
  // The dispatch adds 1 team-hour, and each of the 36 later ten-minute steps up to 10360 adds
  // 10/60. Then the search ends without a find.
  EXPECT_NEAR(w.settlements[0].search_effort, 1.0f + 36 * 10.0f / 60, 1e-3);
  EXPECT_EQ(w.counters.found_by_search, 0u);
}

// A false rescue request at `pos` whose index the screening takes for real, or not.
std::uint32_t false_request(Sim& w, Vec2 pos, bool believed) {
  // Filler messages are added until the next message index passes or fails the screening as
  // `believed` asks, so the false request created next has the wanted outcome.
  while (((w.messages.size() * 2654435761ULL) % 100 >= 70) != believed) {
    w.new_message(MsgKind::official, {0, 0}, 0, "filler");
  }
  const std::uint32_t m = w.new_message(MsgKind::fake_rescue, pos, 0, "助けて");
  w.reach_ops(m);
  return m;
}

// Screening depends only on the request's index d: the hash of d, taken mod 100, must be at least
// 70, which holds for about 30 in 100. Index 0 always fails. A request already answered, listed in
// fake_dispatched, fails too.
TEST(FalseRequests, AboutThirtyInAHundredAreTakenForReal) {
  Sim w = ops_world();
  EXPECT_FALSE(false_request_screened_in(w, 0));
  std::uint32_t believed = 0;
  for (std::uint32_t d = 0; d < 1000; ++d) believed += false_request_screened_in(w, d);
  EXPECT_NEAR(believed, 300, 30);
  EXPECT_EQ(false_request_screened_in(w, 3), (3 * 2654435761ULL) % 100 >= 70);
  w.fake_dispatched.push_back(3);
  EXPECT_FALSE(false_request_screened_in(w, 3));
}

// The nearer request fails screening and is ignored. The believed one gets one team only, and the
// second team stays idle. At arrival the dispatch is counted and one event is logged at the
// request's position. The team stays 60 minutes, until 10080, and nothing is counted twice.
TEST(FalseRequests, ATeamSentToOneFindsNobodyStaysAnHourAndIsCounted) {
  Sim w = rescue_world();
  false_request(w, {0, 100}, false);  // nearer, but never believed
  const std::uint32_t believed = false_request(w, {0, 900}, true);
  const std::uint32_t first = add_responder(w, AgentKind::rescue, kHq);
  const std::uint32_t second = add_responder(w, AgentKind::rescue, kHq);
  run_operations(w);
  EXPECT_EQ(w.agents[first].state, AgentState::false_request);
  EXPECT_EQ(w.agents[first].target, believed);
  EXPECT_EQ(w.fake_dispatched, std::vector<std::uint32_t>{believed});
  EXPECT_EQ(w.agents[second].state, AgentState::idle);  // at most one team per request

  arrive(w, w.agents[first].person);
  w.t = 10020;
  run_operations(w);
  EXPECT_EQ(w.counters.fake_dispatches, 1u);
  ASSERT_EQ(w.events.size(), 1u);
  const Event& e = w.events[0];
  EXPECT_EQ(e.kind, EventKind::fake_dispatch);
  EXPECT_EQ(e.text, "SNSの救助要請で出動したが要救助者はいなかった");
  EXPECT_EQ(e.count, 1u);
  EXPECT_EQ(e.t, 10020.0f);
  EXPECT_NEAR(e.lat, w.proj.lat_of({0, 900}), 1e-9);
  w.t = 10079;
  run_operations(w);
  EXPECT_EQ(w.agents[first].state, AgentState::false_request);
  w.t = 10080;
  run_operations(w);
  EXPECT_EQ(w.agents[first].state, AgentState::idle);
  EXPECT_EQ(w.counters.fake_dispatches, 1u);
  EXPECT_EQ(w.events.size(), 1u);
}

// No ground route reaches the request, so nothing is recorded in fake_dispatched and it stays
// open. A helicopter added later takes it.
TEST(FalseRequests, OneNoTeamCanReachStaysACandidate) {
  Sim w = rescue_world();
  const std::uint32_t m = false_request(w, {-8890, 0}, true);
  const std::uint32_t team = add_responder(w, AgentKind::rescue, kHq);
  run_operations(w);
  EXPECT_EQ(w.agents[team].state, AgentState::idle);
  EXPECT_TRUE(w.fake_dispatched.empty());
  const std::uint32_t heli = add_responder(w, AgentKind::rescue, kHq, false, true);
  w.t += 30;
  run_operations(w);
  EXPECT_EQ(w.agents[heli].state, AgentState::false_request);
  EXPECT_EQ(w.agents[heli].target, m);
}

// The teams of one operations phase plan from requests listed once for the phase; each must
// choose as it would planning alone, on the world as the teams before it left it, also when
// those took the best requests, a case is over or left to neighbours, or a false request was
// already answered.
TEST(RescuePlanning, TeamsOfOnePhaseChooseAsEachWouldPlanningAlone) {
  // All teams planned in one run_operations pass must end exactly as when, on a copy, each team
  // not travelling calls operate_rescue_team in index order. This covers targets, timers, trips,
  // case holders, answered false requests, search effort and the random state.
  struct Case {
    const char* name;
    int teams;      // ground teams, every third one bound to the zone's headquarters
    bool searches;  // idle ground teams go searching
    bool heli;
  };
  const Case cases[] = {
      {"more teams than requests", 9, false, true},
      {"fewer teams than requests", 3, false, false},
      {"the teams left without a request search", 8, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sim w = rescue_world();
    if (c.searches) w.spec.rescue.search_from_h = 0;
    // Reachable cases north, and cases beside the road node no road reaches.
    for (std::uint32_t i = 0; i < 12; ++i) {
      // Every fourth case lies beside the unreachable node, and two in three are heavy. Even cases
      // are known to operations with age 10i, and odd cases go to headquarters with age 5i.
      const Vec2 at = i % 4 == 3 ? Vec2{-8890, static_cast<float>(i)}
                                 : Vec2{static_cast<float>(10 * i), 300.0f + 250.0f * i};
      const std::uint32_t k = trap_at(w, i, at, i % 3 != 1);
      if (i % 2 == 0) {
        known_to_ops(w, k, w.t - 10.0f * static_cast<float>(i));
      } else {
        w.reach_hq(0, w.trapped[k].msg);
        w.messages[w.trapped[k].msg].t_hq = w.t - 5.0f * static_cast<float>(i);
      }
    }
    // Case 4 is taken, case 5 is over, and case 7 is left to neighbours, so none of them may be
    // chosen.
    w.trapped[4].team = 99;
    w.trapped[5].outcome = 3;
    w.trapped[7].neighbor_t = w.t + 60;
    // The false requests: one already answered, one believed and reachable, one never believed,
    // and one believed but out of reach.
    const std::uint32_t answered = false_request(w, {0, 700}, true);
    w.fake_dispatched.push_back(answered);
    false_request(w, {0, 800}, true);
    false_request(w, {0, 900}, false);
    false_request(w, {-8890, 50}, true);
    for (int t = 0; t < c.teams; ++t) {
      // Every third team is bound to the zone and starts at kFire.
      add_responder(w, AgentKind::rescue, t % 3 == 2 ? kFire : kHq, t % 3 == 2);
    }
    if (c.heli) add_responder(w, AgentKind::rescue, kHq, false, true);

    Sim alone = w;
    run_operations(w);
    for (std::uint32_t a = 0; a < alone.agents.size(); ++a) {
      if (!travelling(alone, alone.agents[a].person)) operate_rescue_team(alone, a);
    }

    std::uint32_t sent = 0;
    for (std::uint32_t a = 0; a < w.agents.size(); ++a) {
      SCOPED_TRACE(::testing::Message() << "team " << a);
      const Agent& x = w.agents[a];
      const Agent& y = alone.agents[a];
      sent += x.state != AgentState::idle;
      EXPECT_EQ(x.state, y.state);
      EXPECT_EQ(x.target, y.target);
      EXPECT_EQ(x.timer, y.timer);
      EXPECT_EQ(x.next_plan_t, y.next_plan_t);
      EXPECT_EQ(w.people.doing[x.person], alone.people.doing[y.person]);
      EXPECT_EQ(w.people[x.person].activity.trip.points,
                alone.people[y.person].activity.trip.points);
    }
    EXPECT_GE(sent, 3u);
    for (std::uint32_t k = 0; k < w.trapped.size(); ++k) {
      EXPECT_EQ(w.trapped[k].team, alone.trapped[k].team) << "case " << k;
    }
    EXPECT_EQ(w.fake_dispatched, alone.fake_dispatched);
    for (std::uint32_t s = 0; s < w.settlements.size(); ++s) {
      EXPECT_EQ(w.settlements[s].search_effort, alone.settlements[s].search_effort);
    }
    // Equal next draws show that both ways used the random stream the same number of times.
    EXPECT_EQ(w.rng.next_u64(), alone.rng.next_u64());
  }
}

}  // namespace
}  // namespace quelta
