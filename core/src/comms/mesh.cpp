#include "comms/mesh.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "frame/frame.h"
#include "util/convert.h"
#include "util/parallel.h"
#include "util/popcount.h"
#include "util/prefetch.h"
#include "util/sorted.h"

namespace quelta {
namespace {

constexpr float kIndoorApartFactor = 0.6f;  // two indoor devices in different places
constexpr float kSamePlace2 = 100.0f;       // within 10 m counts as the same place
constexpr float kSharedPathFactor = 1.4f;   // range to shared path of two moving devices
constexpr float kStillSpeed = 0.2f;         // m/s below which a contact lasts the whole step
constexpr float kDiscoveryLoss = 0.5f;      // share of the discovery time lost before the link
constexpr std::uint32_t kReportBytes = 1500;
constexpr std::uint32_t kMessageBytes = 2000;   // before its roster members
constexpr std::uint32_t kOfficialBytes = 4000;  // warnings, official notices, reopened roads
constexpr std::uint8_t kReportPriority = 2;
constexpr std::uint32_t kMemberBytes = 40;
constexpr std::uint32_t kUnlooked = kNone - 1;

// An item's sending order as one number: the send key (priority over creation minute, the
// minute in kKeyBits) above the item's place in the exchange's listing (kSeqBits; an exchange
// lists far fewer than 2^24 messages and reports).
constexpr int kSeqBits = 24;
constexpr std::uint64_t kKeyBits = 0xFFFFFFFFu;
std::uint64_t send_key(std::uint32_t minute, std::uint8_t priority) {
  return (std::uint64_t{0xFFu - priority} << 32) | minute;
}

// The cell coordinate `offset` - 1 away, wrapping like the cell keys do.
std::int32_t neighbour(std::int32_t c, std::uint32_t offset) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(c) - 1u + offset);
}

// Writes person i's node copy into `n`, field by field from registers: a whole node built on the
// stack and copied would be read back wider than it was written, which waits on the writes.
[[gnu::always_inline]] inline void put_mesh_node(const Sim& w, std::uint32_t i, bool unit,
                                                 MeshNode& n) {
  const People& people = w.people;
  // A traveller's leg carries its trip's speed: read from the narrow column, not the record.
  const Vec2 pos = people.pos[i];
  const float speed = people.doing[i] == Activity::Kind::Trip ? people.leg[i].speed / 60.0f : 0.0f;
  const std::uint32_t site = people.site[i];
  const bool indoor = people.indoor[i] != 0;
  const bool ios = people.ios[i] != 0;
  n.pos = pos;
  n.speed_ms = speed;
  n.site = site;
  n.person = i;
  n.indoor = indoor;
  n.ios = ios;
  n.unit = unit;
}

MeshNode mesh_node_of(const Sim& w, std::uint32_t i) {
  MeshNode n;
  put_mesh_node(w, i, false, n);
  return n;
}

// A node's kind as far as reach goes: an active car navigation unit, an indoor device, or one
// outdoors.
constexpr int kReachKinds = 3;
int reach_kind(const MeshNode& n, bool unit) { return unit ? 0 : n.indoor ? 1 : 2; }

// A contact's chance of being discovered and the seconds its link is usable, by how long it lasts
// and the number of iOS phones in it.
struct Discovery {
  float chance;
  float usable_s;
};
Discovery discovery_of(float contact_s, float discovery_s, float setup_s) {
  return {1.0f - std::exp(-contact_s / discovery_s),
          contact_s - kDiscoveryLoss * std::fmin(discovery_s, contact_s) - setup_s};
}

struct MeshParams {
  float range, indoor_range, carnav_range;
  float discovery[3];  // by the number of iOS phones in the contact
  float setup_s;
  double kbps;
  bool priority;
  // The lesser of both ends' ranges, by the reach kinds of the node that draws and of its peer:
  // a contact reads these from the step's parameters alone, so they are settled once a step.
  float reach[kReachKinds][kReachKinds];
  // By the drawing node's reach kind, the square of its greatest reach to any peer: a peer
  // farther than that is out of range whatever its kind, known from its position alone.
  float far2[kReachKinds];
  // A contact of two nodes standing still lasts the whole step: its discovery, by the number of
  // iOS phones in it, is settled once a step.
  float step_s;
  Discovery still[3];

  MeshParams(const SimParams& p, float dt)
      : range(static_cast<float>(p.mesh_range_m)),
        indoor_range(static_cast<float>(p.mesh_range_indoor_m)),
        carnav_range(static_cast<float>(p.carnav_range_m)),
        discovery{static_cast<float>(p.discovery_s), static_cast<float>(p.discovery_ios_s),
                  static_cast<float>(p.discovery_ios_pair_s)},
        setup_s(static_cast<float>(p.mesh_setup_s)),
        kbps(p.mesh_kbps),
        priority(p.priority),
        step_s(dt * 60.0f) {
    for (int ios = 0; ios < 3; ++ios) still[ios] = discovery_of(step_s, discovery[ios], setup_s);
    const float by_kind[kReachKinds] = {carnav_range, indoor_range, range};
    for (int a = 0; a < kReachKinds; ++a) {
      float far = 0.0f;
      for (int b = 0; b < kReachKinds; ++b) {
        reach[a][b] = std::fmin(by_kind[a], by_kind[b]);
        far = std::fmax(far, reach[a][b]);
      }
      far2[a] = far * far;
    }
  }
};

// Reach of a contact from node i (active unit or not) to peer j.
float contact_range(const MeshParams& mp, const MeshNode& a, bool a_unit, const MeshNode& b,
                    bool b_unit, float d2) {
  float r = mp.reach[reach_kind(a, a_unit)][reach_kind(b, b_unit)];
  // Two indoor devices in different places reach less far through the walls between them.
  if (!b_unit && b.indoor && !a_unit && a.indoor && d2 > kSamePlace2 &&
      (a.site == kNone || a.site != b.site)) {
    r *= kIndoorApartFactor;
  }
  return r;
}

// The reach of a contact from a to b when b lies within it, else -1 (a reach may be 0).
float reach_if_within(const MeshParams& mp, const MeshNode& a, bool a_unit, const MeshNode& b,
                      bool b_unit) {
  const float d2 = dist2(a.pos, b.pos);
  const float r = contact_range(mp, a, a_unit, b, b_unit, d2);
  return d2 > r * r ? -1.0f : r;
}

// Brings the per-message arrays up to the world's messages. A message's kind, creation time,
// roster members and trapped case are settled in the phase that makes it, before any exchange,
// and never change after: what was entered once stays what the records would give.
// Learning a trapped message does something only while its case has no notice time, and a
// notice time once set is never cleared; so a trapped message whose case has one is no longer
// learnt over the link, learning it having become a no-op.
void catch_up_messages(const Sim& w, CommScratch& s) {
  const std::size_t n = w.messages.size();
  if (s.mesh_size.size() > n) {
    s.mesh_size.clear();
    s.mesh_key.clear();
    s.mesh_learn.clear();
    s.mesh_learn_open.clear();
    s.mesh_chunk.got.clear();
    s.mesh_chunk.got_list.clear();
  }
  for (std::size_t m = s.mesh_size.size(); m < n; ++m) {
    const Message& msg = w.messages[m];
    s.mesh_size.push_back(mesh_item_size(msg));
    s.mesh_key.push_back(mesh_send_key(msg));
    const bool trapped = msg.kind == MsgKind::trapped && msg.trapped_case != kNone;
    s.mesh_learn.push_back(trapped || msg.kind == MsgKind::tsunami_warning);
    if (trapped) s.mesh_learn_open.push_back(static_cast<std::uint32_t>(m));
    s.mesh_chunk.got.push_back(0);
  }
  std::erase_if(s.mesh_learn_open, [&](std::uint32_t m) {
    if (w.trapped[w.messages[m].trapped_case].notice_t == kInf) return false;
    s.mesh_learn[m] = 0;
    return true;
  });
}

// A delivery over the link to a person who lacks the message (the exchange listed it so). The
// message's counters only add up and its first link time is the step's, and nothing in the
// exchanges reads them: they are counted per message and entered once the exchanges are done,
// sparing each delivery the message's record unless its kind sets something off.
// Made on the step's threads (`kSplit`), the chunk keeps the learning for later, in contact order.
template <bool kSplit>
void got_by_link(Sim& w, const CommScratch& s, MeshChunk& ch, std::uint32_t contact,
                 std::uint32_t person, std::uint32_t m) {
  if (ch.got[m]++ == 0) ch.got_list.push_back(m);
  if (s.mesh_learn[m] != 0) {
    if constexpr (kSplit) {
      ch.learnt.push_back({contact, person, m});
    } else {
      w.act_on(person, w.messages[m]);
    }
  }
}

template <bool kSplit>
void deliver_by_link(Sim& w, const CommScratch& s, MeshChunk& ch, std::uint32_t contact,
                     std::uint32_t person, std::uint32_t m) {
  if (!w.known[person].insert(m)) return;
  got_by_link<kSplit>(w, s, ch, contact, person, m);
}

// Every listed message over the link to a person who lacks them all, ascending (one side of an
// exchange's difference). Learning reads no known set, so inserting the whole list first gives
// what delivering one at a time does.
template <bool kSplit>
void deliver_all_by_link(Sim& w, const CommScratch& s, MeshChunk& ch, std::uint32_t contact,
                         std::uint32_t person, std::vector<std::uint32_t>& lacking) {
  if (lacking.empty()) return;
  w.known[person].insert_ascending(lacking);
  for (std::uint32_t m : lacking) got_by_link<kSplit>(w, s, ch, contact, person, m);
}

// The counts only add up, so chunks enter theirs in any order.
void enter_deliveries(Sim& w, MeshChunk& ch) {
  MessageTallies& tallies = w.fit_tallies();
  for (std::uint32_t m : ch.got_list) {
    tallies.known[m] += ch.got[m];
    tallies.via_mesh[m] += ch.got[m];
    if (tallies.t_mesh[m] == kInf) tallies.t_mesh[m] = w.t;
    ch.got[m] = 0;
  }
  ch.got_list.clear();
}

// The carried reports of `sender` that `receiver` lacks and whose owner is not yet uploaded,
// ascending.
void reports_for(const Sim& w, std::uint32_t sender, std::uint32_t receiver,
                 std::vector<std::uint32_t>& out) {
  out.clear();
  const std::vector<std::uint32_t>& mine = w.carry_list[sender];
  const std::vector<std::uint32_t>& theirs = w.carry_list[receiver];
  std::size_t k = 0;
  for (std::uint32_t q : mine) {
    while (k < theirs.size() && theirs[k] < q) ++k;
    if ((k < theirs.size() && theirs[k] == q) || w.uploaded[q]) continue;
    out.push_back(q);
  }
}

// The order keys of a truncated exchange's items, the first `needed` in sending order and the
// rest after them in no order. Listed as messages i sends, reports i sends, messages j sends,
// reports j sends, then ordered by priority (when it counts) and key; the place in the listing
// breaks ties, so the keys are distinct and any selection and sort give the stable order. The
// keys alone are ordered, plain numbers being quicker to move and compare than whole items.
[[gnu::always_inline]] inline void order_items(const CommScratch& s, MeshChunk& ch, bool priority,
                                               std::size_t needed) {
  const std::uint64_t report_key = send_key(0, kReportPriority);
  const std::uint64_t key_mask = priority ? ~std::uint64_t{0} : kKeyBits;
  std::vector<std::uint64_t>& order = ch.order;
  order.clear();
  std::uint64_t seq = 0;
  for (int side = 0; side < 2; ++side) {
    for (std::uint32_t m : ch.lacking[side]) {
      order.push_back(((s.mesh_key[m] & key_mask) << kSeqBits) | seq++);
    }
    for (std::size_t q = 0; q < ch.reports[side].size(); ++q) {
      order.push_back(((report_key & key_mask) << kSeqBits) | seq++);
    }
  }
  if (needed < order.size()) {
    const auto cut = order.begin() + static_cast<std::ptrdiff_t>(needed);
    std::nth_element(order.begin(), cut, order.end());
    std::sort(order.begin(), cut);
  } else {
    std::sort(order.begin(), order.end());
  }
}

// The item of an order key: its place in the listing of order_items.
[[gnu::always_inline]] inline MeshItem item_of(const CommScratch& s, const MeshChunk& ch,
                                               std::uint64_t order) {
  auto seq = static_cast<std::size_t>(order & ((std::uint64_t{1} << kSeqBits) - 1));
  for (int side = 0; side < 2; ++side) {
    const bool to_first = side == 1;
    const std::vector<std::uint32_t>& messages = ch.lacking[side];
    if (seq < messages.size()) {
      const std::uint32_t m = messages[seq];
      return {order, m, s.mesh_size[m], to_first, false};
    }
    seq -= messages.size();
    if (seq < ch.reports[side].size()) {
      return {order, ch.reports[side][seq], kReportBytes, to_first, true};
    }
    seq -= ch.reports[side].size();
  }
  return {};  // not reached: every key is of a listed item
}

// Whether a contact of nodes a and b within range r, with its discovery draw u, is discovered and
// its link set up in time, and then the link's byte budget. Missed contacts are counted here.
bool discovered(Sim& w, const MeshParams& mp, const MeshNode& a, const MeshNode& b, bool i_unit,
                bool j_unit, float r, float u, double& budget) {
  Counters& counters = w.counters;
  const float v = a.speed_ms + b.speed_ms;
  const int ios = int{a.ios && !i_unit} + int{b.ios && !j_unit};
  const Discovery d = v < kStillSpeed
                          ? mp.still[ios]
                          : discovery_of(std::fmin(kSharedPathFactor * r / v, mp.step_s),
                                         mp.discovery[ios], mp.setup_s);
  if (u >= d.chance || !(d.usable_s > 0.0f)) {
    ++counters.mesh_missed;
    return false;
  }
  if (i_unit || j_unit) ++counters.nav_exchanges;
  budget = static_cast<double>(d.usable_s) * mp.kbps * 1000.0 / 8.0;
  return true;
}

// What an exchange sent: into the world's counters, or its chunk's when made on the step's threads.
template <bool kSplit>
void count_sent(Counters& counters, MeshChunk& ch, std::uint64_t transfers, std::uint64_t bytes) {
  if constexpr (kSplit) {
    ch.transfers += transfers;
    ch.bytes += bytes;
  } else {
    counters.mesh_transfers += transfers;
    counters.mesh_bytes += bytes;
  }
}

// The exchange of a discovered contact of i and j within its byte budget, planned as contact
// number `contact`. It reads and writes only the two persons' known sets, carried lists and
// records, reads settled per-message tables and the owners' upload marks, and writes its chunk.
// Made on the step's threads (`kSplit`), its counts go to the chunk too.
template <bool kSplit>
void exchange(Sim& w, const MeshParams& mp, MeshChunk& ch, std::uint32_t contact, std::uint32_t i,
              std::uint32_t j, double budget) {
  const CommScratch& s = w.comm_scratch;
  Counters& counters = w.counters;
  const BitSet& ki = w.known[i];
  const BitSet& kj = w.known[j];
  const bool same_known = ki.looks_alike(kj);
  const bool same_carried = w.carry_list[i] == w.carry_list[j];
  if (same_known && same_carried) return;

  if constexpr (kSplit) {
    ++ch.exchanges;
  } else {
    ++counters.mesh_exchanges;
  }
  w.people[i].last_mesh_t = w.t;
  w.people[j].last_mesh_t = w.t;

  if (same_known) {
    ch.lacking[0].clear();
    ch.lacking[1].clear();
  } else {
    BitSet::exclusive_members(ki, kj, &w.active_msgs, ch.lacking[0], ch.lacking[1]);
  }
  if (same_carried) {
    ch.reports[0].clear();
    ch.reports[1].clear();
  } else {
    reports_for(w, i, j, ch.reports[0]);
    reports_for(w, j, i, ch.reports[1]);
  }

  // No item is smaller than a report: a budget short of that many bytes an item cannot carry
  // them all, without summing their sizes; and it is spent within its first `needed` items.
  static_assert(kReportBytes <= kMessageBytes && kReportBytes <= kOfficialBytes);
  const std::size_t listed =
      ch.lacking[0].size() + ch.lacking[1].size() + ch.reports[0].size() + ch.reports[1].size();
  std::uint64_t total = 0;
  bool fits = !(budget < static_cast<double>(std::uint64_t{kReportBytes} * listed));
  if (fits) {
    for (int side = 0; side < 2; ++side) {
      for (std::uint32_t m : ch.lacking[side]) total += s.mesh_size[m];
      total += std::uint64_t{kReportBytes} * ch.reports[side].size();
    }
    fits = !(budget < static_cast<double>(total));
  }
  if (fits) {
    // Everything goes, messages in the order of the listing; reports are ascending already.
    deliver_all_by_link<kSplit>(w, s, ch, contact, j, ch.lacking[0]);
    deliver_all_by_link<kSplit>(w, s, ch, contact, i, ch.lacking[1]);
    const std::size_t transfers = ch.lacking[0].size() + ch.lacking[1].size();
    count_sent<kSplit>(counters, ch, transfers, total);
    if (!ch.reports[1].empty()) merge_sorted(w.carry_list[i], ch.reports[1]);
    if (!ch.reports[0].empty()) merge_sorted(w.carry_list[j], ch.reports[0]);
    return;
  }

  if constexpr (kSplit) {
    ++ch.truncated;
  } else {
    ++counters.mesh_truncated;
  }
  order_items(s, ch, mp.priority, static_cast<std::size_t>(budget / kReportBytes) + 1);
  // One side's reports share priority and key, so they keep their ascending listing order.
  ch.received[0].clear();  // reports for i
  ch.received[1].clear();  // reports for j
  std::uint64_t sent = 0;
  std::uint64_t transfers = 0;
  for (std::uint64_t order : ch.order) {
    const MeshItem item = item_of(s, ch, order);
    if (static_cast<double>(sent + item.size) > budget) break;
    sent += item.size;
    if (item.is_report) {
      ch.received[item.to_first ? 0 : 1].push_back(item.id);
    } else {
      ++transfers;
      deliver_by_link<kSplit>(w, s, ch, contact, item.to_first ? i : j, item.id);
    }
  }
  count_sent<kSplit>(counters, ch, transfers, sent);
  if (!ch.received[0].empty()) merge_sorted(w.carry_list[i], ch.received[0]);
  if (!ch.received[1].empty()) merge_sorted(w.carry_list[j], ch.received[1]);
}

// One contact of node i with the drawn peer j: out of range it ends there, else it draws for
// discovery (its only draw) and goes on to the exchange.
void contact(Sim& w, const MeshParams& mp, std::uint32_t i, std::uint32_t j, const MeshNode& a,
             const MeshNode& b, bool i_unit, bool j_unit) {
  const float r = reach_if_within(mp, a, i_unit, b, j_unit);
  if (r < 0.0f) return;
  double budget = 0;
  if (discovered(w, mp, a, b, i_unit, j_unit, r, w.rng.u24(), budget)) {
    exchange<false>(w, mp, w.comm_scratch.mesh_chunk, 0, i, j, budget);
  }
}

// The entry of a cell's own place in its row of neighbour cells. A cell holding nodes finds
// itself there (or kUnlooked); kNone there marks a cell that has not held nodes since it was
// added, whose neighbours may have looked it up in vain.
constexpr std::size_t kCentre = 4;

// Sizes the neighbour table to the grid's cells: a new grid generation starts it afresh; cells
// added since are marked as not entered.
void size_near_cells(CommScratch& s) {
  const PersonGrids& g = s.grids;
  const std::size_t cells = g.cell_keys.size();
  if (s.near_generation != g.generation || s.near_known > cells) {
    // Room for twice the cells, which people moving about reach only slowly: the table then
    // grows in place. Nothing is looked up yet, so no cell needs entering.
    s.near_cells.reserve(2 * cells * 9);
    s.near_cells.assign(cells * 9, kUnlooked);
    s.near_pending.assign((cells + 63) / 64, 0);
    s.near_known = cells;
    s.near_generation = g.generation;
    return;
  }
  const std::size_t known = s.near_known;
  s.near_cells.resize(cells * 9, kUnlooked);
  s.near_pending.resize((cells + 63) / 64, 0);
  for (std::size_t k = known; k < cells; ++k) {
    s.near_cells[k * 9 + kCentre] = kNone;
    s.near_pending[k >> 6] |= std::uint64_t{1} << (k & 63);
  }
  s.near_known = cells;
}

// Enters a cell that holds nodes for the first time where its neighbours looked it up in vain.
// A cell without nodes draws no peer, just as no cell does: a neighbour's entry may stay kNone
// until the cell first holds nodes, and most cells added (by people walking) never do. Only one
// cell has a given key, so the order cells are entered in does not matter.
void enter_near_cell(CommScratch& s, std::uint32_t k) {
  const PersonGrids& g = s.grids;
  const std::uint64_t key = g.cell_keys[k];
  const auto kx = static_cast<std::int32_t>(static_cast<std::uint32_t>(key >> 32));
  const auto ky = static_cast<std::int32_t>(static_cast<std::uint32_t>(key));
  for (std::uint32_t ox = 0; ox < 3; ++ox) {
    for (std::uint32_t oy = 0; oy < 3; ++oy) {
      const std::uint32_t n = g.find(neighbour(kx, ox), neighbour(ky, oy));
      if (n == kNone) continue;
      // The cell lies at the opposite offset from n; entries not looked up find it themselves.
      std::uint32_t& entry = s.near_cells[std::size_t{n} * 9 + (2 - ox) * 3 + (2 - oy)];
      if (entry == kNone) entry = k;
    }
  }
  // Looked up from itself, the cell finds itself: marks it entered.
  s.near_cells[std::size_t{k} * 9 + kCentre] = k;
  s.near_pending[k >> 6] &= ~(std::uint64_t{1} << (k & 63));
}

// Whether cell k has yet to be entered.
bool near_pending(const CommScratch& s, std::uint32_t k) {
  return ((s.near_pending[k >> 6] >> (k & 63)) & 1) != 0;
}

// A cell's neighbour cells and their node spans, each neighbour looked up in the grid the first
// time it is asked for and kept in the cell's row of the neighbour table. A cell not in the grid,
// or one without nodes this step, offers no peer. Whether a cell holds nodes is told by a bit,
// from a table small enough to stay near: about half the neighbours drawn hold none, and their
// scattered node starts would be waited for only to find that out.
struct NearCells {
  std::uint32_t* cells;  // the cell's row of the neighbour table
  const PersonGrids& g;
  const std::uint64_t* occupied;  // per cell, a bit: it holds nodes this step
  std::uint32_t own;

  // The neighbour cell at the offsets, kNone for none.
  std::uint32_t cell_at(std::uint32_t ox, std::uint32_t oy) const {
    std::uint32_t& cell = cells[ox * 3 + oy];
    if (cell == kUnlooked) {
      // The cell key holds the cell's coordinates; it is read only for a lookup.
      const std::uint64_t key = g.cell_keys[own];
      const auto cx = static_cast<std::int32_t>(static_cast<std::uint32_t>(key >> 32));
      const auto cy = static_cast<std::int32_t>(static_cast<std::uint32_t>(key));
      cell = g.find(neighbour(cx, ox), neighbour(cy, oy));
    }
    return cell;
  }

  MeshSpan span(std::uint32_t ox, std::uint32_t oy) const {
    const std::uint32_t cell = cell_at(ox, oy);
    if (cell == kNone || ((occupied[cell >> 6] >> (cell & 63)) & 1) == 0) return {0, 0};
    const std::uint32_t first = g.node_start[cell];
    return {first, g.node_start[cell + 1] - first};
  }

  // The same span without a branch on whether the cell holds nodes, which no prediction gets
  // right: an empty cell reads the first cell's start instead, near at hand, and masks its span
  // to none. For spans looked up side by side; a contact's draws, which hang on its span, would
  // wait on the masks instead of running ahead on a guess.
  MeshSpan span_unbranched(std::uint32_t ox, std::uint32_t oy) const {
    const std::uint32_t cell = cell_at(ox, oy);
    const auto some = static_cast<std::uint32_t>(cell != kNone);
    const std::uint32_t at = cell & (0u - some);
    std::uint32_t holds = some & static_cast<std::uint32_t>(occupied[at >> 6] >> (at & 63));
    // Kept a number: the compiler would otherwise branch on it.
    asm("" : "+r"(holds));
    const std::uint32_t mask = 0u - holds;
    const std::uint32_t k = at & mask;
    const std::uint32_t first = g.node_start[k];
    return {first & mask, (g.node_start[k + 1] - first) & mask};
  }
};

NearCells near_cells_of(CommScratch& s, std::uint32_t own) {
  return {&s.near_cells[std::size_t{own} * 9], s.grids, s.grids.node_bits.data(), own};
}

// Lists the cells holding nodes, ascending, and per word of the grid's node bits how many cells
// holding nodes the words before it have: a cell's row is its place in that list.
void number_node_cells(CommScratch& s) {
  const std::vector<std::uint64_t>& bits = s.grids.node_bits;
  s.mesh_cells.clear();
  s.mesh_row_base.resize(bits.size());
  for (std::size_t word = 0; word < bits.size(); ++word) {
    s.mesh_row_base[word] = static_cast<std::uint32_t>(s.mesh_cells.size());
    for (std::uint64_t b = bits[word]; b != 0; b &= b - 1) {
      s.mesh_cells.push_back(static_cast<std::uint32_t>(word * 64 + std::countr_zero(b)));
    }
  }
}

// The row of a cell holding nodes.
std::uint32_t row_of_cell(const CommScratch& s, std::uint32_t cell) {
  const std::uint64_t below =
      s.grids.node_bits[cell >> 6] & ((std::uint64_t{1} << (cell & 63)) - 1);
  return s.mesh_row_base[cell >> 6] + static_cast<std::uint32_t>(popcount64(below));
}

// The row of each node, in a pass of its own built with and without popcnt: counting bits is a
// library call on plain x86-64.
QUELTA_POPCNT_CLONES void find_node_rows(CommScratch& s, const std::uint32_t* node_cell,
                                         std::size_t node_count) {
  for (std::size_t k = 0; k < node_count; ++k) s.mesh_row[k] = row_of_cell(s, node_cell[k]);
}

// Each cell holding nodes resolves its neighbour cells' node spans once, so that drawing a
// contact reads one row of its own cell instead of a neighbour's scattered cell entry and node
// start. The spans are those drawing cell by cell would find; entries not looked up yet are
// looked up here, as drawing would (an entry no contact draws changes nothing drawn).
void resolve_spans(CommScratch& s) {
  // Prefetched in two stages: a cell's row of neighbours, then the node starts its entries
  // name (an entry not looked up yet, or naming no cell, prefetches the first start instead).
  constexpr std::size_t kCellsAhead = 8;
  constexpr std::size_t kStartsAhead = 4;
  const std::uint32_t* const starts = s.grids.node_start.data();
  for (std::size_t c = 0; c < s.mesh_cells.size(); ++c) {
    if (c + kCellsAhead < s.mesh_cells.size()) {
      const std::uint32_t* ahead = &s.near_cells[std::size_t{s.mesh_cells[c + kCellsAhead]} * 9];
      prefetch_read(ahead);
      prefetch_read(ahead + 8);
    }
    if (c + kStartsAhead < s.mesh_cells.size()) {
      const std::uint32_t* ahead = &s.near_cells[std::size_t{s.mesh_cells[c + kStartsAhead]} * 9];
      for (std::uint32_t o = 0; o < 9; ++o) {
        const std::uint32_t cell = ahead[o];
        prefetch_read(starts + (cell & (0u - static_cast<std::uint32_t>(cell < kUnlooked))));
      }
    }
    const std::uint32_t own = s.mesh_cells[c];
    const NearCells near = near_cells_of(s, own);
    MeshRow& row = s.mesh_near[c];
    for (std::uint32_t ox = 0; ox < 3; ++ox) {
      for (std::uint32_t oy = 0; oy < 3; ++oy) {
        const MeshSpan span = near.span_unbranched(ox, oy);
        row.first[ox * 3 + oy] = span.first;
        row.count[ox * 3 + oy] = static_cast<std::uint16_t>(span.count);
      }
    }
  }
}

// Spans of a node's neighbour cells from the rows resolve_spans made.
struct RowSpans {
  const MeshRow* rows;
  const std::uint32_t* row_of;  // per node: its cell's row

  [[gnu::always_inline]] void prefetch(std::size_t k) const { prefetch_read(rows + row_of[k]); }
  struct Near {
    const MeshRow* row;
    MeshSpan span(std::uint32_t ox, std::uint32_t oy) const {
      return {row->first[ox * 3 + oy], row->count[ox * 3 + oy]};
    }
  };
  Near of(std::size_t k, std::uint32_t) const { return {rows + row_of[k]}; }
};

// Spans found cell by cell as contacts draw them: the neighbour table entry (looked up in the
// grid the first time) and the cell's node start. With few contacts a node, resolving whole rows
// first reads more than the contacts do.
struct CellSpans {
  CommScratch& s;
  const PersonGrids& g;
  const std::uint32_t* cell_of;  // per node: its cell

  [[gnu::always_inline]] void prefetch(std::size_t k) const {
    const std::uint32_t ahead = cell_of[k];
    // A row of nine entries straddles two lines in half the cells.
    const std::uint32_t* row = &s.near_cells[std::size_t{ahead} * 9];
    prefetch_read(row);
    prefetch_read(row + 8);
    prefetch_read(&g.cell_keys[ahead]);
  }
  using Near = NearCells;
  Near of(std::size_t k, std::uint32_t) const { return near_cells_of(s, cell_of[k]); }
};

// Contacts per node a step from which resolving every node cell's spans first pays: a row costs
// nine look-ups, and cells hold a node or two.
constexpr float kRowsFromContacts = 4.0f;

// Every node's contacts drawn, nodes in ascending index, and those within range and discovered
// planned in drawing order. The exchanges come after: they draw nothing and change nothing the
// drawing reads (positions, cells, node copies), so the same draws come in the same order.
template <class Spans>
void plan_contacts(Sim& w, const MeshParams& mp, const Spans& spans, std::uint32_t base,
                   float frac) {
  CommScratch& s = w.comm_scratch;
  const PersonGrids& g = s.grids;
  const MeshNode* node_of = s.mesh_self.data();
  const MeshSlot* slot_of = s.mesh_pos.data();
  const std::size_t node_count = g.mesh_nodes.size();
  // Cells of nodes in index order are scattered: prefetch a node's neighbourhood. (A replay of
  // the next nodes' draws on the generator's buffer, prefetching the peers drawn, cost more than
  // its prefetches saved.)
  constexpr std::size_t kAhead = 6;
  std::vector<MeshPlanned>& plan = s.mesh_plan;
  plan.clear();
  // Draws are read straight from the generator's buffer, its read position in a register:
  // rejected offset outputs are passed over without a branch each.
  MeshDraws draws(w.rng);
  for (std::size_t k = 0; k < node_count; ++k) {
    if (k + kAhead < node_count) spans.prefetch(k + kAhead);
    const std::uint32_t i = g.mesh_nodes[k];
    const std::uint32_t contacts = base + (draws.u24() < frac ? 1 : 0);
    if (contacts == 0) continue;
    const typename Spans::Near near = spans.of(k, i);
    const MeshNode& a = s.mesh_self[k];
    const std::uint32_t own = g.node_slot[k];
    const float far2 = mp.far2[reach_kind(a, a.unit)];
    for (std::uint32_t c = 0; c < contacts; ++c) {
      std::uint32_t ox;
      std::uint32_t oy;
      draws.range_u32_pair(ox, oy);
      const MeshSpan span = near.span(ox, oy);
      if (span.count == 0) continue;
      const std::uint32_t slot =
          span.first + static_cast<std::uint32_t>(draws.range_u64(span.count));
      if (slot == own) continue;
      // Most drawn peers lie beyond any reach: the position in the slot settles those, and only
      // the few nearer read the whole node copy the slot names.
      const MeshSlot& drawn = slot_of[slot];
      if (dist2(a.pos, drawn.pos) > far2) continue;
      const MeshNode& b = node_of[drawn.node];
      const float r = reach_if_within(mp, a, a.unit, b, b.unit);
      if (r < 0.0f) continue;
      // Discovery reads only the two node copies: contacts missed end here, and the exchanges
      // prefetched are all made.
      double budget = 0;
      if (discovered(w, mp, a, b, a.unit, b.unit, r, draws.u24(), budget)) {
        plan.push_back({i, b.person, budget});
      }
    }
  }
  draws.finish();
}

// The planned contacts read scattered known sets and carried lists: they are prefetched in
// two stages, the records and then what they point to (directories, own blocks, list heads).
constexpr std::size_t kRecordsAhead = 8;
constexpr std::size_t kBlocksAhead = 4;

[[gnu::always_inline]] inline void prefetch_records(const Sim& w, const MeshPlanned& next) {
  prefetch_read(&w.known[next.self]);
  prefetch_read(&w.known[next.peer]);
  prefetch_read(&w.carry_list[next.self]);
  prefetch_read(&w.carry_list[next.peer]);
  // An exchange stamps both persons' records.
  prefetch_write(&w.people[next.self].last_mesh_t);
  prefetch_write(&w.people[next.peer].last_mesh_t);
}

[[gnu::always_inline]] inline void prefetch_blocks(const Sim& w, const MeshPlanned& next) {
  // Late in a run most contacts are of two persons who know the same: their exchange reads
  // neither set's directory nor blocks, which the records prefetched already tell.
  const BitSet& ki = w.known[next.self];
  const BitSet& kj = w.known[next.peer];
  const bool alike = ki.looks_alike(kj);
  for (const std::uint32_t q : {next.self, next.peer}) {
    if (!alike) {
      w.known[q].prefetch_entries(0, 1);
      w.known[q].prefetch_own_blocks();
    }
    prefetch_read(w.carry_list[q].data());
  }
}

// The planned contacts made one after another.
void make_contacts(Sim& w, const MeshParams& mp) {
  CommScratch& s = w.comm_scratch;
  const std::vector<MeshPlanned>& plan = s.mesh_plan;
  for (std::size_t c = 0; c < plan.size(); ++c) {
    if (c + kRecordsAhead < plan.size()) prefetch_records(w, plan[c + kRecordsAhead]);
    if (c + kBlocksAhead < plan.size()) prefetch_blocks(w, plan[c + kBlocksAhead]);
    const MeshPlanned& p = plan[c];
    exchange<false>(w, mp, s.mesh_chunk, static_cast<std::uint32_t>(c), p.self, p.peer, p.budget);
  }
  enter_deliveries(w, s.mesh_chunk);
}

// The planned contacts made level by level, each level's contacts in chunks on the step's
// threads, each with a MeshChunk of its own. The pooled blocks the exchanges copy out are let go
// after, on this thread: most come from one shard of the pool, whose lock every chunk would contend
// for. Then the chunks' counts are summed and their deliveries entered (both only add up), and the
// learning they set off is done in contact order, as making the contacts one after another does:
// nothing an exchange reads depends on it.
void make_contacts_split(Sim& w, const MeshParams& mp) {
  CommScratch& s = w.comm_scratch;
  // A contact reads and writes only its two persons (and its chunk's lists and counts).
  const std::vector<MeshPlanned>& plan = s.mesh_plan;
  lay_out_levels(s.mesh_levels, w.people.size(), plan.size(), [&](std::size_t c) {
    return std::pair{plan[c].self, plan[c].peer};
  });
  // A few chunks a thread so that uneven exchanges even out.
  const std::size_t chunks = 2 * std::size_t{w.step_threads};
  if (s.mesh_chunks.size() < chunks) s.mesh_chunks.resize(chunks);
  // A chunk's counts are all 0 between steps.
  for (MeshChunk& ch : s.mesh_chunks) ch.got.resize(w.messages.size(), 0);
  const std::vector<std::uint32_t>& start = s.mesh_levels.start;
  for (std::size_t l = 0; l + 1 < start.size(); ++l) {
    const std::uint32_t* level = s.mesh_levels.by_level.data() + start[l];
    const std::size_t n = start[l + 1] - start[l];
    const std::size_t chunk = std::max(chunk_count(n, chunks), s.mesh_chunk_least);
    for_each_chunk(w.step_threads, n, chunk,
                   [&](std::size_t c, std::size_t begin, std::size_t end) {
                     MeshChunk& ch = s.mesh_chunks[c];
                     BitSet::hold_releases(&ch.released);
                     for (std::size_t k = begin; k < end; ++k) {
                       if (k + kRecordsAhead < end)
                         prefetch_records(w, plan[level[k + kRecordsAhead]]);
                       if (k + kBlocksAhead < end)
                         prefetch_blocks(w, plan[level[k + kBlocksAhead]]);
                       const MeshPlanned& p = plan[level[k]];
                       exchange<true>(w, mp, ch, level[k], p.self, p.peer, p.budget);
                     }
                     BitSet::hold_releases(nullptr);
                   });
  }
  Counters& counters = w.counters;
  std::vector<MeshLearnt>& learnt = s.mesh_learnt;
  learnt.clear();
  for (MeshChunk& ch : s.mesh_chunks) {
    counters.mesh_exchanges += ch.exchanges;
    counters.mesh_transfers += ch.transfers;
    counters.mesh_truncated += ch.truncated;
    counters.mesh_bytes += ch.bytes;
    ch.exchanges = ch.transfers = ch.truncated = ch.bytes = 0;
    enter_deliveries(w, ch);
    learnt.insert(learnt.end(), ch.learnt.begin(), ch.learnt.end());
    ch.learnt.clear();
    BitSet::release_held(ch.released);
    ch.released.clear();
  }
  // A contact's learning is all in one chunk, in the order its exchange set it off.
  std::stable_sort(learnt.begin(), learnt.end(),
                   [](const MeshLearnt& a, const MeshLearnt& b) { return a.contact < b.contact; });
  for (const MeshLearnt& l : learnt) w.act_on(l.person, w.messages[l.message]);
}

void make_plan(Sim& w, const MeshParams& mp) {
  if (w.step_threads > 1 && w.comm_scratch.mesh_plan.size() >= w.comm_scratch.mesh_split_from) {
    make_contacts_split(w, mp);
  } else {
    make_contacts(w, mp);
  }
}

}  // namespace

void update_near_cells(CommScratch& s) {
  size_near_cells(s);
  const PersonGrids& g = s.grids;
  for (const std::uint32_t i : g.mesh_nodes) {
    const std::uint32_t k = g.cell_of[i];
    if (near_pending(s, k)) enter_near_cell(s, k);
  }
}

std::uint32_t mesh_item_size(const Message& m) {
  std::uint32_t base = kMessageBytes;
  if (m.kind == MsgKind::tsunami_warning || m.kind == MsgKind::official ||
      m.kind == MsgKind::road_open) {
    base = kOfficialBytes;
  }
  return base + kMemberBytes * static_cast<std::uint32_t>(m.members.size());
}

std::uint64_t mesh_send_key(const Message& m) {
  return send_key(saturating_cast<std::uint32_t>(m.t_created), priority_of(m.kind));
}

void run_mesh(Sim& w, CommStep&) {
  CommScratch& s = w.comm_scratch;
  const PersonGrids& g = s.grids;
  const MeshParams mp(w.params, w.dt);
  const float per_step = w.dt * static_cast<float>(w.params.mesh_contacts_per_min);
  const auto base = saturating_cast<std::uint32_t>(std::floor(per_step));
  const float frac = per_step - std::trunc(per_step);

  catch_up_messages(w, s);
  size_near_cells(s);
  // Each node's copy goes to the slot where the grid lists it, which the grid noted in node
  // order with the node's cell: both are read in turn.
  const std::size_t node_count = g.mesh_nodes.size();
  const std::uint32_t* const node_cell = g.node_cell.data();
  const std::uint32_t* const node_slot = g.node_slot.data();
  s.mesh_self.resize(node_count);
  s.mesh_pos.resize(g.nodes.size());
  // Rows of neighbour spans only when drawing reads them (see kRowsFromContacts) and every cell's
  // count fits a row; without them, drawing reads each node's cell from the grid's node cells.
  const bool rows = per_step >= kRowsFromContacts && g.nodes.size() < kMeshRowCounts;
  if (rows) {
    s.mesh_row.resize(node_count);
    number_node_cells(s);
  }
  // Nodes are a sparse ascending pick of persons and their slots scattered: prefetch a
  // traveller's leg and the slot a node will be written to some nodes ahead.
  // The leg's prefetch reads the node's activity, which is prefetched further ahead still:
  // read where it misses, it would hold up the placement itself.
  constexpr std::size_t kColumnsAhead = 32;
  constexpr std::size_t kLegAhead = 16;
  constexpr std::size_t kSlotAhead = 8;
  // Active units are few and listed ascending, each a node: a cursor over them tells a node's
  // kind without its scattered flag.
  const std::vector<std::uint32_t>& units = g.units;
  std::size_t next_unit = 0;
  for (std::size_t k = 0; k < node_count; ++k) {
    if (k + kColumnsAhead < node_count) {
      prefetch_read(&w.people.doing[g.mesh_nodes[k + kColumnsAhead]]);
    }
    if (k + kLegAhead < node_count) {
      const std::uint32_t ahead = g.mesh_nodes[k + kLegAhead];
      if (w.people.doing[ahead] == Activity::Kind::Trip) prefetch_read(&w.people.leg[ahead]);
      // The columns a node copy reads: the pick is too sparse for the hardware to follow.
      prefetch_read(&w.people.pos[ahead]);
      prefetch_read(&w.people.site[ahead]);
      prefetch_read(&w.people.indoor[ahead]);
      prefetch_read(&w.people.ios[ahead]);
    }
    if (k + kSlotAhead < node_count) prefetch_write(&s.mesh_pos[node_slot[k + kSlotAhead]]);
    const std::uint32_t i = g.mesh_nodes[k];
    const std::uint32_t cell = node_cell[k];
    // Cells are entered as their nodes come, before any contact is drawn.
    if (near_pending(s, cell)) enter_near_cell(s, cell);
    const bool unit = next_unit < units.size() && units[next_unit] == i;
    next_unit += unit ? 1 : 0;
    const std::uint32_t slot = node_slot[k];
    put_mesh_node(w, i, unit, s.mesh_self[k]);
    MeshSlot& placed = s.mesh_pos[slot];
    placed.pos = w.people.pos[i];
    placed.node = static_cast<std::uint32_t>(k);
  }
  if (rows) {
    find_node_rows(s, node_cell, node_count);
    s.mesh_near.resize(s.mesh_cells.size());
    resolve_spans(s);
    RowSpans spans{s.mesh_near.data(), s.mesh_row.data()};
    plan_contacts(w, mp, spans, base, frac);
  } else {
    CellSpans spans{s, g, node_cell};
    plan_contacts(w, mp, spans, base, frac);
  }
  make_plan(w, mp);
}

namespace plain {

void run_mesh(Sim& w) {
  const PersonGrids& g = w.comm_scratch.grids;
  const float per_step = w.dt * static_cast<float>(w.params.mesh_contacts_per_min);
  const auto base = static_cast<std::uint32_t>(std::floor(per_step));
  const float frac = per_step - std::trunc(per_step);
  for (const std::uint32_t i : g.mesh_nodes) {
    const std::uint32_t contacts = base + (w.rng.u24() < frac ? 1 : 0);
    const std::uint64_t key = g.cell_keys[g.cell_of[i]];
    const auto cx = static_cast<std::int32_t>(static_cast<std::uint32_t>(key >> 32));
    const auto cy = static_cast<std::int32_t>(static_cast<std::uint32_t>(key));
    for (std::uint32_t c = 0; c < contacts; ++c) {
      const std::uint32_t ox = w.rng.range_u32(3);
      const std::uint32_t oy = w.rng.range_u32(3);
      const std::uint32_t cell = g.find(neighbour(cx, ox), neighbour(cy, oy));
      if (cell == kNone) continue;
      const PersonGrids::Range peers = g.nodes_in(cell);
      if (peers.empty()) continue;
      const std::uint32_t j = peers[static_cast<std::uint32_t>(w.rng.range_u64(peers.size()))];
      if (j != i) mesh_contact(w, i, j);
    }
  }
}

void mesh_contact(Sim& w, std::uint32_t i, std::uint32_t j) {
  catch_up_messages(w, w.comm_scratch);
  contact(w, MeshParams(w.params, w.dt), i, j, mesh_node_of(w, i), mesh_node_of(w, j),
          carnav_active(w, i), carnav_active(w, j));
  enter_deliveries(w, w.comm_scratch.mesh_chunk);
}

void make_planned_contacts(Sim& w) {
  catch_up_messages(w, w.comm_scratch);
  make_plan(w, MeshParams(w.params, w.dt));
}

}  // namespace plain

}  // namespace quelta
