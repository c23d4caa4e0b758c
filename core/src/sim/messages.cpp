// The message and event kind tables, and the message services through which every message is
// created and moves.
#include "sim/messages.h"

#include <algorithm>
#include <cmath>

#include "sim/world.h"
#include "util/prefetch.h"

namespace quelta {

const MsgKindInfo& msg_kind_info(MsgKind k) {
  static const MsgKindInfo table[kMsgKindCount] = {
      {"tsunami_warning", "津波警報", 5}, {"official", "公的情報", 1},
      {"trapped", "要救助(生き埋め)", 4}, {"fake_rescue", "偽の救助要請", 4},
      {"road_cut", "道路寸断", 2},        {"road_open", "道路啓開", 1},
      {"need_water", "水が不足", 2},      {"need_food", "食料が不足", 2},
      {"surplus", "物資が余剰", 1},       {"roster", "避難者名簿(集約安否)", 0},
      {"isolated", "孤立集落", 3},        {"fire", "火災", 4},
  };
  return table[static_cast<int>(k)];
}

const EventKindInfo& event_kind_info(EventKind k) {
  static const EventKindInfo table[kEventKindCount] = {
      {"rescue_too_late", "救助が間に合わない", 3},
      {"tsunami_exposed", "津波到達時に浸水域に残留", 3},
      {"water_shortage", "避難所の水が尽きた", 2},
      {"food_shortage", "避難所の食料が尽きた", 2},
      {"supply_concentration", "物資が集中しすぎ", 2},
      {"isolated_unknown", "孤立集落を把握できていない", 2},
      {"unknown_road_cut", "寸断を知らず車両が立ち往生", 1},
      {"fake_dispatch", "偽の救助要請に出動", 1},
      {"starlink_congestion", "Starlinkが輻輳", 1},
      {"direct_congestion", "Starlink Directが輻輳", 1},
      {"anpi_unknown_long", "安否不明が長期化", 1},
      {"shelter_unknown", "避難所を本部が把握していない", 2},
  };
  return table[static_cast<int>(k)];
}

namespace {

bool is_site_report(MsgKind k) {
  return k == MsgKind::need_water || k == MsgKind::need_food || k == MsgKind::surplus ||
         k == MsgKind::roster;
}

}  // namespace

std::uint32_t Sim::new_message(MsgKind kind, Vec2 pos, std::uint16_t source, std::string text) {
  const auto id = static_cast<std::uint32_t>(messages.size());
  Message m;
  m.text = std::move(text);
  m.pos = pos;
  m.id = id;
  m.t_created = t;
  m.source = source;
  m.kind = kind;
  m.official =
      kind == MsgKind::tsunami_warning || kind == MsgKind::official || kind == MsgKind::road_open;
  m.fake = kind == MsgKind::fake_rescue;
  m.active = kind != MsgKind::roster || params.roster_aggregation;
  messages.push_back(std::move(m));
  fit_tallies();
  // Records added otherwise have entries of 1: they are learnt in full.
  learning_open.resize(messages.size(), 1);
  learning_open[id] = kind == MsgKind::trapped || kind == MsgKind::tsunami_warning;

  by_kind[static_cast<int>(kind)].insert(id);
  if (messages[id].active) {
    active_msgs.insert(id);
    if (kind != MsgKind::roster) {
      public_msgs.insert(id);
      if (visitor_posts(kind)) postable_msgs.insert(id);
      by_priority[priority_of(kind)].insert(id);
    }
  }
  return id;
}

bool Sim::deliver(std::uint32_t person, std::uint32_t message, Channel channel) {
  if (!known[person].insert(message)) return false;
  learn(person, message, channel);
  return true;
}

void Sim::deliver_ascending(std::uint32_t person, std::vector<std::uint32_t>& list,
                            Channel channel) {
  // Learning reads no known set, so inserting the whole list first gives what alternating does.
  known[person].insert_ascending(list);
  learn_all(person, list, channel);
}

void Sim::learn_all(std::uint32_t person, std::span<const std::uint32_t> list, Channel channel) {
  // The counts a list reaches are scattered and each is written, so they are prefetched a few
  // messages ahead.
  constexpr std::size_t kAhead = 8;
  const std::size_t n = list.size();
  const std::uint32_t* counts = fit_tallies().known.data();
  for (std::size_t k = 0; k < n && k < kAhead; ++k) prefetch_write(counts + list[k]);
  for (std::size_t k = 0; k < n; ++k) {
    if (k + kAhead < n) prefetch_write(counts + list[k + kAhead]);
    learn(person, list[k], channel);
  }
}

MessageTallies& Sim::fit_tallies() {
  const std::size_t n = messages.size();
  if (tallies.known.size() < n) {
    tallies.known.resize(n, 0);
    tallies.via_mesh.resize(n, 0);
    tallies.t_mesh.resize(n, kInf);
  }
  return tallies;
}

bool Sim::may_act_on(std::uint32_t message) {
  // Records added other than by `new_message` may have no entry: they are learnt in full.
  if (message >= learning_open.size()) return true;
  if (learning_open[message] == 0) return false;
  // A trapped case's notice time, once set, is never cleared, so learning its message does
  // nothing more for good. A trapped message without a case stays open: it may get one later.
  const Message& m = messages[message];
  if (m.kind == MsgKind::trapped && m.trapped_case != kNone &&
      trapped[m.trapped_case].notice_t != kInf) {
    learning_open[message] = 0;
    return false;
  }
  return true;
}

void Sim::learn(std::uint32_t person, std::uint32_t message, Channel channel) {
  if (message >= tallies.known.size()) [[unlikely]] {
    fit_tallies();
  }
  ++tallies.known[message];
  if (channel == Channel::device) {
    ++tallies.via_mesh[message];
    if (tallies.t_mesh[message] == kInf) tallies.t_mesh[message] = t;
  }
  // The record is read only when learning may set something off, which most messages never do.
  if (!may_act_on(message)) return;
  act_on(person, messages[message]);
}

void Sim::act_on(std::uint32_t person, const Message& m) {
  if (m.kind == MsgKind::trapped && m.trapped_case != kNone) {
    // The first free inhabitant within 500 m who learns of a trapped person walks over.
    TrappedCase& c = trapped[m.trapped_case];
    if (person != c.person && c.notice_t == kInf && people.state[person] == 0 &&
        is_inhabitant(people.role[person])) {
      const float d2 = dist2(people.pos[person], people.pos[c.person]);
      if (d2 < 250000.0f) {
        c.helper = person;
        c.notice_t = t + std::sqrt(d2) / 60.0f;
      }
    }
  } else if (m.kind == MsgKind::tsunami_warning) {
    Person& p = people[person];
    if (p.warned_t == kInf) p.warned_t = t;
  }
}

void Sim::reach_hq(std::uint16_t zone, std::uint32_t message) {
  if (zone >= zones.size()) return;
  if (!zones[zone].hq_known.insert(message)) return;
  Message& m = messages[message];
  if (m.site != kNone && is_site_report(m.kind)) sites[m.site].hq_reported = true;
  if (m.t_hq != kInf) return;
  m.t_hq = t;
  if (m.kind != MsgKind::roster) return;
  // A roster at a headquarters tells the families 12 to 36 hours later.
  for (std::uint32_t member : m.members) {
    const float u = rng.u24();
    Person& p = people[member];
    p.anpi_hq_t = std::min(p.anpi_hq_t, t);
    if (p.family_outside) p.anpi_family_t = std::min(p.anpi_family_t, t + 720.0f + u * 1440.0f);
  }
}

void Sim::reach_ops(std::uint32_t message) {
  if (!ops_msgs.insert(message)) return;
  Message& m = messages[message];
  if (m.t_ops == kInf) m.t_ops = t;
  if (m.site == kNone) return;
  Site& site = sites[m.site];
  switch (m.kind) {
    case MsgKind::need_water:
    case MsgKind::need_food:
      site.ops_known = true;
      site.need_reported = true;
      site.reported_people = std::max(site.reported_people, m.value);
      break;
    case MsgKind::surplus:
      site.ops_known = true;
      site.need_reported = false;
      break;
    case MsgKind::roster:
      site.ops_known = true;
      site.reported_people = m.value;
      break;
    default:
      break;
  }
}

void Sim::reach_internet(std::uint32_t message) {
  if (!internet_msgs.insert(message)) return;
  internet_log.push_back(message);
  Message& m = messages[message];
  m.t_internet = t;
  if (m.kind != MsgKind::roster) return;
  // A roster on the internet tells the families within six hours.
  for (std::uint32_t member : m.members) {
    const float u = rng.u24();
    Person& p = people[member];
    if (p.family_outside) p.anpi_family_t = std::min(p.anpi_family_t, t + u * 360.0f);
  }
}

void Sim::raise_event(EventKind kind, Vec2 pos, std::string text, std::uint32_t count) {
  const EventKindInfo& info = event_kind_info(kind);
  events.push_back(Event{t, kind, info.label, info.severity, std::move(text), proj.lat_of(pos),
                         proj.lon_of(pos), count});
}

}  // namespace quelta
