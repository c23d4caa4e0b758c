// The step's skeleton: step length from the schedule, clock, series mark and the 72-hour
// safety-confirmation event, and the determinism of whole runs.
#include "engine/step.h"

#include <gtest/gtest.h>

#include <string>

#include "spec/catalogue.h"
#include "world_test_util.h"

namespace quelta {
namespace {

using testing::world;

TEST(StepLength, LastQualifyingPairWins) {
  struct Case {
    Schedule schedule;
    float t;
    float minutes;
  };
  const Schedule rising = {{0, 1}, {6, 5}, {24, 10}};
  const Case cases[] = {
      {{}, 0, 1},
      {{}, 5000, 1},
      {rising, 0, 1},
      {rising, 359, 1},  // ends after hour 6 but starts before it
      {rising, 360, 5},
      {rising, 1439, 5},
      {rising, 1440, 10},
      {{{6, 5}, {0, 1}}, 400, 1},  // both qualify: the later in the list wins
      {{{6, 5}, {0, 1}}, 100, 1},
      {{{2, 5}}, 0, 1},  // the first pair lies in the future
      {{{0, 0.5}, {6, 1}, {72, 2}}, 0, 0.5},
      // 17 / 60 reaches this hour in double precision but not in single.
      {{{0, 1}, {17.0 / 60.0, 5}}, 17, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(step_length(c.schedule, c.t), c.minutes) << "t = " << c.t;
  }
}

TEST(Step, ClockFollowsTheSchedule) {
  Sim w = world(R"("dt_schedule":[[0,1],[6,5],[24,10]],"duration_h":1)");
  std::vector<float> starts_of_long_steps;
  while (w.t < 1460) {
    const float start = w.t;
    w.step();
    if (w.t - start > 1.0f) starts_of_long_steps.push_back(start);
    EXPECT_EQ(w.t - start, step_length(w.spec.dt_schedule, start));
  }
  ASSERT_FALSE(starts_of_long_steps.empty());
  EXPECT_EQ(starts_of_long_steps.front(), 360.0f);
  EXPECT_EQ(w.t, 1460.0f);  // 360 one-minute steps, 216 of five, two of ten
  EXPECT_EQ(w.dt, 10.0f);
  // The end time is the callers' business: the step past it is an ordinary one.
  EXPECT_GT(w.t, w.end_t);
  w.step();
  EXPECT_EQ(w.t, 1470.0f);
}

std::vector<float> series_hours(const Sim& w) {
  std::vector<float> hours;
  for (const SeriesPoint& p : w.series) hours.push_back(p.t_h);
  return hours;
}

TEST(Step, SeriesMarkMovesByExactlyAnHour) {
  Sim five = world(R"("dt_schedule":[[0,5]])");
  for (int i = 0; i < 37; ++i) five.step();  // to t = 185
  EXPECT_EQ(series_hours(five), (std::vector<float>{5.0f / 60.0f, 1, 2, 3}));
  EXPECT_EQ(five.next_series, 240.0f);

  // Steps longer than an hour take a point each while the mark falls behind.
  Sim long_steps = world(R"("dt_schedule":[[0,120]])");
  for (int i = 0; i < 4; ++i) long_steps.step();
  EXPECT_EQ(series_hours(long_steps), (std::vector<float>{2, 4, 6, 8}));
  EXPECT_EQ(long_steps.next_series, 240.0f);
}

TEST(Step, PhasesSeeTheStartOfTheStep) {
  // A fire at the quake and a trapped person dying at once: both carry t = 0, the series
  // point of the first step the new time.
  Sim w = world(
      R"("dt_schedule":[[0,5]],"hazards":{"fires":[{"name":"F","pos":[37,137],"from_h":0}]},)"
      R"("sites":[{"id":"H","name":"H","kind":"hq","zone":"z","pos":[37,137]}],)"
      R"("settlements":[{"id":"s","name":"S","zone":"z","pos":[37,137],"pop":3,"radius_m":10}])");
  w.trapped.push_back(TrappedCase{.person = 0, .death_t = 0, .settlement = 0});
  w.people.state[0] = 1;
  w.people[0].trapped_case = 0;
  w.step();
  ASSERT_EQ(w.messages.size(), 2u);
  EXPECT_EQ(w.messages[0].t_created, 0.0f);
  EXPECT_EQ(w.messages[1].t_created, 0.0f);
  ASSERT_EQ(w.events.size(), 1u);
  EXPECT_EQ(w.events[0].t, 0.0f);
  ASSERT_EQ(w.series.size(), 1u);
  EXPECT_EQ(w.series[0].t_h, 5.0f / 60.0f);
  EXPECT_EQ(w.next_series, 60.0f);
}

TEST(Step, CorruptIndicesInTheEarlyPhasesAreFatal) {
  // Every early phase has work to do at t = 0: a road whose cut has ended, a broadcast to
  // everybody, a tsunami arriving, a trapped case. Each case breaks one index of a record.
  struct Case {
    const char* what;
    void (*corrupt)(Sim&);
  };
  const Case cases[] = {
      {"road node", [](Sim& w) { w.roads[0].b = 99; }},
      {"person's zone", [](Sim& w) { w.people.zone[1] = 7; }},
      {"person's site",
       [](Sim& w) {
         w.people.site[1] = 99;
         w.people.has_phone[1] = false;  // no cell broadcast: the television needs power
       }},
      {"household member", [](Sim& w) { w.settlements[0].households[0].members.push_back(999); }},
      {"trapped person", [](Sim& w) { w.trapped[0].person = 999; }},
      {"case's settlement", [](Sim& w) { w.trapped[0].settlement = 9; }},
  };
  for (const Case& c : cases) {
    Sim w = world(
        R"("sites":[{"id":"H","name":"H","kind":"hq","zone":"z","pos":[37,137]}],)"
        R"("settlements":[{"id":"s","name":"S","zone":"z","pos":[37,137],"pop":3,"radius_m":10,)"
        R"("tsunami_zone":1,"tsunami_arrival_h":0}],)"
        R"("road_nodes":[{"id":"a","pos":[37,137]},{"id":"b","pos":[37.01,137]}],)"
        R"("roads":[{"a":"a","b":"b","name":"R","cut":{"from_h":0,"until_h":0}}],)"
        R"("broadcasts":[{"t_h":0,"kind":"official","text":"B","channels":["tv","cell_broadcast"]}])");
    w.spec.behavior.broadcast_per_h = 1e9;
    w.spec.behavior.radio_without_power = 0;  // every listener needs power
    w.trapped.push_back(TrappedCase{.person = 0, .settlement = 0});
    w.people.state[0] = 1;
    w.people[0].trapped_case = 0;
    Sim intact = w;
    intact.step();
    EXPECT_EQ(intact.messages.size(), 3u);  // the reopening, the broadcast, the trapped case
    c.corrupt(w);
    EXPECT_THROW(w.step(), FatalError) << c.what;
  }
}

// A world of 1,200 generated residents, all with family outside, 300 still without news.
Sim families_world() {
  Sim w = world(
      R"("view":{"center":[37.01,137.02],"zoom":10},)"
      R"("settlements":[{"id":"s","name":"S","zone":"z","pos":[37,137],"pop":1200,"radius_m":500}])");
  EXPECT_EQ(w.people.size(), 1200u);
  for (std::size_t i = 0; i < w.people.size(); ++i) {
    w.people[i].family_outside = true;
    w.people[i].anpi_family_t = i < 300 ? kInf : 100.0f;
  }
  return w;
}

TEST(Step, SafetyConfirmationCheckAtSeventyTwoHours) {
  Sim w = families_world();
  w.t = 4319;
  w.next_series = 4319;
  record_series_point(w);
  EXPECT_TRUE(w.events.empty());
  EXPECT_FALSE(w.long_check_done);

  w.t = 4325;
  w.next_series = 4320;
  record_series_point(w);
  ASSERT_EQ(w.events.size(), 1u);
  const Event& e = w.events[0];
  EXPECT_EQ(e.kind, EventKind::anpi_unknown_long);
  EXPECT_EQ(e.severity, 1);
  EXPECT_EQ(e.t, 4325.0f);
  EXPECT_EQ(e.count, 300u);
  EXPECT_EQ(e.text, "発災72時間後も300人（25%）の安否が家族に届いていない");
  EXPECT_NEAR(e.lat, 37.01, 1e-6);
  EXPECT_NEAR(e.lon, 137.02, 1e-6);
  EXPECT_TRUE(w.long_check_done);

  // Once per run.
  w.t = 4380;
  record_series_point(w);
  EXPECT_EQ(w.events.size(), 1u);
  EXPECT_EQ(w.series.size(), 3u);
}

TEST(Step, SafetyConfirmationCheckCountsOnlyLivingInhabitantsWithFamily) {
  Sim w = families_world();
  w.people.state[0] = 2;                  // dead: not counted
  w.people[1].family_outside = false;     // nobody waits for news
  w.people.role[2] = AgentKind::liaison;  // not an inhabitant
  w.t = 4320;
  w.next_series = 4320;
  record_series_point(w);
  ASSERT_EQ(w.events.size(), 1u);
  // 297 of 1,197: 24.81 %.
  EXPECT_EQ(w.events[0].text, "発災72時間後も297人（25%）の安否が家族に届いていない");
  EXPECT_EQ(w.events[0].count, 297u);

  // Everybody's family has news: nothing raised, and the check is spent.
  Sim all_known = families_world();
  for (Person& p : all_known.people.records) p.anpi_family_t = 0;
  all_known.t = 4320;
  all_known.next_series = 4320;
  record_series_point(all_known);
  EXPECT_TRUE(all_known.events.empty());
  EXPECT_TRUE(all_known.long_check_done);
}

// Everything a run produces that the user sees, as comparable text.
std::string run_record(const Sim& w) {
  std::string out;
  for (const SeriesPoint& p : w.series) {
    out += std::to_string(p.t_h) + " " + std::to_string(p.warned_ratio) + " " +
           std::to_string(p.trapped_pending) + " " + std::to_string(p.rescued) + " " +
           std::to_string(p.msgs) + "\n";
  }
  for (const Event& e : w.events) {
    out += std::to_string(e.t) + " " + e.text + " " + std::to_string(e.count) + "\n";
  }
  for (const Message& m : w.messages) {
    out += m.text + " " + std::to_string(w.known_count(m.id)) + "\n";
  }
  return out;
}

// A whole day in the optimised build; a few hours under the sanitizers, which are far slower.
#if defined(__SANITIZE_ADDRESS__)
constexpr float kRunHours = 3;
#else
constexpr float kRunHours = 24;
#endif

TEST(Step, RunsAreDeterministicForTheSeed) {
  const ScenarioSpec spec = std::get<ScenarioSpec>(find_scenario("kawauchi"));
  auto run = [&](std::uint64_t seed) {
    SimParams params = default_params(spec.defaults);
    params.seed = seed;
    Sim w = Sim::create(spec, params);
    while (w.t < kRunHours * 60) w.step();
    return w;
  };
  const Sim a = run(7);
  const Sim b = run(7);
  const Sim c = run(8);
  EXPECT_EQ(a.series.size(), static_cast<std::size_t>(kRunHours) + 1);
  EXPECT_EQ(a.series, b.series);
  EXPECT_EQ(a.counters, b.counters);
  EXPECT_EQ(run_record(a), run_record(b));
  EXPECT_EQ(a.known, b.known);
  EXPECT_NE(run_record(a), run_record(c));
}

}  // namespace
}  // namespace quelta
