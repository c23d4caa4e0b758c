// The run summary, its delay statistics, the named metrics and their JSON form.
#include "metrics/run_summary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "frame/json.h"
#include "world_test_util.h"

namespace quelta {
namespace {

using testing::world;

// An empty optional<float>, the summary's mark for a delay or share that is unknown rather than
// zero.
std::optional<float> none() { return std::nullopt; }

TEST(DelayStat, RanksAndNulls) {
  struct Case {
    std::vector<float> samples;
    std::optional<float> median, p90;
  };
  // Inputs are given unsorted, so the function must order them itself. With eleven samples the
  // median is index 5 (360 min, 6 h) and the p90 index 9 (600 min, 10 h).
  const Case cases[] = {
      {{}, none(), none()},
      {{90}, 1.5f, 1.5f},
      {{90, 30}, 1.5f, 1.5f},  // the larger of two is the median
      {{240, 60, 180, 120}, 3.0f, 4.0f},
      {{60, 120, 180, 240, 300, 360}, 4.0f, 6.0f},  // (6 − 1) × 0.9 rounds up to the last
      {{60, 120, 180, 240, 300, 360, 420, 480, 540, 600, 660}, 6.0f, 10.0f},
  };
  for (const Case& c : cases) {
    // The count, 40, is passed apart from the samples: it counts every case, while reached counts
    // only those with a delay.
    const DelayStat d = delay_stat(c.samples, 40);
    EXPECT_EQ(d.count, 40u);
    EXPECT_EQ(d.reached, c.samples.size());
    // Optional equality checks presence as well as value; the streamed size names the failing
    // case.
    EXPECT_EQ(d.median_h, c.median) << c.samples.size() << " samples";
    EXPECT_EQ(d.p90_h, c.p90) << c.samples.size() << " samples";
  }
}

// Ten residents of one settlement with a shelter, all traits cleared.
Sim summary_world() {
  // Adoption and seed are set so the summary can be seen echoing them back.
  SimParams params;
  params.adoption = 0.25;
  params.seed = 77;
  Sim w = world(
      R"("settlements":[{"id":"s","name":"S","zone":"z","pos":[37,137],"pop":10,"radius_m":5}],)"
      R"("sites":[{"id":"A","name":"A","kind":"shelter","zone":"z","pos":[37,137]},)"
      R"({"id":"B","name":"B","kind":"shelter","zone":"z","pos":[37,137]}])",
      params);
  EXPECT_EQ(w.people.size(), 10u);
  // Clearing the cases and zeroing state (2 is dead below), role and app flags gives each test a
  // baseline where only what it sets counts.
  w.trapped.clear();
  std::ranges::fill(w.people.state, 0);
  std::ranges::fill(w.people.role, AgentKind::resident);
  std::ranges::fill(w.people.has_app, false);
  // With nobody having family outside, the family-safety denominator stays zero until a test
  // raises it.
  for (Person& p : w.people.records) p.family_outside = false;
  return w;
}

TEST(RunSummary, FreshWorldHasNoDelaysAndNoUnreachedCheckpoints) {
  Sim w = summary_world();
  // Three cases without messages: each counts toward trapped_to_hq, and none has reached it.
  w.trapped.resize(3);  // cases whose rescue requests the first step has not made yet
  const RunSummary s = run_summary(w);
  EXPECT_EQ(s.trapped, 3u);
  EXPECT_EQ(s.trapped_to_hq, (DelayStat{3, 0, none(), none()}));
  EXPECT_EQ(s.needs_to_ops, (DelayStat{0, 0, none(), none()}));
  // The end shares are 0, not unknown, when their denominators are empty.
  EXPECT_EQ(s.anpi_end, 0.0f);
  EXPECT_EQ(s.anpi_hq_end, 0.0f);
  // At clock 0 no checkpoint has been reached: the shares there are unknown, not 0.
  EXPECT_EQ(s.anpi_24h, none());
  EXPECT_EQ(s.anpi_72h, none());
  EXPECT_EQ(s.anpi_7d, none());
  EXPECT_EQ(s.anpi_hq_24h, none());
  EXPECT_EQ(s.anpi_hq_72h, none());
  // With nobody exposed to the tsunami, the warned share is 1, not 0 or unknown.
  EXPECT_EQ(s.warned_at_arrival, 1.0f);
  EXPECT_TRUE(s.events_by_kind.empty());
}

TEST(RunSummary, PeopleAndSafetyShares) {
  Sim w = summary_world();
  // The clock runs in minutes: 5000 lies past the 4320 of 72 hours and short of the 10080 of 7
  // days.
  w.t = 5000;  // past 72 hours, before 7 days
  People& p = w.people;
  p.has_app[0] = true;
  p.has_app[1] = true;
  p.state[1] = 2;  // dead: counted in the population, in no share
  p[1].family_outside = true;
  p[1].anpi_family_t = 0;
  p.role[2] = AgentKind::staff;  // counts for families, not for the headquarters
  p.has_app[2] = true;
  // The family denominator is persons 2 to 6, five people: person 1 is dead and the responder is
  // no inhabitant. Person 6 is never told.
  for (std::uint32_t i = 2; i < 7; ++i) p[i].family_outside = true;
  p[2].anpi_family_t = 1440;  // exactly at the checkpoint
  // One minute past 24 hours, so this person counts only from the 72-hour checkpoint on.
  p[3].anpi_family_t = 1441;
  p[4].anpi_family_t = 4320;
  p[5].anpi_family_t = 4999;
  // Person 2 is staff, so this report leaves the headquarters shares untouched.
  p[2].anpi_hq_t = 0;
  p[7].anpi_hq_t = 100;
  // One minute past 72 hours, so this report shows only in the end share.
  p[8].anpi_hq_t = 4321;
  w.add_agent(AgentKind::rescue, 0, false, false);  // responders are never inhabitants
  const std::uint32_t responder = w.agents.back().person;
  // The responder has the app, yet app_users stays 3: persons 0 to 2, the dead one included.
  p.has_app[responder] = true;
  p[responder].family_outside = true;
  p[responder].anpi_family_t = 0;

  const RunSummary s = run_summary(w);
  EXPECT_EQ(s.adoption, 0.25);
  EXPECT_EQ(s.seed, 77u);
  EXPECT_EQ(s.population, 10u);
  EXPECT_EQ(s.app_users, 3u);
  // Only person 2, told at exactly 1440, is within the 24-hour checkpoint, giving 1/5. At 72 hours
  // persons 2, 3 and 4 give 3/5, and by the clock at 5000 person 5 adds a fourth.
  EXPECT_EQ(s.anpi_24h, 1.0f / 5.0f);
  EXPECT_EQ(s.anpi_72h, 3.0f / 5.0f);
  EXPECT_EQ(s.anpi_7d, none());  // 10080 lies beyond the clock
  EXPECT_EQ(s.anpi_end, 4.0f / 5.0f);
  // Residents alive: persons 0 and 3 to 9.
  EXPECT_EQ(s.anpi_hq_24h, 1.0f / 8.0f);
  // Person 8 at 4321 misses 72 hours by one minute, so only person 7 counts: 1/8.
  EXPECT_EQ(s.anpi_hq_72h, 1.0f / 8.0f);
  EXPECT_EQ(s.anpi_hq_end, 2.0f / 8.0f);

  // A checkpoint equal to the clock counts as reached, and here its share matches the end share.
  w.t = 10080;
  EXPECT_EQ(run_summary(w).anpi_7d, 4.0f / 5.0f);
}

TEST(RunSummary, DelaysOfRequestsAndReports) {
  Sim w = summary_world();
  // Rescue requests are made at minute 0; the first of the headquarters and operations counts.
  const float request_arrivals[][2] = {{90, kInf}, {kInf, 30}, {600, 300}, {kInf, kInf}};
  // Each request's delay is the earlier of its headquarters and operations arrivals: 90, 30 and
  // min(600, 300) = 300 minutes. The fourth request never arrives.
  for (const auto& [t_hq, t_ops] : request_arrivals) {
    w.trapped.push_back(TrappedCase{});
    w.trapped.back().msg = w.new_message(MsgKind::trapped, {}, 0, "");
    w.messages.back().t_hq = t_hq;
    w.messages.back().t_ops = t_ops;
  }
  w.trapped.push_back(TrappedCase{});  // its request never made: counted, never reached

  // Reports count from their creation; only operations matter.
  struct Report {
    MsgKind kind;
    float created, t_ops, t_hq;
  };
  const Report reports[] = {
      {MsgKind::need_water, 1000, 1090, kInf},  // 1.5 h whatever its absolute time
      {MsgKind::need_food, 0, 60, kInf},       {MsgKind::need_food, 0, kInf, 5},
      {MsgKind::road_cut, 20, kInf, 30},       {MsgKind::surplus, 0, 10, kInf},
      {MsgKind::isolated, 120, 240, kInf},
  };
  for (const Report& r : reports) {
    // Setting the clock before new_message gives the report its creation time.
    w.t = r.created;
    w.new_message(r.kind, {}, 0, "");
    w.messages.back().t_ops = r.t_ops;
    w.messages.back().t_hq = r.t_hq;
  }
  w.t = 2000;

  const RunSummary s = run_summary(w);
  EXPECT_EQ(s.trapped, 5u);
  // Five cases, three reached: the sorted delays 30, 90 and 300 min give the median at index 1
  // (1.5 h) and the p90 at index ceil(1.8) = 2 (5 h).
  EXPECT_EQ(s.trapped_to_hq, (DelayStat{5, 3, 1.5f, 5.0f}));
  // Needs are the water report and the two food reports; surplus is left out. Their delays are 90
  // and 60 min, and the second food report never reaches operations, its headquarters arrival
  // being ignored. Median and p90 both fall at index 1, 90 min.
  EXPECT_EQ(s.needs_to_ops, (DelayStat{3, 2, 1.5f, 1.5f}));
  EXPECT_EQ(s.road_cut_to_ops, (DelayStat{1, 0, none(), none()}));
  // 240 − 120 = 120 minutes counted from creation, 2 h.
  EXPECT_EQ(s.isolated_to_ops, (DelayStat{1, 1, 2.0f, 2.0f}));
}

TEST(RunSummary, ShortagesCountersAndEvents) {
  Sim w = summary_world();
  w.t = 1200;
  // Hours out are the closed outage hours plus any open outage up to the clock: site A has 4 +
  // (1200 − 600)/60 = 14, site B 2.5, 16.5 in all.
  w.sites[0].water_out_hours = 4.0;
  w.sites[0].water_out_since = 600;  // still out: 10 more hours
  w.sites[1].water_out_hours = 2.5;
  w.sites[1].food_out_since = 0;  // food outages are not counted
  Counters& c = w.counters;
  c.tsunami_exposed = 8;
  // The warned share becomes (8 − 2)/8 = 0.75.
  c.tsunami_exposed_unwarned = 2;
  // 90 vehicle minutes become 1.5 hours.
  c.wasted_vehicle_min = 90;
  c.trapped_dead = 1;
  c.rescued_by_team = 2;
  c.rescued_by_neighbors = 3;
  c.found_by_search = 4;
  c.concentration_events = 5;
  c.fake_dispatches = 6;
  c.unknown_cut_hits = 7;
  c.mesh_exchanges = 3;
  c.mesh_missed = 1;
  c.mesh_truncated = 9;
  c.nav_exchanges = 10;
  c.nav_uploads = 11;
  c.gateway_uploads = 12;
  c.sd_dropped = 13;
  // Seven events of four kinds, raised out of label order.
  for (EventKind k :
       {EventKind::starlink_congestion, EventKind::shelter_unknown, EventKind::direct_congestion,
        EventKind::starlink_congestion, EventKind::isolated_unknown, EventKind::isolated_unknown,
        EventKind::isolated_unknown}) {
    w.raise_event(k, {}, "", 1);
  }

  const RunSummary s = run_summary(w);
  EXPECT_EQ(s.shortage_shelter_hours, 16.5);
  EXPECT_EQ(s.warned_at_arrival, 0.75f);
  EXPECT_EQ(s.wasted_vehicle_hours, 1.5);
  EXPECT_EQ(s.isolated_unknown_events, 3u);
  EXPECT_EQ(s.shelters_unknown_events, 1u);
  // Kinds are tallied by label and listed in byte order of the labels, not in the order they were
  // first raised.
  const std::vector<std::pair<std::string, std::uint32_t>> by_kind = {
      {"Starlink Directが輻輳", 1},
      {"Starlinkが輻輳", 2},
      {"孤立集落を把握できていない", 3},
      {"避難所を本部が把握していない", 1},
  };
  EXPECT_EQ(s.events_by_kind, by_kind);
  // Tuples of references compare member by member, so each counter must pass through unchanged.
  EXPECT_EQ(std::tie(s.trapped_dead, s.rescued_by_team, s.rescued_by_neighbors, s.found_by_search,
                     s.concentration_events, s.fake_dispatches, s.unknown_cut_hits),
            std::tie(c.trapped_dead, c.rescued_by_team, c.rescued_by_neighbors, c.found_by_search,
                     c.concentration_events, c.fake_dispatches, c.unknown_cut_hits));
  EXPECT_EQ(std::tie(s.mesh_exchanges, s.mesh_missed, s.mesh_truncated, s.nav_exchanges,
                     s.nav_uploads, s.gateway_uploads, s.sd_dropped),
            std::tie(c.mesh_exchanges, c.mesh_missed, c.mesh_truncated, c.nav_exchanges,
                     c.nav_uploads, c.gateway_uploads, c.sd_dropped));
  EXPECT_EQ(s.tsunami_exposed, 8u);
  EXPECT_EQ(s.tsunami_exposed_unwarned, 2u);
}

TEST(RunSummary, Metrics) {
  RunSummary s;
  s.trapped_dead = 4;
  s.rescued_by_team = 2;
  s.trapped_to_hq = {4, 3, 2.5f, 7.0f};
  s.needs_to_ops = {2, 1, 0.5f, 0.5f};
  s.road_cut_to_ops = {5, 0, none(), none()};  // reports that never reached operations
  s.anpi_24h = 0.25f;
  s.anpi_72h = 0.5f;
  s.anpi_hq_24h = 0.125f;
  s.warned_at_arrival = 0.75f;
  s.shortage_shelter_hours = 16.5;
  s.concentration_events = 5;
  s.fake_dispatches = 6;
  s.unknown_cut_hits = 7;
  s.isolated_unknown_events = 8;
  s.shelters_unknown_events = 9;
  s.mesh_exchanges = 3;
  s.mesh_missed = 1;
  s.nav_exchanges = 10;
  // The metrics come in this fixed order. trapped_reached_hq is reached over count, 3/4.
  // mesh_missed_share is missed over exchanges plus missed, 1/(3 + 1). An absent median or share
  // becomes NaN.
  const std::pair<const char*, double> expected[] = {
      {"trapped_dead", 4},
      {"rescued_by_team", 2},
      {"trapped_to_hq_median_h", 2.5},
      {"trapped_reached_hq", 0.75},
      {"needs_to_ops_median_h", 0.5},
      {"road_cut_to_ops_median_h", NAN},
      {"isolated_to_ops_median_h", NAN},
      {"anpi_24h", 0.25},
      {"anpi_72h", 0.5},
      {"anpi_7d", NAN},  // checkpoint not reached
      {"anpi_hq_24h", 0.125},
      {"anpi_hq_72h", NAN},
      {"warned_at_arrival", 0.75},
      {"shortage_shelter_hours", 16.5},
      {"concentration_events", 5},
      {"fake_dispatches", 6},
      {"unknown_cut_hits", 7},
      {"isolated_unknown_events", 8},
      {"shelters_unknown_events", 9},
      {"mesh_exchanges", 3},
      {"nav_exchanges", 10},
      {"mesh_missed_share", 0.25},
  };
  const auto metrics = s.metrics();
  // ASSERT stops the test before the loop could index past the expected table.
  ASSERT_EQ(metrics.size(), std::size(expected));
  for (std::size_t i = 0; i < metrics.size(); ++i) {
    EXPECT_EQ(metrics[i].name, expected[i].first);
    // NaN compares equal to nothing, itself included, so these entries are checked with isnan.
    if (std::isnan(expected[i].second)) {
      EXPECT_TRUE(std::isnan(metrics[i].value)) << expected[i].first;
    } else {
      EXPECT_EQ(metrics[i].value, expected[i].second) << expected[i].first;
    }
  }
}

TEST(RunSummary, MetricsWithoutCasesOrContacts) {
  const auto metrics = RunSummary{}.metrics();
  auto value = [&](std::string_view name) {
    for (const Metric& m : metrics) {
      if (m.name == name) return m.value;
    }
    // An absent name fails the test and returns −1, which no expectation below accepts.
    ADD_FAILURE() << name;
    return -1.0;
  };
  EXPECT_TRUE(std::isnan(value("trapped_to_hq_median_h")));
  // With no cases the reached share is 0 rather than NaN, and with no exchanges the missed share
  // is 0 too.
  EXPECT_EQ(value("trapped_reached_hq"), 0.0);
  EXPECT_EQ(value("mesh_missed_share"), 0.0);
  EXPECT_EQ(value("warned_at_arrival"), 1.0);
}

TEST(RunSummary, JsonForm) {
  RunSummary s;
  s.adoption = 0.3;
  s.seed = 7001;
  s.population = 12;
  s.trapped_to_hq = {2, 1, 1.5f, 1.5f};
  s.anpi_24h = 0.3f;
  s.anpi_end = 1.0f / 3.0f;
  s.shortage_shelter_hours = 14;
  s.wasted_vehicle_hours = 0.25;
  // The largest 64-bit value comes out digit for digit, so counters are written as integers and
  // never through a double.
  s.mesh_exchanges = 18446744073709551615u;
  s.events_by_kind = {{"Starlink Directが輻輳", 1}, {"Starlinkが輻輳", 2}};
  JsonWriter w;
  write_json(w, s);
  // Fields are written in declaration order and absent optionals as null. Floats take their
  // shortest form that reads back, so 1/3 appears as 0.33333334, and whole doubles keep a .0.
  // events_by_kind is written as [label, count] pairs in stored order.
  EXPECT_EQ(
      w.out,
      R"({"adoption":0.3,"seed":7001,"population":12,"app_users":0,"trapped":0,)"
      R"("trapped_dead":0,"rescued_by_team":0,"rescued_by_neighbors":0,"found_by_search":0,)"
      R"("trapped_to_hq":{"count":2,"reached":1,"median_h":1.5,"p90_h":1.5},)"
      R"("needs_to_ops":{"count":0,"reached":0,"median_h":null,"p90_h":null},)"
      R"("road_cut_to_ops":{"count":0,"reached":0,"median_h":null,"p90_h":null},)"
      R"("isolated_to_ops":{"count":0,"reached":0,"median_h":null,"p90_h":null},)"
      R"("anpi_24h":0.3,"anpi_72h":null,"anpi_7d":null,"anpi_end":0.33333334,)"
      R"("anpi_hq_24h":null,"anpi_hq_72h":null,"anpi_hq_end":0.0,"warned_at_arrival":1.0,)"
      R"("tsunami_exposed":0,"tsunami_exposed_unwarned":0,"shortage_shelter_hours":14.0,)"
      R"("concentration_events":0,"fake_dispatches":0,"unknown_cut_hits":0,)"
      R"("wasted_vehicle_hours":0.25,"isolated_unknown_events":0,"shelters_unknown_events":0,)"
      R"("mesh_exchanges":18446744073709551615,"mesh_missed":0,"mesh_truncated":0,)"
      R"("nav_exchanges":0,"nav_uploads":0,"gateway_uploads":0,"sd_dropped":0,)"
      R"("events_by_kind":[["Starlink Directが輻輳",1],["Starlinkが輻輳",2]]})");
}

}  // namespace
}  // namespace quelta
