// The end-of-run result of one sweep run: what happened to the trapped people, how fast reports
// reached the authorities, safety shares at fixed checkpoints, warnings, shortages, relay
// activity and events by kind; with the delay statistic it is built from and the named metrics
// the sweep compares.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quelta {

struct Sim;

// Delays of one kind of case: how many cases, how many got through, and the median and 90th
// percentile of those that did, in hours (absent without a sample).
struct DelayStat {
  std::uint32_t count = 0;
  std::uint32_t reached = 0;
  std::optional<float> median_h;
  std::optional<float> p90_h;
  bool operator==(const DelayStat&) const = default;
};

// One named metric of a run; NaN when the run has no value for it.
struct Metric {
  std::string_view name;
  double value = 0;
};
inline constexpr std::size_t kMetricCount = 22;

struct RunSummary {
  double adoption = 0;
  std::uint64_t seed = 0;
  std::uint32_t population = 0;
  std::uint32_t app_users = 0;
  std::uint32_t trapped = 0;
  std::uint32_t trapped_dead = 0;
  std::uint32_t rescued_by_team = 0;
  std::uint32_t rescued_by_neighbors = 0;
  std::uint32_t found_by_search = 0;
  DelayStat trapped_to_hq;
  DelayStat needs_to_ops;
  DelayStat road_cut_to_ops;
  DelayStat isolated_to_ops;
  // Shares at a checkpoint the run did not reach are absent: the run cannot tell them.
  std::optional<float> anpi_24h;
  std::optional<float> anpi_72h;
  std::optional<float> anpi_7d;
  float anpi_end = 0;
  std::optional<float> anpi_hq_24h;
  std::optional<float> anpi_hq_72h;
  float anpi_hq_end = 0;
  float warned_at_arrival = 1.0f;
  std::uint32_t tsunami_exposed = 0;
  std::uint32_t tsunami_exposed_unwarned = 0;
  double shortage_shelter_hours = 0;
  std::uint32_t concentration_events = 0;
  std::uint32_t fake_dispatches = 0;
  std::uint32_t unknown_cut_hits = 0;
  double wasted_vehicle_hours = 0;
  std::uint32_t isolated_unknown_events = 0;
  std::uint32_t shelters_unknown_events = 0;
  std::uint64_t mesh_exchanges = 0;
  std::uint64_t mesh_missed = 0;
  std::uint64_t mesh_truncated = 0;
  std::uint64_t nav_exchanges = 0;
  std::uint64_t nav_uploads = 0;
  std::uint64_t gateway_uploads = 0;
  std::uint64_t sd_dropped = 0;
  std::vector<std::pair<std::string, std::uint32_t>> events_by_kind;  // by the label's bytes
  bool operator==(const RunSummary&) const = default;

  // The 22 named metrics in their fixed order.
  std::array<Metric, kMetricCount> metrics() const;
};

// Sorts the samples (minutes) and takes the median and 90th percentile by rounded rank.
DelayStat delay_stat(std::vector<float> samples_min, std::uint32_t count);

// The summary of the world at its current clock; reads the world only.
RunSummary run_summary(const Sim& w);

}  // namespace quelta
