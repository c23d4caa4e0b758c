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
  if (people.exited[person] != kNoExit) return kNone;
  const Vec2 pos = people.pos[person];
  const auto cx = saturating_cast<std::int32_t>(std::floor(pos.x / kTowerCellM));
  const auto cy = saturating_cast<std::int32_t>(std::floor(pos.y / kTowerCellM));
  const std::uint8_t carrier = people.carrier[person];
  const std::uint32_t own = std::uint32_t{1} << carrier;
  const std::uint32_t host =
      carrier < roam_host.size() ? std::uint32_t{1} << roam_host[carrier] : 0;
  const CellGrid::Cell cell = tower_grid.cell(cx, cy);
  for (std::size_t k = 0; k < cell.elements.size(); ++k) {
    // A tower's tag is its carriers: most towers listed are other carriers'.
    if ((cell.tags[k] & (own | host)) == 0) continue;
    const std::uint32_t i = cell.elements.first[k];
    const Tower& tower = towers[i];
    if (!tower.up || (tower.carrier_mask & (own | host)) == 0) continue;
    if (tower.radius_m * tower.radius_m >= dist2(tower.pos, pos)) return i;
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
  const People& people = w.people;
  for (std::size_t i = 0; i < people.size(); ++i) {
    const std::uint32_t site = people.site[i];
    if (site == kNone || !people.has_phone[i] || people.battery[i] <= 0.0f ||
        people.state[i] == 2 || people.exited[i] != kNoExit) {
      continue;
    }
    if (site >= w.sites.size()) fatal("person at an unknown site");
    ++w.sites[site].users;
  }
}

bool update_battery(Sim& w, std::uint32_t person) {
  People& people = w.people;
  if (!people.has_phone[person] || people.state[person] == 2) {
    people.online[person] = false;
    return false;
  }
  const BehaviorSpec& b = w.spec.behavior;
  bool charge;
  if (people.driver[person] && static_cast<float>(b.car_charge) > people.power_draw[person]) {
    // A free driver who can charge in the car does so on any trip, walking included.
    charge = people.state[person] == 0 &&
             (w.has_power(person) || people.doing[person] == Activity::Kind::Trip);
  } else {
    charge = people.state[person] == 0 && w.has_power(person);
  }
  const float dt = w.dt;
  float& battery = people.battery[person];
  if (charge) {
    // A flat phone charges too where there is power; it takes part again once it has charge.
    // Capped as std::fmin(charged, 1) caps it, without its library call.
    const float charged = battery + static_cast<float>(b.charge_per_h) * dt / 60.0f;
    battery = charged < 1.0f ? charged : 1.0f;
  } else if (battery > 0.0f) {
    float drain = static_cast<float>(b.drain_per_h) * dt / 60.0f;
    if (people.has_app[person]) drain += static_cast<float>(b.mesh_drain_per_h) * dt / 60.0f;
    battery -= drain;
  }
  if (battery <= 0.0f) {
    battery = 0.0f;
    people.online[person] = false;
    return false;
  }
  return true;
}

LinkOutcome attempt_link(Sim& w, const CommStep& step, std::uint32_t person) {
  People& people = w.people;
  const Person& p = people[person];
  LinkOutcome out;
  if (people.exited[person] == kNoExit) {
    const std::uint32_t tower = w.serving_tower(person);
    if (tower != kNone) {
      Tower& tw = w.towers[tower];
      ++tw.load;
      float f = 1.0f;
      if (!std::isinf(tw.capacity) && !std::isnan(tw.capacity)) {
        f = std::fmin(tw.capacity / static_cast<float>(std::max<std::uint32_t>(tw.load_prev, 1)),
                      1.0f);
      }
      out.data = w.rng.u24() < f * people.signal[person] * step.data_rate;
      out.voice = w.rng.u24() < f * people.signal[person] * step.voice_rate;
    }
    if (people.site[person] != kNone) {
      if (people.site[person] >= w.sites.size()) fatal("person at an unknown site");
      const Site& s = w.sites[people.site[person]];
      const float wifi = static_cast<float>(w.spec.starlink.wifi_radius_m);
      if (w.t >= std::fmin(s.starlink_from, s.fixed_from) &&
          dist2(people.pos[person], s.pos) <= std::fmax(wifi * wifi, s.radius_m * s.radius_m)) {
        const float quality = w.t >= s.fixed_from ? 1.0f : s.sat_factor;
        if (w.rng.u24() < quality) out.data = true;
      }
    }
    if (tower == kNone && w.params.starlink_direct && p.direct_capable) {
      const DirectSpec& d = w.spec.starlink_direct;
      const float seen = static_cast<float>(d.visibility) *
                         (people.indoor[person] ? static_cast<float>(d.indoor_factor) : 1.0f);
      out.satellite = w.rng.u24() < seen;
    }
  } else {
    if (people.exited[person] >= w.exits.size()) fatal("person left through an unknown exit");
    if (w.exits[people.exited[person]].internet) {
      out.voice = out.data = true;
    } else {
      if (people.zone[person] >= w.spec.zones.size()) fatal("person in an unknown zone");
      const float c = to_f32(curve_at(w.spec.zones[people.zone[person]].cell_out, hour_of(w.t)));
      const float q = (1.0f - c) * people.signal[person];
      out.data = w.rng.u24() < q * step.data_rate;
      out.voice = w.rng.u24() < q * step.voice_rate;
    }
  }
  people.online[person] = out.data;
  return out;
}

void run_phones(Sim& w, CommStep& step) {
  forget_ended_cases(w);
  const People& people = w.people;
  const auto n = static_cast<std::uint32_t>(people.size());
  for (std::uint32_t i = 0; i < n; ++i) {
    if (!update_battery(w, i)) continue;
    const bool sync_due = people.has_app[i] && w.t >= people.next_sync[i];
    if (!sync_due && w.t < people.next_call[i]) continue;
    const LinkOutcome link = attempt_link(w, step, i);
    if (sync_due) app_session(w, step, i, link);
    if (w.t >= people.next_call[i]) make_call(w, step, i, link);
  }
}

}  // namespace quelta
