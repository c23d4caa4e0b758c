#include "engine/broadcasts.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "util/convert.h"
#include "util/fatal.h"
#include "util/parallel.h"
#include "util/prefetch.h"

namespace quelta {
namespace {

bool has_channel(const BroadcastSpec& b, BroadcastChannel c) {
  return std::find(b.channels.begin(), b.channels.end(), c) != b.channels.end();
}

// The listed persons lie scattered over the person table, and the pass is bound by fetching
// what it reads of them: prefetch those columns a few entries early.
constexpr std::size_t kPrefetchAhead = 8;
[[gnu::always_inline]] inline void prefetch(const People& people, std::uint32_t i) {
  prefetch_read(&people.state[i]);
  prefetch_read(&people.exited[i]);
  prefetch_read(&people.power_draw[i]);
  prefetch_read(&people.doing[i]);
  prefetch_read(&people.driver[i]);
  prefetch_read(&people.site[i]);
  prefetch_read(&people.zone[i]);
  prefetch_read(&people.pos[i]);
  prefetch_read(&people.home[i]);
  prefetch_read(&people.indoor[i]);
}

// While some newcomers are still unaccounted for, every listed person's known set is looked at
// too: prefetch the set's record for its count a few entries early, and the directory entry for the
// message once the count tells that the set has grown. The look-ahead stays below `end`, the end
// of the caller's chunk: the counts past it are another chunk's, written by another thread.
constexpr std::size_t kKnownAhead = 8;
[[gnu::always_inline]] inline void prefetch_known(const Sim& w, const BroadcastAudience& a,
                                                  std::size_t k, std::size_t end, std::uint32_t m) {
  const std::vector<std::uint32_t>& listed = a.waiting;
  if (k + 2 * kKnownAhead < end) prefetch_read(&w.known[listed[k + 2 * kKnownAhead]]);
  if (k + kKnownAhead < end) {
    const BitSet& set = w.known[listed[k + kKnownAhead]];
    if (set.count != a.counts[k + kKnownAhead]) set.prefetch_lookup(m);
  }
}

// Cell broadcast's deliveries at the issue each write the person's known set where nobody's has
// been written in this step: the directory entry of the message's block, then the set's next own
// block. Both are found from the set's record alone, which the pass reads in order: prefetch them
// a few persons early, and the warning time a warning sets in the person's record.
constexpr std::uint32_t kToldAhead = 16;
[[gnu::always_inline]] inline void prefetch_told(const Sim& w, std::uint32_t i, std::uint32_t m) {
  w.known[i].prefetch_insert(m);
  prefetch_write(&w.people[i].warned_t);
}

// Marks in `out` (one entry per zone) the zones the broadcast concerns: those it lists by id, or
// every zone when it lists none.
void concerned_zones(const Sim& w, const BroadcastSpec& b, std::vector<std::uint32_t>& out) {
  out.assign(w.zones.size(), b.zones.empty() ? 1 : 0);
  for (const std::string& id : b.zones) {
    for (std::size_t z = 0; z < w.zones.size(); ++z) {
      if (w.zones[z].id == id) out[z] = 1;
    }
  }
}

// Whether a phone inside the area is under a working tower of its carrier or of its roaming host,
// as `Sim::serving_tower(i) != kNone` tells. Towers neither go up or down nor move during the
// issue, so the towers of a tower cell that can serve a carrier are gathered once, at the first
// phone of that carrier in the cell, passing over the many towers of other carriers for good.
// Only whether some tower covers the phone matters, not which, so the gathered ones are tested in
// any order, each as `serving_tower` tests it.
struct Coverage {
  static constexpr float kTowerCellM = 5000.0f;  // the tower grid's cells
  struct Group {
    std::uint32_t carriers = 0;  // the own and roaming host carrier bits of the phones served
    std::uint32_t begin = 0;     // their towers in `towers`
    std::uint32_t end = 0;
    std::uint32_t next = kNone;  // the cell's next group
    std::uint32_t last = kNone;  // the tower that covered the group's latest phone
  };
  std::vector<std::uint32_t> first_group;  // per cell, by where its elements start; kNone before
  std::vector<Group> groups;
  std::vector<std::pair<Vec2, float>> towers;  // position and radius

  explicit Coverage(const Sim& w) : first_group(w.tower_grid.elements.size(), kNone) {}

  // Inlined into both passes over everybody, as into the one pass before there were two: the
  // plain pass counts fewer instructions so.
  [[gnu::always_inline]] bool covered(const Sim& w, std::uint32_t i) {
    const Vec2 pos = w.people.pos[i];
    const CellGrid& grid = w.tower_grid;
    const CellGrid::Cell cell =
        grid.cell(saturating_cast<std::int32_t>(std::floor(pos.x / kTowerCellM)),
                  saturating_cast<std::int32_t>(std::floor(pos.y / kTowerCellM)));
    if (cell.elements.empty()) return false;
    const std::uint8_t carrier = w.people.carrier[i];
    const std::uint32_t own = std::uint32_t{1} << carrier;
    const std::uint32_t host =
        carrier < w.roam_host.size() ? std::uint32_t{1} << w.roam_host[carrier] : 0;
    const std::uint32_t carriers = own | host;
    const auto at = static_cast<std::size_t>(cell.elements.first - grid.elements.data());
    std::uint32_t g = first_group[at];
    while (g != kNone && groups[g].carriers != carriers) g = groups[g].next;
    if (g == kNone) {
      g = static_cast<std::uint32_t>(groups.size());
      Group group;
      group.carriers = carriers;
      group.begin = static_cast<std::uint32_t>(towers.size());
      for (std::size_t k = 0; k < cell.elements.size(); ++k) {
        if ((cell.tags[k] & carriers) == 0) continue;
        const Tower& tower = w.towers[cell.elements.first[k]];
        if (!tower.up || (tower.carrier_mask & carriers) == 0) continue;
        towers.emplace_back(tower.pos, tower.radius_m);
      }
      group.end = static_cast<std::uint32_t>(towers.size());
      group.next = first_group[at];
      first_group[at] = g;
      groups.push_back(group);
    }
    // Persons come household by household: the tower that covered the last phone of the group
    // most often covers the next one too, and is tried first.
    Group& group = groups[g];
    if (group.last != kNone) {
      const auto& [tower_pos, radius] = towers[group.last];
      if (radius * radius >= dist2(tower_pos, pos)) return true;
    }
    for (std::uint32_t k = group.begin; k < group.end; ++k) {
      const auto& [tower_pos, radius] = towers[k];
      if (radius * radius >= dist2(tower_pos, pos)) {
        group.last = k;
        return true;
      }
    }
    return false;
  }
};

// Persons fewer than this, or lists shorter, use the plain pass on one thread.
constexpr std::size_t kSplitFrom = 1024;

// The deliveries of a pass split over the step's threads. Broadcast messages are official or
// warnings, never a trapped case's, so learning one writes only the person's own record; the
// message's count is the one write shared by all, and is added once the pass is over.
[[gnu::always_inline]] inline bool tell(Sim& w, std::uint32_t i, const Message& msg) {
  if (!w.known[i].insert(msg.id)) return false;
  w.act_on(i, msg);
  return true;
}

// The pass of `issue` in chunks on the step's threads. A person's fate reads only the person,
// the towers, which the pass leaves alone, and the person's own known set, and a delivery writes
// only the person's own set and record: each chunk tells and lists its persons as the plain pass
// would, with a tower memo of its own, and the lists are joined in chunk order.
void issue_split(Sim& w, std::uint32_t m, bool cell, const std::vector<std::uint32_t>& zone_ok,
                 BroadcastAudience& audience) {
  struct Part {
    std::vector<std::uint32_t> waiting;
    std::vector<std::uint32_t> counts;
    std::uint32_t told = 0;
  };
  const People& people = w.people;
  const Message& msg = w.messages[m];
  const auto persons = static_cast<std::uint32_t>(people.size());
  const std::size_t chunk = chunk_for(persons, w.step_threads);
  std::vector<Part> parts(chunk_count(persons, chunk));
  for_each_chunk(w.step_threads, persons, chunk,
                 [&](std::size_t c, std::size_t begin, std::size_t end) {
                   Part& part = parts[c];
                   Coverage coverage(w);
                   for (auto i = static_cast<std::uint32_t>(begin); i < end; ++i) {
                     if (cell && i + kToldAhead < end) prefetch_told(w, i + kToldAhead, m);
                     if (people.state[i] == 2) continue;
                     const bool concerned = checked_at(zone_ok, people.zone[i], "zone") != 0;
                     if (!concerned) continue;
                     if (cell && people.has_phone[i] && people.battery[i] > 0.0f &&
                         people.exited[i] == kNoExit && coverage.covered(w, i)) {
                       part.told += tell(w, i, msg);
                       continue;
                     }
                     part.waiting.push_back(i);
                     part.counts.push_back(w.known[i].count);
                   }
                 });
  std::uint32_t told = 0;
  for (const Part& part : parts) {
    told += part.told;
    audience.waiting.insert(audience.waiting.end(), part.waiting.begin(), part.waiting.end());
    audience.counts.insert(audience.counts.end(), part.counts.begin(), part.counts.end());
  }
  w.fit_tallies().known[m] += told;
}

// Issues the broadcast and lists its audience: the persons of the concerned zones, not dead,
// who have not heard it. The message is new, so only cell broadcast can have told anybody yet:
// the one pass that delivers it also lists everybody else, as the first reception pass would,
// which then finds nobody left unaccounted for.
BroadcastAudience issue(Sim& w, const BroadcastSpec& b, const std::vector<std::uint32_t>& zone_ok) {
  const MsgKind kind =
      b.kind == BroadcastKind::official ? MsgKind::official : MsgKind::tsunami_warning;
  const Pair& c = w.spec.view.center;
  const std::uint32_t m = w.new_message(kind, w.proj.to_local(c[0], c[1]), 0, b.text);
  w.messages[m].expires = b.expires_h ? to_f32(*b.expires_h * 60.0) : kInf;
  w.broadcast_msgs.push_back(m);
  w.reach_internet(m);
  w.reach_ops(m);
  for (std::size_t z = 0; z < w.zones.size(); ++z) w.reach_hq(static_cast<std::uint16_t>(z), m);
  // Cell broadcast reaches every working phone under a working tower at the moment of issue.
  const bool cell = has_channel(b, BroadcastChannel::cell_broadcast);
  BroadcastAudience audience;
  const People& people = w.people;
  const auto persons = static_cast<std::uint32_t>(people.size());
  if (w.step_threads > 1 && persons >= kSplitFrom) {
    issue_split(w, m, cell, zone_ok, audience);
    audience.people_seen = persons;
    audience.known_seen = w.known_count(m);
    return audience;
  }
  Coverage coverage(w);
  for (std::uint32_t i = 0; i < persons; ++i) {
    if (cell && i + kToldAhead < persons) prefetch_told(w, i + kToldAhead, m);
    if (people.state[i] == 2) continue;
    const bool concerned = checked_at(zone_ok, people.zone[i], "zone") != 0;
    if (!concerned) continue;
    if (cell && people.has_phone[i] && people.battery[i] > 0.0f && people.exited[i] == kNoExit &&
        coverage.covered(w, i)) {
      w.deliver(i, m, Channel::broadcast);
      continue;
    }
    audience.waiting.push_back(i);
    audience.counts.push_back(w.known[i].count);
  }
  audience.people_seen = persons;
  audience.known_seen = w.known_count(m);
  return audience;
}

struct Airing {
  float p_air;
  bool air;
  bool musen;
  float radio_share;
  float musen_time;
};

// The chance that listed person i hears the message this step, 0 for none.
[[gnu::always_inline]] inline float chance_of_hearing(const Sim& w, std::uint32_t i,
                                                      const Airing& a) {
  const People& people = w.people;
  float prob = 0.0f;
  if (a.air) {
    const float v = people.power_draw[i] * 7919.0f;
    const bool battery_radio = v - std::floor(v) < a.radio_share;
    const bool on_trip = people.doing[i] == Activity::Kind::Trip;
    // A car radio works without power at home.
    if (battery_radio || (on_trip && people.driver[i]) || w.has_power(i)) prob = a.p_air;
  }
  if (a.musen) {
    const float heard = to_f32(w.zones[people.zone[i]].musen_ok) *
                        (people.indoor[i] ? 0.35f : 0.75f) * a.musen_time;
    prob = 1.0f - (1.0f - heard) * (1.0f - prob);
  }
  return prob;
}

constexpr float kGone = -1.0f;   // dead: leaves the list
constexpr float kKnows = -3.0f;  // knows the message: leaves the list
constexpr float kHears = -2.0f;  // outside the area: hears it with no draw

// A list of at least one person in this many is looked at exactly. Such a list (early in a run)
// walks the columns and known sets nearly in order, most of its persons may hear the message,
// and while it is so long the persons who learn it by other means soon grow many, each of whom
// a pass that is not exact keeps listed and looks at again step after step.
constexpr std::size_t kDense = 4;

// Whether a pass looks at every listed person's life and known set. Most listed persons late in
// the run cannot hear the message at all (no power, no battery radio, not driving) and make no
// draw, so whether they died or learnt it meanwhile changes nothing this step: a pass that is not
// exact leaves them listed unseen and reads only what decides their chance. The persons so left
// behind who know the message are at most `unaccounted`; once they are many against the list, a
// pass looks at everybody and sheds them, and the dead, again.
bool exact_pass(std::uint32_t unaccounted, std::size_t listed, std::size_t persons) {
  return std::size_t{unaccounted} * 8 >= listed || listed * kDense >= persons;
}

// Listed person i's fate this step but the draw: kGone, kKnows, kHears or its chance of hearing.
// `look` tells whether the known set may hold the message; a person who does not know it gets
// its set's count in `count`.
[[gnu::always_inline]] inline float fate_of(const Sim& w, std::uint32_t i, std::uint32_t m,
                                            bool exact, bool look, std::uint32_t& count,
                                            const Airing& airing) {
  const People& people = w.people;
  const bool exited = people.exited[i] != kNoExit;
  const float prob = exact || exited ? 0.0f : chance_of_hearing(w, i, airing);
  if (!exact && !exited && prob == 0.0f) return 0.0f;
  if (people.state[i] == 2) return kGone;
  if (look && w.known[i].count != count) {
    if (w.known[i].contains(m)) return kKnows;
    count = w.known[i].count;
  }
  if (exited) return kHears;
  return exact ? chance_of_hearing(w, i, airing) : prob;
}

// A listed person who may hear: delivers the message when the person is outside the area or the
// draw comes up, else keeps the person listed with the set's count `count`.
[[gnu::always_inline]] inline void hear_or_keep(Sim& w, std::uint32_t i, std::uint32_t m, float f,
                                                std::uint32_t count, BroadcastAudience& audience,
                                                std::size_t& kept) {
  if (f == kHears || (f > 0.0f && w.rng.u24() < f)) {
    w.deliver(i, m, Channel::broadcast);
    return;
  }
  audience.waiting[kept] = i;
  audience.counts[kept++] = count;
}

// Ends a pass that kept `kept` persons listed, `left` of those who know the message not found.
void end_pass(const Sim& w, std::uint32_t m, BroadcastAudience& audience, std::size_t kept,
              std::uint32_t left) {
  audience.waiting.resize(kept);
  audience.counts.resize(kept);
  audience.known_seen = w.known_count(m) - left;
}

// The pass of `receive` in two: every listed person's fate but the draw, in chunks on the step's
// threads, then the draws and deliveries in list order on this one. A fate reads only the person
// and its own known set, which no delivery of this pass to another person changes, and nobody is
// listed twice, so the fates are those the plain pass finds as it reaches each person. Those who
// learnt the message are all looked for among the persons whose fate looks at the known set (the
// plain pass stops once it found as many as may be listed): the persons dropped are the same.
void receive_split(Sim& w, std::uint32_t m, BroadcastAudience& audience, std::uint32_t unaccounted,
                   const Airing& airing) {
  const People& people = w.people;
  const std::size_t listed = audience.waiting.size();
  std::vector<float>& fate = w.broadcast_chance;
  fate.resize(listed);
  const bool exact = exact_pass(unaccounted, listed, people.size());
  const bool look = unaccounted > 0;
  for_each_chunk(w.step_threads, listed, chunk_for(listed, w.step_threads),
                 [&](std::size_t, std::size_t begin, std::size_t end) {
                   for (std::size_t k = begin; k < end; ++k) {
                     const std::uint32_t i = audience.waiting[k];
                     if (k + kPrefetchAhead < end)
                       prefetch(people, audience.waiting[k + kPrefetchAhead]);
                     if (exact && look) prefetch_known(w, audience, k, end, m);
                     fate[k] = fate_of(w, i, m, exact, look, audience.counts[k], airing);
                   }
                 });
  std::size_t kept = 0;
  std::uint32_t found = 0;
  for (std::size_t k = 0; k < listed; ++k) {
    const std::uint32_t i = audience.waiting[k];
    const float f = fate[k];
    if (f == kGone) continue;
    if (f == kKnows) {
      ++found;
      continue;
    }
    hear_or_keep(w, i, m, f, audience.counts[k], audience, kept);
  }
  end_pass(w, m, audience, kept, exact || found >= unaccounted ? 0 : unaccounted - found);
}

// How far ahead a pass that is not exact finds a listed person's chance, and with it whether the
// person's life and known set are read, and how far ahead it prefetches the directory entry of a
// set that has grown.
constexpr std::size_t kChanceAhead = 16;
constexpr std::size_t kDirAhead = 8;

// The plain pass of `receive` when it is not exact: the fates are those of `fate_of`. The list
// is scattered over the person table and most of its persons cannot hear the message: each
// chance is found kChanceAhead entries before its draw, its columns prefetched kPrefetchAhead
// entries before that, and the life and known set prefetched only of persons with a chance. A
// chance reads only the person, which no delivery of this pass to another person changes.
void receive_lazy(Sim& w, std::uint32_t m, BroadcastAudience& audience, std::uint32_t unaccounted,
                  const Airing& airing) {
  const People& people = w.people;
  const std::vector<std::uint32_t>& waiting = audience.waiting;
  const std::size_t listed = waiting.size();
  float chance[kChanceAhead];
  const auto look_ahead = [&](std::size_t j) {
    const std::uint32_t i = waiting[j];
    const float f = people.exited[i] != kNoExit ? kHears : chance_of_hearing(w, i, airing);
    chance[j % kChanceAhead] = f;
    if (f != 0.0f) {
      prefetch_read(&people.state[i]);
      if (unaccounted > 0) prefetch_read(&w.known[i]);
    }
  };
  for (std::size_t j = 0; j < std::min(listed, kChanceAhead); ++j) look_ahead(j);
  std::size_t kept = 0;
  for (std::size_t k = 0; k < listed; ++k) {
    const std::uint32_t i = waiting[k];
    const float f = chance[k % kChanceAhead];
    if (k + kChanceAhead + kPrefetchAhead < listed)
      prefetch(people, waiting[k + kChanceAhead + kPrefetchAhead]);
    if (k + kChanceAhead < listed) look_ahead(k + kChanceAhead);
    if (unaccounted > 0 && k + kDirAhead < listed &&
        chance[(k + kDirAhead) % kChanceAhead] != 0.0f) {
      const BitSet& set = w.known[waiting[k + kDirAhead]];
      if (set.count != audience.counts[k + kDirAhead]) set.prefetch_lookup(m);
    }
    std::uint32_t count = audience.counts[k];
    if (f != 0.0f) {
      if (people.state[i] == 2) continue;
      if (unaccounted > 0 && w.known[i].count != count) {
        if (w.known[i].contains(m)) {
          --unaccounted;
          continue;
        }
        count = w.known[i].count;
      }
    }
    hear_or_keep(w, i, m, f, count, audience, kept);
  }
  end_pass(w, m, audience, kept, unaccounted);
}

// One step of television, radio and loudspeakers for everybody who has not heard the message.
void receive(Sim& w, const BroadcastSpec& b, std::uint32_t m, BroadcastAudience& audience,
             std::vector<std::uint32_t>& zone_ok) {
  // Everyone who learnt the message since the list was last exact, by whatever channel. Those
  // not found among the newcomers or the listed persons cannot be listed, so once they are all
  // found the rest of the list needs no look at the known sets.
  std::uint32_t unaccounted = w.known_count(m) - audience.known_seen;
  const auto persons = static_cast<std::uint32_t>(w.people.size());
  if (audience.people_seen < persons) {
    // Persons not looked at yet (all of them at the first pass) join the audience.
    concerned_zones(w, b, zone_ok);
    for (std::uint32_t i = audience.people_seen; i < persons; ++i) {
      if (w.known[i].contains(m)) {
        unaccounted -= unaccounted > 0;
      } else if (w.people.state[i] != 2 && checked_at(zone_ok, w.people.zone[i], "zone")) {
        audience.waiting.push_back(i);
        audience.counts.push_back(w.known[i].count);
      }
    }
    audience.people_seen = persons;
  }

  const float t_created = w.messages[m].t_created;
  const float p_air = 1.0f - std::exp(-to_f32(w.spec.behavior.broadcast_per_h) * w.dt / 60.0f);
  const bool air = has_channel(b, BroadcastChannel::tv) || has_channel(b, BroadcastChannel::radio);
  // Loudspeakers repeat a message for three hours.
  const bool musen = has_channel(b, BroadcastChannel::musen) && t_created + 180.0f > w.t;
  const float radio_share = to_f32(w.spec.behavior.radio_without_power);
  const float musen_time = std::min(w.dt / 30.0f, 1.0f);
  const People& people = w.people;
  std::size_t kept = 0;
  const std::size_t listed = audience.waiting.size();
  const Airing airing{p_air, air, musen, radio_share, musen_time};
  if (w.step_threads > 1 && listed >= kSplitFrom) {
    receive_split(w, m, audience, unaccounted, airing);
    return;
  }
  if (!exact_pass(unaccounted, listed, persons)) {
    receive_lazy(w, m, audience, unaccounted, airing);
    return;
  }
  for (std::size_t k = 0; k < listed; ++k) {
    const std::uint32_t i = audience.waiting[k];
    if (k + kPrefetchAhead < listed) prefetch(people, audience.waiting[k + kPrefetchAhead]);
    if (unaccounted > 0) prefetch_known(w, audience, k, listed, m);
    std::uint32_t count = audience.counts[k];
    const float f = fate_of(w, i, m, true, unaccounted > 0, count, airing);
    if (f == kGone) continue;
    if (f == kKnows) {
      --unaccounted;
      continue;
    }
    hear_or_keep(w, i, m, f, count, audience, kept);
  }
  end_pass(w, m, audience, kept, 0);
}

}  // namespace

void issue_broadcasts(Sim& w) {
  const auto& scheduled = w.spec.broadcasts;
  std::vector<std::uint32_t> zone_ok = std::move(w.scratch);
  // Strictly in list order: a broadcast waits for every one listed before it.
  while (w.broadcast_msgs.size() < scheduled.size()) {
    const BroadcastSpec& b = scheduled[w.broadcast_msgs.size()];
    if (to_f32(b.t_h * 60.0) > w.t) break;
    concerned_zones(w, b, zone_ok);
    w.broadcast_audience.push_back(issue(w, b, zone_ok));
  }
  w.scratch = std::move(zone_ok);
}

void receive_broadcasts(Sim& w) {
  std::vector<std::uint32_t> zone_ok = std::move(w.scratch);
  for (std::size_t k = 0; k < w.broadcast_msgs.size(); ++k) {
    const std::uint32_t m = w.broadcast_msgs[k];
    BroadcastAudience& audience = w.broadcast_audience[k];
    if (w.messages[m].expires <= w.t) {
      // Nobody hears it any more.
      audience = BroadcastAudience{};
      audience.people_seen = kNone;
      continue;
    }
    receive(w, w.spec.broadcasts[k], m, audience, zone_ok);
  }
  w.scratch = std::move(zone_ok);
}

void run_broadcasts(Sim& w) {
  issue_broadcasts(w);
  receive_broadcasts(w);
}

}  // namespace quelta
