// The sweep: its runs, their parameters and limit, progress, failure, aggregation and reply.
#include "shell/sweep.h"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "shell/commands.h"
#include "spec/catalogue.h"
#include "world_test_util.h"

namespace quelta::shell {
namespace {

// Collects progress events from whichever thread sends them.
struct Progress {
  // The mutex matters because run_sweep may send progress from several pool threads at once, as in
  // the four-thread campus sweep.
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> events;
  // The returned function captures this, so the Progress object must outlive every call to it;
  // each test keeps it on the stack across the whole sweep.
  EmitFn emit() {
    return [this](std::string_view event, std::string payload) {
      std::lock_guard lock(mutex);
      events.emplace_back(std::string(event), std::move(payload));
    };
  }
};

TEST(Sweep, ItemsAndRunParameters) {
  // The fields are adoptions, seeds, target and limit. Items are each adoption index crossed with
  // seeds 1..2, seed inner. The equal 0.5 values at index 0 and 2 stay separate items because each
  // item carries its index.
  SweepRequest request{{0.5, 0.0, 0.5}, 2, SweepTarget::all, std::nullopt};
  EXPECT_EQ(sweep_items(request),
            (std::vector<SweepItem>{
                {0, 0.5, 1}, {0, 0.5, 2}, {1, 0.0, 1}, {1, 0.0, 2}, {2, 0.5, 1}, {2, 0.5, 2}}));
  // With zero seeds there are no items, whatever the adoptions.
  request.seeds = 0;
  EXPECT_TRUE(sweep_items(request).empty());

  SimParams page;
  page.seed = 7;
  page.adoption = 0.1;
  page.adoption_students = 0.2;
  page.staff_adoption = 0.3;
  page.carnav_adoption = 0.4;
  struct Case {
    SweepTarget target;
    double adoption, students, staff, carnav;
  };
  // The cases show which page fields each target overwrites: all sets adoption, students and
  // staff; residents sets adoption and staff; students sets only adoption_students; carnav sets
  // only carnav_adoption. Every field a target leaves alone keeps the page value.
  const double v = 1.5;  // out of range on purpose: not clamped
  const Case cases[] = {
      {SweepTarget::all, v, v, v, 0.4},
      {SweepTarget::residents, v, 0.2, v, 0.4},
      {SweepTarget::students, 0.1, v, 0.3, 0.4},
      {SweepTarget::carnav, 0.1, 0.2, 0.3, v},
  };
  for (const Case& c : cases) {
    // The run seed is page seed × 1000 + run number: 7 × 1000 + 3 = 7003. The point index plays no
    // part in it.
    const SimParams p = sweep_run_params(page, c.target, {0, v, 3});
    SimParams want = page;
    want.seed = 7003;
    want.adoption = c.adoption;
    want.adoption_students = c.students;
    want.staff_adoption = c.staff;
    want.carnav_adoption = c.carnav;
    EXPECT_EQ(p, want) << static_cast<int>(c.target);
  }
  page.seed = std::numeric_limits<std::uint64_t>::max();  // wraps: 2^64 − 1000 + 2
  // max × 1000 is −1000 modulo 2^64, and adding run 2 gives max − 997.
  EXPECT_EQ(sweep_run_params(page, SweepTarget::all, {0, 0, 2}).seed,
            std::numeric_limits<std::uint64_t>::max() - 997);
}

// The median is optional, so the aggregation test can have the value present in some runs and
// missing from others.
RunSummary summary_with(std::uint32_t dead, std::optional<float> median) {
  RunSummary s;
  s.trapped_dead = dead;
  s.trapped_to_hq = {2, median ? 1u : 0u, median, median};
  s.anpi_24h = 0.5f;
  return s;
}

TEST(Sweep, AggregationPerPoint) {
  // Each result pairs a point index with one run's summary, so results are grouped by index and
  // not by adoption value.
  const std::vector<SweepResult> results = {
      {0, summary_with(4, 2.0f)},         {0, summary_with(1, std::nullopt)},
      {1, summary_with(3, std::nullopt)}, {1, summary_with(5, std::nullopt)},
      {2, summary_with(2, 1.0f)},
  };
  // Two equal values are two points, matched by index.
  const std::vector<SweepPoint> points = aggregate_sweep({0.3, 0.3, 0.9}, results);
  ASSERT_EQ(points.size(), 3u);
  const SweepPoint& a = points[0];
  EXPECT_EQ(a.adoption, 0.3);
  EXPECT_EQ(a.runs, (std::vector<RunSummary>{results[0].second, results[1].second}));
  // Point 0 has trapped_dead 4 and 1, which gives mean 2.5, min 1 and max 4.
  EXPECT_EQ(a.mean.at("trapped_dead"), 2.5);
  EXPECT_EQ(a.min.at("trapped_dead"), 1.0);
  EXPECT_EQ(a.max.at("trapped_dead"), 4.0);
  // A run without the value does not count towards its mean.
  EXPECT_EQ(a.mean.at("trapped_to_hq_median_h"), 2.0);
  EXPECT_EQ(a.min.at("trapped_to_hq_median_h"), 2.0);
  EXPECT_EQ(a.max.at("trapped_to_hq_median_h"), 2.0);
  // Absent from every run: absent from all three maps; the maps keep one set of names.
  EXPECT_FALSE(a.mean.contains("road_cut_to_ops_median_h"));
  // Neither run of point 1 has a median, so the name is missing there although point 0 has it.
  EXPECT_FALSE(points[1].mean.contains("trapped_to_hq_median_h"));
  for (const SweepPoint& p : points) {
    auto names = [](const std::map<std::string, double>& m) {
      std::vector<std::string> n;
      for (const auto& kv : m) n.push_back(kv.first);
      return n;
    };
    EXPECT_EQ(names(p.mean), names(p.min));
    EXPECT_EQ(names(p.mean), names(p.max));
  }
  // Bytes order of the names, the median of the first point included.
  EXPECT_EQ(a.mean.size(), 15u);
  EXPECT_EQ(a.mean.begin()->first, "anpi_24h");
  EXPECT_EQ(std::prev(a.mean.end())->first, "warned_at_arrival");
  // One run per value: mean, minimum and maximum agree.
  EXPECT_EQ(points[2].mean, points[2].min);
  EXPECT_EQ(points[2].mean, points[2].max);

  // Without results, each adoption still yields a point with empty maps and no runs. Without
  // adoptions, no points come back at all.
  const std::vector<SweepPoint> empty = aggregate_sweep({0.1, 0.2}, {});
  ASSERT_EQ(empty.size(), 2u);
  EXPECT_TRUE(empty[1].mean.empty() && empty[1].min.empty() && empty[1].max.empty());
  EXPECT_TRUE(empty[1].runs.empty());
  EXPECT_TRUE(aggregate_sweep({}, results).empty());
}

TEST(Sweep, ReplyForm) {
  SweepPoint p;
  p.adoption = 0.5;
  p.mean = {{"anpi_24h", 0.25}, {"trapped_dead", 3.0}};
  p.min = {{"anpi_24h", 0.125}, {"trapped_dead", 2.0}};
  // Infinity must be written as null, since JSON has no infinity; whole values keep their ".0".
  p.max = {{"anpi_24h", 0.375}, {"trapped_dead", std::numeric_limits<double>::infinity()}};
  RunSummary run;
  run.seed = 7001;
  p.runs = {run};
  JsonWriter run_json;
  // The run is written with the same writer, so the reply must embed that exact text inside
  // "runs".
  write_json(run_json, run);
  EXPECT_EQ(sweep_reply_json({p, SweepPoint{}}),
            R"([{"adoption":0.5,"mean":{"anpi_24h":0.25,"trapped_dead":3.0},)"
            R"("min":{"anpi_24h":0.125,"trapped_dead":2.0},)"
            R"("max":{"anpi_24h":0.375,"trapped_dead":null},"runs":[)" +
                run_json.out + R"(]},{"adoption":0.0,"mean":{},"min":{},"max":{},"runs":[]}])");
  EXPECT_EQ(sweep_reply_json({}), "[]");
}

TEST(Sweep, FailureText) {
  EXPECT_EQ(sweep_failure_text(3, "unknown zone q"),
            R"(task 3 panicked with message "unknown zone q")");
  EXPECT_EQ(sweep_failure_text(12, "say \"hi\"\\\n\t\x01 道"),
            R"(task 12 panicked with message "say \"hi\"\\\n\t\u{1} 道")");
  // Without a message, the text stops after "panicked".
  EXPECT_EQ(sweep_failure_text(4, std::nullopt), "task 4 panicked");
}

// A scenario small enough to run to its end many times.
ScenarioSpec small_scenario(std::string_view extra = "") {
  // The scenario lasts 3 hours and has one hq site and one settlement of 30 people with collapse,
  // so a full run stays cheap.
  return testing::scenario(
      R"("duration_h":3,"sites":[{"id":"H","name":"H","kind":"hq","zone":"z","pos":[37,137]}],)"
      R"("settlements":[{"id":"s","name":"S","zone":"z","pos":[37,137],)"
      R"("pop":30,"radius_m":200,"collapse":0.3}])" +
      std::string(extra));
}

TEST(Sweep, EachRunIsItsOwnWorldSteppedToTheLimit) {
  const ScenarioSpec spec = small_scenario();
  SimParams params;
  params.seed = 7;
  Progress progress;
  // The limit: hours beyond the scenario run to its end; none or a non-positive value takes
  // no step; otherwise the first step boundary at or past it.
  const std::optional<double> limits[] = {std::nullopt, 100.0, 0.0, -1.0, 0.26};
  const float clocks[] = {180, 180, 0, 0, 16};  // half-minute steps, then whole minutes
  for (std::size_t k = 0; k < std::size(limits); ++k) {
    // Limit 0.26 h is 15.6 minutes, and the expected clock for it is 16.
    const SweepRequest request{{0.25, 0.75}, 2, SweepTarget::residents, limits[k]};
    const std::vector<SweepPoint> points = run_sweep(spec, params, request, progress.emit());
    ASSERT_EQ(points.size(), 2u);
    for (std::uint64_t i = 0; i < 2; ++i) {
      ASSERT_EQ(points[i].runs.size(), 2u);
      for (std::uint64_t r = 1; r <= 2; ++r) {
        const SweepItem item{i, request.adoptions[i], r};
        // Each expected run is rebuilt as a fresh world from the same derived parameters and
        // stepped to the expected clock. Matching summaries show that no run shares a world with
        // another.
        Sim w = Sim::create(spec, sweep_run_params(params, request.target, item));
        while (w.t < clocks[k]) w.step();
        EXPECT_EQ(w.t, clocks[k]);
        RunSummary want = run_summary(w);
        EXPECT_EQ(want.seed, 7000 + r);
        EXPECT_EQ(points[i].runs[r - 1], want) << "limit " << k << " point " << i << " run " << r;
      }
    }
  }
}

TEST(Sweep, SummaryShowsTheSweptValue) {
  SimParams params;
  params.adoption = 0.3;
  // The carnav target is swept with a half-hour limit. Each summary shows the swept value, not
  // params.adoption 0.3.
  const SweepRequest request{{0.0, 0.5}, 1, SweepTarget::carnav, 0.5};
  Progress progress;
  const auto points = run_sweep(small_scenario(), params, request, progress.emit());
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[0].runs.at(0).adoption, 0.0);
  EXPECT_EQ(points[1].runs.at(0).adoption, 0.5);
  // The seed depends only on the run number, so both points' first runs share it.
  EXPECT_EQ(points[0].runs[0].seed, points[1].runs[0].seed);
}

TEST(Sweep, FailingRunGivesOnlyTheFailure) {
  // The households file named here does not exist, so building the world fails.
  const ScenarioSpec broken = small_scenario(R"(,"households":"nowhere.csv")");
  Progress progress;
  const auto result = sweep_job(5, broken, SimParams{},
                                {{0.0, 0.5}, 3, SweepTarget::all, std::nullopt}, progress.emit());
  // On failure the job yields only the failure text carrying the task id 5, and no point data.
  ASSERT_TRUE(std::holds_alternative<std::string>(result));
  EXPECT_EQ(std::get<std::string>(result),
            R"(task 5 panicked with message "unknown household file nowhere.csv")");
  EXPECT_TRUE(progress.events.empty());
}

// A small sweep of the campus through the command, as the page sends it.
struct CampusSweep : ::testing::Test {
  // The command body uses the catalogue's kawauchi defaults with seed 7. If that id were absent,
  // the params would stay default-built.
  static std::string body(std::string_view request) {
    SimParams params;
    for (const ScenarioInfo& s : scenario_list()) {
      if (s.id == "kawauchi") params = s.defaults;
    }
    params.seed = 7;
    JsonWriter p;
    write_json(p, params);
    return R"({"id":"kawauchi","params":)" + p.out + R"(,"request":)" + std::string(request) + "}";
  }
  // Runs the call on a pool of `threads`; returns the reply and the progress events.
  static std::pair<Reply, std::vector<std::pair<std::string, std::string>>> sweep(
      std::string_view request, int threads) {
    Progress progress;
    std::optional<Reply> reply;
    // The executor runs each task inline on the calling thread, so any reply is in place once
    // pool.execute returns.
    Shell shell{std::make_shared<SharedRunner>(), [](std::function<void()> task) { task(); },
                progress.emit()};
    // The arena bounds the parallel work started inside handle_call to `threads` threads.
    tbb::task_arena pool(threads);
    pool.execute([&] {
      handle_call(shell, "sweep", body(request), [&](Reply r) {
        // The reply callback must fire exactly once.
        EXPECT_FALSE(reply) << "a second reply";
        reply = std::move(r);
      });
    });
    EXPECT_TRUE(reply);
    // If no reply arrived, a rejected placeholder is returned, so the checks fail instead of
    // reading an empty optional.
    return {reply.value_or(Reply::rejected("no reply")), std::move(progress.events)};
  }
};

TEST_F(CampusSweep, ShapeOrderSeedsProgressAndThreads) {
  // Two adoptions × two seeds gives four runs, so total is 4; "hours":1 limits each run to one
  // simulated hour.
  const std::string request = R"({"adoptions":[0.5,0],"seeds":2,"target":"students","hours":1})";
  const auto [reply, events] = sweep(request, 1);
  ASSERT_EQ(reply.kind, Reply::Kind::json) << reply.text;

  // Every done value from 1 to the total exactly once.
  std::vector<std::string> payloads;
  for (const auto& [name, payload] : events) {
    EXPECT_EQ(name, "sweep-progress");
    payloads.push_back(payload);
  }
  // Progress may come from any thread in any order, so the payloads are sorted before comparing.
  // Single-digit counts sort correctly as strings.
  std::sort(payloads.begin(), payloads.end());
  EXPECT_EQ(payloads,
            (std::vector<std::string>{R"({"done":1,"total":4})", R"({"done":2,"total":4})",
                                      R"({"done":3,"total":4})", R"({"done":4,"total":4})"}));

  // The reply is the points in request order, each with its runs in seed order.
  const auto parsed = parse_json(reply.text);
  ASSERT_TRUE(parsed && parsed->type == JsonValue::Type::array);
  ASSERT_EQ(parsed->items.size(), 2u);
  const double levels[] = {0.5, 0.0};
  for (std::size_t i = 0; i < 2; ++i) {
    const JsonValue& point = parsed->items[i];
    EXPECT_EQ(point.find("adoption")->number.f, levels[i]);
    EXPECT_EQ(point.find("mean")->members.size(), point.find("max")->members.size());
    const JsonValue& runs = *point.find("runs");
    ASSERT_EQ(runs.items.size(), 2u);
    for (std::size_t r = 0; r < 2; ++r) {
      // The seeds are 7 × 1000 + 1 and + 2, in seed order within each point.
      EXPECT_EQ(runs.items[r].find("seed")->number.u, 7001u + r);
      EXPECT_EQ(runs.items[r].find("adoption")->number.f, levels[i]);
    }
  }
  // The same reply on four threads.
  const auto [parallel, parallel_events] = sweep(request, 4);
  // The reply text must not depend on the number of threads.
  EXPECT_EQ(parallel.text, reply.text);
  EXPECT_EQ(parallel_events.size(), 4u);
}

TEST_F(CampusSweep, NoRunsNoProgress) {
  for (const char* request : {R"({"adoptions":[0.2,0.4],"seeds":0,"target":"all"})",
                              R"({"adoptions":[],"seeds":3,"target":"all"})"}) {
    const auto [reply, events] = sweep(request, 2);
    EXPECT_TRUE(events.empty());
    // The request with zero seeds still gets one empty point per adoption. The one with no
    // adoptions gets "[]", and the "[]" in its text selects that branch.
    EXPECT_EQ(reply.text, std::string(request).find("[]") != std::string::npos
                              ? "[]"
                              : R"([{"adoption":0.2,"mean":{},"min":{},"max":{},"runs":[]},)"
                                R"({"adoption":0.4,"mean":{},"min":{},"max":{},"runs":[]}])");
  }
}

}  // namespace
}  // namespace quelta::shell
