// People's decisions: where inhabitants go next. A decision only starts a trip or sets times and
// flags; walking and arriving are the movement phase's. Every draw is taken exactly where the
// steps below take it, including draws whose value ends up unused, because runs must repeat.
#include "engine/decisions.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <span>

#include "util/convert.h"
#include "util/fatal.h"
#include "util/prefetch.h"

namespace quelta {
namespace {

constexpr float kTwoPi = 6.2831855f;

// A time that compares with nothing has passed at once, as `c.t < next_decision` has it.
float wait_key(float next_decision) { return std::isnan(next_decision) ? -kInf : next_decision; }

// Sim::set_next_decision, inlined where the phase sets most of them: at the first step nearly
// everybody sets one.
[[gnu::always_inline]] inline void next_decision_at(Sim& w, std::uint32_t person, float t) {
  checked_at(w.people.next_decision, person, "person") = t;
  DecisionSchedule& s = w.decision_schedule;
  if (person >= s.tracked) return;  // taken in from the column when the phase next runs
  s.is_due[person] = DecisionSchedule::kWaiting;
  s.settings.push_back({wait_key(t), person});
}

// The site of the kind nearest to p, the lowest index among equals; kNone when there is none.
std::uint32_t nearest_site_of_kind(const Sim& w, Vec2 p, SiteKind kind) {
  std::uint32_t best = kNone;
  float best_d2 = 0;
  for (std::uint32_t i = 0; i < w.sites.size(); ++i) {
    if (w.sites[i].kind != kind) continue;
    const float d2 = dist2(w.sites[i].pos, p);
    if (best == kNone || d2 < best_d2) {
      best = i;
      best_d2 = d2;
    }
  }
  return best;
}

// A trip to a random point inside the site, by the site's road node unless told otherwise.
bool go_to_site(Sim& w, std::uint32_t person, std::uint32_t site, bool use_node = true) {
  const Vec2 at = w.random_point_in_site(site);
  return w.route(person, at, use_node ? w.sites[site].node : kNone, TripPurpose::ToSite, site);
}

bool go_to_exit(Sim& w, std::uint32_t person) {
  const auto k = static_cast<std::uint32_t>(w.rng.range_u64(w.exits.size()));
  const std::uint32_t node = w.exits[k].node;
  return w.route(person, w.node_pos[node], node, TripPurpose::ToExit, k);
}

bool go_home(Sim& w, std::uint32_t person) {
  return w.route(person, w.people.home[person], kNone, TripPurpose::Home);
}

// What the phase fixes once per step.
struct DecisionClock {
  float t;
  float hour;      // local hour of day
  float mean_gap;  // mean minutes between daily decisions
  double p_leave;  // chance that a decision at a shelter becomes departure
};

DecisionClock decision_clock(const Sim& w) {
  DecisionClock c;
  c.t = w.t;
  c.hour = std::fmod(w.t / 60.0f + w.start_hour, 24.0f);
  const double n = std::max(w.spec.behavior.trips_per_day, 0.01);
  c.mean_gap = to_f32(1440.0 / n);
  // Comes to leave_per_day / n²: a departure is a decision in a decision.
  c.p_leave = static_cast<double>(c.mean_gap) * w.spec.behavior.leave_per_day / 1440.0 / n;
  return c;
}

bool inside(const Sim& w, std::uint32_t i) { return w.people.exited[i] == kNoExit; }
bool on_trip(const Sim& w, std::uint32_t i) { return w.people.doing[i] == Activity::Kind::Trip; }

// A. One chance to flee the tsunami on the first free step, a second after a warning.
bool tsunami_flight(Sim& w, std::uint32_t i, const DecisionClock& c) {
  People& people = w.people;
  if (!people.tsunami_risk[i] || people.evacuated[i] || on_trip(w, i) || !inside(w, i)) {
    return false;
  }
  Person& p = people[i];
  const std::uint8_t stage = people.tsunami_stage[i];
  double chance;
  if (stage == 0) {
    chance = w.spec.behavior.self_evac_tsunami;
  } else if (stage == 1 && p.warned_t <= c.t) {
    chance = w.spec.behavior.warned_evac_tsunami;
  } else {
    return false;
  }
  ++people.tsunami_stage[i];
  if (!(w.rng.u53() < chance)) return false;
  const float theta = kTwoPi * w.rng.u24();
  const Vec2 point = checked_at(w.settlements, p.settlement, "settlement").evac_point;
  w.route(i, {point.x + 40.0f * std::cos(theta), point.y + 40.0f * std::sin(theta)}, kNone,
          TripPurpose::Evacuate);
  if (p.shelter_mode == 255) p.shelter_mode = w.rng.u24() < 0.75f ? 1 : 0;
  next_decision_at(w, i, c.t + (3.0f + 3.0f * w.rng.u24()) * 60.0f);
  return true;
}

// B. A leader's round through the settlement's households; every tenth trip goes to the shelter.
bool leader_round(Sim& w, std::uint32_t i, const DecisionClock& c) {
  const Person& p = w.people[i];
  if (!w.people.leader[i] || !inside(w, i) || on_trip(w, i)) return false;
  if (c.t < (w.people.tsunami_risk[i] ? 270.0f : 20.0f)) return false;
  if (c.t > to_f32(w.spec.behavior.rounds_h) * 60.0f) return false;
  if (!(c.hour >= 6.0f && c.hour < 22.0f)) return false;
  if (w.people.doing[i] == Activity::Kind::Stay && p.activity.until > c.t) return true;
  if (p.settlement == kNone) return false;
  const Settlement& s = checked_at(w.settlements, p.settlement, "settlement");
  if (s.households.size() < 2) return false;
  const auto found = w.visit_lists.find(i);
  const std::uint32_t visits = found == w.visit_lists.end() ? 0 : found->second.visits;
  if (visits % 10 == 9) {
    if (!s.shelters.empty()) go_to_site(w, i, s.shelters.front());
  } else {
    const auto k = static_cast<std::uint32_t>(w.rng.range_u64(s.households.size()));
    const Vec2 at = w.settlements[p.settlement].households[k].pos;
    w.route(i, {at.x + 4.0f, at.y + 4.0f}, kNone, TripPurpose::Visit, k);
  }
  ++w.visit_lists[i].visits;
  return true;
}

// D. The end of a stay, by its kind.
void end_stay(Sim& w, std::uint32_t i) {
  Person& p = w.people[i];
  w.set_doing(i, Activity::Kind::Idle);
  switch (p.activity.stay_kind) {
    case 0:
      break;
    case 2:
      go_home(w, i);
      break;
    case 4:
      if (!inside(w, i)) {
        // Back from outside: re-enter at the exit the person left by.
        const std::uint16_t exit = w.people.exited[i];
        w.people.exited[i] = kNoExit;
        w.people.pos[i] =
            checked_at(w.node_pos, checked_at(w.exits, exit, "exit").node, "road node");
        if (p.staff_site != kNone) {
          go_to_site(w, i, p.staff_site);
        } else {
          go_home(w, i);
        }
      }
      break;
    default:
      w.plan_trip(i);
      break;
  }
}

// E1. An occupant of a site: a building's people first move to an open space, then leave the
// area or go to the nearest shelter.
void first_decision_at_site(Sim& w, std::uint32_t i, const DecisionClock& c) {
  Person& p = w.people[i];
  if (w.people.site[i] != kNone &&
      checked_at(w.sites, w.people.site[i], "site").kind == SiteKind::building &&
      p.shelter_mode == 255) {
    p.shelter_mode = 3;
    const std::uint32_t open = nearest_site_of_kind(w, w.people.pos[i], SiteKind::open);
    if (open != kNone) go_to_site(w, i, open, false);
    next_decision_at(w, i, c.t + 60.0f + 120.0f * w.rng.u24());
    return;
  }
  w.people.settled[i] = true;
  if (w.rng.u53() < 0.6 && !w.exits.empty() && go_to_exit(w, i)) {
    w.people[i].leaving = true;
    return;
  }
  const std::uint32_t shelter = nearest_site_of_kind(w, w.people.pos[i], SiteKind::shelter);
  if (shelter != kNone) {
    w.people[i].staff_site = shelter;
    go_to_site(w, i, shelter);
  }
}

// E2. A resident: first where to stay and when to go, then, at that time, going there.
void first_decision_at_home(Sim& w, std::uint32_t i, const DecisionClock& c) {
  Person& p = w.people[i];
  const Settlement& s = checked_at(w.settlements, p.settlement, "settlement");
  const SettlementSpec& spec = checked_at(w.spec.settlements, p.settlement, "settlement");
  if (p.shelter_mode == 255) {
    const double u = w.rng.u53();
    const double r = std::min((w.people.tsunami_risk[i] ? 1.4 : 1.0) * spec.evac_ratio, 0.95);
    p.shelter_mode = u < (1.0 - spec.car_ratio) * r ? 1 : (u < r ? 2 : 0);
    const float delay = w.rng.exp1() * to_f32(w.spec.behavior.evac_delay_h * 60.0);
    next_decision_at(w, i, c.t + std::max(delay, 1.0f));
    return;
  }
  w.people.settled[i] = true;
  const float e = w.rng.exp1();
  switch (p.shelter_mode) {
    case 1:
      if (!w.plan_trip(i)) w.people[i].shelter_mode = 0;
      break;
    case 2: {
      // A night in the car: parked near the first shelter, or by the house.
      bool near_shelter = false;
      if (!s.shelters.empty()) near_shelter = w.rng.u24() < 0.5f;
      if (near_shelter) {
        const Site& shelter = checked_at(w.sites, s.shelters.front(), "site");
        const float a = w.rng.u24();
        const float b = w.rng.u24();
        const float r = shelter.radius_m + 15.0f + 40.0f * a;
        const float theta = kTwoPi * b;
        w.route(i, {shelter.pos.x + r * std::cos(theta), shelter.pos.y + r * std::sin(theta)},
                shelter.node, TripPurpose::Evacuate);
      } else {
        w.route(i, {w.people.home[i].x + 8.0f, w.people.home[i].y + 8.0f}, kNone,
                TripPurpose::Evacuate);
      }
      break;
    }
    default:
      if (dist2(w.people.pos[i], w.people.home[i]) > 900.0f) go_home(w, i);
      break;
  }
  next_decision_at(w, i, c.t + e * c.mean_gap);
}

// F. Daily decisions of a settled person: home and back to the shelter, a drive to find a
// signal, or leaving the area for good.
void daily_decision(Sim& w, std::uint32_t i, const DecisionClock& c) {
  Person& p = w.people[i];
  next_decision_at(w, i, c.t + w.rng.exp1() * c.mean_gap);
  const bool daytime = c.hour >= 7.0f && c.hour < 19.0f;
  if (!daytime || p.age_class == AgeClass::child || !inside(w, i)) return;
  const bool at_shelter = w.people.site[i] != kNone &&
                          checked_at(w.sites, w.people.site[i], "site").kind == SiteKind::shelter;
  if (at_shelter && w.people.driver[i]) {
    if (w.rng.u53() < c.p_leave && !w.exits.empty() && go_to_exit(w, i)) {
      w.people[i].leaving = true;
      return;
    }
  }
  const double u1 = w.rng.u53();
  const float u2 = w.rng.u24();
  if (u1 < w.spec.behavior.signal_trip_share && w.people.driver[i]) {
    const std::uint32_t spot = nearest_site_of_kind(w, w.people.pos[i], SiteKind::signal_spot);
    if (spot != kNone && go_to_site(w, i, spot)) {
      Person& q = w.people[i];
      next_decision_at(w, i, c.t + 60.0f + 30.0f + 90.0f * u2);
      q.shelter_mode = at_shelter ? 1 : 0;
      return;
    }
    if (!w.exits.empty()) {
      // Out of the area to find a signal, and back through a stay outside.
      go_to_exit(w, i);
      return;
    }
  }
  if (at_shelter) {
    go_home(w, i);
  } else if (p.settlement != kNone) {
    const Settlement& s = checked_at(w.settlements, p.settlement, "settlement");
    if (!s.shelters.empty()) go_to_site(w, i, s.shelters.front());
  }
}

void decide(Sim& w, std::uint32_t i, const DecisionClock& c) {
  if (tsunami_flight(w, i, c)) return;
  if (leader_round(w, i, c)) return;
  Person& p = w.people[i];
  if (c.t < w.people.next_decision[i]) return;
  switch (w.people.doing[i]) {
    case Activity::Kind::Trip:
      return;
    case Activity::Kind::Stay:
      if (p.activity.until > c.t) return;
      end_stay(w, i);
      return;
    case Activity::Kind::Idle:
      break;
  }
  if (w.people.settled[i]) {
    daily_decision(w, i, c);
  } else if (p.settlement == kNone) {
    first_decision_at_site(w, i, c);
  } else {
    first_decision_at_home(w, i, c);
  }
}

// The heap keeps the earliest time on top. A function object rather than a function: the heap's
// algorithms then inline the comparison instead of calling it through a pointer.
constexpr auto later = [](const DecisionSchedule::Entry& a, const DecisionSchedule::Entry& b) {
  return a.t > b.t;
};

// Whether the person still has a chance to flee to take. The risk is fixed once the person is in
// the table, and evacuation and chances taken are for good: nobody who has none left gets one back.
bool may_flee(const People& people, std::uint32_t i) {
  return people.tsunami_risk[i] && !people.evacuated[i] && people.tsunami_stage[i] < 2;
}

// After the first chance, whether a free person who is not travelling flees now turns on the
// time of its warning, read from its record: the persons who may flee lie scattered over the
// table, so those records are prefetched a few persons ahead. No other record is read.
constexpr std::size_t kWarnedAhead = 16;
[[gnu::always_inline]] inline void prefetch_warned(const People& people, std::uint32_t i) {
  if (people.tsunami_stage[i] != 0 && people.doing[i] != Activity::Kind::Trip) {
    prefetch_read(&people[i].warned_t);
  }
}

// Whether a free person who may still flee flees now (tsunami_flight).
bool flees_now(const People& people, std::uint32_t i, float t) {
  if (people.state[i] != 0 || people.doing[i] == Activity::Kind::Trip ||
      people.exited[i] != kNoExit) {
    return false;
  }
  return people.tsunami_stage[i] == 0 || people[i].warned_t <= t;
}

// The clock conditions of leader_round, with the earlier of its two starting times: outside them
// no leader starts a round.
bool rounds_may_run(const Sim& w, const DecisionClock& c) {
  return !(c.t < 20.0f) && !(c.t > to_f32(w.spec.behavior.rounds_h) * 60.0f) && c.hour >= 6.0f &&
         c.hour < 22.0f;
}

// Brings the lists up to the clock: persons set anew or aside since the last step leave the due
// list, those whose time has come or who were woken join it, and persons new to the table join
// from their columns.
void update_schedule(Sim& w, float t) {
  using S = DecisionSchedule;
  S& s = w.decision_schedule;
  const People& people = w.people;
  const auto persons = static_cast<std::uint32_t>(people.size());
  if (s.tracked > persons) s = DecisionSchedule{};  // a table replaced whole: start over
  std::erase_if(s.due, [&](std::uint32_t i) { return s.is_due[i] != S::kListed; });

  const std::size_t heaped = s.waiting.size();
  if (heaped == 0) {
    // As after the first step, when everybody was due: the settings become the heap's entries
    // where they were written, rather than copied into memory not yet touched.
    s.waiting.swap(s.settings);
  } else {
    s.waiting.insert(s.waiting.end(), s.settings.begin(), s.settings.end());
  }
  s.settings.clear();
  // Entries outlived by a later setting are dropped when their time comes; should they pile up,
  // the heap is made anew from the persons not due, each under its present time.
  if (s.waiting.size() > 2 * std::size_t{s.tracked} + 1024) {
    s.waiting.clear();
    for (std::uint32_t i = 0; i < s.tracked; ++i) {
      if (s.is_due[i] == S::kWaiting) s.waiting.push_back({wait_key(people.next_decision[i]), i});
    }
    std::make_heap(s.waiting.begin(), s.waiting.end(), later);
  } else if (s.waiting.size() - heaped > heaped / 8) {
    std::make_heap(s.waiting.begin(), s.waiting.end(), later);
  } else {
    for (std::size_t k = heaped; k < s.waiting.size(); ++k) {
      std::push_heap(s.waiting.begin(), s.waiting.begin() + static_cast<std::ptrdiff_t>(k + 1),
                     later);
    }
  }

  std::vector<std::uint32_t>& now_due = s.fleeing;
  now_due.clear();
  while (!s.waiting.empty() && !(t < s.waiting.front().t)) {
    const DecisionSchedule::Entry e = s.waiting.front();
    std::pop_heap(s.waiting.begin(), s.waiting.end(), later);
    s.waiting.pop_back();
    if (s.is_due[e.person] != S::kWaiting || wait_key(people.next_decision[e.person]) != e.t) {
      continue;
    }
    s.is_due[e.person] = S::kListed;
    now_due.push_back(e.person);
  }
  // An entry outlived by a wake or a setting only lists its person early, to be set aside again.
  while (!s.stays.empty() && !(t < s.stays.front().t)) {
    const std::uint32_t i = s.stays.front().person;
    std::pop_heap(s.stays.begin(), s.stays.end(), later);
    s.stays.pop_back();
    if (s.is_due[i] != S::kSetAside) continue;
    s.is_due[i] = S::kListed;
    now_due.push_back(i);
  }
  for (const std::uint32_t i : s.woken) {
    if (s.is_due[i] != S::kWoken) continue;  // set anew since
    s.is_due[i] = S::kListed;
    now_due.push_back(i);
  }
  s.woken.clear();
  if (!now_due.empty()) {
    std::sort(now_due.begin(), now_due.end());
    // Merged from the back into the due list's own room: a merge in place would take a buffer of
    // fresh memory from the heap at every step. Nobody newly due is listed already.
    std::size_t a = s.due.size();
    std::size_t b = now_due.size();
    s.due.resize(a + b);
    for (std::size_t at = a + b; b > 0;) {
      s.due[--at] = a > 0 && s.due[a - 1] > now_due[b - 1] ? s.due[--a] : now_due[--b];
    }
  }

  // Persons new to the table come after everybody listed. The whole table comes in at the first
  // step, and most of it sets its next decision in that step and waits in the heap from the next:
  // the lists are sized for it at once rather than grown by copying into fresh memory.
  const std::size_t old = s.waiting.size();
  if (s.tracked == 0) {
    s.is_due.reserve(persons);
    s.due.reserve(persons);
    s.waiting.reserve(persons);
    s.settings.reserve(persons);
  }
  for (std::uint32_t i = s.tracked; i < persons; ++i) {
    const bool due = !(t < people.next_decision[i]);
    s.is_due.push_back(due ? S::kListed : S::kWaiting);
    if (due) {
      s.due.push_back(i);
    } else {
      s.waiting.push_back({people.next_decision[i], i});
    }
    if (may_flee(people, i)) s.flight.push_back(i);
    if (people.leader[i]) s.leaders.push_back(i);
  }
  s.tracked = persons;
  for (std::size_t k = old; k < s.waiting.size(); ++k) {
    std::push_heap(s.waiting.begin(), s.waiting.begin() + static_cast<std::ptrdiff_t>(k + 1),
                   later);
  }
}

// Whether every person of the ascending list[0, n) is in the ascending `due` list.
bool all_due(const std::vector<std::uint32_t>& due, const std::uint32_t* list, std::size_t n) {
  std::size_t a = 0;
  for (std::size_t b = 0; b < n; ++b) {
    while (a < due.size() && due[a] < list[b]) ++a;
    if (a == due.size() || due[a] != list[b]) return false;
  }
  return true;
}

// The candidates, ascending: the due list itself when the persons who flee now and the leaders
// who may visit households are all due (as at the first step, when everybody is), else their merge
// into `out`. The list stays valid until the schedule is next brought up to the clock.
std::span<const std::uint32_t> gather_candidates(Sim& w, const DecisionClock& c,
                                                 std::vector<std::uint32_t>& out) {
  update_schedule(w, c.t);
  DecisionSchedule& s = w.decision_schedule;
  const People& people = w.people;

  std::vector<std::uint32_t>& fleeing = s.fleeing;
  fleeing.clear();
  std::size_t kept = 0;
  const std::size_t at_risk = s.flight.size();
  for (std::size_t k = 0; k < at_risk; ++k) {
    const std::uint32_t i = s.flight[k];
    if (k + kWarnedAhead < at_risk) prefetch_warned(people, s.flight[k + kWarnedAhead]);
    if (!may_flee(people, i)) continue;
    s.flight[kept++] = i;
    if (flees_now(people, i, c.t)) fleeing.push_back(i);
  }
  s.flight.resize(kept);

  const std::vector<std::uint32_t>& due = s.due;
  const std::vector<std::uint32_t>& leaders = s.leaders;
  const std::size_t leading = rounds_may_run(w, c) ? leaders.size() : 0;
  if (all_due(due, fleeing.data(), fleeing.size()) && all_due(due, leaders.data(), leading)) {
    return due;
  }
  // The three ascending lists merged, each person once.
  out.clear();
  std::size_t a = 0, b = 0, l = 0;
  for (;;) {
    // Once the other two lists are used up, the rest of the due list is the rest of the merge.
    if (b == fleeing.size() && l == leading) {
      out.insert(out.end(), due.begin() + static_cast<std::ptrdiff_t>(a), due.end());
      break;
    }
    std::uint32_t i = kNone;
    if (a < due.size()) i = std::min(i, due[a]);
    if (b < fleeing.size()) i = std::min(i, fleeing[b]);
    if (l < leading) i = std::min(i, leaders[l]);
    if (i == kNone) break;
    a += a < due.size() && due[a] == i;
    b += b < fleeing.size() && fleeing[b] == i;
    l += l < leading && leaders[l] == i;
    out.push_back(i);
  }
  return out;
}

}  // namespace

void decision_candidates(Sim& w, std::vector<std::uint32_t>& out) {
  const std::span<const std::uint32_t> listed = gather_candidates(w, decision_clock(w), out);
  const std::vector<std::uint32_t> gathered(listed.begin(), listed.end());
  const DecisionSchedule& s = w.decision_schedule;
  std::vector<std::uint32_t> aside;
  for (std::uint32_t i = 0; i < s.tracked; ++i) {
    if (s.is_due[i] == DecisionSchedule::kSetAside) aside.push_back(i);
  }
  out.clear();
  std::set_union(gathered.begin(), gathered.end(), aside.begin(), aside.end(),
                 std::back_inserter(out));
}

namespace plain {

std::vector<std::uint32_t> decision_candidates(const Sim& w) {
  const float hour = std::fmod(w.t / 60.0f + w.start_hour, 24.0f);
  const bool rounds = w.t >= 20.0f && w.t <= static_cast<float>(w.spec.behavior.rounds_h) * 60.0f &&
                      hour >= 6.0f && hour < 22.0f;
  const People& people = w.people;
  std::vector<std::uint32_t> out;
  for (std::uint32_t i = 0; i < people.size(); ++i) {
    const bool due = !(w.t < people.next_decision[i]);
    const bool flees = people.tsunami_risk[i] && !people.evacuated[i] && people.state[i] == 0 &&
                       people.doing[i] != Activity::Kind::Trip && people.exited[i] == kNoExit &&
                       (people.tsunami_stage[i] == 0 ||
                        (people.tsunami_stage[i] == 1 && people[i].warned_t <= w.t));
    if (due || flees || (people.leader[i] && rounds)) out.push_back(i);
  }
  return out;
}

}  // namespace plain

namespace {

// Whom the phase passes over without a look: a traveller neither flees nor starts a round, and
// waits for its trip's end whatever its time; nor does anybody not free, no inhabitant or settled
// staff decide anything.
bool passed_over(const People& people, std::uint32_t i) {
  return people.doing[i] == Activity::Kind::Trip || people.state[i] != 0 ||
         !is_inhabitant(people.role[i]) ||
         (people.role[i] == AgentKind::staff && people.settled[i]);
}

// Sets a listed person aside when, as it is now, the phase would pass it over or decide() return
// at its stay's end. Only a setting frees such a person, resettles it or makes it anybody's but
// an inhabitant's, and only a change of activity or its stay's end lets the phase decide for it
// again; the flight and the rounds list their persons apart from the due list.
void set_aside(Sim& w, std::uint32_t i, float t) {
  using S = DecisionSchedule;
  S& s = w.decision_schedule;
  if (s.is_due[i] != S::kListed) return;
  const People& people = w.people;
  if (passed_over(people, i)) {
    s.is_due[i] = S::kSetAside;
    return;
  }
  if (people.doing[i] != Activity::Kind::Stay) return;
  const float until = people[i].activity.until;
  if (!(until > t)) return;
  s.is_due[i] = S::kSetAside;
  if (until < kInf) {
    s.stays.push_back({until, i});
    std::push_heap(s.stays.begin(), s.stays.end(), later);
  }
}

// A decision reads the person's wide record: its settlement and, a few dozen bytes on, its shelter
// mode. A traveller or a person who is not free is passed over without a look at it, so only the
// records of the others are prefetched.
constexpr std::size_t kRecordAhead = 12;
[[gnu::always_inline]] inline void prefetch_record(const People& people, std::uint32_t i) {
  if (people.doing[i] == Activity::Kind::Trip || people.state[i] != 0) return;
  const Person& p = people[i];
  prefetch_read(&p.settlement);
  prefetch_read(&p.shelter_mode);
}

}  // namespace

// Everybody else would pass through decide() untouched and without a draw: not due, not able to
// flee now, and no leader while the clock rules rounds out.
void people_decide(Sim& w) {
  const DecisionClock c = decision_clock(w);
  std::vector<std::uint32_t> merged = std::move(w.decision_schedule.candidates);
  // Nothing below brings the schedule to the clock: the due list stays as it is.
  const std::span<const std::uint32_t> persons = gather_candidates(w, c, merged);
  const People& people = w.people;
  const std::size_t n = persons.size();
  for (std::size_t k = 0; k < n; ++k) {
    const std::uint32_t i = persons[k];
    if (k + kRecordAhead < n) prefetch_record(people, persons[k + kRecordAhead]);
    if (!passed_over(people, i)) decide(w, i, c);
    set_aside(w, i, c.t);
  }
  w.decision_schedule.candidates = std::move(merged);
}

void prepare_decisions(Sim& w) {
  DecisionSchedule& s = w.decision_schedule;
  const std::size_t room = w.people.capacity();
  // Resized and cleared, not only reserved: the pages are touched now rather than by the first
  // step, which lists everybody at once.
  auto claim_room = [](auto& list, std::size_t n) {
    list.reserve(n);
    list.resize(n);
    list.clear();
  };
  claim_room(s.is_due, room);
  claim_room(s.due, room);
  claim_room(s.waiting, room);
  claim_room(s.settings, room);
  const auto at_risk = static_cast<std::size_t>(
      std::count_if(w.people.tsunami_risk.begin(), w.people.tsunami_risk.end(),
                    [](std::uint8_t risk) { return risk != 0; }));
  claim_room(s.flight, at_risk);
  claim_room(s.fleeing, at_risk);
}

void Sim::set_next_decision(std::uint32_t person, float t) { next_decision_at(*this, person, t); }

[[gnu::noinline]] void Sim::wake_decision(std::uint32_t person) {
  DecisionSchedule& s = decision_schedule;
  s.is_due[person] = DecisionSchedule::kWoken;
  s.woken.push_back(person);
}

bool Sim::plan_trip(std::uint32_t person) {
  Person& p = people[person];
  if (p.settlement == kNone) return false;
  const Settlement& s = checked_at(settlements, p.settlement, "settlement");
  if (s.shelters.empty()) return false;
  std::uint32_t chosen = s.shelters.front();
  for (std::uint32_t site : s.shelters) {
    const Site& shelter = checked_at(sites, site, "site");
    std::uint32_t places = shelter.capacity;
    if (shelter.peak_observed) places = std::max(places, *shelter.peak_observed);
    // Shelters hold well beyond their nominal capacity before people look elsewhere.
    const float limit = std::max(1.3f * static_cast<float>(places), 20.0f);
    if (limit > static_cast<float>(shelter.present)) {
      chosen = site;
      break;
    }
  }
  p.staff_site = chosen;
  return go_to_site(*this, person, chosen);
}

}  // namespace quelta
