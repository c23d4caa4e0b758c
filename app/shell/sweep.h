// The sweep: one world per adoption level and replicate seed, run to the end or the hour limit
// in parallel on the process-wide pool, a progress event after each run, and the runs of each
// level folded into the mean, minimum and maximum of every named metric. Also the command's
// task that reads the arguments and replies.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "frame/json.h"
#include "metrics/run_summary.h"
#include "shell/args.h"
#include "shell/call_args.h"
#include "shell/commands.h"
#include "spec/params.h"
#include "spec/records.h"

namespace quelta::shell {

inline constexpr std::string_view kSweepProgressEvent = "sweep-progress";

// The payload of "sweep-progress": {"done":d,"total":t}.
std::string sweep_progress_json(std::uint64_t done, std::uint64_t total);

// One run to do: the index of its value in the request, the value, the replicate from 1.
struct SweepItem {
  std::uint64_t point = 0;
  double value = 0;
  std::uint64_t replicate = 1;
  bool operator==(const SweepItem&) const = default;
};

// One run's result: its point index and the summary of its world.
using SweepResult = std::pair<std::uint64_t, RunSummary>;

// The result of one adoption level. The maps are ordered by the metric name's bytes and hold a
// metric only when some run of the level has a value for it.
struct SweepPoint {
  double adoption = 0;
  std::map<std::string, double> mean;
  std::map<std::string, double> min;
  std::map<std::string, double> max;
  std::vector<RunSummary> runs;  // replicate 1 first
  bool operator==(const SweepPoint&) const = default;
};

void write_json(JsonWriter& w, const SweepPoint& p);
// The command's reply: the array of points.
std::string sweep_reply_json(const std::vector<SweepPoint>& points);

// Every value of the request in order, each with its replicates 1 to `seeds`.
std::vector<SweepItem> sweep_items(const SweepRequest& request);

// The parameters of one run: the page's, with the replicate's seed (`seed` × 1000 + replicate,
// wrapping) and the targeted adoption fields set to the value, unclamped.
SimParams sweep_run_params(const SimParams& params, SweepTarget target, const SweepItem& item);

// What the runs of one sweep share: read-only inputs, the progress channel and the count of
// finished runs, the only value several runs write.
struct SweepContext {
  const ScenarioSpec& scenario;
  const SimParams& params;
  const SweepRequest& request;
  const EmitFn& emit;
  std::uint64_t total = 0;
  std::atomic<std::uint64_t> done{0};
};

// Builds its own world from a copy of the scenario, steps it to the limit, summarises it with
// the swept value as `adoption`, counts itself done and tells the page.
SweepResult run_sweep_item(const SweepItem& item, SweepContext& sweep);

// The whole blocking job. A fault raised inside a run propagates out of it after the runs
// under way have finished; runs not yet started may be skipped.
std::vector<SweepPoint> run_sweep(const ScenarioSpec& scenario, const SimParams& params,
                                  const SweepRequest& request, const EmitFn& emit);

// Copies of the summaries of the point's runs, in result order.
std::vector<RunSummary> runs_of_point(const std::vector<SweepResult>& results, std::uint64_t point);

// One point per entry of `adoptions`, in order; results are in item order.
std::vector<SweepPoint> aggregate_sweep(const std::vector<double>& adoptions,
                                        const std::vector<SweepResult>& results);

// "task <job> panicked with message <quoted message>", or "task <job> panicked" without one.
std::string sweep_failure_text(std::uint64_t job, const std::optional<std::string>& message);

// `run_sweep` as the numbered blocking job: its points, or the failure text when a run failed.
std::variant<std::vector<SweepPoint>, std::string> sweep_job(std::uint64_t job,
                                                             const ScenarioSpec& scenario,
                                                             const SimParams& params,
                                                             const SweepRequest& request,
                                                             const EmitFn& emit);

// Runs on the executor, never on the main thread and never under the runner lock: reads `id`,
// `params` and `request`, finds the scenario, runs the sweep as the next numbered job and replies
// once.
void sweep_task(const CallArgs& args, const EmitFn& emit, const ReplyFn& reply);

}  // namespace quelta::shell
