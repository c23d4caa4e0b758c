// Movement along trips. A traveller learns of a cut road only by running into it: the first one
// to do so creates the road's cut message, responders' crews also tell operations and their
// headquarters, and everybody reroutes with what they now know.
#include "engine/movement.h"

#include <algorithm>
#include <cmath>

#include "ops/release.h"
#include "util/curves.h"
#include "util/fatal.h"
#include "util/number_format.h"

namespace quelta {
namespace {

// Length of leg i: a road leg is never shorter than the straight line between its points.
float leg_length(const Sim& w, const Trip& trip, std::uint32_t i) {
  const float g = std::sqrt(dist2(trip.points[i], trip.points[i + 1]));
  const std::uint32_t road = trip.leg_roads[i];
  return road == kNone ? g : std::fmax(w.roads[road].length_m, g);
}

// Whether the road of leg i stops this traveller now.
bool cut_now(const Sim& w, const Trip& trip, std::uint32_t i) {
  const std::uint32_t road = trip.leg_roads[i];
  if (road == kNone) return false;
  const Road& r = w.roads[road];
  return r.cut_from <= w.t && w.t < r.cut_until && !(trip.on_foot && r.foot_ok);
}

// Moves the trip on by d metres. Returns the leg whose cut stopped the traveller, or kNone. A leg
// is tested when it is entered, so a traveller already partway along one is not stopped by it.
std::uint32_t advance(const Sim& w, Trip& trip, float d) {
  const auto n = static_cast<std::uint32_t>(trip.points.size());
  const std::uint32_t k = trip.leg;
  if (!(d > 0) || k + 1 >= n) return kNone;
  if (trip.progress == 0 && cut_now(w, trip, k)) return k;
  const float first = leg_length(w, trip, k);
  if (d + trip.progress < first) {
    trip.progress += d;
    return kNone;
  }
  float rest = d + trip.progress - first;
  if (rest <= 0) {
    trip.leg = k + 1;
    trip.progress = 0;
    return kNone;
  }
  for (std::uint32_t j = k + 1;; ++j) {
    if (j + 1 >= n) {
      trip.leg = n - 1;
      trip.progress = 0;
      return kNone;
    }
    if (cut_now(w, trip, j)) return j;
    const float length = leg_length(w, trip, j);
    if (rest < length) {
      trip.leg = j;
      trip.progress = rest;
      return kNone;
    }
    rest -= length;
    if (rest <= 0) {
      trip.leg = j + 1;
      trip.progress = 0;
      return kNone;
    }
  }
}

// The traveller's position along the current leg.
Vec2 position_on_leg(const Sim& w, const Trip& trip) {
  const Vec2 a = trip.points[trip.leg];
  const Vec2 b = trip.points[trip.leg + 1];
  const float g = std::max(std::sqrt(dist2(a, b)), 0.001f);
  const std::uint32_t road = trip.leg_roads[trip.leg];
  const float length = road == kNone ? g : std::fmax(w.roads[road].length_m, g);
  const float f = std::min(trip.progress / length, 1.0f);
  return {a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f};
}

const char* vehicle_label(AgentKind role) {
  switch (role) {
    case AgentKind::rescue:
      return "救助隊";
    case AgentKind::truck:
      return "物資トラック";
    default:
      return "巡回車";
  }
}

std::string road_name(const Road& r) { return r.name.empty() ? "道路" : r.name; }

std::uint32_t road_cut_message(Sim& w, std::uint32_t road_index) {
  const Road& road = w.roads[road_index];
  if (road.cut_msg != kNone) return road.cut_msg;
  const Vec2 a = w.node_pos[road.a];
  const Vec2 b = w.node_pos[road.b];
  const Vec2 mid{(a.x + b.x) / 2.0f, (a.y + b.y) / 2.0f};
  std::string text = road_name(road) + "が通行不能";
  if (!road.cause.empty()) text += "（" + road.cause + "）";
  const std::uint32_t m =
      w.new_message(MsgKind::road_cut, mid, nearest_zone(w.settlements, w.sites, mid), text);
  w.messages[m].road = road_index;
  w.roads[road_index].cut_msg = m;
  return m;
}

// The traveller has run into the cut road of leg j; `before` is where it stood at the step's start.
void discover_cut(Sim& w, std::uint32_t i, std::uint32_t j, Vec2 before) {
  Person& p = w.people[i];
  const Trip& trip = p.activity.trip;
  const std::uint32_t road = trip.leg_roads[j];
  const std::uint32_t m = road_cut_message(w, road);
  w.deliver(i, m, Channel::seen);
  if (!is_inhabitant(w.people.role[i])) {
    w.reach_ops(m);
    w.reach_hq(w.messages[m].source, m);
    ++w.counters.unknown_cut_hits;
    const float lost = std::max(w.t - trip.departed_t, 0.0f);
    w.counters.wasted_vehicle_min += lost;
    std::string text = std::string(vehicle_label(w.people.role[i])) + "が" +
                       road_name(w.roads[road]) + "の寸断に行き当たり迂回（";
    append_fixed(text, lost, 0);
    text += "分ロス）";
    w.raise_event(EventKind::unknown_road_cut, before, std::move(text), 1);
  }
  const Vec2 target = trip.points.back();
  const TripPurpose purpose = trip.purpose;
  const std::uint32_t purpose_target = trip.target;
  w.people.pos[i] = trip.points[j];
  w.people.doing[i] = Activity::Kind::Idle;
  if (w.route(i, target, kNone, purpose, purpose_target)) return;
  w.set_next_decision(i, w.t + 120.0f);
  // The task must survive the crew's return to idle: the case or load goes back.
  if (p.agent != kNone) release_agent_task(w, p.agent);
}

void stay(Sim& w, std::uint32_t i, float until, std::uint8_t kind) {
  w.people.doing[i] = Activity::Kind::Stay;
  Activity& activity = w.people[i].activity;
  activity.until = until;
  activity.stay_kind = kind;
}

// A stay near where the person went, after which a staff member returns to their site and
// anybody else goes home.
std::uint8_t return_kind(const Person& p) { return p.staff_site == kNone ? 2 : 1; }

void arrive_at_site(Sim& w, std::uint32_t i, std::uint32_t s) {
  Person& p = w.people[i];
  const Site& site = checked_at(w.sites, s, "site");
  w.people.site[i] = s;
  w.people.indoor[i] = !(site.kind == SiteKind::open || site.kind == SiteKind::signal_spot ||
                         site.kind == SiteKind::high_ground);
  // Household members the person found safe on visits are reported here.
  if (auto found = w.visit_lists.find(i); found != w.visit_lists.end()) {
    std::vector<std::uint32_t>& safe = found->second.safe;
    if (site.kind == SiteKind::hq) {
      for (std::uint32_t member : safe) {
        Person& q = w.people[member];
        q.anpi_hq_t = std::min(q.anpi_hq_t, w.t);
      }
    } else if (site.kind == SiteKind::shelter) {
      std::vector<std::uint32_t>& roster = w.sites[s].pending_roster;
      roster.insert(roster.end(), safe.begin(), safe.end());
    }
    safe.clear();
  }
  switch (site.kind) {
    case SiteKind::shelter:
      w.visit_board(i, s);
      if (s != p.staff_site && is_inhabitant(w.people.role[i]) && w.people.settled[i]) {
        stay(w, i, w.t + 30.0f + 60.0f * w.rng.u24(), return_kind(p));
      }
      break;
    case SiteKind::hq:
      w.report_at_hq(i, s);
      break;
    case SiteKind::signal_spot:
      stay(w, i, w.t + 30.0f + 60.0f * w.rng.u24(), return_kind(p));
      break;
    default:
      break;
  }
}

void arrive_at_exit(Sim& w, std::uint32_t i, std::uint32_t e) {
  Person& p = w.people[i];
  const Exit& exit = checked_at(w.exits, e, "exit");
  w.people.exited[i] = static_cast<std::uint16_t>(e);
  w.people.site[i] = kNone;
  if (p.leaving) {
    stay(w, i, kInf, 0);
    return;
  }
  const float u = w.rng.u24();
  const float travel = to_f32(60.0 * curve_at(exit.travel_h, static_cast<double>(w.t) / 60.0));
  stay(w, i, w.t + (120.0f + 240.0f * u) + 2.0f * travel, 4);
}

// A leader's visit: who is found safe at home, and what visitor and household tell each other.
void visit_household(Sim& w, std::uint32_t i, std::uint32_t h) {
  const std::uint32_t settlement = w.people[i].settlement;
  const Household& household =
      checked_at(checked_at(w.settlements, settlement, "settlement").households, h, "household");
  const std::uint32_t limit = w.spec.behavior.talk_items + 2;
  std::vector<std::uint32_t> items = std::move(w.scratch);
  const People& people = w.people;
  for (std::uint32_t member : household.members) {
    const std::uint8_t state = people.state[member];
    if (state == 2 || people.exited[member] != kNoExit ||
        !(dist2(people.pos[member], household.pos) < 900.0f)) {
      continue;
    }
    if (state == 0) w.visit_lists[i].safe.push_back(member);
    w.talk_exchange(i, member, limit, items);
    w.talk_exchange(member, i, limit, items);
  }
  w.scratch = std::move(items);
  stay(w, i, w.t + 4.0f + 8.0f * w.rng.u24(), 0);
  w.people.indoor[i] = false;
}

void arrive(Sim& w, std::uint32_t i) {
  Person& p = w.people[i];
  const Trip& trip = p.activity.trip;
  w.people.pos[i] = trip.points.back();
  w.people.doing[i] = Activity::Kind::Idle;
  switch (trip.purpose) {
    case TripPurpose::Home:
      w.people.site[i] = kNone;
      w.people.indoor[i] = true;
      if (p.staff_site != kNone && w.people.settled[i] && is_inhabitant(w.people.role[i])) {
        stay(w, i, w.t + 60.0f + 120.0f * w.rng.u24(), 1);
      }
      break;
    case TripPurpose::ToSite:
      arrive_at_site(w, i, trip.target);
      break;
    case TripPurpose::ToExit:
      arrive_at_exit(w, i, trip.target);
      break;
    case TripPurpose::Task:
      break;  // operations see that the trip has ended
    case TripPurpose::Evacuate:
      w.people.indoor[i] = false;
      if (w.people.tsunami_risk[i]) w.people.evacuated[i] = true;
      break;
    case TripPurpose::Visit:
      visit_household(w, i, trip.target);
      break;
  }
}

}  // namespace

void move_people(Sim& w) {
  for (std::uint32_t i = 0; i < w.people.size(); ++i) {
    Person& p = w.people[i];
    if (w.people.doing[i] != Activity::Kind::Trip || w.people.state[i] != 0) continue;
    Trip& trip = p.activity.trip;
    if (trip.points.empty() || trip.leg_roads.size() + 1 != trip.points.size() ||
        trip.leg >= trip.points.size()) {
      fatal("corrupt world: malformed trip of person " + std::to_string(i));
    }
    w.people.indoor[i] = false;
    const Vec2 before = w.people.pos[i];
    const std::uint32_t cut_leg = advance(w, trip, w.dt * trip.speed);
    if (cut_leg != kNone) {
      discover_cut(w, i, cut_leg, before);
    } else if (trip.leg + 1 >= trip.points.size()) {
      arrive(w, i);
    } else {
      w.people.pos[i] = position_on_leg(w, trip);
    }
  }
}

void Sim::report_at_hq(std::uint32_t person, std::uint32_t site) {
  const std::uint16_t z = checked_at(sites, site, "site").zone;
  Person& p = people[person];
  p.anpi_hq_t = std::min(p.anpi_hq_t, t);
  std::vector<std::uint32_t> items = std::move(scratch);
  // Only what headquarters lacks, ascending: reaching it with anything else does nothing.
  BitSet& hq = checked_at(zones, z, "zone").hq_known;
  hq.missing_from(known[person], nullptr, items);
  for (std::uint32_t m : items) reach_hq(z, m);
  known[person].missing_from(hq, &public_msgs, items);
  for (std::uint32_t m : items) deliver(person, m, Channel::board);
  scratch = std::move(items);
}

namespace {

// What a visitor pins up: warnings and calls for help, not official notices, reopenings or the
// shelter's own supply reports and rosters.
bool visitor_posts(MsgKind k) {
  switch (k) {
    case MsgKind::tsunami_warning:
    case MsgKind::trapped:
    case MsgKind::fake_rescue:
    case MsgKind::road_cut:
    case MsgKind::need_water:
    case MsgKind::need_food:
    case MsgKind::isolated:
    case MsgKind::fire:
      return true;
    default:
      return false;
  }
}

}  // namespace

void Sim::visit_board(std::uint32_t person, std::uint32_t site) {
  BitSet& board = checked_at(sites, site, "site").board;
  // What the visitor pins up comes from what it knows, so a board it saw at this count before
  // holds nothing new for it after.
  const bool seen = board_seen[person] == BoardSeen{site, board.count};
  std::vector<std::uint32_t> items = std::move(scratch);
  board.missing_from(known[person], &public_msgs, items);
  for (std::uint32_t m : items) {
    if (visitor_posts(messages[m].kind)) board.insert(m);
  }
  if (!seen) {
    known[person].missing_from(board, nullptr, items);
    for (std::uint32_t m : items) deliver(person, m, Channel::board);
  }
  board_seen[person] = {site, board.count};
  scratch = std::move(items);
}

}  // namespace quelta
