// Whole runs of the built-in scenarios: what must hold in every run, from the clock and the
// conservation of people, cases and knowledge to determinism, and that the relay matters.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "engine/step.h"
#include "frame/json.h"
#include "frame/status.h"
#include "metrics/run_summary.h"
#include "shell/sweep.h"
#include "spec/catalogue.h"
#include "world_test_util.h"

namespace quelta {
namespace {

// The optimised build runs kawauchi and shelter to their ends and noto, with 130,000 persons,
// over its first hour; the sanitizers, far slower, check the same paths on the two small
// scenarios over a few hours.
#ifdef __SANITIZE_ADDRESS__
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

struct Horizon {
  const char* id;
  float hours;  // 0: to the scenario's end
};

ScenarioSpec builtin(std::string_view id) { return std::get<ScenarioSpec>(find_scenario(id)); }

SimParams defaults_of(const ScenarioSpec& spec) { return default_params(spec.defaults); }

float limit_of(const Sim& w, float hours) { return hours > 0 ? hours * 60.0f : w.end_t; }

// Every counter widened to a double, in declaration order.
std::vector<double> counter_values(const Counters& c) {
  const auto all = std::tie(
      c.mesh_exchanges, c.mesh_transfers, c.mesh_missed, c.mesh_truncated, c.mesh_bytes,
      c.nav_exchanges, c.nav_uploads, c.gateway_uploads, c.talks, c.calls_ok, c.calls_failed,
      c.calls_119_ok, c.calls_119_busy, c.sd_sent, c.sd_dropped, c.fake_dispatches,
      c.unknown_cut_hits, c.wasted_vehicle_min, c.concentration_events, c.deliveries,
      c.rescued_by_team, c.rescued_by_neighbors, c.trapped_dead, c.found_by_search,
      c.tsunami_exposed, c.tsunami_exposed_unwarned, c.tsunami_population);
  return std::apply([](const auto&... v) { return std::vector<double>{static_cast<double>(v)...}; },
                    all);
}

// The times at which each message reached the internet, social networks, a headquarters,
// operations and the first device-to-device link.
std::vector<std::array<float, 5>> message_times(const Sim& w) {
  std::vector<std::array<float, 5>> times;
  times.reserve(w.messages.size());
  for (const Message& m : w.messages)
    times.push_back({m.t_internet, m.t_sns, m.t_hq, m.t_ops, w.t_mesh(m.id)});
  return times;
}

// Since the previous hour: counters have not decreased, lists have only grown, and a message
// time once set has not moved; every set time lies between the message's creation and now.
struct HourlyWatch {
  std::vector<double> counters;
  std::vector<std::array<float, 5>> times;
  std::size_t events = 0;

  void check(const Sim& w) {
    const std::vector<double> now = counter_values(w.counters);
    for (std::size_t i = 0; i < counters.size(); ++i) {
      ASSERT_GE(now[i], counters[i]) << "counter " << i << " went back at t = " << w.t;
    }
    const std::vector<std::array<float, 5>> t = message_times(w);
    ASSERT_GE(t.size(), times.size());
    ASSERT_GE(w.events.size(), events);
    for (std::size_t m = 0; m < t.size(); ++m) {
      for (std::size_t k = 0; k < 5; ++k) {
        if (m < times.size() && times[m][k] != kInf) {
          ASSERT_EQ(t[m][k], times[m][k]) << "message " << m << " time " << k;
        }
        if (t[m][k] != kInf) {
          ASSERT_GE(t[m][k], w.messages[m].t_created) << "message " << m << " time " << k;
          ASSERT_LE(t[m][k], w.t) << "message " << m << " time " << k;
        }
      }
    }
    counters = now;
    times = t;
    events = w.events.size();
  }
};

// Inhabitants end alive or dead of their case; cases end in exactly one outcome that agrees
// with the counters; each message's count of knowers is the number of persons who know it;
// creation and event times follow the order of their lists.
void check_conservation(const Sim& w, std::uint32_t inhabitants_built, std::size_t cases_built) {
  std::uint32_t inhabitants = 0, alive = 0;
  for (std::uint32_t i = 0; i < w.people.size(); ++i) {
    if (!is_inhabitant(w.people.role[i])) continue;
    ++inhabitants;
    alive += w.people.state[i] != 2;
  }
  EXPECT_EQ(inhabitants, inhabitants_built);
  EXPECT_EQ(alive + w.counters.trapped_dead, inhabitants_built);

  ASSERT_EQ(w.trapped.size(), cases_built);
  std::array<std::uint32_t, 4> outcomes{};
  for (const TrappedCase& c : w.trapped) {
    ASSERT_LT(c.outcome, 4);
    ++outcomes[c.outcome];
    EXPECT_EQ(w.people.state[c.person] == 2, c.outcome == 3);
  }
  EXPECT_EQ(outcomes[0] + outcomes[1] + outcomes[2] + outcomes[3], cases_built);
  EXPECT_EQ(outcomes[1], w.counters.rescued_by_neighbors);
  EXPECT_EQ(outcomes[2], w.counters.rescued_by_team);
  EXPECT_EQ(outcomes[3], w.counters.trapped_dead);
  EXPECT_LE(w.counters.found_by_search, cases_built);

  std::vector<std::uint32_t> knowers(w.messages.size(), 0);
  for (const BitSet& known : w.known) {
    known.for_each([&](std::uint32_t m) {
      ++knowers.at(m);
      return true;
    });
  }
  for (std::size_t m = 0; m < w.messages.size(); ++m) {
    ASSERT_EQ(w.known_count(m), knowers[m]) << "message " << m;
  }
  for (std::size_t m = 1; m < w.messages.size(); ++m) {
    ASSERT_LE(w.messages[m - 1].t_created, w.messages[m].t_created);
  }
  for (std::size_t e = 1; e < w.events.size(); ++e) {
    ASSERT_LE(w.events[e - 1].t, w.events[e].t);
  }
}

// Everything a run shows: the status reply, the series and the summary, as bytes.
std::string run_record(const Sim& w) {
  JsonWriter series;
  series.value(w.series);
  JsonWriter summary;
  write_json(summary, run_summary(w));
  return status_json(status_snapshot(w, 0, 0)) + "\n" + series.out + "\n" + summary.out;
}

class WholeRun : public ::testing::TestWithParam<Horizon> {};

TEST_P(WholeRun, HoldsWhatEveryRunMust) {
  const Horizon h = GetParam();
  const ScenarioSpec spec = builtin(h.id);
  const SimParams params = defaults_of(spec);
  Sim w = Sim::create(spec, params);
  const float limit = limit_of(w, h.hours);
  std::uint32_t inhabitants = 0;
  for (const AgentKind role : w.people.role) inhabitants += is_inhabitant(role);
  const std::size_t cases = w.trapped.size();

  HourlyWatch watch;
  std::size_t steps = 0;
  std::optional<Sim> copy;
  while (w.t < limit) {
    const std::size_t points = w.series.size();
    w.step();
    ++steps;
    if (w.series.size() != points) watch.check(w);
    if (HasFatalFailure()) return;
    if (!copy && w.t >= limit / 2) copy = w;  // a copy continued equals the original continued
  }
  watch.check(w);
  check_conservation(w, inhabitants, cases);

  // The clock: whole steps of the schedule, one series point per hour mark.
  std::size_t expected_steps = 0;
  float t = 0;
  while (t < limit) {
    t += step_length(spec.dt_schedule, t);
    ++expected_steps;
  }
  EXPECT_EQ(steps, expected_steps);
  EXPECT_EQ(w.t, t);
  EXPECT_EQ(w.series.size(), static_cast<std::size_t>(w.t / 60.0f) + 1);
  for (std::size_t i = 1; i < w.series.size(); ++i) {
    EXPECT_EQ(w.series[i].t_h, static_cast<float>(i)) << "series point " << i;
  }

  // Determinism: the same seed gives the same bytes, and so does the copy continued.
  const std::string record = run_record(w);
  ASSERT_TRUE(copy);
  while (copy->t < limit) copy->step();
  EXPECT_EQ(run_record(*copy), record);
  Sim again = Sim::create(spec, params);
  while (again.t < limit) again.step();
  EXPECT_EQ(run_record(again), record);
}

std::vector<Horizon> horizons() {
  if (kSanitized) return {{"kawauchi", 3}, {"shelter", 3}};
  return {{"kawauchi", 0}, {"shelter", 0}, {"noto", 1}};
}

INSTANTIATE_TEST_SUITE_P(Builtin, WholeRun, ::testing::ValuesIn(horizons()),
                         [](const auto& info) { return std::string(info.param.id); });

// The steps of the schedules by hand: kawauchi [[0, 0.5], [6, 1], [48, 2]] over 168 hours is
// 720 + 2520 + 3600 steps; noto [[0, 1], [6, 2], [72, 5]] over 504 hours 360 + 1980 + 5184.
TEST(WholeRunClock, StepsOfTheBuiltInSchedules) {
  auto steps_to_end = [](std::string_view id) {
    const ScenarioSpec spec = builtin(id);
    const float end = static_cast<float>(spec.duration_h * 60.0);
    std::size_t steps = 0;
    for (float t = 0; t < end; t += step_length(spec.dt_schedule, t)) ++steps;
    return steps;
  };
  EXPECT_EQ(steps_to_end("kawauchi"), 6840u);
  EXPECT_EQ(steps_to_end("noto"), 7524u);
}

// With no app and no car navigation nothing travels device to device; with the scenario's
// default adoption, rescue requests and families' news fare at least as well on the same seeds.
TEST(WholeRunProtocol, RelayMattersOnTheShelter) {
  if (kSanitized) GTEST_SKIP() << "outcomes of whole runs: optimised build only";
  const ScenarioSpec spec = builtin("shelter");
  const SimParams params = defaults_of(spec);
  const shell::SweepRequest request{{0.0, params.adoption}, 4, shell::SweepTarget::all, {}};
  const auto points = shell::run_sweep(spec, params, request, [](std::string_view, std::string) {});
  ASSERT_EQ(points.size(), 2u);
  for (const RunSummary& run : points[0].runs) {
    EXPECT_EQ(run.app_users, 0u);
    EXPECT_EQ(run.mesh_exchanges, 0u);
    EXPECT_EQ(run.mesh_truncated, 0u);
    EXPECT_EQ(run.nav_exchanges, 0u);
  }
  // Nearly every request reaches a headquarters in the end, with or without the relay, so the
  // reached share differs by single cases; the delays are where the relay shows.
  auto mean_delay = [](const shell::SweepPoint& p, std::optional<float> DelayStat::*field) {
    double sum = 0;
    for (const RunSummary& run : p.runs) sum += (run.trapped_to_hq.*field).value();
    return sum / static_cast<double>(p.runs.size());
  };
  const double median[] = {mean_delay(points[0], &DelayStat::median_h),
                           mean_delay(points[1], &DelayStat::median_h)};
  const double p90[] = {mean_delay(points[0], &DelayStat::p90_h),
                        mean_delay(points[1], &DelayStat::p90_h)};
  EXPECT_LE(median[1], median[0]);
  EXPECT_LE(p90[1], p90[0]);
  std::printf("trapped_to_hq median_h %.4f, p90_h %.4f without the relay; %.4f, %.4f with it\n",
              median[0], p90[0], median[1], p90[1]);
  const auto& none = points[0].mean;
  const auto& relay = points[1].mean;
  std::printf("trapped_reached_hq %.4f without the relay, %.4f with it\n",
              none.at("trapped_reached_hq"), relay.at("trapped_reached_hq"));
  for (const char* metric : {"anpi_24h", "anpi_72h", "anpi_7d"}) {
    EXPECT_GE(relay.at(metric), none.at(metric)) << metric;
    std::printf("%s %.4f without the relay, %.4f with it\n", metric, none.at(metric),
                relay.at(metric));
  }
}

}  // namespace
}  // namespace quelta
