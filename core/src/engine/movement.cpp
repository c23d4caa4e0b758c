// Movement along trips. A traveller finds a cut road only by running into it: the first one
// to do so creates the road's cut message, responders' crews also tell operations and their
// headquarters, and everybody reroutes with what they now know.
#include "engine/movement.h"

// SSE2 is part of the x86-64 baseline; other targets use the plain per-person test.
#if defined(__SSE2__)
#define QUELTA_TRAVELLERS_SSE2 1
#include <emmintrin.h>
#else
#define QUELTA_TRAVELLERS_SSE2 0
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "comms/sessions.h"
#include "engine/boards.h"
#include "ops/release.h"
#include "util/curves.h"
#include "util/fatal.h"
#include "util/number_format.h"
#include "util/prefetch.h"

namespace quelta {
namespace {

// Out of line: kept off the path of every leg entered.
[[noreturn, gnu::noinline]] void malformed_trip(std::uint32_t person) {
  fatal("corrupt world: malformed trip of person " + std::to_string(person));
}

// Length of leg i: a road leg is never shorter than the straight line between its points.
float leg_length(const Sim& w, const Trip& trip, std::uint32_t i) {
  const float g = std::sqrt(dist2(trip.points[i], trip.points[i + 1]));
  const std::uint32_t road = trip.leg_roads[i];
  return road == kNone ? g : std::fmax(w.roads[road].length_m, g);
}

// Whether the road stops traveller i now.
bool cut_now(const Sim& w, std::uint32_t i, std::uint32_t road) {
  if (road == kNone) return false;
  const Road& r = w.roads[road];
  return r.cut_from <= w.t && w.t < r.cut_until &&
         !(w.people[i].activity.trip.on_foot && r.foot_ok);
}

// Moves traveller i on by d metres. Returns the leg whose cut stopped the traveller, or kNone.
// A leg is tested when it is entered, so a traveller already partway along one is not stopped by
// it. Within the leg only its copy is read; the trip's lists only once the leg is left.
std::uint32_t advance(Sim& w, std::uint32_t i, float d) {
  TripLeg& leg = w.people.leg[i];
  const std::uint32_t k = leg.index;
  if (!(d > 0) || k >= leg.last) return kNone;
  if (leg.progress == 0 && cut_now(w, i, leg.road)) return k;
  if (d + leg.progress < leg.length) {
    leg.progress += d;
    return kNone;
  }
  float rest = d + leg.progress - leg.length;
  if (rest <= 0) {
    w.enter_leg(i, k + 1, 0);
    return kNone;
  }
  const Trip& trip = w.people[i].activity.trip;
  for (std::uint32_t j = k + 1;; ++j) {
    if (j >= leg.last) {
      w.enter_leg(i, leg.last, 0);
      return kNone;
    }
    if (cut_now(w, i, trip.leg_roads[j])) return j;
    const float length = leg_length(w, trip, j);
    if (rest < length) {
      w.enter_leg(i, j, rest);
      return kNone;
    }
    rest -= length;
    if (rest <= 0) {
      w.enter_leg(i, j + 1, 0);
      return kNone;
    }
  }
}

// The traveller's position along its current leg.
Vec2 position_on_leg(const TripLeg& leg) {
  const float f = std::min(leg.progress / leg.placing, 1.0f);
  return {leg.from.x + (leg.to.x - leg.from.x) * f, leg.from.y + (leg.to.y - leg.from.y) * f};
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
  w.set_doing(i, Activity::Kind::Idle);
  if (w.route(i, target, kNone, purpose, purpose_target)) return;
  w.set_next_decision(i, w.t + 120.0f);
  // The task must survive the crew's return to idle: the case or load goes back.
  if (p.agent != kNone) release_agent_task(w, p.agent);
}

void stay(Sim& w, std::uint32_t i, float until, std::uint8_t kind) {
  w.set_doing(i, Activity::Kind::Stay);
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
  Trip& trip = p.activity.trip;
  w.people.pos[i] = trip.points.back();
  w.set_doing(i, Activity::Kind::Idle);
  // Most arrivals stay for hours or for good, and a long run would keep every person's longest
  // route: the lists go now and the next trip longer than a straight line allocates its own.
  trip.points.release();
  trip.leg_roads.release();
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

namespace {

// Whether traveller i leaves its leg, or tests the leg's road, at this step.
bool leaves_leg(const Sim& w, std::uint32_t i) {
  const TripLeg& leg = w.people.leg[i];
  return leg.progress == 0 || !(w.dt * leg.speed + leg.progress < leg.length);
}

}  // namespace

// Most persons are not travelling at any step, so 16 persons are tested at once and only the
// travellers among them are visited. The list keeps its length for the next step, so that it is
// never filled anew.
std::size_t list_travellers(const People& people, std::vector<std::uint32_t>& out) {
  const auto n = static_cast<std::uint32_t>(people.size());
  if (out.size() < n) out.resize(n);
  const Activity::Kind* doing = people.doing.data();
  const std::uint8_t* state = people.state.data();
  std::uint32_t* listed = out.data();
  std::size_t count = 0;
  std::uint32_t i = 0;
#if QUELTA_TRAVELLERS_SSE2
  static_assert(sizeof(Activity::Kind) == 1);
  const __m128i trip = _mm_set1_epi8(static_cast<char>(Activity::Kind::Trip));
  for (; i + 16 <= n; i += 16) {
    const __m128i on_trip =
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(doing + i)), trip);
    const __m128i free = _mm_cmpeq_epi8(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + i)), _mm_setzero_si128());
    auto m = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_and_si128(on_trip, free)));
    for (; m != 0; m &= m - 1)
      listed[count++] = i + static_cast<std::uint32_t>(std::countr_zero(m));
  }
#endif
  for (; i < n; ++i) {
    listed[count] = i;
    count += doing[i] == Activity::Kind::Trip && state[i] == 0;
  }
  return count;
}

// Travellers are scattered over the table, so their columns are prefetched: leg and position
// far ahead, the trip of those about to leave their leg nearer, and the trip's lists and road
// they will read then nearest.
void move_people(Sim& w) {
  People& people = w.people;
  // Arrivals read no message's count of knowers: what visitors read off boards is counted
  // after the moves.
  hold_online_counts(w);
  std::vector<std::uint32_t> travellers = std::move(w.travellers);
  const std::size_t count = list_travellers(people, travellers);
  constexpr std::size_t kFar = 16, kMiddle = 8, kNear = 3;
  for (std::size_t k = 0; k < count; ++k) {
    if (k + kFar < count) {
      const std::uint32_t j = travellers[k + kFar];
      prefetch_read(&people.leg[j]);
      prefetch_read(&people.pos[j]);
    }
    if (k + kMiddle < count) {
      const std::uint32_t j = travellers[k + kMiddle];
      if (leaves_leg(w, j)) prefetch_read(&people[j].activity.trip);
    }
    if (k + kNear < count) {
      const std::uint32_t j = travellers[k + kNear];
      if (leaves_leg(w, j)) {
        const Trip& trip = people[j].activity.trip;
        const std::uint32_t next = people.leg[j].index + 1;
        if (next < trip.leg_roads.size()) prefetch_read(trip.leg_roads.data() + next);
        if (next < trip.points.size()) prefetch_read(trip.points.data() + next);
        const std::uint32_t road = people.leg[j].road;
        if (road != kNone) prefetch_read(&w.roads[road].cut_from);
      }
    }
    const std::uint32_t i = travellers[k];
    people.indoor[i] = false;
    const Vec2 before = people.pos[i];
    const std::uint32_t cut_leg = advance(w, i, w.dt * people.leg[i].speed);
    const TripLeg& leg = people.leg[i];
    if (cut_leg != kNone) {
      discover_cut(w, i, cut_leg, before);
    } else if (leg.index >= leg.last) {
      arrive(w, i);
    } else {
      people.pos[i] = position_on_leg(leg);
    }
  }
  w.travellers = std::move(travellers);
  enter_online_counts(w);
}

// The leg's lengths come from the same float operations on the same points and road as when the
// trip's lists were read at every step, and a road's length does not change during a run, so the
// copy walks and places the traveller bit for bit as the lists would.
void Sim::enter_leg(std::uint32_t person, std::uint32_t index, float progress) {
  const Trip& trip = people[person].activity.trip;
  if (trip.points.empty() || trip.leg_roads.size() + 1 != trip.points.size() ||
      index >= trip.points.size()) {
    malformed_trip(person);
  }
  TripLeg& leg = people.leg[person];
  leg.index = index;
  leg.last = static_cast<std::uint32_t>(trip.points.size() - 1);
  leg.progress = progress;
  leg.speed = trip.speed;
  leg.from = trip.points[index];
  if (index == leg.last) {
    leg.to = leg.from;
    leg.road = kNone;
    leg.length = leg.placing = 0;
    return;
  }
  leg.to = trip.points[index + 1];
  leg.road = trip.leg_roads[index];
  const float g = std::sqrt(dist2(leg.from, leg.to));
  const float placed = std::max(g, 0.001f);
  leg.length = leg.road == kNone ? g : std::fmax(roads[leg.road].length_m, g);
  leg.placing = leg.road == kNone ? placed : std::fmax(roads[leg.road].length_m, placed);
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
  deliver_ascending(person, items, Channel::board);
  scratch = std::move(items);
}

void Sim::visit_board(std::uint32_t person, std::uint32_t site) {
  Site& s = checked_at(sites, site, "site");
  const BitSet& board = s.board;
  // What the visitor pins up comes from what it knows, so a board it saw at this count before
  // holds nothing new for it after.
  const bool seen = board_seen[person] == BoardSeen{site, board.count};
  std::vector<std::uint32_t> items = std::move(scratch);
  if (seen) {
    board.missing_from(known[person], &postable_msgs, items);
    for (std::uint32_t m : items) pin_on_board(s, m);
  } else {
    // Both ways in one pass over the two sets. What the visitor pins up comes from what it knew
    // before, which the board lacks, and what it reads is on the board before the posts (those
    // it knew already); posting touches only the board and learning only the visitor and the
    // messages, so the order of the two does not matter. Most of what a visitor lacks are whole
    // blocks the board holds full or pooled, which it takes by reference.
    std::vector<std::uint32_t>& taken = board_scratch;
    // The board's digests per block hold only while every post went through `pin_on_board`.
    // Other blocks are digested member by member: from the table the syncs keep of every
    // message's, rather than mixing each index anew.
    const std::span<const std::uint64_t> block_mixed =
        s.board_posts == board.count ? std::span<const std::uint64_t>(s.board_mixed)
                                     : std::span<const std::uint64_t>();
    // While the counts are held, what the visitor takes is counted in the pass, as learning it
    // would after it, and only what may set something off is listed: posting reads no count, and
    // learning comes after it all the same.
    const TakenDigests digests{message_mixes(*this), block_mixed};
    const bool counted = comm_scratch.online_counts_held;
    std::array<std::uint32_t, 2> span;
    items.clear();
    taken.clear();
    if (counted) {
      exchange(known[person], board, EveryBlock{}, OtherBlocks{}, digests,
               held_count_output(*this, taken, span), &items);
    } else {
      exchange(known[person], board, EveryBlock{}, OtherBlocks{}, digests, ListTaken{taken},
               &items);
    }
    for (std::uint32_t m : items) {
      if (postable_msgs.contains(m)) pin_on_board(s, m);
    }
    if (counted) {
      end_held_count(*this, person, taken, span);
    } else {
      learn_all(person, taken, Channel::board);
    }
  }
  board_seen[person] = {site, board.count};
  scratch = std::move(items);
}

}  // namespace quelta
