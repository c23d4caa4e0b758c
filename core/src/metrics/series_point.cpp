#include "metrics/series_point.h"

#include "sim/world.h"
#include "util/convert.h"

namespace quelta {
namespace {

float share(std::uint32_t part, std::uint32_t whole) {
  return whole == 0 ? 0.0f : static_cast<float>(part) / static_cast<float>(whole);
}

}  // namespace

std::vector<std::uint32_t> fixed_towers(const std::vector<Tower>& towers) {
  std::vector<std::uint32_t> fixed;
  for (std::uint32_t i = 0; i < towers.size(); ++i) {
    if (!towers[i].movable) fixed.push_back(i);
  }
  return fixed;
}

SeriesPoint series_point(const Sim& w) {
  const float t = w.t;
  SeriesPoint s;
  s.t_h = t / 60.0f;

  std::uint32_t family = 0, family_told = 0;
  std::uint32_t residents = 0, hq_told = 0;
  std::uint32_t coastal = 0, warned = 0;
  std::uint32_t phones = 0, charged = 0, online = 0;
  const People& people = w.people;
  for (std::size_t i = 0; i < people.size(); ++i) {
    if (people.has_app[i] && people.online[i]) ++s.gateways;
    if (people.state[i] == 2) continue;
    const AgentKind role = people.role[i];
    const Person& p = people[i];
    if (role == AgentKind::resident || role == AgentKind::student) {
      ++residents;
      hq_told += p.anpi_hq_t <= t;
    }
    if (!is_inhabitant(role)) continue;
    ++s.population;
    if (p.family_outside) {
      ++family;
      family_told += p.anpi_family_t <= t;
    }
    if (p.settlement == kNone || w.spec.settlements[p.settlement].tsunami_zone > 0) {
      ++coastal;
      warned += p.warned_t <= t;
    }
    if (people.has_phone[i]) {
      ++phones;
      charged += people.battery[i] > 0.0f;
      online += people.online[i];
    }
  }
  s.anpi_ratio = share(family_told, family);
  s.anpi_hq_ratio = share(hq_told, residents);
  s.warned_ratio = share(warned, coastal);
  s.phones_alive = share(charged, phones);
  s.online_ratio = share(online, phones);

  const std::vector<std::uint32_t> fixed = fixed_towers(w.towers);
  std::uint32_t up = 0;
  for (std::uint32_t i : fixed) up += w.towers[i].up;
  s.towers_up = fixed.empty() ? 1.0f : share(up, static_cast<std::uint32_t>(fixed.size()));

  for (const TrappedCase& c : w.trapped) {
    if (c.outcome == 0) {
      ++s.trapped_pending;
      if (c.msg != kNone && (w.messages[c.msg].t_ops <= t || w.messages[c.msg].t_hq <= t)) {
        ++s.trapped_known_ops;
      }
    } else if (c.outcome == 3) {
      ++s.trapped_dead;
    } else {
      ++s.rescued;
    }
  }

  for (const Site& site : w.sites) {
    if (site.kind != SiteKind::shelter || site.present == 0) continue;
    ++s.shelters_open;
    s.shelters_short += site.water <= 0 || site.food <= 0;
    s.shelters_unknown += !site.known_to_hq && !site.hq_reported && !site.ops_known;
    s.evacuees += site.present;
  }

  for (const Settlement& st : w.settlements) {
    if (!(st.isolated_from <= t)) continue;
    ++s.isolated_settlements;
    s.isolated_people += st.population;
    if (st.isolated_msg == kNone ||
        (w.messages[st.isolated_msg].t_ops > t && w.messages[st.isolated_msg].t_hq > t)) {
      ++s.isolated_unknown;
    }
  }

  s.msgs = static_cast<std::uint32_t>(w.messages.size());
  s.msgs_internet = w.internet_msgs.count;
  s.msgs_ops = w.ops_msgs.count;
  s.mesh_exchanges = w.counters.mesh_exchanges;
  s.sd_load = w.sd_capacity > 0 ? to_f32(w.sd_demand / w.sd_capacity) : 0.0f;
  s.starlink_load = w.starlink_load;
  return s;
}

}  // namespace quelta
