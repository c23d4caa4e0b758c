#include "comms/satellite.h"

#include <cmath>
#include <cstdio>

#include "util/convert.h"

namespace quelta {
namespace {

constexpr double kUserShare = 0.3;     // share of a site's phone users active at once
constexpr double kMinCellMbps = 1e-6;  // a cell without capacity is loaded, not divided by 0
constexpr double kCongestionClears = 0.8;

std::string percent_text(const char* before, double percent, const char* after) {
  char number[64];
  std::snprintf(number, sizeof number, "%.0f", percent);
  return std::string(before) + number + after;
}

// Satellite congestion is reported at the centre of the scenario's view.
void raise_event_at_view(Sim& w, EventKind kind, std::string text, std::uint32_t count) {
  const Vec2 centre = w.proj.to_local(w.spec.view.center[0], w.spec.view.center[1]);
  w.raise_event(kind, centre, std::move(text), count);
}

double site_demand_mbps(const Site& s, double user_kbps) {
  return static_cast<double>(s.users) * kUserShare * user_kbps / 1000.0;
}

}  // namespace

void update_starlink(Sim& w, CommStep&) {
  const StarlinkSpec& sl = w.spec.starlink;
  double total = 0;
  for (const Site& s : w.sites) {
    if (s.starlink_from <= w.t) total += site_demand_mbps(s, sl.user_kbps);
  }
  // fmax ignores a NaN operand, so a zero terminal rate or capacity never yields NaN: a terminal
  // without capacity serves nobody once anyone wants it, and a cell without capacity is loaded.
  const double load =
      total / std::fmax(sl.cell_capacity_mbps * w.params.starlink_capacity_factor, kMinCellMbps);
  w.starlink_load = to_f32(load);
  for (Site& s : w.sites) {
    if (w.t < s.starlink_from) {
      s.sat_factor = 1.0f;
      continue;
    }
    const double terminal = site_demand_mbps(s, sl.user_kbps) / sl.terminal_mbps;
    s.sat_factor = to_f32(1.0 / std::fmax(std::fmax(terminal, load), 1.0));
  }
  if (load > 1.0 && !w.starlink_congested) {
    w.starlink_congested = true;
    raise_event_at_view(w, EventKind::starlink_congestion,
                        percent_text("Starlinkの衛星セルが混雑（需要が容量の", load * 100.0, "%）"),
                        0);
  } else if (load < kCongestionClears) {
    w.starlink_congested = false;
  }
}

void open_direct_capacity(Sim& w, CommStep& step) {
  step.direct_capacity = w.params.starlink_direct
                             ? static_cast<double>(w.dt) * w.spec.starlink_direct.beam_msgs_per_min
                             : 0.0;
  step.direct_success =
      w.sd_demand_prev > 0 ? to_f32(std::fmin(step.direct_capacity / w.sd_demand_prev, 1.0)) : 1.0f;
  step.direct_attempts = 0;
}

bool direct_attempt(Sim& w, CommStep& step) {
  step.direct_attempts += 1;
  return w.rng.u24() < step.direct_success;
}

void close_direct_capacity(Sim& w, CommStep& step) {
  const double c = step.direct_capacity;
  const double d = step.direct_attempts;
  if (c > 0 && d > c && !w.direct_congested) {
    w.direct_congested = true;
    raise_event_at_view(
        w, EventKind::direct_congestion,
        percent_text("Starlink Directのビームが混雑（送信要求が容量の", d / c * 100.0, "%）"),
        saturating_cast<std::uint32_t>(d));
  } else if (d < kCongestionClears * c) {
    w.direct_congested = false;
  }
  w.sd_demand_prev = d;
  w.sd_demand = d;
  w.sd_capacity = c;
}

}  // namespace quelta
