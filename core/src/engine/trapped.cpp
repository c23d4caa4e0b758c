#include "engine/trapped.h"

#include <cstdio>
#include <string>

#include "util/convert.h"
#include "util/fatal.h"

namespace quelta {
namespace {

// The free resident of the trapped person's settlement nearest to the person, closer than 30 m;
// the first found among equals. kNone when there is none.
std::uint32_t nearest_helper(const Sim& w, const TrappedCase& c) {
  const Person& victim = checked_at(w.people, c.person, "person");
  if (victim.settlement == kNone) return kNone;
  const Vec2 victim_pos = w.people.pos[c.person];
  std::uint32_t best = kNone;
  float best_d2 = 900.0f;
  for (const Household& h : checked_at(w.settlements, victim.settlement, "settlement").households) {
    for (std::uint32_t i : h.members) {
      const std::uint8_t state = checked_at(w.people.state, i, "person");
      if (i == c.person || state != 0 || w.people.role[i] != AgentKind::resident) continue;
      const float d2 = dist2(w.people.pos[i], victim_pos);
      if (d2 < best_d2) {
        best = i;
        best_d2 = d2;
      }
    }
  }
  return best;
}

// Why help came too late, from what was known of the case when the person died.
const char* death_reason(const Sim& w, const TrappedCase& c) {
  const Message& m = w.messages[c.msg];
  if (c.notice_t > w.t && m.known_count <= 1) return "誰にも発見されず";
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
    for (TrappedCase& c : w.trapped) {
      const std::uint32_t helper = nearest_helper(w, c);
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
      w.people.next_decision[c.person] = w.t + 30.0f;
    }
  }
}

}  // namespace quelta
