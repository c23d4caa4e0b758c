#include "ops/intake.h"

#include <cmath>
#include <string>

#include "util/convert.h"

namespace quelta {
namespace {

constexpr float kSatMessagesPerHour = 20.0f;
constexpr float kIsolationMessageAfter = 180.0f;   // minutes cut off before the message exists
constexpr float kIsolationAlertAfter = 2880.0f;    // 48 hours
constexpr float kUnknownShelterAlertAt = 4320.0f;  // 72 hours
constexpr std::uint32_t kUnknownShelterPeople = 10;
constexpr std::size_t kFirstToLearnIsolation = 5;

// Chance that an item crosses a channel of time constant `tau` minutes within one step.
float pass_chance(float dt, float tau) { return 1.0f - std::exp(-dt / tau); }

bool online(const Sim& w, const Site& office) {
  if (w.t >= office.starlink_from || w.t >= office.fixed_from) return true;
  for (const Tower& tower : w.towers) {
    if (tower.up && tower.radius_m * tower.radius_m >= dist2(tower.pos, office.pos)) return true;
  }
  return false;
}

// What operations tell a headquarters, and what a headquarters posts online: the situation of
// roads and places, not individual requests or shelter needs.
bool area_situation(MsgKind k) {
  return k == MsgKind::road_cut || k == MsgKind::isolated || k == MsgKind::fire;
}

// Over a satellite phone the most urgent items go first, older first among equals.
void send_by_priority(Sim& w, const std::vector<std::uint32_t>& items, std::uint32_t allowance) {
  std::uint32_t sent = 0;
  for (int priority = 5; priority >= 0 && sent < allowance; --priority) {
    for (std::uint32_t m : items) {
      if (priority_of(w.messages[m].kind) != priority) continue;
      w.reach_ops(m);
      if (++sent == allowance) return;
    }
  }
}

void zone_intake(Sim& w, std::uint16_t z, float p_app, float p_sns, float p_post,
                 std::uint32_t sat_allowance) {
  std::vector<std::uint32_t>& items = w.ops_scratch.list;
  const Site& office = w.sites[w.zones[z].hq_site];
  const bool linked = online(w, office);
  if (!linked && !(w.t >= office.satphone_from)) return;

  w.ops_msgs.missing_from(w.zones[z].hq_known, nullptr, items);
  if (linked) {
    for (std::uint32_t m : items) w.reach_ops(m);
  } else {
    send_by_priority(w, items, sat_allowance);
  }

  w.zones[z].hq_known.missing_from(w.ops_msgs, &w.public_msgs, items);
  for (std::uint32_t m : items) {
    const Message& msg = w.messages[m];
    if (msg.official || area_situation(msg.kind)) w.reach_hq(z, m);
  }
  if (!linked) return;

  w.zones[z].hq_known.missing_from(w.internet_msgs, nullptr, items);
  for (std::uint32_t m : items) {
    if (w.messages[m].source != z) continue;
    if (w.rng.u24() < p_app) w.reach_hq(z, m);
  }
  w.zones[z].hq_known.missing_from(w.sns_msgs, nullptr, items);
  for (std::uint32_t m : items) {
    if (w.messages[m].source != z) continue;
    if (w.rng.u24() < p_sns) w.reach_hq(z, m);
  }
  w.internet_msgs.missing_from(w.zones[z].hq_known, nullptr, items);
  for (std::uint32_t m : items) {
    if (!area_situation(w.messages[m].kind)) continue;
    if (w.rng.u24() < p_post) w.reach_internet(m);
  }
}

// Marks, per zone with a headquarters on the road network, the road nodes reachable from it
// over roads that are not cut now.
void mark_reachable(Sim& w) {
  const std::size_t nodes = w.node_pos.size();
  std::vector<std::uint8_t>& reachable = w.ops_scratch.reachable;
  std::vector<std::uint32_t>& stack = w.ops_scratch.list;
  reachable.assign(w.zones.size() * nodes, 0);
  for (std::size_t z = 0; z < w.zones.size(); ++z) {
    const std::uint32_t hq = w.zones[z].hq_site;
    if (hq == kNone || w.sites[hq].node == kNone) continue;
    std::uint8_t* mark = reachable.data() + z * nodes;
    stack.clear();
    stack.push_back(w.sites[hq].node);
    mark[w.sites[hq].node] = 1;
    while (!stack.empty()) {
      const std::uint32_t node = stack.back();
      stack.pop_back();
      for (const auto& [road, next] : w.adj[node]) {
        const Road& r = w.roads[road];
        if ((r.cut_from <= w.t && w.t < r.cut_until) || mark[next]) continue;
        mark[next] = 1;
        stack.push_back(next);
      }
    }
  }
}

// Brings the index of each settlement's persons up to the table. A person's settlement is set
// when the person joins the table and is never changed to another one later (a responder, made
// from a copy, is taken off its settlement at once), so the lists need only the persons who joined
// since; a person found off its settlement is passed over where the lists are read.
void index_settlement_people(Sim& w) {
  OpsScratch& o = w.ops_scratch;
  const auto persons = static_cast<std::uint32_t>(w.people.size());
  if (o.settlement_people.size() != w.settlements.size() || o.settlement_people_upto > persons) {
    o.settlement_people.assign(w.settlements.size(), {});
    o.settlement_people_upto = 0;
  }
  for (std::uint32_t i = o.settlement_people_upto; i < persons; ++i) {
    const std::uint32_t s = w.people[i].settlement;
    if (s < o.settlement_people.size()) o.settlement_people[s].push_back(i);
  }
  o.settlement_people_upto = persons;
}

void create_isolation_message(Sim& w, std::uint32_t s) {
  Settlement& st = w.settlements[s];
  const std::uint32_t m =
      w.new_message(MsgKind::isolated, st.pos, st.zone,
                    st.name + "が孤立（約" + std::to_string(st.population) + "人）");
  w.messages[m].settlement = s;
  w.messages[m].value = static_cast<float>(st.population);
  st.isolated_msg = m;
  std::vector<std::uint32_t>& told = w.ops_scratch.list;
  first_to_learn_isolation(w, s, kFirstToLearnIsolation, told);
  for (const std::uint32_t i : told) w.deliver(i, m, Channel::seen);
}

void check_isolation(Sim& w) {
  mark_reachable(w);
  const std::size_t nodes = w.node_pos.size();
  for (std::uint32_t s = 0; s < w.settlements.size(); ++s) {
    Settlement& st = w.settlements[s];
    const std::uint32_t hq = w.zones[st.zone].hq_site;
    if (hq == kNone || w.sites[hq].node == kNone || st.node == kNone) continue;
    if (w.ops_scratch.reachable[st.zone * nodes + st.node]) {
      st.isolated_from = kInf;
      continue;
    }
    if (st.isolated_from == kInf) st.isolated_from = w.t;
    if (st.isolated_msg == kNone && w.t - st.isolated_from >= kIsolationMessageAfter) {
      create_isolation_message(w, s);
    }
    if (st.isolated_msg != kNone) {
      const Message& msg = w.messages[st.isolated_msg];
      if (w.t >= msg.t_ops || w.t >= msg.t_hq) continue;
    }
    if (w.t - st.isolated_from >= kIsolationAlertAfter && !st.isolation_alerted) {
      st.isolation_alerted = true;
      w.raise_event(EventKind::isolated_unknown, st.pos,
                    st.name + "（約" + std::to_string(st.population) +
                        "人）が孤立して48時間、本部は把握していない",
                    st.population);
    }
  }
}

void check_unknown_shelters(Sim& w) {
  if (!(w.t >= kUnknownShelterAlertAt)) return;
  for (Site& site : w.sites) {
    if (site.kind != SiteKind::shelter || site.known_to_hq || site.hq_reported || site.ops_known ||
        site.unknown_alerted || site.present < kUnknownShelterPeople) {
      continue;
    }
    site.unknown_alerted = true;
    w.raise_event(EventKind::shelter_unknown, site.pos,
                  site.name + "（" + std::to_string(site.present) +
                      "人）の存在を本部が3日たっても把握していない",
                  site.present);
  }
}

}  // namespace

void first_to_learn_isolation(Sim& w, std::uint32_t settlement, std::size_t limit,
                              std::vector<std::uint32_t>& out) {
  out.clear();
  index_settlement_people(w);
  for (const std::uint32_t i : w.ops_scratch.settlement_people[settlement]) {
    if (out.size() >= limit) break;
    const Person& p = w.people[i];
    if (p.settlement != settlement || w.people.state[i] != 0 || p.age_class != AgeClass::adult ||
        w.people.exited[i] != kNoExit) {
      continue;
    }
    out.push_back(i);
  }
}

void ops_intake(Sim& w) {
  const float p_app = pass_chance(w.dt, w.params.hq_appview ? 30.0f : 720.0f);
  const float p_sns = pass_chance(w.dt, 720.0f);
  const float p_post = pass_chance(w.dt, 180.0f);
  const auto sat_allowance =
      saturating_cast<std::uint32_t>(std::ceil(w.dt / 60.0f * kSatMessagesPerHour));

  for (std::uint16_t z = 0; z < w.zones.size(); ++z) {
    if (w.zones[z].hq_site != kNone) zone_intake(w, z, p_app, p_sns, p_post, sat_allowance);
  }

  std::vector<std::uint32_t>& items = w.ops_scratch.list;
  w.ops_msgs.missing_from(w.sns_msgs, nullptr, items);
  for (std::uint32_t m : items) {
    if (w.rng.u24() < p_sns) w.reach_ops(m);
  }
  if (w.params.hq_appview) {
    // The relay service's own data, seen directly by operations.
    w.ops_msgs.missing_from(w.internet_msgs, nullptr, items);
    for (std::uint32_t m : items) {
      if (w.rng.u24() < p_app) w.reach_ops(m);
    }
  }
}

void hourly_checks(Sim& w) {
  if (w.t < w.next_check) return;
  w.next_check += 60.0f;
  if (!w.node_pos.empty()) check_isolation(w);
  check_unknown_shelters(w);
}

void intake_and_checks(Sim& w) {
  ops_intake(w);
  hourly_checks(w);
}

}  // namespace quelta
