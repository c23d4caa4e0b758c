#include "comms/phones.h"

#include <algorithm>
#include <cmath>

#include "comms/calls.h"
#include "comms/sessions.h"
#include "util/convert.h"
#include "util/curves.h"
#include "util/fatal.h"
#include "util/parallel.h"

namespace quelta {
namespace {

constexpr float kTowerCellM = 5000.0f;

double hour_of(float t) { return static_cast<double>(t) / 60.0; }

constexpr std::size_t kRecordsAhead = 16;
constexpr std::size_t kSetsAhead = 8;

void prefetch_set(const BitSet& s) {
  const std::uint32_t* d = s.dir.data();
  const std::size_t size = s.dir.size();
  for (std::size_t b = 0; b < size; b += 16) __builtin_prefetch(d + b);
  if (!s.blocks.empty()) __builtin_prefetch(s.blocks.data());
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

void charge_and_count_users(Sim& w, CommStep&) { charge_phones(w); }

bool update_battery(Sim& w, std::uint32_t person) {
  People& people = w.people;
  if (!people.has_phone[person] || people.state[person] == 2) {
    people.online[person] = false;
    return false;
  }
  const BehaviorSpec& b = w.spec.behavior;
  bool charge;
  if (people.driver[person] && static_cast<float>(b.car_charge) > people.power_draw[person]) {
    // A free driver who can charge in the car does so on any trip, walking included.
    charge = people.state[person] == 0 &&
             (w.has_power(person) || people.doing[person] == Activity::Kind::Trip);
  } else {
    charge = people.state[person] == 0 && w.has_power(person);
  }
  const float dt = w.dt;
  float& battery = people.battery[person];
  if (charge) {
    // A flat phone charges too where there is power; it takes part again once it has charge.
    // Capped as std::fmin(charged, 1) caps it, without its library call.
    const float charged = battery + static_cast<float>(b.charge_per_h) * dt / 60.0f;
    battery = charged < 1.0f ? charged : 1.0f;
  } else if (battery > 0.0f) {
    float drain = static_cast<float>(b.drain_per_h) * dt / 60.0f;
    if (people.has_app[person]) drain += static_cast<float>(b.mesh_drain_per_h) * dt / 60.0f;
    battery -= drain;
  }
  if (battery <= 0.0f) {
    battery = 0.0f;
    people.online[person] = false;
    return false;
  }
  return true;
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
      const std::uint32_t takes =
          (std::uint32_t{1} << carrier) | (std::uint32_t{1} << w.roam_host[carrier]);
      std::uint32_t* before = c.candidates_before.data() + carrier * (n + 1);
      std::uint32_t* listed = c.candidates.data() + carrier * n;
      std::uint32_t count = 0;
      for (std::size_t k = 0; k < n; ++k) {
        before[k] = count;
        if ((grid.tags[k] & takes) != 0) listed[count++] = grid.elements[k];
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
  // As `Sim::serving_tower` looks it up, over the cell's towers that take the carrier's phones
  // alone: most towers a cell lists are other carriers'.
  const std::size_t n = grid.elements.size();
  const std::uint32_t* before = c.candidates_before.data() + carrier * (n + 1);
  const std::uint32_t* listed = c.candidates.data() + carrier * n;
  const std::uint32_t first = before[m.cell];
  const std::uint32_t last = before[m.cell + cell.elements.size()];
  const std::uint32_t takes =
      (std::uint32_t{1} << carrier) | (std::uint32_t{1} << w.roam_host[carrier]);
  m.tower = kNone;
  for (std::uint32_t k = first; k < last; ++k) {
    const std::uint32_t i = listed[k];
    const Tower& tower = w.towers[i];
    if (!tower.up || (tower.carrier_mask & takes) == 0) continue;
    if (tower.radius_m * tower.radius_m >= dist2(tower.pos, pos)) {
      m.tower = i;
      break;
    }
  }
  return m.tower;
}

LinkOutcome attempt_link(Sim& w, const CommStep& step, std::uint32_t person) {
  const std::uint32_t tower = w.people.exited[person] == kNoExit ? w.serving_tower(person) : kNone;
  return link_through(w, step, person, tower);
}

namespace {

// Site power codes as `charge_phones` settles them.
constexpr std::uint8_t kDark = 0, kPowered = 1, kByDraw = 2;

// What the charging pass reads and writes, every column as a plain pointer.
struct ChargeColumns {
  const std::uint8_t* has_phone;
  const std::uint8_t* state;
  const std::uint8_t* has_app;
  const std::uint8_t* driver;
  const std::uint16_t* exited;
  const std::uint16_t* zone;
  const std::uint32_t* site_of;
  const Activity::Kind* doing;
  const Vec2* pos;
  const Vec2* home;
  const float* power_draw;
  const float* next_sync;
  const float* next_call;
  float* battery;
  std::uint8_t* online;
  const float* power_out;
  std::size_t zones;
  SitePower* site_power;
  std::uint32_t sites;
  float t;
  float charge;
  float drain;
  float app_drain;
  float car_charge;
};

// Charges persons [begin, end), counting phone holders with charge at each site into `users` (one
// more entry for those at none) and writing the due phones to `due`, which has room for one more
// than the persons; returns how many are due. A function of its own: inlined into the caller, its
// columns and constants outnumbered the registers and the loop read them back from the stack.
[[gnu::noinline]] std::uint32_t charge_range(const ChargeColumns& columns, std::uint32_t begin,
                                             std::uint32_t end, std::uint32_t* due,
                                             std::uint32_t* users) {
  const std::uint8_t* const has_phone = columns.has_phone;
  const std::uint8_t* const state = columns.state;
  const std::uint8_t* const has_app = columns.has_app;
  const std::uint8_t* const driver = columns.driver;
  const std::uint16_t* const exited = columns.exited;
  const std::uint16_t* const zone = columns.zone;
  const std::uint32_t* const site_of = columns.site_of;
  const Activity::Kind* const doing = columns.doing;
  const Vec2* const pos = columns.pos;
  const Vec2* const home = columns.home;
  const float* const power_draw = columns.power_draw;
  const float* const next_sync = columns.next_sync;
  const float* const next_call = columns.next_call;
  float* const battery = columns.battery;
  std::uint8_t* const online = columns.online;
  const float* const power_out = columns.power_out;
  const std::size_t zones = columns.zones;
  const SitePower* const site_power = columns.site_power;
  const std::uint32_t sites = columns.sites;
  const float t = columns.t;
  const float charge = columns.charge;
  const float drain = columns.drain;
  const float app_drain = columns.app_drain;
  const float car_charge = columns.car_charge;
  std::uint32_t* out = due;
  for (std::uint32_t i = begin; i < end; ++i) {
    if (!has_phone[i] || state[i] == 2) {
      online[i] = 0;
      continue;
    }
    const std::uint32_t site = site_of[i];
    const float level = battery[i];
    // Whether the phone charges, as `update_battery` decides with `Sim::has_power`: the tests
    // have no side effects, so they are all made and combined without branches, which the
    // personal draws against the outage would mostly mispredict.
    bool charging = false;
    if (exited[i] == kNoExit) {
      if (site != kNone && site >= sites) [[unlikely]] {
        index_out_of_range("site", site);
      }
      const std::uint32_t at = site == kNone ? sites : site;
      const SitePower& sp = site_power[at];
      // A site's users are its phone holders with charge before this step's charging.
      users[at] += level > 0.0f;
      if (state[i] == 0) {
        if (zone[i] >= zones) [[unlikely]] {
          index_out_of_range("zone", zone[i]);
        }
        const float power = power_out[zone[i]];
        const bool at_home = (doing[i] != Activity::Kind::Trip) &
                             !(dist2(pos[i], home[i]) >= 400.0f) & (power_draw[i] >= power);
        const bool at_site = (sp.code == kPowered) | ((sp.code == kByDraw) & (power <= sp.draw));
        charging = site == kNone ? at_home : at_site;
      }
    } else {
      charging = state[i] == 0;
    }
    // A free driver who can charge in the car does so on any trip, walking included.
    charging |= (state[i] == 0) & (driver[i] != 0) & (car_charge > power_draw[i]) &
                (doing[i] == Activity::Kind::Trip);
    const float charged = level + charge;
    const float drained = level - (has_app[i] ? app_drain : drain);
    float next = charging ? (charged < 1.0f ? charged : 1.0f) : (level > 0.0f ? drained : level);
    const bool flat = next <= 0.0f;
    next = flat ? 0.0f : next;
    battery[i] = next;
    online[i] = flat ? 0 : online[i];
    // Due as the turn loop has it: a sync, or a call not yet ahead. Written always, kept when due:
    // whether a phone is due follows no pattern a branch could learn.
    const bool sync_due = (has_app[i] != 0) & (t >= next_sync[i]);
    const bool wanted = sync_due | !(t < next_call[i]);
    *out = i;
    out += !flat & wanted;
  }
  return static_cast<std::uint32_t>(out - due);
}

}  // namespace

void charge_phones(Sim& w) {
  CommScratch& s = w.comm_scratch;
  // Site power as `Sim::has_power` reads it, once per site instead of once per person there.
  // One more, dark entry for persons at no site, so the pass reads the table for everybody.
  s.site_power.assign(w.sites.size() + 1, SitePower{});
  for (std::size_t k = 0; k < w.sites.size(); ++k) {
    const Site& site = w.sites[k];
    SitePower& sp = s.site_power[k];
    if (w.t >= site.power_from) {
      sp.code = kPowered;
    } else if (site.kind != SiteKind::building) {
      sp.code = kDark;
    } else {
      const float v = std::fabs(site.pos.x) * 0.001f;
      sp.code = kByDraw;
      sp.draw = v - std::floor(v);
    }
  }

  People& people = w.people;
  const BehaviorSpec& b = w.spec.behavior;
  const float dt = w.dt;
  ChargeColumns columns{};
  columns.has_phone = people.has_phone.data();
  columns.state = people.state.data();
  columns.has_app = people.has_app.data();
  columns.driver = people.driver.data();
  columns.exited = people.exited.data();
  columns.zone = people.zone.data();
  columns.site_of = people.site.data();
  columns.doing = people.doing.data();
  columns.pos = people.pos.data();
  columns.home = people.home.data();
  columns.power_draw = people.power_draw.data();
  columns.next_sync = people.next_sync.data();
  columns.next_call = people.next_call.data();
  columns.battery = people.battery.data();
  columns.online = people.online.data();
  columns.power_out = w.power_out_now.data();
  columns.zones = w.power_out_now.size();
  columns.site_power = s.site_power.data();
  columns.sites = static_cast<std::uint32_t>(w.sites.size());
  columns.t = w.t;
  // The rates as update_battery computes them, in the same float operations.
  columns.charge = static_cast<float>(b.charge_per_h) * dt / 60.0f;
  columns.drain = static_cast<float>(b.drain_per_h) * dt / 60.0f;
  columns.app_drain = columns.drain + static_cast<float>(b.mesh_drain_per_h) * dt / 60.0f;
  columns.car_charge = static_cast<float>(b.car_charge);

  // Each person's phone depends on nothing of anybody else, so chunks of persons charge at once.
  // The due list is the chunks' lists in chunk order, which is person order, and a site's users
  // are an integer sum over the chunks: neither depends on where the chunks are cut.
  const std::size_t n = people.size();
  const std::size_t sites = w.sites.size();
  const std::size_t chunk = chunk_for(n, w.step_threads);
  const std::size_t chunks = chunk_count(n, chunk);
  const std::size_t stride = (sites + 1 + 15) / 16 * 16;
  if (s.due_of_chunk.size() < chunks) s.due_of_chunk.resize(chunks);
  s.due_count_of_chunk.assign(chunks, 0);
  s.users_of_chunk.assign(chunks * stride, 0);
  for_each_chunk(w.step_threads, n, chunk, [&](std::size_t c, std::size_t begin, std::size_t end) {
    std::vector<std::uint32_t>& part = s.due_of_chunk[c];
    // Room for every person of the chunk and the one write past the last due.
    if (part.size() < end - begin + 1) part.resize(end - begin + 1);
    s.due_count_of_chunk[c] =
        charge_range(columns, static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end),
                     part.data(), s.users_of_chunk.data() + c * stride);
  });
  std::vector<std::uint32_t>& due = s.due_phones;
  due.clear();
  for (std::size_t c = 0; c < chunks; ++c) {
    const std::uint32_t* part = s.due_of_chunk[c].data();
    due.insert(due.end(), part, part + s.due_count_of_chunk[c]);
  }
  for (std::size_t k = 0; k < sites; ++k) {
    std::uint32_t users = 0;
    for (std::size_t c = 0; c < chunks; ++c) users += s.users_of_chunk[c * stride + k];
    w.sites[k].users = users;
  }
}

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
    // Nearly every turn reads the person's scattered known set: its record is asked for well
    // ahead, its directory and blocks once the record is likely in. Only hints.
    if (k + kRecordsAhead < due.size()) {
      const std::uint32_t j = due[k + kRecordsAhead];
      __builtin_prefetch(&w.known[j]);
      __builtin_prefetch(&w.sync_seen[j]);
      __builtin_prefetch(&coverage.person[j]);
      // A sync hands over the carried reports, whose list it reads first.
      if (people.has_app[j] && w.t >= people.next_sync[j]) __builtin_prefetch(&w.carry_list[j]);
      // For a caller, the record's times and flags that a call reads first and the head of its
      // reported cases, which lies in another line of the record. A sync alone reads no record,
      // and on sync steps most due phones only sync: a needless line in flight delays the others.
      if (w.t >= people.next_call[j]) {
        __builtin_prefetch(&w.people[j].anpi_family_t);
        __builtin_prefetch(&w.people[j].reported);
      }
    }
    if (k + kSetsAhead < due.size()) {
      const std::uint32_t j = due[k + kSetsAhead];
      prefetch_set(w.known[j]);
      // A call's first look into the reported cases; a null or empty list is only a hint too.
      if (w.t >= people.next_call[j]) {
        const std::vector<std::uint32_t>& reported = w.people[j].reported;
        __builtin_prefetch(reported.data() + reported.size() / 2);
      }
    }
    const std::uint32_t i = due[k];
    const bool sync_due = people.has_app[i] && w.t >= people.next_sync[i];
    const std::uint32_t tower =
        people.exited[i] == kNoExit ? memo_serving_tower(w, coverage, i) : kNone;
    const LinkOutcome link = link_through(w, step, i, tower);
    if (sync_due) app_session(w, step, i, link);
    if (w.t >= people.next_call[i]) make_call(w, step, i, link);
  }
  enter_online_counts(w);
}

}  // namespace quelta
