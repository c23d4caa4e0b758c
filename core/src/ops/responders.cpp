#include "ops/responders.h"

#include <algorithm>
#include <string>

#include "util/convert.h"
#include "util/curves.h"
#include "util/fatal.h"

namespace quelta {
namespace {

// Scheduled counts are rounded half away from zero and clamped to the u32 range.
std::uint32_t target_count(double value) { return round_saturating<std::uint32_t>(value); }

// The n-th fire station (modulo their number), or kNone when there is none.
std::uint32_t local_base(const Sim& w, std::uint32_t n) {
  std::uint32_t count = 0;
  for (const Site& s : w.sites) count += s.kind == SiteKind::fire;
  if (count == 0) return kNone;
  std::uint32_t k = n % count;
  for (std::uint32_t i = 0; i < w.sites.size(); ++i) {
    if (w.sites[i].kind != SiteKind::fire) continue;
    if (k == 0) return i;
    --k;
  }
  return kNone;
}

}  // namespace

std::uint32_t rescue_base(const Sim& w) {
  if (const auto& base = w.spec.rescue.base) {
    for (std::uint32_t i = 0; i < w.sites.size(); ++i) {
      if (w.sites[i].id == *base) return i;
    }
  }
  const Pair& c = w.spec.view.center;
  const Vec2 centre = w.proj.to_local(c[0], c[1]);
  std::uint32_t best = kNone;
  float best_d2 = 0;
  for (std::uint32_t i = 0; i < w.sites.size(); ++i) {
    if (w.sites[i].kind != SiteKind::hq) continue;
    const float d2 = dist2(w.sites[i].pos, centre);
    if (best == kNone || d2 < best_d2) {
      best = i;
      best_d2 = d2;
    }
  }
  return best == kNone ? 0 : best;
}

void spawn_responders(Sim& w) {
  const double s = std::max(w.params.population_scale, 0.05);
  const double hour = static_cast<double>(w.t) / 60.0;
  const RescueSpec& rescue = w.spec.rescue;
  const SupplySpec& supply = w.spec.supply;
  const bool can_spawn = !w.people.empty();

  if (can_spawn) {
    const std::uint32_t teams =
        target_count(curve_at(rescue.teams, hour) * s * w.params.rescue_capacity_factor);
    const std::uint32_t local =
        std::max<std::uint32_t>(target_count(static_cast<double>(rescue.local_teams) * s), 1);
    // The first teams of the run start at the fire stations in turn, the rest at the base.
    for (; w.teams_spawned < teams; ++w.teams_spawned) {
      const std::uint32_t k = w.teams_spawned;
      const std::uint32_t station = k < local ? local_base(w, k) : kNone;
      if (station != kNone) {
        w.add_agent(AgentKind::rescue, station, true, false);
      } else {
        w.add_agent(AgentKind::rescue, rescue_base(w), false, false);
      }
    }
    const std::uint32_t helicopters = target_count(curve_at(rescue.helicopters, hour) * s);
    for (; w.helicopters_spawned < helicopters; ++w.helicopters_spawned) {
      w.add_agent(AgentKind::rescue, rescue_base(w), false, true);
    }
  }

  if (w.depot_site != kNone) {
    if (can_spawn) {
      const std::uint32_t trucks = target_count(curve_at(supply.trucks, hour) * s);
      for (; w.trucks_spawned < trucks; ++w.trucks_spawned) {
        w.add_agent(AgentKind::truck, w.depot_site, false, false);
      }
    }
    const double dt = static_cast<double>(w.dt);
    w.depot_water += curve_at(supply.water_l_per_h, hour) * s * dt / 60.0;
    w.depot_food += curve_at(supply.food_per_h, hour) * s * dt / 60.0;
  }

  if (can_spawn && !w.liaisons_spawned && w.t >= to_f32(supply.liaison_from_h * 60.0)) {
    w.liaisons_spawned = true;
    for (const Zone& z : w.zones) {
      if (z.hq_site == kNone) continue;
      for (std::uint32_t i = 0; i < supply.liaisons_per_zone; ++i) {
        w.add_agent(AgentKind::liaison, z.hq_site, true, false);
      }
    }
  }
}

void Sim::add_agent(AgentKind role, std::uint32_t site, bool zone_bound, bool air) {
  if (people.empty()) fatal("a world without people cannot take responders");
  if (site >= sites.size()) fatal("responder at unknown site " + std::to_string(site));
  const bool app = rng.u53() < params.staff_adoption;

  // Modelled on the first person for the device's traits (power draw, signal, platform, carrier)
  // and its schedule times; what belongs to that person's life as a resident or to its phone's
  // last contacts is not carried over.
  const std::uint32_t person = people.add_copy_of(0);
  Person& p = people[person];
  const Site& s = sites[site];
  const auto n = static_cast<std::uint32_t>(agents.size());
  p.reported.clear();
  p.activity = Activity{};
  set_doing(person, Activity::Kind::Idle);
  people.pos[person] = s.pos;
  people.home[person] = s.pos;
  p.settlement = kNone;
  people.site[person] = site;
  p.staff_site = site;
  p.trapped_case = kNone;
  people.battery[person] = 1.0f;
  p.anpi_family_t = kInf;
  p.warned_t = kInf;
  p.agent = n;
  people.zone[person] = s.zone;
  people.exited[person] = kNoExit;
  people.has_phone[person] = true;
  people.has_app[person] = app;
  people.driver[person] = true;
  p.family_outside = false;
  people.anpi_queued[person] = true;
  people.tsunami_risk[person] = false;
  people.evacuated[person] = false;
  p.leaving = false;
  people.settled[person] = true;
  people.state[person] = 0;
  people.role[person] = role;
  p.age_class = AgeClass::adult;
  p.in_inundation = false;
  people.leader[person] = false;
  p.shelter_mode = 255;
  people.tsunami_stage[person] = 0;
  people.online[person] = false;
  p.last_mesh_t = -kInf;

  // Car navigation from the agent's number rather than a draw.
  const std::uint64_t d = (std::uint64_t{n} * 2654435761ull) % 1000;
  const bool has_carnav = !air && params.carnav_adoption * 1000.0 > static_cast<double>(d);
  people.has_carnav[person] = has_carnav;
  p.carnav_connected =
      has_carnav && params.carnav_connected * 1000.0 > static_cast<double>((7 * d) % 1000);

  // The responder starts out knowing what operations know: the set is copied rather than
  // delivered message by message, so each message's count of knowers is kept up here.
  known.push_back(ops_msgs);
  std::uint32_t* counts = fit_tallies().known.data();
  ops_msgs.for_each([&](std::uint32_t m) {
    ++counts[m];
    return true;
  });
  carry_list.emplace_back();
  uploaded.push_back(1);  // no safety report of its own to send
  board_seen.emplace_back();
  sync_seen.emplace_back();

  Agent a;
  a.visits.assign(sites.size(), -kInf);
  a.person = person;
  a.home_site = site;
  a.zone = zone_bound ? s.zone : kNoZone;
  a.air = air;
  agents.push_back(std::move(a));
}

}  // namespace quelta
