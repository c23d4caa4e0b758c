// Liaison patrols: cars of a municipal headquarters that visit the shelters of its zone it
// knows of, reading and posting on their boards, and report back at the headquarters. Each
// shelter is visited at most once in 12 hours by all the patrols together, the least recently
// visited first.
#include <algorithm>

#include "ops/operations.h"

namespace quelta {
namespace {

constexpr float kRevisitAfter = 720.0f;
constexpr float kReplanAfter = 30.0f;

void visit_shelter(Sim& w, std::uint32_t agent) {
  Agent& a = w.agents[agent];
  const std::uint32_t s = a.target;
  w.visit_board(a.person, s);
  w.sites[s].hq_reported = true;
  a.visits[s] = w.t;
  a.state = AgentState::return_home;
  const Site& home = w.sites[a.home_site];
  if (!w.route(a.person, home.pos, home.node, TripPurpose::ToSite, a.home_site)) {
    a.state = AgentState::idle;
  }
}

// The known, open shelter of the patrol's zone that all patrols together visited least
// recently, not within the last 12 hours and not being visited now.
std::uint32_t shelter_to_visit(Sim& w, std::uint16_t zone) {
  // Only patrols record visits and go on them.
  std::vector<std::uint32_t>& patrols = w.ops_scratch.agents;
  patrols.clear();
  for (std::uint32_t i = 0; i < w.agents.size(); ++i) {
    if (w.people.role[w.agents[i].person] == AgentKind::liaison) patrols.push_back(i);
  }
  std::uint32_t best = kNone;
  float best_visit = 0;
  for (std::uint32_t s = 0; s < w.sites.size(); ++s) {
    const Site& site = w.sites[s];
    if (site.kind != SiteKind::shelter || site.zone != zone || !(site.open_t <= w.t) ||
        !(site.known_to_hq || site.hq_reported)) {
      continue;
    }
    float last_visit = -kInf;
    bool being_visited = false;
    for (std::uint32_t i : patrols) {
      const Agent& other = w.agents[i];
      being_visited |= other.state == AgentState::liaison_visit && other.target == s;
      if (s < other.visits.size()) last_visit = std::max(last_visit, other.visits[s]);
    }
    if (being_visited || w.t - last_visit < kRevisitAfter) continue;
    if (best == kNone || last_visit < best_visit) {
      best = s;
      best_visit = last_visit;
    }
  }
  return best;
}

void plan(Sim& w, std::uint32_t agent) {
  Agent& a = w.agents[agent];
  if (w.people.site[a.person] == a.home_site) w.report_at_hq(a.person, a.home_site);
  const std::uint32_t s = shelter_to_visit(w, w.sites[a.home_site].zone);
  if (s != kNone) {
    const Site& site = w.sites[s];
    if (w.route(a.person, site.pos, site.node, TripPurpose::ToSite, s)) {
      a.state = AgentState::liaison_visit;
      a.target = s;
    } else {
      // Counts as visited, so that no patrol tries it again for 12 hours.
      a.visits[s] = w.t;
    }
  }
  // A patrol back from a visit keeps planning every step until it is sent out again.
  if (a.state == AgentState::idle) a.next_plan_t = w.t + kReplanAfter;
}

}  // namespace

void operate_liaison(Sim& w, std::uint32_t agent) {
  if (w.agents[agent].state == AgentState::liaison_visit) {
    visit_shelter(w, agent);
  } else if (w.agents[agent].next_plan_t <= w.t) {
    plan(w, agent);
  }
}

}  // namespace quelta
