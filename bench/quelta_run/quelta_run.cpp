// quelta_run: runs one built-in scenario headless to its end (or an hour limit) on one thread (or
// with --step-threads, that many for the passes that split) and prints what the run cost, and the
// finished run's summary, as one JSON object on its last line. With --sweep it runs a sweep of the
// scenario through the sweep command's own task instead, progress events on standard error, and
// prints its size, time, peak memory and reply.
//
//   quelta_run <scenario> [--hours H] [--seed S] [--param key=value ...] [--digest]
//              [--step-threads N]
//   quelta_run <scenario> --sweep '<SweepRequest as JSON>' [--threads N] [--seed S]
//              [--param key=value ...]
//
// Step times are also given per band of the scenario's step schedule (the steps of one length).
// --digest adds the finished run's digest, which is equal for two runs exactly when their results
// are byte-identical, so builds can be compared on runs too long for the tests.
//
// Usage errors (unknown scenario or parameter, unreadable value) exit with status 2.
#include <sys/resource.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "comms/communication.h"
#include "engine/step.h"
#include "frame/json.h"
#include "metrics/run_digest.h"
#include "metrics/run_summary.h"
#include "shell/args.h"
#include "shell/call_args.h"
#include "shell/sweep.h"
#include "sim/world.h"
#include "spec/catalogue.h"
#include "util/fatal.h"
#include "util/parallel.h"

namespace quelta {
namespace {

[[noreturn]] void usage_error(const std::string& message) {
  std::fprintf(stderr, "quelta_run: %s\n", message.c_str());
  std::fprintf(
      stderr,
      "usage: quelta_run <scenario> [--hours H] [--seed S] [--param key=value ...] [--digest]\n"
      "                  [--step-threads N] [--slowest N]\n"
      "       quelta_run <scenario> --sweep REQUEST_JSON [--threads N] [--seed S]\n"
      "                  [--param key=value ...]\n");
  std::exit(2);
}

bool read_u64(std::string_view s, std::uint64_t& out) {
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool read_f64(std::string_view s, double& out) {
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(out);
}

bool read_bool(std::string_view s, bool& out) {
  if (s == "true" || s == "1") {
    out = true;
  } else if (s == "false" || s == "0") {
    out = false;
  } else {
    return false;
  }
  return true;
}

// One run parameter by its name.
using ParamField = std::variant<std::uint64_t SimParams::*, double SimParams::*, bool SimParams::*>;
struct NamedParam {
  const char* name;
  ParamField field;
};

const NamedParam kParams[] = {
    {"seed", &SimParams::seed},
    {"adoption", &SimParams::adoption},
    {"adoption_students", &SimParams::adoption_students},
    {"elderly_adoption_factor", &SimParams::elderly_adoption_factor},
    {"staff_adoption", &SimParams::staff_adoption},
    {"population_scale", &SimParams::population_scale},
    {"mesh_range_m", &SimParams::mesh_range_m},
    {"mesh_range_indoor_m", &SimParams::mesh_range_indoor_m},
    {"ios_share", &SimParams::ios_share},
    {"discovery_s", &SimParams::discovery_s},
    {"discovery_ios_s", &SimParams::discovery_ios_s},
    {"discovery_ios_pair_s", &SimParams::discovery_ios_pair_s},
    {"mesh_contacts_per_min", &SimParams::mesh_contacts_per_min},
    {"mesh_kbps", &SimParams::mesh_kbps},
    {"mesh_setup_s", &SimParams::mesh_setup_s},
    {"carnav_adoption", &SimParams::carnav_adoption},
    {"carnav_range_m", &SimParams::carnav_range_m},
    {"carnav_connected", &SimParams::carnav_connected},
    {"starlink_fixed", &SimParams::starlink_fixed},
    {"starlink_direct", &SimParams::starlink_direct},
    {"starlink_direct_data", &SimParams::starlink_direct_data},
    {"ships", &SimParams::ships},
    {"mobile_bs", &SimParams::mobile_bs},
    {"hq_appview", &SimParams::hq_appview},
    {"roster_aggregation", &SimParams::roster_aggregation},
    {"priority", &SimParams::priority},
    {"starlink_capacity_factor", &SimParams::starlink_capacity_factor},
    {"rescue_capacity_factor", &SimParams::rescue_capacity_factor},
};

void set_param(SimParams& params, std::string_view assignment) {
  const std::size_t eq = assignment.find('=');
  if (eq == std::string_view::npos) {
    usage_error("--param needs key=value, got \"" + std::string(assignment) + "\"");
  }
  const std::string_view key = assignment.substr(0, eq);
  const std::string_view text = assignment.substr(eq + 1);
  for (const NamedParam& p : kParams) {
    if (key != p.name) continue;
    const bool ok = std::visit(
        [&](auto member) {
          auto& target = params.*member;
          using T = std::remove_reference_t<decltype(target)>;
          if constexpr (std::is_same_v<T, bool>) {
            return read_bool(text, target);
          } else if constexpr (std::is_same_v<T, double>) {
            return read_f64(text, target);
          } else {
            return read_u64(text, target);
          }
        },
        p.field);
    if (!ok) usage_error("bad value for " + std::string(key) + ": \"" + std::string(text) + "\"");
    return;
  }
  usage_error("unknown parameter " + std::string(key));
}

struct Options {
  std::string scenario;
  std::vector<std::string> params;
  std::string seed;
  double hours = -1;  // negative: run to the scenario's end
  std::optional<std::string> sweep;
  std::uint64_t threads = 0;  // 0: the pool's default size
  std::uint64_t step_threads = 1;
  bool digest = false;
  std::uint64_t slowest = 0;  // how many of the largest steps to list with their phases
};

Options read_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&]() -> std::string_view {
      if (i + 1 >= argc) usage_error(std::string(arg) + " needs a value");
      return argv[++i];
    };
    if (arg == "--hours") {
      const std::string_view v = value();
      if (!read_f64(v, o.hours) || o.hours < 0) {
        usage_error("bad value for --hours: \"" + std::string(v) + "\"");
      }
    } else if (arg == "--sweep") {
      o.sweep = value();
    } else if (arg == "--threads") {
      const std::string_view v = value();
      if (!read_u64(v, o.threads) || o.threads == 0) {
        usage_error("bad value for --threads: \"" + std::string(v) + "\"");
      }
    } else if (arg == "--step-threads") {
      const std::string_view v = value();
      if (!read_u64(v, o.step_threads) || o.step_threads == 0 || o.step_threads > 1024) {
        usage_error("bad value for --step-threads: \"" + std::string(v) + "\"");
      }
    } else if (arg == "--seed") {
      o.seed = value();
    } else if (arg == "--slowest") {
      const std::string_view v = value();
      if (!read_u64(v, o.slowest)) {
        usage_error("bad value for --slowest: \"" + std::string(v) + "\"");
      }
    } else if (arg == "--digest") {
      o.digest = true;
    } else if (arg == "--param") {
      o.params.emplace_back(value());
    } else if (arg.starts_with("--")) {
      usage_error("unknown option " + std::string(arg));
    } else if (o.scenario.empty()) {
      o.scenario = arg;
    } else {
      usage_error("more than one scenario given");
    }
  }
  if (o.scenario.empty()) usage_error("no scenario given");
  if (o.sweep && o.hours >= 0)
    usage_error("--hours does not go with --sweep: the request has its own");
  if (!o.sweep && o.threads != 0) usage_error("--threads goes with --sweep");
  if (o.sweep && o.digest) usage_error("--digest does not go with --sweep");
  if (o.sweep && o.step_threads != 1) usage_error("--step-threads does not go with --sweep");
  return o;
}

// The largest known set, and what all known sets hold in memory, with the blocks they share.
void known_set_figures(JsonWriter& j, const Sim& w) {
  std::uint32_t largest = 0;
  std::size_t bytes = 0;
  for (const BitSet& k : w.known) {
    largest = std::max(largest, k.count);
    bytes += k.own_bytes();
  }
  bytes += BitSet::pool_bytes();
  j.field("largest_known_set", largest);
  j.field("known_sets_mb", static_cast<double>(bytes) / (1024.0 * 1024.0));
  j.field("shared_blocks", BitSet::pool_blocks());
}

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// Milliseconds to the microsecond: finer digits are noise.
double ms(double v) { return std::round(v * 1000.0) / 1000.0; }

// The value below which the given share of the sorted values lie (nearest rank).
double quantile(const std::vector<double>& sorted, double share) {
  if (sorted.empty()) return 0;
  const auto rank = static_cast<std::size_t>(std::ceil(share * static_cast<double>(sorted.size())));
  return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

// Median, p99 and largest of some step times, in milliseconds.
void step_figures(JsonWriter& j, std::vector<double> step_ms) {
  std::sort(step_ms.begin(), step_ms.end());
  j.field("steps", static_cast<std::uint64_t>(step_ms.size()));
  j.field("median_ms", ms(quantile(step_ms, 0.5)));
  j.field("p99_ms", ms(quantile(step_ms, 0.99)));
  j.field("max_ms", ms(step_ms.empty() ? 0.0 : step_ms.back()));
}

// The steps of one length, in the order the schedule reaches them.
struct Band {
  float dt = 0;
  float from_h = 0;
  std::vector<double> step_ms;
};

// One step like `step_profiled`, with the communication phase also timed per sub-phase.
void step_with_comm_profile(Sim& w, std::array<double, kStepPhases.size()>& phase_ms,
                            std::array<double, kCommPhases.size()>& comm_ms) {
  using Clock = std::chrono::steady_clock;
  for (std::size_t i = 0; i < kStepPhases.size(); ++i) {
    const auto start = Clock::now();
    if (kStepPhases[i].run == communicate) {
      communicate_profiled(w, comm_ms);
    } else {
      kStepPhases[i].run(w);
    }
    phase_ms[i] += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
}

// One step's time and what its phases took, to find what makes the largest steps large.
struct StepRecord {
  float t = 0;
  double ms = 0;
  std::array<double, kStepPhases.size()> phase_ms{};
  std::array<double, kCommPhases.size()> comm_ms{};
};

// The largest steps, each with the phases and sub-phases that took at least a millisecond.
void slowest_steps(JsonWriter& j, std::vector<StepRecord> records, std::size_t n) {
  std::sort(records.begin(), records.end(),
            [](const StepRecord& a, const StepRecord& b) { return a.ms > b.ms; });
  records.resize(std::min(n, records.size()));
  j.begin_array();
  for (const StepRecord& r : records) {
    j.begin_object();
    j.field("t", r.t);
    j.field("ms", ms(r.ms));
    for (std::size_t i = 0; i < kStepPhases.size(); ++i)
      if (r.phase_ms[i] >= 1.0) j.field(kStepPhases[i].name, ms(r.phase_ms[i]));
    for (std::size_t i = 0; i < kCommPhases.size(); ++i)
      if (r.comm_ms[i] >= 1.0)
        j.field(std::string("communication.") + kCommPhases[i].name, ms(r.comm_ms[i]));
    j.end_object();
  }
  j.end_array();
}

// The sweep as the page runs it: the command's task with the scenario id, the parameters and the
// request as arguments.
int sweep(const Options& o, const SimParams& params) {
  const std::optional<shell::JsonValue> request = shell::parse_json(*o.sweep);
  if (!request) usage_error("--sweep needs a JSON request, got \"" + *o.sweep + "\"");
  std::uint64_t runs = 0;
  try {
    const shell::SweepRequest r = shell::read_sweep_request(*request);
    runs = r.adoptions.size() * r.seeds;
  } catch (const shell::ArgError& e) {
    usage_error("bad --sweep request: " + e.reason);
  }
  std::optional<tbb::global_control> pool;
  if (o.threads != 0) {
    pool.emplace(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(o.threads));
  }
  const std::size_t threads =
      tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);

  JsonWriter body;
  body.begin_object();
  body.field("id", o.scenario);
  body.field("params", params);
  body.key("request");
  body.out += *o.sweep;  // checked above to be one JSON value
  body.need_comma = true;
  body.end_object();

  std::optional<shell::Reply> reply;
  const auto emit = [](std::string_view event, std::string payload) {
    std::fprintf(stderr, "%.*s %s\n", static_cast<int>(event.size()), event.data(),
                 payload.c_str());
  };
  const auto start = std::chrono::steady_clock::now();
  shell::sweep_task(shell::call_args_from_body(body.out), emit,
                    [&](shell::Reply r) { reply = std::move(r); });
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!reply || reply->kind != shell::Reply::Kind::json) {
    std::fprintf(stderr, "quelta_run: sweep failed: %s\n",
                 reply ? reply->text.c_str() : "no reply");
    return 1;
  }

  JsonWriter j;
  j.begin_object();
  j.field("runs", runs);
  j.field("threads", static_cast<std::uint64_t>(threads));
  j.field("seconds", seconds);
  j.field("peak_rss_mb", peak_rss_mb());
  j.key("points");
  j.out += reply->text;  // the reply, already JSON
  j.need_comma = true;
  j.end_object();
  std::printf("%s\n", j.out.c_str());
  return 0;
}

int run(int argc, char** argv) {
  const Options o = read_options(argc, argv);
  auto found = find_scenario(o.scenario);
  if (auto* error = std::get_if<std::string>(&found)) usage_error(*error);
  const ScenarioSpec spec = std::move(std::get<ScenarioSpec>(found));
  SimParams params = default_params(spec.defaults);
  for (const std::string& p : o.params) set_param(params, p);
  if (!o.seed.empty()) set_param(params, "seed=" + o.seed);
  if (o.sweep) return sweep(o, params);

  using Clock = std::chrono::steady_clock;
  const auto build_start = Clock::now();
  Sim w = Sim::create(spec, params);
  w.step_threads = static_cast<std::uint32_t>(o.step_threads);
  start_threads(w.step_threads);
  const double build_seconds = std::chrono::duration<double>(Clock::now() - build_start).count();

  const float limit =
      o.hours >= 0 ? std::min(w.end_t, static_cast<float>(o.hours * 60.0)) : w.end_t;
  std::array<double, kStepPhases.size()> phase_ms{};
  std::array<double, kCommPhases.size()> comm_ms{};
  std::vector<double> step_ms;
  std::vector<Band> bands;
  std::vector<StepRecord> records;
  const auto run_start = Clock::now();
  while (w.t < limit) {
    const float t = w.t;
    const auto step_start = Clock::now();
    StepRecord record{t, 0, {}, {}};
    step_with_comm_profile(w, record.phase_ms, record.comm_ms);
    const double took =
        std::chrono::duration<double, std::milli>(Clock::now() - step_start).count();
    for (std::size_t i = 0; i < phase_ms.size(); ++i) phase_ms[i] += record.phase_ms[i];
    for (std::size_t i = 0; i < comm_ms.size(); ++i) comm_ms[i] += record.comm_ms[i];
    if (o.slowest != 0) {
      record.ms = took;
      records.push_back(record);
    }
    step_ms.push_back(took);
    // The step sets its own length first, so w.dt is this step's.
    if (bands.empty() || bands.back().dt != w.dt) bands.push_back({w.dt, t / 60.0f, {}});
    bands.back().step_ms.push_back(took);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - run_start).count();
  std::sort(step_ms.begin(), step_ms.end());

  JsonWriter j;
  j.begin_object();
  j.field("scenario", spec.id);
  j.field("seed", params.seed);
  j.field("persons", static_cast<std::uint64_t>(w.people.size()));
  j.field("step_threads", static_cast<std::uint64_t>(w.step_threads));
  j.field("steps", static_cast<std::uint64_t>(step_ms.size()));
  j.field("t_end", w.t);
  j.field("build_seconds", build_seconds);
  j.field("seconds", seconds);
  j.field("step_ms_median", ms(quantile(step_ms, 0.5)));
  j.field("step_ms_p99", ms(quantile(step_ms, 0.99)));
  j.field("step_ms_max", ms(step_ms.empty() ? 0.0 : step_ms.back()));
  j.key("bands");
  j.begin_array();
  for (const Band& b : bands) {
    j.begin_object();
    j.field("dt_min", b.dt);
    j.field("from_h", b.from_h);
    step_figures(j, b.step_ms);
    j.end_object();
  }
  j.end_array();
  j.field("peak_rss_mb", peak_rss_mb());
  j.field("messages", static_cast<std::uint64_t>(w.messages.size()));
  known_set_figures(j, w);
  j.field("series_points", static_cast<std::uint64_t>(w.series.size()));
  j.field("routes", w.route_scratch.routes);
  j.field("graph_searches", w.route_scratch.graph_searches);
  j.key("phase_ms");
  j.begin_object();
  for (std::size_t i = 0; i < kStepPhases.size(); ++i)
    j.field(kStepPhases[i].name, ms(phase_ms[i]));
  for (std::size_t i = 0; i < kCommPhases.size(); ++i)
    j.field(std::string("communication.") + kCommPhases[i].name, ms(comm_ms[i]));
  j.end_object();
  if (o.slowest != 0) {
    j.key("slowest_steps");
    slowest_steps(j, std::move(records), o.slowest);
  }
  j.key("last");
  if (w.series.empty()) {
    j.null();
  } else {
    write_json(j, w.series.back());
  }
  j.field("summary", run_summary(w));
  if (o.digest) {
    const RunDigest d = run_digest(w);
    j.key("digest");
    j.begin_object();
    j.field("total", digest_hex(d.total));
    for (std::size_t i = 0; i < RunDigest::kParts; ++i)
      j.field(RunDigest::kPartNames[i], digest_hex(d.parts[i]));
    j.end_object();
  }
  j.end_object();
  std::printf("%s\n", j.out.c_str());
  return 0;
}

}  // namespace
}  // namespace quelta

int main(int argc, char** argv) {
  try {
    return quelta::run(argc, argv);
  } catch (const quelta::FatalError& e) {
    std::fprintf(stderr, "quelta_run: fatal: %s\n", e.what());
    return 1;
  }
}
