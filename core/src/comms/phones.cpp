#include "comms/phones.h"

#include <algorithm>
#include <cmath>

#include "comms/calls.h"
#include "comms/sessions.h"
#include "util/convert.h"
#include "util/curves.h"
#include "util/fatal.h"
#include "util/prefetch.h"

namespace quelta {
namespace {

constexpr float kTowerCellM = 5000.0f;

double hour_of(float t) { return static_cast<double>(t) / 60.0; }

// How far ahead in the due list the turn loop prefetches a phone's records and its set. Each
// due phone has a dozen lines in flight; prefetched further ahead they outnumber what the core
// can hold and the requests wait.
constexpr std::size_t kRecordsAhead = 12;
constexpr std::size_t kSetsAhead = 6;

// A sync's pass over the set reads its whole directory and every block of its own, a few lines
// of each, most of them before the pass's own look-ahead would prefetch them; pooled blocks are
// shared by many sets and mostly in the cache.
[[gnu::always_inline]] inline void prefetch_set(const BitSet& s) {
  s.prefetch_entries(0, s.block_count());
  s.prefetch_own_blocks();
}

std::int32_t tower_cell(float coordinate) {
  return saturating_cast<std::int32_t>(std::floor(coordinate / kTowerCellM));
}

}  // namespace

std::uint32_t Sim::serving_tower(std::uint32_t person) const {
  if (people.exited[person] != kNoExit) return kNone;
  const Vec2 pos = people.pos[person];
  const std::int32_t cx = tower_cell(pos.x);
  const std::int32_t cy = tower_cell(pos.y);
  const std::uint8_t carrier = people.carrier[person];
  const std::uint32_t own = std::uint32_t{1} << carrier;
  const std::uint32_t host =
      carrier < roam_host.size() ? std::uint32_t{1} << roam_host[carrier] : 0;
  const CellGrid::Cell cell = tower_grid.cell(cx, cy);
  for (std::size_t k = 0; k < cell.elements.size(); ++k) {
    // A tower's tag is its carriers: most towers listed are other carriers'.
    if ((cell.tags[k] & (own | host)) == 0) continue;
    const std::uint32_t i = cell.elements.first[k];
    const Tower& tower = towers[i];
    if (!tower.up || (tower.carrier_mask & (own | host)) == 0) continue;
    if (tower.radius_m * tower.radius_m >= dist2(tower.pos, pos)) return i;
  }
  return kNone;
}

void evaluate_link_rates(Sim& w, CommStep& step) {
  const double hour = hour_of(w.t);
  step.voice_rate = to_f32(curve_at(w.spec.congestion.voice_success, hour));
  step.data_rate = to_f32(curve_at(w.spec.congestion.data_success, hour));
}

namespace {

// The link attempt with the person's serving tower, looked up when inside the area.
LinkOutcome link_through(Sim& w, const CommStep& step, std::uint32_t person, std::uint32_t tower) {
  People& people = w.people;
  const Person& p = people[person];
  LinkOutcome out;
  if (people.exited[person] == kNoExit) {
    if (tower != kNone) {
      Tower& tw = w.towers[tower];
      ++tw.load;
      float f = 1.0f;
      if (!std::isinf(tw.capacity) && !std::isnan(tw.capacity)) {
        f = std::fmin(tw.capacity / static_cast<float>(std::max<std::uint32_t>(tw.load_prev, 1)),
                      1.0f);
      }
      out.data = w.rng.u24() < f * people.signal[person] * step.data_rate;
      out.voice = w.rng.u24() < f * people.signal[person] * step.voice_rate;
    }
    if (people.site[person] != kNone) {
      if (people.site[person] >= w.sites.size()) fatal("person at an unknown site");
      const Site& s = w.sites[people.site[person]];
      const float wifi = static_cast<float>(w.spec.starlink.wifi_radius_m);
      if (w.t >= std::fmin(s.starlink_from, s.fixed_from) &&
          dist2(people.pos[person], s.pos) <= std::fmax(wifi * wifi, s.radius_m * s.radius_m)) {
        const float quality = w.t >= s.fixed_from ? 1.0f : s.sat_factor;
        if (w.rng.u24() < quality) out.data = true;
      }
    }
    if (tower == kNone && w.params.starlink_direct && p.direct_capable) {
      const DirectSpec& d = w.spec.starlink_direct;
      const float seen = static_cast<float>(d.visibility) *
                         (people.indoor[person] ? static_cast<float>(d.indoor_factor) : 1.0f);
      out.satellite = w.rng.u24() < seen;
    }
  } else {
    if (people.exited[person] >= w.exits.size()) fatal("person left through an unknown exit");
    if (w.exits[people.exited[person]].internet) {
      out.voice = out.data = true;
    } else {
      if (people.zone[person] >= w.spec.zones.size()) fatal("person in an unknown zone");
      const float c = to_f32(curve_at(w.spec.zones[people.zone[person]].cell_out, hour_of(w.t)));
      const float q = (1.0f - c) * people.signal[person];
      out.data = w.rng.u24() < q * step.data_rate;
      out.voice = w.rng.u24() < q * step.voice_rate;
    }
  }
  people.online[person] = out.data;
  return out;
}

}  // namespace

// Makes the memo's tables for the current towers and grid when they differ from those it was
// made for (a world is built once; tests build their own), then moves on the epoch of every
// cell listing a tower that went up or down since the last step.
void refresh_coverage(const Sim& w, CoverageMemo& c) {
  const CellGrid& grid = w.tower_grid;
  if (c.towers != w.towers.size() || c.listed != grid.placed.size() || c.up.empty() ||
      c.carriers != w.roam_host.size()) {
    c.towers = w.towers.size();
    c.listed = grid.placed.size();
    c.carriers = w.roam_host.size();
    const std::size_t n = grid.elements.size();
    c.candidates.assign(c.carriers * n, 0);
    c.candidates_before.assign(c.carriers * (n + 1), 0);
    for (std::size_t carrier = 0; carrier < c.carriers; ++carrier) {
      const std::uint32_t usable =
          (std::uint32_t{1} << carrier) | (std::uint32_t{1} << w.roam_host[carrier]);
      std::uint32_t* before = c.candidates_before.data() + carrier * (n + 1);
      std::uint32_t* listed = c.candidates.data() + carrier * n;
      std::uint32_t count = 0;
      for (std::size_t k = 0; k < n; ++k) {
        before[k] = count;
        if ((grid.tags[k] & usable) != 0) listed[count++] = grid.elements[k];
      }
      before[n] = count;
    }
    c.up.assign(w.towers.size(), 0);
    for (std::size_t t = 0; t < w.towers.size(); ++t) c.up[t] = w.towers[t].up;
    c.epoch.assign(grid.elements.size() + 1, 1);
    c.next_epoch = 2;
    c.cell_first.assign(w.towers.size() + 1, 0);
    for (const CellGrid::Entry& e : grid.placed) {
      if (e.element < w.towers.size()) ++c.cell_first[e.element + 1];
    }
    for (std::size_t t = 0; t < w.towers.size(); ++t) c.cell_first[t + 1] += c.cell_first[t];
    c.cells.assign(c.cell_first.back(), 0);
    std::vector<std::uint32_t> filled(c.cell_first.begin(), c.cell_first.end() - 1);
    for (const CellGrid::Entry& e : grid.placed) {
      if (e.element >= w.towers.size()) continue;
      const CellGrid::Cell cell = grid.cell(e.cx, e.cy);
      c.cells[filled[e.element]++] =
          static_cast<std::uint32_t>(cell.elements.first - grid.elements.data());
    }
    for (TowerMemo& m : c.person) m.epoch = 0;
  }
  for (std::size_t t = 0; t < w.towers.size(); ++t) {
    if (c.up[t] == w.towers[t].up) continue;
    c.up[t] = w.towers[t].up;
    for (std::uint32_t k = c.cell_first[t]; k < c.cell_first[t + 1]; ++k) {
      c.epoch[c.cells[k]] = c.next_epoch;
    }
    ++c.next_epoch;
  }
  c.person.resize(w.people.size());
}

std::uint32_t memo_serving_tower(const Sim& w, CoverageMemo& c, std::uint32_t person) {
  TowerMemo& m = c.person[person];
  const Vec2 pos = w.people.pos[person];
  const std::uint8_t carrier = w.people.carrier[person];
  if (m.epoch != 0 && m.pos.x == pos.x && m.pos.y == pos.y && m.carrier == carrier &&
      (m.cell == kNone || c.epoch[m.cell] == m.epoch)) {
    return m.tower;
  }
  const CellGrid& grid = w.tower_grid;
  const CellGrid::Cell cell = grid.cell(tower_cell(pos.x), tower_cell(pos.y));
  m.pos = pos;
  m.carrier = carrier;
  if (cell.elements.empty()) {
    m.tower = w.serving_tower(person);
    m.cell = kNone;
    m.epoch = 1;
    return m.tower;
  }
  m.cell = static_cast<std::uint32_t>(cell.elements.first - grid.elements.data());
  m.epoch = c.epoch[m.cell];
  if (carrier >= c.carriers || w.people.exited[person] != kNoExit) {
    m.tower = w.serving_tower(person);
    return m.tower;
  }
  // As `Sim::serving_tower` looks it up, over the cell's towers that serve the carrier's phones
  // alone: most towers a cell lists are other carriers'.
  const std::size_t n = grid.elements.size();
  const std::uint32_t* before = c.candidates_before.data() + carrier * (n + 1);
  const std::uint32_t* listed = c.candidates.data() + carrier * n;
  const std::uint32_t first = before[m.cell];
  const std::uint32_t last = before[m.cell + cell.elements.size()];
  const std::uint32_t usable =
      (std::uint32_t{1} << carrier) | (std::uint32_t{1} << w.roam_host[carrier]);
  m.tower = kNone;
  for (std::uint32_t k = first; k < last; ++k) {
    const std::uint32_t i = listed[k];
    const Tower& tower = w.towers[i];
    if (!tower.up || (tower.carrier_mask & usable) == 0) continue;
    if (tower.radius_m * tower.radius_m >= dist2(tower.pos, pos)) {
      m.tower = i;
      break;
    }
  }
  return m.tower;
}

namespace plain {

LinkOutcome attempt_link(Sim& w, const CommStep& step, std::uint32_t person) {
  const std::uint32_t tower = w.people.exited[person] == kNoExit ? w.serving_tower(person) : kNone;
  return link_through(w, step, person, tower);
}

}  // namespace plain

void run_phones(Sim& w, CommStep& step) {
  forget_ended_cases(w);
  // The phones were charged and the due ones listed by `charge_and_count_users`. A turn reads
  // and writes nothing of other persons that the charging pass reads or writes (battery, power,
  // place, state), and neither do the sub-phases between, so charging every phone first gives
  // what charging each just before its turn gives.
  CoverageMemo& coverage = w.comm_scratch.coverage;
  refresh_coverage(w, coverage);
  const People& people = w.people;
  const std::vector<std::uint32_t>& due = w.comm_scratch.due_phones;
  // No turn reads a message's count of knowers, so what the syncs and calls count is entered
  // after the turns, when it is read next.
  hold_online_counts(w);
  for (std::size_t k = 0; k < due.size(); ++k) {
    // Nearly every turn reads the person's scattered known set: its record is prefetched well
    // ahead, its directory and blocks once the record is likely in. Only hints.
    if (k + kRecordsAhead < due.size()) {
      const std::uint32_t j = due[k + kRecordsAhead];
      prefetch_read(&w.known[j]);
      prefetch_read(&w.sync_seen[j]);
      prefetch_read(&coverage.person[j]);
      // A sync hands over the carried reports, whose list it reads first.
      if (people.has_app[j] && w.t >= people.next_sync[j]) prefetch_read(&w.carry_list[j]);
      // For a caller, the record's times and flags that a call reads first and the head of its
      // reported cases, which lies in another line of the record. A sync alone reads no record,
      // and on sync steps most due phones only sync: a needless line in flight delays the others.
      if (w.t >= people.next_call[j]) {
        prefetch_read(&w.people[j].anpi_family_t);
        prefetch_read(&w.people[j].reported);
      }
    }
    if (k + kSetsAhead < due.size()) {
      const std::uint32_t j = due[k + kSetsAhead];
      prefetch_set(w.known[j]);
      // A call's first look into the reported cases; a null or empty list is only a hint too.
      if (w.t >= people.next_call[j]) {
        const std::vector<std::uint32_t>& reported = w.people[j].reported;
        prefetch_read(reported.data() + reported.size() / 2);
      }
    }
    const std::uint32_t i = due[k];
    const bool syncs = sync_due(people.has_app[i] != 0, w.t, people.next_sync[i]);
    const std::uint32_t tower =
        people.exited[i] == kNoExit ? memo_serving_tower(w, coverage, i) : kNone;
    const LinkOutcome link = link_through(w, step, i, tower);
    if (syncs) app_session(w, step, i, link);
    if (call_due(w.t, people.next_call[i])) make_call(w, step, i, link);
  }
  enter_online_counts(w);
}

}  // namespace quelta
