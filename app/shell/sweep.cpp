/*
 * Runs a parameter sweep as independent worlds, one per adoption value and replicate. The items
 * are built in point-major order and each is run on its own task in the pool, with its result
 * written to its item's slot. A shared atomic counter reports progress after each run. The results
 * are then grouped by point and folded into per-metric mean, minimum and maximum. sweep_task wraps
 * this for the command: it reads the arguments, numbers the job and turns failures into a rejected
 * reply.
 */
#include "shell/sweep.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

#include "sim/world.h"
#include "spec/catalogue.h"
#include "spec/reader.h"
#include "util/convert.h"

namespace quelta::shell {
namespace {

// The clock a run stops at: the first step boundary at or past it ends the run.
float run_limit(const std::optional<double>& hours, float end_t) {
  // With no hours, or NaN minutes, the run goes to the world's end; otherwise 2 hours gives 120
  // minutes, capped at `end_t`.
  if (!hours) return end_t;
  const double minutes = *hours * 60.0;
  if (std::isnan(minutes)) return end_t;
  return std::min(to_f32(minutes), end_t);
}

void write_metric_map(JsonWriter& w, const std::map<std::string, double>& m) {
  w.begin_object();
  for (const auto& [name, value] : m) w.field(name, value);
  w.end_object();
}

}  // namespace

std::string sweep_progress_json(std::uint64_t done, std::uint64_t total) {
  JsonWriter w;
  w.begin_object();
  w.field("done", done);
  w.field("total", total);
  w.end_object();
  return std::move(w.out);
}

void write_json(JsonWriter& w, const SweepPoint& p) {
  w.begin_object();
  w.field("adoption", p.adoption);
  w.key("mean");
  write_metric_map(w, p.mean);
  w.key("min");
  write_metric_map(w, p.min);
  w.key("max");
  write_metric_map(w, p.max);
  w.field("runs", p.runs);
  w.end_object();
}

std::string sweep_reply_json(const std::vector<SweepPoint>& points) {
  JsonWriter w;
  w.value(points);
  return std::move(w.out);
}

std::vector<SweepItem> sweep_items(const SweepRequest& request) {
  std::vector<SweepItem> items;
  items.reserve(request.adoptions.size() * request.seeds);
  for (std::uint64_t i = 0; i < request.adoptions.size(); ++i) {
    for (std::uint64_t r = 1; r <= request.seeds; ++r) {
      // Adoptions {0.1, 0.5} with 2 seeds give (0, 0.1, 1), (0, 0.1, 2), (1, 0.5, 1), (1, 0.5, 2).
      items.push_back({i, request.adoptions[i], r});
    }
  }
  return items;
}

SimParams sweep_run_params(const SimParams& params, SweepTarget target, const SweepItem& item) {
  SimParams p = params;
  // Seed 7 with replicate 3 gives 7003, so every replicate of one sweep gets a different seed.
  p.seed = params.seed * 1000 + item.replicate;  // unsigned: wraps
  switch (target) {
    case SweepTarget::all:
      p.adoption = p.adoption_students = p.staff_adoption = item.value;
      break;
    case SweepTarget::residents:
      // `residents` leaves the students' adoption at the page's value.
      p.adoption = p.staff_adoption = item.value;
      break;
    case SweepTarget::students:
      p.adoption_students = item.value;
      break;
    case SweepTarget::carnav:
      p.carnav_adoption = item.value;
      break;
  }
  return p;
}

SweepResult run_sweep_item(const SweepItem& item, SweepContext& sweep) {
  const SimParams params = sweep_run_params(sweep.params, sweep.request.target, item);
  RunSummary summary;
  {
    // The world takes its own copy of the scenario.
    Sim w = Sim::create(sweep.scenario, params);
    // The limit is checked before each step, so the last step may end past it.
    const float limit = run_limit(sweep.request.hours, w.end_t);
    while (limit > w.t) w.step();
    // Summarised inside the scope so that the world is destroyed before the progress event goes
    // out.
    summary = run_summary(w);
  }
  // Overwritten with the swept value whatever the target, so for `carnav` it holds the
  // car-navigation adoption.
  summary.adoption = item.value;
  // `fetch_add` returns the count before this run, so each run reports a distinct count, although
  // concurrent runs may emit them out of order.
  const std::uint64_t done = sweep.done.fetch_add(1) + 1;
  sweep.emit(kSweepProgressEvent, sweep_progress_json(done, sweep.total));
  return {item.point, std::move(summary)};
}

std::vector<SweepPoint> run_sweep(const ScenarioSpec& scenario, const SimParams& params,
                                  const SweepRequest& request, const EmitFn& emit) {
  const std::vector<SweepItem> items = sweep_items(request);
  SweepContext sweep{scenario, params, request, emit, items.size()};
  // Each result has its item's place, whenever it finishes; one run per task.
  std::vector<SweepResult> results(items.size());
  // Grain 1 with `simple_partitioner` splits the range down to single items. Each slot of
  // `results` is written by one task only, so no lock is needed.
  tbb::parallel_for(
      tbb::blocked_range<std::size_t>(0, items.size(), 1),
      [&](const tbb::blocked_range<std::size_t>& range) {
        for (std::size_t i = range.begin(); i != range.end(); ++i) {
          results[i] = run_sweep_item(items[i], sweep);
        }
      },
      tbb::simple_partitioner());
  // `results` stay in item order, which keeps each point's runs ordered by replicate.
  return aggregate_sweep(request.adoptions, results);
}

std::vector<RunSummary> runs_of_point(const std::vector<SweepResult>& results,
                                      std::uint64_t point) {
  std::vector<RunSummary> runs;
  for (const auto& [p, summary] : results) {
    // A linear scan for each point, so aggregation costs points × runs.
    if (p == point) runs.push_back(summary);
  }
  return runs;
}

std::vector<SweepPoint> aggregate_sweep(const std::vector<double>& adoptions,
                                        const std::vector<SweepResult>& results) {
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  std::vector<SweepPoint> points;
  points.reserve(adoptions.size());
  for (std::uint64_t i = 0; i < adoptions.size(); ++i) {
    SweepPoint p;
    p.adoption = adoptions[i];
    p.runs = runs_of_point(results, i);
    std::map<std::string, std::uint32_t> valued;  // runs with a value, per metric
    for (const RunSummary& run : p.runs) {
      for (const Metric& m : run.metrics()) {
        // A NaN is skipped, so a metric that no run of the level reports is absent from all three
        // maps.
        if (std::isnan(m.value)) continue;
        const std::string name(m.name);
        p.mean[name] += m.value;
        // The ±infinity seed is used only the first time a name is seen.
        auto [lo, new_lo] = p.min.try_emplace(name, kInfinity);
        lo->second = std::min(lo->second, m.value);
        auto [hi, new_hi] = p.max.try_emplace(name, -kInfinity);
        hi->second = std::max(hi->second, m.value);
        ++valued[name];
      }
    }
    // Every name in `mean` was counted at least once, so the divisor is never zero; values 3 and 5
    // average to 4.
    for (auto& [name, sum] : p.mean) sum /= valued[name];
    points.push_back(std::move(p));
  }
  return points;
}

std::string sweep_failure_text(std::uint64_t job, const std::optional<std::string>& message) {
  std::string text = "task " + std::to_string(job) + " panicked";
  if (message) text += " with message " + reader::quoted(*message);
  return text;
}

std::variant<std::vector<SweepPoint>, std::string> sweep_job(std::uint64_t job,
                                                             const ScenarioSpec& scenario,
                                                             const SimParams& params,
                                                             const SweepRequest& request,
                                                             const EmitFn& emit) {
  try {
    return run_sweep(scenario, params, request, emit);
  } catch (const std::exception& e) {
    return sweep_failure_text(job, e.what());
  } catch (...) {
    return sweep_failure_text(job, std::nullopt);
  }
}

void sweep_task(const CallArgs& args, const EmitFn& emit, const ReplyFn& reply) {
  // Job numbers start at 1 and are shared by every sweep call in the process.
  static std::atomic<std::uint64_t> next_job{1};
  try {
    const std::string id = read_arg(args, "sweep", "id", read_text);
    const SimParams params = read_arg(args, "sweep", "params", read_sim_params);
    const SweepRequest request = read_arg(args, "sweep", "request", read_sweep_request);
    auto found = find_scenario(id);
    if (auto* failure = std::get_if<std::string>(&found)) {
      reply(Reply::rejected(std::move(*failure)));
      return;
    }
    auto result =
        sweep_job(next_job.fetch_add(1), std::get<ScenarioSpec>(found), params, request, emit);
    if (auto* failure = std::get_if<std::string>(&result)) {
      reply(Reply::rejected(std::move(*failure)));
    } else {
      reply(Reply::json(sweep_reply_json(std::get<std::vector<SweepPoint>>(result))));
    }
  } catch (const CallRejected& e) {
    reply(Reply::rejected(e.text));
  }
}

}  // namespace quelta::shell
