#include "comms/phones.h"

#include <algorithm>
#include <cmath>

#include "comms/calls.h"
#include "comms/sessions.h"
#include "util/convert.h"
#include "util/curves.h"
#include "util/fatal.h"

namespace quelta {
namespace {

constexpr float kTowerCellM = 5000.0f;

double hour_of(float t) { return static_cast<double>(t) / 60.0; }

}  // namespace

std::uint32_t Sim::serving_tower(std::uint32_t person) const {
  const Person& p = people[person];
  if (p.exited != kNoExit) return kNone;
  const auto cx = saturating_cast<std::int32_t>(std::floor(p.pos.x / kTowerCellM));
  const auto cy = saturating_cast<std::int32_t>(std::floor(p.pos.y / kTowerCellM));
  const std::uint32_t own = std::uint32_t{1} << p.carrier;
  const std::uint32_t host =
      p.carrier < roam_host.size() ? std::uint32_t{1} << roam_host[p.carrier] : 0;
  const CellGrid::Cell cell = tower_grid.cell(cx, cy);
  for (std::size_t k = 0; k < cell.elements.size(); ++k) {
    // A tower's tag is its carriers: most towers listed are other carriers'.
    if ((cell.tags[k] & (own | host)) == 0) continue;
    const std::uint32_t i = cell.elements.first[k];
    const Tower& tower = towers[i];
    if (!tower.up || (tower.carrier_mask & (own | host)) == 0) continue;
    if (tower.radius_m * tower.radius_m >= dist2(tower.pos, p.pos)) return i;
  }
  return kNone;
}

void evaluate_link_rates(Sim& w, CommStep& step) {
  const double hour = hour_of(w.t);
  step.voice_rate = to_f32(curve_at(w.spec.congestion.voice_success, hour));
  step.data_rate = to_f32(curve_at(w.spec.congestion.data_success, hour));
}

void count_site_users(Sim& w, CommStep&) {
  for (Site& s : w.sites) s.users = 0;
  for (const Person& p : w.people) {
    if (p.site == kNone || !p.has_phone || p.battery <= 0.0f || p.state == 2 ||
        p.exited != kNoExit) {
      continue;
    }
    if (p.site >= w.sites.size()) fatal("person at an unknown site");
    ++w.sites[p.site].users;
  }
}

bool update_battery(Sim& w, std::uint32_t person) {
  Person& p = w.people[person];
  if (!p.has_phone || p.state == 2) {
    p.online = false;
    return false;
  }
  const BehaviorSpec& b = w.spec.behavior;
  bool charge;
  if (p.driver && static_cast<float>(b.car_charge) > p.power_draw) {
    // A free driver who can charge in the car does so on any trip, walking included.
    charge = p.state == 0 && (w.has_power(person) || p.activity.kind == Activity::Kind::Trip);
  } else {
    charge = p.state == 0 && w.has_power(person);
  }
  const float dt = w.dt;
  if (charge) {
    // A flat phone charges too where there is power; it takes part again once it has charge.
    p.battery = std::fmin(p.battery + static_cast<float>(b.charge_per_h) * dt / 60.0f, 1.0f);
  } else if (p.battery > 0.0f) {
    float drain = static_cast<float>(b.drain_per_h) * dt / 60.0f;
    if (p.has_app) drain += static_cast<float>(b.mesh_drain_per_h) * dt / 60.0f;
    p.battery -= drain;
  }
  if (p.battery <= 0.0f) {
    p.battery = 0.0f;
    p.online = false;
    return false;
  }
  return true;
}

LinkOutcome attempt_link(Sim& w, const CommStep& step, std::uint32_t person) {
  Person& p = w.people[person];
  LinkOutcome out;
  if (p.exited == kNoExit) {
    const std::uint32_t tower = w.serving_tower(person);
    if (tower != kNone) {
      Tower& tw = w.towers[tower];
      ++tw.load;
      float f = 1.0f;
      if (!std::isinf(tw.capacity) && !std::isnan(tw.capacity)) {
        f = std::fmin(tw.capacity / static_cast<float>(std::max<std::uint32_t>(tw.load_prev, 1)),
                      1.0f);
      }
      out.data = w.rng.u24() < f * p.signal * step.data_rate;
      out.voice = w.rng.u24() < f * p.signal * step.voice_rate;
    }
    if (p.site != kNone) {
      if (p.site >= w.sites.size()) fatal("person at an unknown site");
      const Site& s = w.sites[p.site];
      const float wifi = static_cast<float>(w.spec.starlink.wifi_radius_m);
      if (w.t >= std::fmin(s.starlink_from, s.fixed_from) &&
          dist2(p.pos, s.pos) <= std::fmax(wifi * wifi, s.radius_m * s.radius_m)) {
        const float quality = w.t >= s.fixed_from ? 1.0f : s.sat_factor;
        if (w.rng.u24() < quality) out.data = true;
      }
    }
    if (tower == kNone && w.params.starlink_direct && p.direct_capable) {
      const DirectSpec& d = w.spec.starlink_direct;
      const float seen = static_cast<float>(d.visibility) *
                         (p.indoor ? static_cast<float>(d.indoor_factor) : 1.0f);
      out.satellite = w.rng.u24() < seen;
    }
  } else {
    if (p.exited >= w.exits.size()) fatal("person left through an unknown exit");
    if (w.exits[p.exited].internet) {
      out.voice = out.data = true;
    } else {
      if (p.zone >= w.spec.zones.size()) fatal("person in an unknown zone");
      const float c = to_f32(curve_at(w.spec.zones[p.zone].cell_out, hour_of(w.t)));
      const float q = (1.0f - c) * p.signal;
      out.data = w.rng.u24() < q * step.data_rate;
      out.voice = w.rng.u24() < q * step.voice_rate;
    }
  }
  p.online = out.data;
  return out;
}

void run_phones(Sim& w, CommStep& step) {
  forget_ended_cases(w);
  const auto n = static_cast<std::uint32_t>(w.people.size());
  for (std::uint32_t i = 0; i < n; ++i) {
    if (!update_battery(w, i)) continue;
    const Person& p = w.people[i];
    const bool sync_due = p.has_app && w.t >= p.next_sync;
    if (!sync_due && w.t < p.next_call) continue;
    const LinkOutcome link = attempt_link(w, step, i);
    if (sync_due) app_session(w, step, i, link);
    if (w.t >= w.people[i].next_call) make_call(w, step, i, link);
  }
}

}  // namespace quelta
