// Rescue teams and helicopters: dispatch to the best known request the team can reach, work at a
// trapped person for a drawn time, and search of the most damaged settlements when there is no
// request to serve, which may find victims whose request never reached anyone.
#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

#include "ops/operations.h"
#include "util/convert.h"
#include "util/fatal.h"

namespace quelta {
namespace {

constexpr float kHelicopterSpeed = 2500.0f;  // metres per minute, straight
constexpr float kOnFootSpeed = 60.0f;
constexpr float kReplanAfter = 30.0f;
constexpr float kSearchLength = 360.0f;
constexpr float kLightCaseDelay = 720.0f;     // neighbours are expected to free light cases
constexpr float kSocialOnlyPenalty = 360.0f;  // a request seen only on social networks
constexpr std::size_t kMaxTries = 8;
constexpr std::size_t kSettlementsToTry = 5;

// A double in [lo, hi], both included, from one 64-bit output.
double closed_range(Rng& rng, double lo, double hi) {
  if (lo > hi) {
    fatal("rescue duration_h: the shortest time " + std::to_string(lo) + " exceeds the longest " +
          std::to_string(hi));
  }
  const std::uint64_t x = rng.next_u64();
  constexpr double kScale = 1.0 - 0x1.0p-52;
  double k = (hi - lo) / kScale;
  while (lo + k * kScale > hi) k = std::nextafter(k, -HUGE_VAL);
  const double f = std::bit_cast<double>((x >> 12) | 0x3FF0000000000000ULL);  // [1, 2)
  return lo + (f - 1.0) * k;
}

void work_on_case(Sim& w, std::uint32_t agent) {
  Agent& a = w.agents[agent];
  TrappedCase& c = w.trapped[a.target];
  if (c.outcome != 0) {
    // The victim died, or neighbours were quicker.
    a.state = AgentState::idle;
    a.timer = kInf;
    return;
  }
  if (a.timer == kInf) {
    const Pair& hours = w.spec.rescue.duration_h;
    a.timer = w.t + to_f32(closed_range(w.rng, hours[0], hours[1])) * 60.0f;
    return;
  }
  if (w.t < a.timer) return;
  if (w.t < c.death_t) {
    c.outcome = 2;
    c.end_t = w.t;
    ++w.counters.rescued_by_team;
    Person& victim = w.people[c.person];
    w.people.settled[c.person] = false;
    w.people.state[c.person] = 0;
    victim.shelter_mode = 1;
    w.set_next_decision(c.person, w.t + 30.0f);
  }
  a.state = AgentState::idle;
  a.timer = kInf;
}

// The first pending, unassigned case of the settlement whose request reached nobody.
std::uint32_t hidden_victim(const Sim& w, std::uint32_t settlement) {
  for (std::uint32_t i = 0; i < w.trapped.size(); ++i) {
    const TrappedCase& c = w.trapped[i];
    if (c.settlement != settlement || c.outcome != 0 || c.team != kNone || c.msg == kNone) {
      continue;
    }
    const Message& m = w.messages[c.msg];
    if (w.t < m.t_ops && w.t < m.t_hq) return i;
  }
  return kNone;
}

void search(Sim& w, std::uint32_t agent) {
  Agent& a = w.agents[agent];
  w.settlements[a.target].search_effort += w.dt / 60.0f;
  const float u = w.rng.u24();
  const float p = std::min(to_f32(w.spec.rescue.search_find_per_h) * w.dt / 60.0f, 1.0f);
  if (u < p) {
    const std::uint32_t found = hidden_victim(w, a.target);
    if (found != kNone) {
      ++w.counters.found_by_search;
      TrappedCase& c = w.trapped[found];
      if (w.t < c.notice_t) {
        // The team counts as the neighbour who noticed the victim.
        c.notice_t = w.t;
        c.helper = a.person;
      }
      w.deliver(a.person, c.msg, Channel::seen);
      w.reach_ops(c.msg);
      w.reach_hq(w.messages[c.msg].source, c.msg);
      c.team = agent;
      a.state = AgentState::rescue;
      a.target = found;
      a.timer = kInf;
      start_straight_trip(w, a.person, w.people.pos[c.person], kOnFootSpeed);
      return;
    }
  }
  if (w.t >= a.timer) {
    a.state = AgentState::idle;
    a.timer = kInf;
  }
}

// Smaller is sooner: how long the request has been known (light cases are left to neighbours
// for 12 hours), how far away it is, and a penalty for what only social networks carry.
float request_key(const Message& m, bool light, Vec2 team, float t) {
  const float known = std::min(m.t_hq, m.t_ops);
  const float a = known + (light ? kLightCaseDelay : 0.0f);
  float b = (a - t) * 0.1f + std::sqrt(dist2(team, m.pos)) / 500.0f;
  if (m.t_sns != kInf && m.t_internet == kInf && m.t_hq == kInf) b += kSocialOnlyPenalty;
  return (a - known) + b;
}

// Whether trapped-case request m may be dispatched to: pending, no team on it, and not left to
// the neighbours.
bool open_case(const Sim& w, std::uint32_t m) {
  const std::uint32_t case_index = w.messages[m].trapped_case;
  if (case_index == kNone) return false;
  const TrappedCase& c = w.trapped[case_index];
  return c.outcome == 0 && c.team == kNone && c.neighbor_t == kInf;
}

// Into ops_scratch.open_requests the requests anybody may be dispatched to now, ascending,
// trapped cases first. Late in a run most cases are over: listed once per phase, the open few
// are all a planning looks at, instead of every request its body ever heard of.
void list_open_requests(Sim& w) {
  std::vector<std::uint32_t>& open = w.ops_scratch.open_requests;
  open.clear();
  w.by_kind[static_cast<int>(MsgKind::trapped)].for_each([&](std::uint32_t m) {
    if (open_case(w, m)) open.push_back(m);
    return true;
  });
  w.by_kind[static_cast<int>(MsgKind::fake_rescue)].for_each([&](std::uint32_t m) {
    if (false_request_screened_in(w, m)) open.push_back(m);
    return true;
  });
}

// Ranks the requests the team's body knows: into ops_scratch.list the request messages in
// listed order (trapped cases, then false requests), into ops_scratch.candidates their keys
// with their listed position, the kMaxTries smallest keys first and in order.
void rank_requests(Sim& w, std::uint32_t agent) {
  OpsScratch& s = w.ops_scratch;
  if (!s.open_listed) {
    list_open_requests(w);
    // Outside the phase (a single team planning) the list serves this planning only.
    s.open_listed = s.in_phase;
  }
  const Agent& a = w.agents[agent];
  const BitSet& known = a.zone < w.zones.size() ? w.zones[a.zone].hq_known : w.ops_msgs;
  const Vec2 pos = w.people.pos[a.person];
  std::vector<std::uint32_t>& requests = s.list;
  auto& candidates = s.candidates;
  requests.clear();
  candidates.clear();
  for (const std::uint32_t m : s.open_requests) {
    if (!known.contains(m)) continue;
    const Message& message = w.messages[m];
    bool light = false;
    if (message.kind == MsgKind::trapped) {
      // Taken by a team planned earlier in the phase, or found by a search.
      if (!open_case(w, m)) continue;
      light = !w.trapped[message.trapped_case].heavy;
    } else if (!false_request_screened_in(w, m)) {
      continue;  // dispatched to earlier in the phase
    }
    candidates.emplace_back(request_key(message, light, pos, w.t),
                            static_cast<std::uint32_t>(requests.size()));
    requests.push_back(m);
  }
  // Only the first kMaxTries are ever tried; the listed position breaks ties in keys.
  order_front(candidates, kMaxTries);
}

void accept_request(Sim& w, std::uint32_t agent, std::uint32_t m) {
  Agent& a = w.agents[agent];
  if (w.messages[m].kind == MsgKind::trapped) {
    w.trapped[w.messages[m].trapped_case].team = agent;
    a.state = AgentState::rescue;
    a.target = w.messages[m].trapped_case;
  } else {
    w.fake_dispatched.push_back(m);
    a.state = AgentState::false_request;
    a.target = m;
  }
  a.timer = kInf;
}

// Tries the best requests in key order; true when the team set off for one.
bool dispatch(Sim& w, std::uint32_t agent) {
  rank_requests(w, agent);
  const auto& candidates = w.ops_scratch.candidates;
  if (candidates.empty()) return false;
  const std::uint32_t person = w.agents[agent].person;
  w.brief_agent(person);
  const std::size_t tries = std::min(candidates.size(), kMaxTries);
  for (std::size_t i = 0; i < tries; ++i) {
    const std::uint32_t m = w.ops_scratch.list[candidates[i].second];
    const Vec2 target = w.messages[m].pos;
    if (w.agents[agent].air) {
      start_straight_trip(w, person, target, kHelicopterSpeed);
    } else if (!w.route(person, target, kNone, TripPurpose::Task) &&
               !w.walk_route(person, target)) {
      continue;
    }
    accept_request(w, agent, m);
    return true;
  }
  return false;
}

// Sends the team to search one of the most damaged settlements, the effort already spent on
// each counting against it.
void start_search(Sim& w, std::uint32_t agent) {
  auto& ranked = w.ops_scratch.ranked;
  ranked.clear();
  for (std::uint32_t s = 0; s < w.settlements.size(); ++s) {
    const Settlement& st = w.settlements[s];
    if (!(st.collapse > 0)) continue;
    ranked.emplace_back(st.collapse * st.population / (static_cast<double>(st.search_effort) + 1.0),
                        s);
  }
  // Only the first kSettlementsToTry are tried; the settlement's index breaks ties in scores.
  order_front(ranked, kSettlementsToTry, [](const auto& x, const auto& y) {
    return x.first > y.first || (x.first == y.first && x.second < y.second);
  });
  Agent& a = w.agents[agent];
  w.brief_agent(a.person);
  const std::size_t tries = std::min(ranked.size(), kSettlementsToTry);
  // The most damaged settlements are often cut off; one walk over the roads tells which ones
  // routing would fail on, each failure otherwise costing a search of the whole network. They
  // usually lie in small regions cut off by the roads, which the walk takes from their side
  // instead of taking most of the network from the team's node.
  if (tries > 0) {
    std::vector<std::uint32_t>& goals = w.ops_scratch.reach_goals;
    goals.clear();
    for (std::size_t i = 0; i < tries; ++i) {
      const Settlement& st = w.settlements[ranked[i].second];
      goals.push_back(st.node != kNone ? st.node : w.nearest_node(st.pos));
    }
    w.mark_road_reach(a.person, w.ops_scratch.road_reach, w.ops_scratch.list, goals);
  }
  for (std::size_t i = 0; i < tries; ++i) {
    Settlement& st = w.settlements[ranked[i].second];
    if (!w.route_reaches(a.person, st.pos, st.node, w.ops_scratch.road_reach) ||
        !w.route(a.person, st.pos, st.node, TripPurpose::Task)) {
      continue;
    }
    a.state = AgentState::search;
    a.target = ranked[i].second;
    a.timer = w.t + kSearchLength;
    st.search_effort += 1.0f;
    return;
  }
}

void plan(Sim& w, std::uint32_t agent) {
  if (!dispatch(w, agent) && w.t >= to_f32(w.spec.rescue.search_from_h * 60.0) &&
      !w.agents[agent].air) {
    start_search(w, agent);
  }
  Agent& a = w.agents[agent];
  if (a.state == AgentState::idle) a.next_plan_t = w.t + kReplanAfter;
}

}  // namespace

void operate_rescue_team(Sim& w, std::uint32_t agent) {
  switch (w.agents[agent].state) {
    case AgentState::rescue:
      work_on_case(w, agent);
      break;
    case AgentState::search:
      search(w, agent);
      break;
    case AgentState::false_request:
      attend_false_request(w, agent);
      break;
    default:
      if (w.agents[agent].next_plan_t <= w.t) plan(w, agent);
      break;
  }
}

}  // namespace quelta
