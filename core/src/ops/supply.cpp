// Supply trucks: water and food from the depot to the shelter operations think needs it most,
// and the shelter's posted information back into operations.
#include <algorithm>

#include "ops/operations.h"

namespace quelta {
namespace {

constexpr double kDepotMinimum = 200.0;  // below this for both water and food, no truck goes out
constexpr double kReportedNeedBonus = 10000000.0;

void unload(Sim& w, std::uint32_t agent) {
  Agent& a = w.agents[agent];
  const std::uint32_t s = a.target;
  const double water = a.water_l;
  const double food = a.food;
  a.water_l = 0;
  a.food = 0;
  Site& site = w.sites[s];
  site.water += water;
  site.food += food;
  site.water_delivered += water;
  ++site.deliveries;
  site.last_delivery_t = w.t;
  ++w.counters.deliveries;
  w.visit_board(a.person, s);
  // What the shelter has posted goes back to operations with the truck.
  site.board.for_each([&](std::uint32_t m) {
    w.reach_ops(m);
    return true;
  });
  a.state = AgentState::return_home;
  const Site& home = w.sites[a.home_site];
  if (!w.route(a.person, home.pos, home.node, TripPurpose::ToSite, a.home_site)) {
    w.people.pos[a.person] = home.pos;
  }
}

// The open shelter known to operations or to headquarters that scores highest: people believed
// there times hours since the last delivery (or try), a reported need ahead of everything.
// Shelters another truck is on its way to are left to it.
std::uint32_t neediest_shelter(Sim& w) {
  std::vector<std::uint32_t>& served = w.ops_scratch.agents;
  served.clear();
  for (const Agent& other : w.agents) {
    if (other.state == AgentState::supply) served.push_back(other.target);
  }
  std::uint32_t best = kNone;
  double best_score = 0;
  for (std::uint32_t s = 0; s < w.sites.size(); ++s) {
    const Site& site = w.sites[s];
    if (site.kind != SiteKind::shelter || !(site.ops_known || site.known_to_hq) ||
        !(site.open_t <= w.t) || std::find(served.begin(), served.end(), s) != served.end()) {
      continue;
    }
    const double people =
        site.reported_people >= 0 ? static_cast<double>(site.reported_people) : site.capacity * 0.5;
    double score = static_cast<double>((w.t - site.last_delivery_t) / 60.0f) * people;
    if (site.need_reported) score += kReportedNeedBonus;
    if (best == kNone || score > best_score) {
      best = s;
      best_score = score;
    }
  }
  return best;
}

void plan(Sim& w, std::uint32_t agent) {
  Agent& a = w.agents[agent];
  a.state = AgentState::idle;
  if (w.depot_water < kDepotMinimum && w.depot_food < kDepotMinimum) return;
  const std::uint32_t s = neediest_shelter(w);
  if (s == kNone) return;
  w.brief_agent(a.person);
  const double water = std::min(w.spec.supply.truck_water_l, w.depot_water);
  const double food = std::min(w.spec.supply.truck_food, w.depot_food);
  Site& site = w.sites[s];
  // Tried or not, the shelter's score starts again from now.
  site.last_delivery_t = w.t;
  if (!w.route(a.person, site.pos, site.node, TripPurpose::ToSite, s)) return;
  w.depot_water -= water;
  w.depot_food -= food;
  a.water_l = water;
  a.food = food;
  a.state = AgentState::supply;
  a.target = s;
  site.need_reported = false;
}

}  // namespace

void operate_truck(Sim& w, std::uint32_t agent) {
  const AgentState state = w.agents[agent].state;
  if (state == AgentState::supply) {
    unload(w, agent);
  } else if (state == AgentState::return_home || w.t >= w.next_plan) {
    plan(w, agent);
  }
}

}  // namespace quelta
