/*
 * Brings the infrastructure up to the clock. Each zone's share of homes without power is read off
 * its curve at the current hour. Stations are put on or off the air. Each road whose cut has ended
 * gets one reopening message. Emergency-call budgets are refilled. The clock is in minutes and the
 * curves are read in hours.
 */
#include "engine/infrastructure.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "util/convert.h"
#include "util/curves.h"
#include "util/fatal.h"

namespace quelta {

void update_power(Sim& w) {
  // At t 90, the hour is 1.5.
  const double hour = static_cast<double>(w.t) / 60.0;
  w.power_out_now.resize(w.spec.zones.size());
  for (std::size_t z = 0; z < w.spec.zones.size(); ++z) {
    w.power_out_now[z] = to_f32(curve_at(w.spec.zones[z].power_out, hour));
  }
}

void update_stations(Sim& w) {
  const double hour = static_cast<double>(w.t) / 60.0;
  for (Tower& tower : w.towers) {
    // The load of the step just finished is kept before the counting starts again from zero.
    tower.load_prev = tower.load;
    tower.load = 0;
    if (tower.movable) {
      // A movable station is on the air only within the window [from, until).
      tower.up = tower.from <= w.t && w.t < tower.until;
      continue;
    }
    if (tower.zone >= w.spec.zones.size() || tower.carrier >= w.spec.carriers.size()) {
      fatal("base station of unknown zone " + std::to_string(tower.zone) + " or carrier " +
            std::to_string(tower.carrier));
    }
    // The towers with the lowest draws fail first and recover last.
    const double out = curve_at(w.spec.zones[tower.zone].cell_out, hour) *
                       w.spec.carriers[tower.carrier].outage_factor;
    // The outage is capped at 1. With an outage of 0.3, a draw of 0.25 is off the air and a draw
    // of 0.4 is on it.
    tower.up = tower.outage_draw >= to_f32(std::min(out, 1.0));
  }
}

void reopen_roads(Sim& w) {
  for (std::uint32_t r = 0; r < w.roads.size(); ++r) {
    const Road& road = w.roads[r];
    // A non-finite cut_until never reopens. `open_msg` limits each road to one message.
    if (!std::isfinite(road.cut_until) || road.cut_until > w.t || road.open_msg != kNone) continue;
    const Vec2 a = checked_at(w.node_pos, road.a, "road node");
    const Vec2 b = checked_at(w.node_pos, road.b, "road node");
    const Vec2 mid{(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f};
    const std::uint16_t zone = nearest_zone(w.settlements, w.sites, mid);
    std::string text = (road.name.empty() ? std::string("道路") : road.name) + " 通行可能";
    const std::uint32_t m = w.new_message(MsgKind::road_open, mid, zone, std::move(text));
    w.messages[m].road = r;
    w.roads[r].open_msg = m;
    // Known at once to the authorities and online, but to no person.
    w.reach_ops(m);
    w.reach_internet(m);
    for (std::size_t z = 0; z < w.zones.size(); ++z) w.reach_hq(static_cast<std::uint16_t>(z), m);
  }
}

void refill_emergency_lines(Sim& w) {
  // The scale is floored at 0.05. With a cap of 12 and dt 5, each step refills 1 line and the
  // budget never goes over 12.
  const double cap = std::max(w.params.population_scale, 0.05) * w.spec.congestion.fire_lines_per_h;
  const double refill = static_cast<double>(w.dt) * cap / 60.0;
  for (Zone& z : w.zones) z.line_budget = std::min(z.line_budget + refill, cap);
}

}  // namespace quelta
