// One sample of the running world's indicators, taken every 60 simulated minutes by the step and
// on demand by the status reply.
#pragma once

#include <cstdint>
#include <vector>

namespace quelta {

struct Sim;
struct Tower;

struct SeriesPoint {
  float t_h = 0;
  std::uint32_t population = 0;
  float anpi_ratio = 0;
  float anpi_hq_ratio = 0;
  float warned_ratio = 0;
  float phones_alive = 0;
  float online_ratio = 0;
  float towers_up = 0;
  std::uint32_t trapped_pending = 0;
  std::uint32_t trapped_known_ops = 0;
  std::uint32_t rescued = 0;
  std::uint32_t trapped_dead = 0;
  std::uint32_t shelters_open = 0;
  std::uint32_t shelters_short = 0;
  std::uint32_t shelters_unknown = 0;
  std::uint32_t evacuees = 0;
  std::uint32_t isolated_unknown = 0;
  std::uint32_t isolated_settlements = 0;
  std::uint32_t isolated_people = 0;
  std::uint32_t msgs = 0;
  std::uint32_t msgs_internet = 0;
  std::uint32_t msgs_ops = 0;
  std::uint64_t mesh_exchanges = 0;
  std::uint32_t gateways = 0;
  float sd_load = 0;
  float starlink_load = 0;
  bool operator==(const SeriesPoint&) const = default;
};

// The indicators of the world at its current time; reads the world, draws nothing. Ratios are 0
// when nobody is counted, `towers_up` 1 when there is no fixed tower. The pass over everybody is
// split over up to `threads` threads, with the same figures for any number of them.
SeriesPoint series_point(const Sim& w, std::uint32_t threads = 1);

// The indices of the generated base stations (ships and mobile stations excluded), in order.
std::vector<std::uint32_t> fixed_towers(const std::vector<Tower>& towers);

}  // namespace quelta
