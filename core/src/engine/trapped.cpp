#include "engine/trapped.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "util/convert.h"
#include "util/fatal.h"

namespace quelta {
namespace {

// A free resident who may hear a trapped neighbour.
struct Neighbour {
  Vec2 pos;
  std::uint32_t person = 0;
};

// The free residents of the settlement, in household and member order.
void neighbours_of(const Sim& w, const Settlement& s, std::vector<Neighbour>& out) {
  out.clear();
  for (const Household& h : s.households) {
    for (std::uint32_t i : h.members) {
      const std::uint8_t state = checked_at(w.people.state, i, "person");
      if (state == 0 && w.people.role[i] == AgentKind::resident)
        out.push_back({w.people.pos[i], i});
    }
  }
}

// The free residents of every settlement marked in `wanted`, each list as `neighbours_of` gives
// it, from one pass over the person table in order rather than through each household's own
// list. A settlement's households are built one after another and their members numbered as they
// are added, so that order is the persons' own; a settlement whose households the pass meets out
// of order is marked in `ordered` and must be listed from its households. False when the table
// of households lists persons the table of persons does not have.
bool residents_in_order(const Sim& w, const std::vector<std::uint8_t>& wanted,
                        std::vector<std::vector<Neighbour>>& lists,
                        std::vector<std::uint8_t>& ordered) {
  const People& people = w.people;
  // Persons added after the build (responders) belong to no household.
  const auto persons = static_cast<std::uint32_t>(w.household_of.size());
  if (persons > people.size()) return false;
  const std::size_t settlements = wanted.size();
  lists.assign(settlements, {});
  ordered.assign(settlements, 1);
  std::vector<std::uint32_t> last(settlements, 0);
  for (std::size_t s = 0; s < settlements; ++s) {
    if (wanted[s]) lists[s].reserve(w.settlements[s].population);
  }
  for (std::uint32_t i = 0; i < persons; ++i) {
    const auto [s, h] = w.household_of[i];
    if (s >= settlements || !wanted[s]) continue;
    if (h < last[s]) ordered[s] = 0;
    last[s] = h;
    if (people.state[i] == 0 && people.role[i] == AgentKind::resident) {
      lists[s].push_back({people.pos[i], i});
    }
  }
  return true;
}

// Earshot, 30 m, compared squared. Cells wider than earshot: whoever is within earshot of a
// victim lies in the victim's cell or one of the eight around it, whatever the rounding.
constexpr float kEarshot2 = 900.0f;
constexpr float kCellM = 40.0f;

std::int32_t cell_of(float coordinate) {
  return saturating_cast<std::int32_t>(std::floor(coordinate / kCellM));
}

// A settlement's free residents by cell, for settlements with many cases: sorting them once
// costs less than scanning all of them per case. Keys order cells by column, then row.
constexpr std::size_t kCasesForCells = 16;

struct Cell {
  std::uint64_t key = 0;
  std::uint32_t place = 0;  // in the neighbour list
};

std::uint64_t cell_key(std::int64_t cx, std::int64_t cy) {
  const auto x = static_cast<std::uint32_t>(static_cast<std::int32_t>(cx)) ^ 0x80000000u;
  const auto y = static_cast<std::uint32_t>(static_cast<std::int32_t>(cy)) ^ 0x80000000u;
  return std::uint64_t{x} << 32 | y;
}

// Those at no finite place are left out: no distance to them is below earshot.
void cells_of(const std::vector<Neighbour>& neighbours, std::vector<Cell>& out) {
  out.clear();
  for (std::uint32_t k = 0; k < neighbours.size(); ++k) {
    const Vec2 p = neighbours[k].pos;
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
    out.push_back({cell_key(cell_of(p.x), cell_of(p.y)), k});
  }
  std::sort(out.begin(), out.end(), [](const Cell& a, const Cell& b) { return a.key < b.key; });
}

// The free resident of the trapped person's settlement nearest to the person, closer than 30 m;
// the first listed among equals. kNone when there is none.
std::uint32_t nearest_helper(const std::vector<Neighbour>& neighbours, std::uint32_t victim,
                             Vec2 at) {
  std::uint32_t best = kNone;
  float best_d2 = kEarshot2;
  for (const Neighbour& n : neighbours) {
    const float d2 = dist2(n.pos, at);
    if (d2 < best_d2 && n.person != victim) {
      best = n.person;
      best_d2 = d2;
    }
  }
  return best;
}

// The same from the cells around the person: the least distance, the first listed among equals.
std::uint32_t nearest_helper(const std::vector<Neighbour>& neighbours,
                             const std::vector<Cell>& cells, std::uint32_t victim, Vec2 at) {
  if (!std::isfinite(at.x) || !std::isfinite(at.y)) return kNone;
  std::uint32_t best = kNone;
  std::uint32_t best_place = 0;
  float best_d2 = kEarshot2;
  const std::int64_t cx = cell_of(at.x);
  const std::int64_t cy = cell_of(at.y);
  for (std::int64_t x = cx - 1; x <= cx + 1; ++x) {
    for (std::int64_t y = cy - 1; y <= cy + 1; ++y) {
      if (x != static_cast<std::int32_t>(x) || y != static_cast<std::int32_t>(y)) continue;
      const std::uint64_t key = cell_key(x, y);
      auto it = std::lower_bound(cells.begin(), cells.end(), key,
                                 [](const Cell& c, std::uint64_t k) { return c.key < k; });
      for (; it != cells.end() && it->key == key; ++it) {
        const Neighbour& n = neighbours[it->place];
        if (n.person == victim) continue;
        const float d2 = dist2(n.pos, at);
        if (d2 < best_d2 || (d2 == best_d2 && best != kNone && it->place < best_place)) {
          best = n.person;
          best_place = it->place;
          best_d2 = d2;
        }
      }
    }
  }
  return best;
}

// Per case, its helper. The residents of a settlement with cases are read from the person table
// once, however many cases it has: a case then scans a short list instead of the records, or,
// where the cases are many, the residents of the cells around it.
std::vector<std::uint32_t> helpers_of_cases(const Sim& w) {
  std::vector<std::uint32_t> helper(w.trapped.size(), kNone);
  std::vector<std::array<std::uint32_t, 2>> by_settlement;  // (settlement, case)
  for (std::uint32_t ci = 0; ci < w.trapped.size(); ++ci) {
    const Person& victim = checked_at(w.people, w.trapped[ci].person, "person");
    if (victim.settlement != kNone) by_settlement.push_back({victim.settlement, ci});
  }
  std::sort(by_settlement.begin(), by_settlement.end());
  std::vector<std::uint8_t> wanted(w.settlements.size(), 0);
  for (const auto& [s, ci] : by_settlement) checked_at(wanted, s, "settlement") = 1;
  std::vector<std::vector<Neighbour>> listed;
  std::vector<std::uint8_t> ordered;
  const bool in_order = residents_in_order(w, wanted, listed, ordered);
  std::vector<Neighbour> neighbours;
  std::vector<Cell> cells;
  std::size_t first = 0;
  while (first < by_settlement.size()) {
    const std::uint32_t s = by_settlement[first][0];
    std::size_t end = first;
    while (end < by_settlement.size() && by_settlement[end][0] == s) ++end;
    if (in_order && ordered[s]) {
      neighbours.swap(listed[s]);
    } else {
      neighbours_of(w, checked_at(w.settlements, s, "settlement"), neighbours);
    }
    const bool by_cells = end - first >= kCasesForCells;
    if (by_cells) cells_of(neighbours, cells);
    for (std::size_t k = first; k < end; ++k) {
      const TrappedCase& c = w.trapped[by_settlement[k][1]];
      const Vec2 at = w.people.pos[c.person];
      helper[by_settlement[k][1]] = by_cells ? nearest_helper(neighbours, cells, c.person, at)
                                             : nearest_helper(neighbours, c.person, at);
    }
    first = end;
  }
  return helper;
}

// Why help came too late, from what was known of the case when the person died.
const char* death_reason(const Sim& w, const TrappedCase& c) {
  const Message& m = w.messages[c.msg];
  if (c.notice_t > w.t && w.known_count(c.msg) <= 1) return "誰にも発見されず";
  if (w.t < m.t_ops && w.t < m.t_hq) return "要救助の情報が本部・救助機関に届かず";
  if (c.team == kNone) return "本部は把握していたが救助隊が割り当てられず";
  return "救助隊が到着・救出する前に";
}

std::string whole_number(float v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f", static_cast<double>(v));
  return buf;
}

}  // namespace

void trapped_people(Sim& w) {
  // Neighbours within earshot, once, at the quake.
  if (w.t == 0.0f) {
    const std::vector<std::uint32_t> helpers = helpers_of_cases(w);
    for (std::uint32_t ci = 0; ci < w.trapped.size(); ++ci) {
      TrappedCase& c = w.trapped[ci];
      const std::uint32_t helper = helpers[ci];
      if (helper == kNone) continue;
      c.helper = helper;
      c.notice_t = 30.0f * w.rng.exp1();
    }
  }

  const float rescue_minutes = to_f32(w.spec.rescue.neighbor_rescue_h * 60.0);
  for (std::uint32_t ci = 0; ci < w.trapped.size(); ++ci) {
    TrappedCase& c = w.trapped[ci];
    if (c.outcome != 0) continue;
    const Vec2 victim_pos = checked_at(w.people.pos, c.person, "person");
    const Settlement& settlement = checked_at(w.settlements, c.settlement, "settlement");
    if (c.msg == kNone) {
      const std::uint32_t m = w.new_message(MsgKind::trapped, victim_pos, w.people.zone[c.person],
                                            settlement.name + "で倒壊家屋に閉じ込め");
      w.messages[m].trapped_case = ci;
      w.messages[m].settlement = c.settlement;
      c.msg = m;
      w.deliver(c.person, m, Channel::seen);
    }

    if (w.t >= c.death_t) {
      c.outcome = 3;
      c.end_t = w.t;
      w.people.state[c.person] = 2;
      ++w.counters.trapped_dead;
      w.raise_event(EventKind::rescue_too_late, victim_pos,
                    settlement.name + ": " + death_reason(w, c) + "（閉じ込めから" +
                        whole_number(w.t / 60.0f) + "時間）",
                    1);
      continue;
    }

    if (w.t >= c.notice_t && c.helper != kNone) {
      w.deliver(c.helper, c.msg, Channel::seen);
      if (!c.heavy && c.neighbor_t == kInf) c.neighbor_t = w.t + w.rng.exp1() * rescue_minutes;
    }

    if (w.t >= c.neighbor_t) {
      c.outcome = 1;
      c.end_t = w.t;
      ++w.counters.rescued_by_neighbors;
      // Freed, the person heads for a shelter half an hour later.
      Person& p = w.people[c.person];
      w.people.state[c.person] = 0;
      w.people.settled[c.person] = false;
      p.shelter_mode = 1;
      w.set_next_decision(c.person, w.t + 30.0f);
    }
  }
}

}  // namespace quelta
