#include "metrics/series_point.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/world.h"
#include "util/convert.h"
#include "util/parallel.h"
#include "util/prefetch.h"

namespace quelta {

std::vector<std::uint32_t> fixed_towers(const std::vector<Tower>& towers) {
  std::vector<std::uint32_t> fixed;
  for (std::uint32_t i = 0; i < towers.size(); ++i) {
    if (!towers[i].movable) fixed.push_back(i);
  }
  return fixed;
}

namespace {

float share(std::uint32_t part, std::uint32_t whole) {
  return whole == 0 ? 0.0f : static_cast<float>(part) / static_cast<float>(whole);
}

// What the pass over everybody counts; sums over any cut of the person table.
struct PeopleTally {
  std::uint32_t gateways = 0, population = 0;
  std::uint32_t family = 0, family_told = 0;
  std::uint32_t residents = 0, hq_told = 0;
  std::uint32_t coastal = 0, warned = 0;
  std::uint32_t phones = 0, charged = 0, online = 0;

  void add(const PeopleTally& o) {
    gateways += o.gateways, population += o.population;
    family += o.family, family_told += o.family_told;
    residents += o.residents, hq_told += o.hq_told;
    coastal += o.coastal, warned += o.warned;
    phones += o.phones, charged += o.charged, online += o.online;
  }
};

// Persons [begin, end) in one pass that streams the records: the tallies are sums of tests rather
// than branches, which the mixed population would mispredict at nearly every person. Each record
// is wide and used for a few instructions, so the pass waits on memory unless it prefetches the
// records a few dozen persons ahead. `coastal_of` has an entry per settlement and a last one for
// persons of none (kNone, the largest index, is clamped to it).
PeopleTally tally_people(const Sim& w, const std::vector<std::uint8_t>& coastal_of,
                         std::size_t begin, std::size_t end) {
  constexpr std::size_t kAhead = 32;
  const float t = w.t;
  const std::size_t settlements = coastal_of.size() - 1;
  std::uint32_t gateways = 0, population = 0;
  std::uint32_t family = 0, family_told = 0;
  std::uint32_t residents = 0, hq_told = 0;
  std::uint32_t coastal = 0, warned = 0;
  std::uint32_t phones = 0, charged = 0, online = 0;
  const People& people = w.people;
  for (std::size_t i = begin; i < end; ++i) {
    if (i + kAhead < end) prefetch_read(&people[i + kAhead].settlement);
    gateways += (people.has_app[i] != 0) & (people.online[i] != 0);
    const std::uint32_t alive = people.state[i] != 2;
    const AgentKind role = people.role[i];
    const Person& p = people[i];
    const std::uint32_t resident =
        alive & ((role == AgentKind::resident) | (role == AgentKind::student));
    residents += resident;
    hq_told += resident & (p.anpi_hq_t <= t);
    const std::uint32_t inhabitant = alive & is_inhabitant(role);
    population += inhabitant;
    const std::uint32_t outside = inhabitant & p.family_outside;
    family += outside;
    family_told += outside & (p.anpi_family_t <= t);
    const std::uint32_t at_coast =
        inhabitant & coastal_of[std::min<std::size_t>(p.settlement, settlements)];
    coastal += at_coast;
    warned += at_coast & (p.warned_t <= t);
    const std::uint32_t phone = inhabitant & (people.has_phone[i] != 0);
    phones += phone;
    charged += phone & (people.battery[i] > 0.0f);
    online += phone ? people.online[i] : 0u;
  }
  return {gateways, population, family, family_told, residents, hq_told,
          coastal,  warned,     phones, charged,     online};
}

// Persons fewer than this take the pass on one thread.
constexpr std::size_t kSplitFrom = 4096;

}  // namespace

SeriesPoint series_point(const Sim& w, std::uint32_t threads) {
  const float t = w.t;
  SeriesPoint s;
  s.t_h = t / 60.0f;

  const std::size_t settlements = w.spec.settlements.size();
  std::vector<std::uint8_t> coastal_of(settlements + 1, 1);
  for (std::size_t k = 0; k < settlements; ++k)
    coastal_of[k] = w.spec.settlements[k].tsunami_zone > 0;

  // The tallies are integer sums: a pass cut into chunks, each counted on its own, comes to the
  // same figures whatever the cuts and the threads.
  const std::size_t n = w.people.size();
  PeopleTally all;
  if (threads > 1 && n >= kSplitFrom) {
    const std::size_t chunk = chunk_for(n, threads);
    std::vector<PeopleTally> parts(chunk_count(n, chunk));
    for_each_chunk(threads, n, chunk, [&](std::size_t c, std::size_t begin, std::size_t end) {
      parts[c] = tally_people(w, coastal_of, begin, end);
    });
    for (const PeopleTally& part : parts) all.add(part);
  } else {
    all = tally_people(w, coastal_of, 0, n);
  }
  s.gateways = all.gateways;
  s.population = all.population;
  s.anpi_ratio = share(all.family_told, all.family);
  s.anpi_hq_ratio = share(all.hq_told, all.residents);
  s.warned_ratio = share(all.warned, all.coastal);
  s.phones_alive = share(all.charged, all.phones);
  s.online_ratio = share(all.online, all.phones);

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
