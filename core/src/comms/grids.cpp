#include "comms/grids.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "frame/frame.h"
#include "sim/world.h"
#include "util/bitset.h"
#include "util/convert.h"
#include "util/parallel.h"
#include "util/prefetch.h"

namespace quelta {
namespace {

constexpr std::size_t kMinSlots = 1024;

std::uint64_t cell_key(std::int32_t cx, std::int32_t cy) {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(cx)) << 32) |
         static_cast<std::uint32_t>(cy);
}

}  // namespace

void PersonGrids::cell_at(Vec2 p, std::int32_t& cx, std::int32_t& cy) const {
  cx = saturating_cast<std::int32_t>(std::floor(p.x / cell_m));
  cy = saturating_cast<std::int32_t>(std::floor(p.y / cell_m));
}

std::uint64_t PersonGrids::key_at(Vec2 p) const {
  std::int32_t cx, cy;
  cell_at(p, cx, cy);
  return cell_key(cx, cy);
}

#if defined(__SSE2__)
namespace {

// Bit k for each of 16 bytes at p whose value is v.
inline std::uint32_t bytes_equal(const std::uint8_t* p, std::uint8_t v) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return static_cast<std::uint32_t>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(v)))));
}

// Bit k for each of 16 halfwords at p that are v.
inline std::uint32_t halves_equal(const std::uint16_t* p, std::uint16_t v) {
  const __m128i want = _mm_set1_epi16(static_cast<short>(v));
  const __m128i lo = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), want);
  const __m128i hi =
      _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8)), want);
  return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(lo, hi)));
}

// Bit k for each of 16 floats at p above zero (false for NaN, as `>` is).
inline std::uint32_t floats_positive(const float* p) {
  std::uint32_t bits = 0;
  for (int q = 0; q < 4; ++q) {
    bits |= static_cast<std::uint32_t>(
                _mm_movemask_ps(_mm_cmpgt_ps(_mm_loadu_ps(p + 4 * q), _mm_setzero_ps())))
            << (4 * q);
  }
  return bits;
}

// Bit k for each of 16 positions equal to their placed ones, as Vec2's == compares them.
inline std::uint32_t positions_equal(const Vec2* now, const Vec2* placed) {
  static_assert(sizeof(Vec2) == 2 * sizeof(float));
  const auto* a = reinterpret_cast<const float*>(now);
  const auto* b = reinterpret_cast<const float*>(placed);
  std::uint32_t bits = 0;
  for (int q = 0; q < 4; ++q) {
    // Four persons: the x and the y lanes of their two compares gathered apart, each person's
    // two must both compare equal.
    const __m128 lo = _mm_cmpeq_ps(_mm_loadu_ps(a + 8 * q), _mm_loadu_ps(b + 8 * q));
    const __m128 hi = _mm_cmpeq_ps(_mm_loadu_ps(a + 8 * q + 4), _mm_loadu_ps(b + 8 * q + 4));
    const __m128 xs = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 ys = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
    bits |= static_cast<std::uint32_t>(_mm_movemask_ps(_mm_and_ps(xs, ys))) << (4 * q);
  }
  return bits;
}

// The bits set of 16, in a few operations: the target's baseline has no population count
// instruction, and std::popcount would call the library for it.
inline std::size_t count_of_16(std::uint32_t x) {
  x = x - ((x >> 1) & 0x5555u);
  x = (x & 0x3333u) + ((x >> 2) & 0x3333u);
  x = (x + (x >> 4)) & 0x0F0Fu;
  return (x + (x >> 8)) & 0x1Fu;
}

// Byte k is `value` where bit k of the 16 bits of m is set, else 0.
inline __m128i bits_as_bytes(std::uint32_t m, std::uint8_t value) {
  constexpr std::uint64_t kEachByte = 0x0101010101010101ull;
  const __m128i spread = _mm_set_epi64x(static_cast<long long>(kEachByte * ((m >> 8) & 0xFFu)),
                                        static_cast<long long>(kEachByte * (m & 0xFFu)));
  const __m128i bit = _mm_set_epi8(-128, 64, 32, 16, 8, 4, 2, 1, -128, 64, 32, 16, 8, 4, 2, 1);
  const __m128i set = _mm_cmpeq_epi8(_mm_and_si128(spread, bit), bit);
  return _mm_and_si128(set, _mm_set1_epi8(static_cast<char>(value)));
}

}  // namespace
#endif

std::uint32_t PersonGrids::find(std::int32_t cx, std::int32_t cy) const {
  if (slots.empty()) return kNone;
  const std::uint64_t key = cell_key(cx, cy);
  const std::size_t mask = slots.size() - 1;
  for (std::size_t s = mix64(key) & mask;; s = (s + 1) & mask) {
    const Slot& slot = slots[s];
    if (slot.cell == kNone) return kNone;
    if (slot.key == key) return slot.cell;
  }
}

void PersonGrids::grow_table() { rehash(std::max(kMinSlots, slots.size() * 2)); }

void PersonGrids::rehash(std::size_t capacity) {
  slots.assign(capacity, Slot{});
  const std::size_t mask = capacity - 1;
  for (std::uint32_t cell = 0; cell < cell_keys.size(); ++cell) {
    std::size_t s = mix64(cell_keys[cell]) & mask;
    while (slots[s].cell != kNone) s = (s + 1) & mask;
    slots[s] = {cell_keys[cell], cell};
  }
}

std::uint32_t PersonGrids::find_or_add(std::uint64_t key) {
  if (2 * (cell_keys.size() + 1) > slots.size()) grow_table();
  const std::size_t mask = slots.size() - 1;
  for (std::size_t s = mix64(key) & mask;; s = (s + 1) & mask) {
    Slot& slot = slots[s];
    if (slot.cell == kNone) {
      const auto cell = static_cast<std::uint32_t>(cell_keys.size());
      slot = {key, cell};
      cell_keys.push_back(key);
      cell_lists.push_back({});
      node_start.push_back(0);
      return cell;
    }
    if (slot.key == key) return slot.cell;
  }
}

void PersonGrids::forget_cells() {
  ++generation;
  std::fill(slots.begin(), slots.end(), Slot{});
  cell_keys.clear();
  cell_lists.clear();
  node_start.clear();
  node_set.clear();
  persons.clear();  // lays the lists out afresh
  std::fill(placed_cell.begin(), placed_cell.end(), kNone);
  std::fill(cell_of.begin(), cell_of.end(), kNone);
  std::fill(flags.begin(), flags.end(), std::uint8_t{0});  // nobody is on the grid
}

// Renumbering only the occupied cells, in their order, spares everybody who stands still a new
// lookup, which forgetting every cell would cost. Cell numbers carry no meaning beyond one
// generation: lists are per cell and ascending by person whatever the numbers. The kept cells'
// lists stay where they lie in `persons`.
void PersonGrids::drop_empty_cells() {
  ++generation;
  std::vector<std::uint32_t>& renumbered = fill;  // the cursors are set afresh when placing
  renumbered.assign(cell_keys.size(), kNone);
  std::uint32_t kept = 0;
  for (std::size_t c = 0; c < cell_keys.size(); ++c) {
    if (cell_lists[c].count == 0) continue;
    renumbered[c] = kept;
    cell_keys[kept] = cell_keys[c];
    cell_lists[kept] = cell_lists[c];
    ++kept;
  }
  cell_keys.resize(kept);
  cell_lists.resize(kept);
  // The entries set lie at the old numbers.
  node_start.assign(kept, 0);
  node_set.clear();
  rehash(slots.size());
  // Persons off the map keep a placed cell only if somebody stood in it.
  for (std::uint32_t& cell : placed_cell) {
    if (cell != kNone) cell = renumbered[cell];
  }
  // Everybody on the grid stood in an occupied cell.
  for (std::uint32_t& cell : cell_of) {
    if (cell != kNone) cell = renumbered[cell];
  }
}

void PersonGrids::reserve(std::size_t n) {
  cell_of.reserve(n);
  flags.reserve(n);
  placed_at.reserve(n);
  placed_key.reserve(n);
  placed_cell.reserve(n);
  mover_keys.reserve(n);
  mover_cells.reserve(n);
  movers.reserve(n);
}

void PersonGrids::touch(std::uint32_t cell) {
  if (cell_lists[cell].mark == touch_round) return;
  cell_lists[cell].mark = touch_round;
  touched.push_back(cell);
}

void PersonGrids::lay_out_persons() {
  ++layouts;
  const std::size_t cells = cell_keys.size();
  for (CellList& list : cell_lists) list.count = 0;
  for (const std::uint32_t cell : cell_of) {
    if (cell != kNone) ++cell_lists[cell].count;
  }
  std::uint32_t total = 0;
  live_cells = 0;
  for (std::size_t c = 0; c < cells; ++c) {
    const std::uint32_t count = cell_lists[c].count;
    live_cells += count != 0;
    cell_lists[c].first = total;
    cell_lists[c].room = count == 0 ? 0 : count + count / 4 + 1;
    total += cell_lists[c].room;
    cell_lists[c].count = 0;
  }
  persons.resize(total);
  // In index order: each cell's list comes out ascending.
  const auto n = static_cast<std::uint32_t>(cell_of.size());
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t cell = cell_of[i];
    if (cell != kNone) persons[cell_lists[cell].first + cell_lists[cell].count++] = i;
  }
}

// A touched cell's list, less those whose cell is now another, holds its stayers in index order;
// its arrivals, in index order too, merge into it as a list built afresh would hold them.
// Untouched cells lost and gained nobody, so their lists are the same as one built afresh.
void PersonGrids::update_touched_cells() {
  // The touched cells lie scattered, and so do their lists and their persons' cells: a cell's
  // record (and its arrivals' cursor) is prefetched some cells on, its list once the record has
  // come, and the cells of the list's first and last persons once the list has come.
  constexpr std::size_t kAhead = 4;
  const std::size_t touches = touched.size();
  fill.resize(cell_keys.size());
  const CellList* const lists = cell_lists.data();
  for (std::size_t t = 0; t < touches; ++t) {
    if (t + 4 * kAhead < touches) {
      prefetch_read(&lists[touched[t + 4 * kAhead]]);
      prefetch_write(&fill[touched[t + 4 * kAhead]]);
    }
    if (t + 2 * kAhead < touches) {
      prefetch_read(persons.data() + lists[touched[t + 2 * kAhead]].first);
    }
    if (t + kAhead < touches) {
      const CellList& ahead = lists[touched[t + kAhead]];
      if (ahead.count != 0) {
        prefetch_read(&cell_of[persons[ahead.first]]);
        prefetch_read(&cell_of[persons[ahead.first + ahead.count - 1]]);
      }
    }
    const std::uint32_t c = touched[t];
    CellList& cl = cell_lists[c];
    const std::uint32_t count = cl.count;
    live_cells -= count != 0;
    std::uint32_t* list = persons.data() + cl.first;
    std::uint32_t kept = 0;
    for (std::uint32_t k = 0; k < count; ++k) {
      if (cell_of[list[k]] == c) list[kept++] = list[k];
    }
    cl.count = kept;
    fill[c] = 0;
  }
  // The arrivals grouped by cell, in the order of `touched`, each group in index order; fill
  // ends as each group's end.
  for (const std::uint32_t i : arrivals) ++fill[cell_of[i]];
  std::uint32_t at = 0;
  for (const std::uint32_t c : touched) at += std::exchange(fill[c], at);
  grouped.resize(arrivals.size());
  for (const std::uint32_t i : arrivals) grouped[fill[cell_of[i]]++] = i;

  std::uint32_t group = 0;
  for (const std::uint32_t c : touched) {
    const std::uint32_t first_arrival = std::exchange(group, fill[c]);
    const std::uint32_t stayers = cell_lists[c].count;
    const std::uint32_t need = stayers + (group - first_arrival);
    if (need != stayers) {
      std::uint32_t from = cell_lists[c].first;
      if (need > cell_lists[c].room) {
        // Too little room: the list moves to the end with room to grow.
        const auto moved = static_cast<std::uint32_t>(persons.size());
        cell_lists[c].room = need + need / 2 + 2;
        persons.resize(persons.size() + cell_lists[c].room);
        std::copy_n(persons.data() + from, stayers, persons.data() + moved);
        cell_lists[c].first = from = moved;
      }
      // Merge from the back, so that the stayers move only into slots already read.
      std::uint32_t* list = persons.data() + from;
      std::uint32_t s = stayers, r = group, out = need;
      while (r > first_arrival) {
        const std::uint32_t arriving = grouped[r - 1];
        if (s > 0 && list[s - 1] > arriving) {
          list[--out] = list[--s];
        } else {
          list[--out] = arriving;
          --r;
        }
      }
      cell_lists[c].count = need;
    }
    live_cells += need != 0;
  }
}

// Who is dead or gone leaves the grid; everybody else gets flags, and is listed as a mover when
// the cell may have changed. Writes only the persons' own entries and `out`.
void PersonGrids::flag_persons(const Sim& w, std::uint32_t begin, std::uint32_t end,
                               ChunkLists& out) {
  out.left.clear();
  out.movers.clear();
  out.mover_keys.clear();
  out.mover_cells.clear();
  out.units.clear();
  out.nodes.clear();
  out.on_grid = 0;
  // Every column as a plain pointer: the lists' appends store through pointers, after which the
  // columns' own pointers would be read again for every person.
  const People& people = w.people;
  const std::uint8_t* const state = people.state.data();
  const std::uint16_t* const exited = people.exited.data();
  const Vec2* const now_at = people.pos.data();
  const std::uint8_t* const has_carnav = people.has_carnav.data();
  const std::uint8_t* const has_app = people.has_app.data();
  const std::uint8_t* const has_phone = people.has_phone.data();
  const float* const battery = people.battery.data();
  std::uint32_t* const cell = cell_of.data();
  std::uint8_t* const flag = flags.data();
  Vec2* const at = placed_at.data();
  std::uint64_t* const at_key = placed_key.data();
  const std::uint32_t* const placed = placed_cell.data();
  std::size_t on_grid = 0;
  auto flag_one = [&](std::uint32_t i) {
    const std::uint32_t was = cell[i];
    if (state[i] == 2 || exited[i] != kNoExit) {
      flag[i] = 0;
      if (was != kNone) {
        cell[i] = kNone;
        out.left.push_back(was);
      }
      return;
    }
    const Vec2 pos = now_at[i];
    // Who comes back to the grid without moving is looked up as a mover too, finding its placed
    // cell. The placed cell's key is kept beside placed_at: reading it spares both a scattered
    // read of the cell's key and working out the key of the old position again.
    bool mover = was == kNone || placed[i] == kNone;
    std::uint64_t key = 0;
    if (mover || !(pos == at[i])) {
      key = key_at(pos);
      mover = mover || key != at_key[i];
      at[i] = pos;
      at_key[i] = key;
    }
    if (mover) {
      out.movers.push_back(i);
      out.mover_keys.push_back(key);
      out.mover_cells.push_back(was);
    }
    ++on_grid;
    // Almost nobody has a unit, which is the first thing carnav_active asks.
    const bool unit = has_carnav[i] && carnav_active(w, i);
    const bool node = (has_app[i] && has_phone[i] && battery[i] > 0.0f) || unit;
    flag[i] =
        static_cast<std::uint8_t>(grid_flag::on_grid | (state[i] == 0 ? grid_flag::free : 0) |
                                  (node ? grid_flag::node : 0) | (unit ? grid_flag::unit : 0));
    if (unit) out.units.push_back(i);
    if (node) out.nodes.push_back(i);
  };
  std::uint32_t i = begin;
#if defined(__SSE2__)
  // Late in a run few persons move or change state from one step to the next: sixteen at a time,
  // those who are inside the area, alive, placed and standing still get their flags at once, and
  // the others one by one as above, each list still filled in person order.
  // Only those who moved read their placed key, too few for the hardware prefetcher to follow
  // that column: it is prefetched here, a fixed distance on.
  constexpr std::uint32_t kKeysAhead = 256;
  for (; i + 16 <= end; i += 16) {
    if (i + kKeysAhead + 16 <= end) {
      prefetch_read(at_key + i + kKeysAhead);
      prefetch_read(at_key + i + kKeysAhead + 8);
    }
    // The flags of the last rebuild say who is on the grid, where each has a cell and was placed
    // in it: one byte a person to read instead of the two cell columns, and one written anyway.
    const std::uint32_t stays = ~bytes_equal(state + i, 2) & halves_equal(exited + i, kNoExit) &
                                ~bytes_equal(flag + i, 0) & positions_equal(now_at + i, at + i) &
                                0xFFFFu;
    const std::uint32_t free = bytes_equal(state + i, 0);
    std::uint32_t node = ~bytes_equal(has_app + i, 0) & ~bytes_equal(has_phone + i, 0) &
                         floats_positive(battery + i);
    const std::uint32_t car = ~bytes_equal(has_carnav + i, 0) & stays;
    std::uint32_t unit = 0;
    for (std::uint32_t m = car; m != 0; m &= m - 1) {
      const std::uint32_t k = static_cast<std::uint32_t>(std::countr_zero(m));
      if (carnav_active(w, i + k)) unit |= 1u << k;
    }
    node = (node | unit) & stays;
    const __m128i flags16 = _mm_or_si128(
        _mm_or_si128(_mm_set1_epi8(grid_flag::on_grid), bits_as_bytes(free, grid_flag::free)),
        _mm_or_si128(bits_as_bytes(node, grid_flag::node), bits_as_bytes(unit, grid_flag::unit)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(flag + i), flags16);
    on_grid += count_of_16(stays);
    // The others and the listed ones, in person order.
    for (std::uint32_t m = (~stays & 0xFFFFu) | node | unit; m != 0; m &= m - 1) {
      const std::uint32_t k = static_cast<std::uint32_t>(std::countr_zero(m));
      if (((stays >> k) & 1) == 0) {
        flag_one(i + k);
        continue;
      }
      if ((unit >> k) & 1) out.units.push_back(i + k);
      if ((node >> k) & 1) out.nodes.push_back(i + k);
    }
  }
#endif
  for (; i < end; ++i) flag_one(i);
  out.on_grid = on_grid;
}

void PersonGrids::rebuild(const Sim& w) { rebuild(w, w.step_threads); }

void PersonGrids::rebuild(const Sim& w, std::uint32_t threads) {
  const float size = std::max(static_cast<float>(w.params.mesh_range_m), 10.0f);
  if (size != cell_m) {
    cell_m = size;
    forget_cells();
  } else if (cell_keys.size() > 2 * live_cells + stale_cell_slack &&
             node_start.size() == cell_keys.size() + 1) {
    drop_empty_cells();
  }
  if (++touch_round == 0) {
    for (CellList& list : cell_lists) list.mark = 0;
    touch_round = 1;
  }
  const std::size_t n = w.people.size();
  cell_of.resize(n, kNone);
  flags.resize(n);
  placed_at.resize(n);
  placed_key.resize(n);
  placed_cell.resize(n, kNone);
  mesh_nodes.clear();
  units.clear();
  touched.clear();
  arrivals.clear();
  // The closing entry of the last step goes; node counts start from zero, as do the entries of
  // cells added since.
  node_start.resize(cell_keys.size());
  for (const std::uint32_t c : node_set) {
    if (c < node_start.size()) node_start[c] = 0;
  }
  node_set.clear();
  // With no lists yet, every list is laid out afresh and nobody's arrival is noted.
  bool afresh = persons.empty();

  // Flags of everybody and the persons whose cell may have changed. A person's flags and place
  // depend on nobody else's, so chunks of persons are flagged at once; their lists joined in
  // chunk order are in person order, whatever the cut.
  const std::size_t chunk = chunk_for(n, threads);
  const std::size_t chunks = chunk_count(n, chunk);
  if (chunk_lists.size() < chunks) chunk_lists.resize(chunks);
  for_each_chunk(threads, n, chunk, [&](std::size_t c, std::size_t begin, std::size_t end) {
    flag_persons(w, static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end),
                 chunk_lists[c]);
  });
  // Whoever leaves the grid touches the cell left.
  std::size_t on_grid = 0;
  movers.clear();
  mover_keys.clear();
  mover_cells.clear();
  // The first chunk's lists are taken whole, so one thread copies none.
  auto join = [](auto& to, auto& from) {
    if (to.empty()) {
      to.swap(from);
    } else {
      to.insert(to.end(), from.begin(), from.end());
    }
  };
  for (std::size_t c = 0; c < chunks; ++c) {
    ChunkLists& part = chunk_lists[c];
    if (!afresh) {
      for (const std::uint32_t cell : part.left) touch(cell);
    }
    join(movers, part.movers);
    join(mover_keys, part.mover_keys);
    join(mover_cells, part.mover_cells);
    join(units, part.units);
    join(mesh_nodes, part.nodes);
    on_grid += part.on_grid;
  }

  // The movers' cells, looked up in index order so that new cells are numbered as persons come
  // to them. Whoever comes to a new cell touches it and the cell left, and is noted as an arrival,
  // in index order. Each lookup is a scattered read of the table: the slots of the movers a few
  // places on are prefetched (a hint only, so a table that grows meanwhile does no harm).
  // Touching a cell reads its list's mark, another scattered read: nearer on, the cell left and
  // the cell found in the slot already prefetched (if that slot holds it) are prefetched too.
  constexpr std::size_t kSlotsAhead = 16;
  constexpr std::size_t kCellsAhead = 8;
  std::uint64_t last_key = 0;
  std::uint32_t last_cell = kNone;
  for (std::size_t k = 0; k < movers.size(); ++k) {
    if (k + kSlotsAhead < movers.size() && !slots.empty()) {
      const std::uint64_t ahead = mover_keys[k + kSlotsAhead];
      prefetch_read(&slots[mix64(ahead) & (slots.size() - 1)]);
    }
    if (!afresh && k + kCellsAhead < movers.size() && !slots.empty()) {
      const std::uint64_t ahead = mover_keys[k + kCellsAhead];
      const Slot& slot = slots[mix64(ahead) & (slots.size() - 1)];
      if (slot.cell != kNone && slot.key == ahead) prefetch_read(&cell_lists[slot.cell]);
      const std::uint32_t left = mover_cells[k + kCellsAhead];
      if (left != kNone) prefetch_read(&cell_lists[left]);
    }
    const std::uint32_t i = movers[k];
    const std::uint64_t key = mover_keys[k];
    // Household members stand side by side and follow each other in index order.
    if (last_cell == kNone || key != last_key) {
      last_key = key;
      last_cell = find_or_add(key);
    }
    placed_cell[i] = last_cell;
    const std::uint32_t was = mover_cells[k];
    if (last_cell != was) {
      cell_of[i] = last_cell;
      if (!afresh) {
        if (was != kNone) touch(was);
        touch(last_cell);
        arrivals.push_back(i);
      }
    }
  }

  // Many arrivals cost more to merge than one pass over everybody; unused slots are let go.
  if (arrivals.size() > n / 8 || persons.size() > 2 * on_grid + spare_slots) afresh = true;
  if (afresh) {
    lay_out_persons();
  } else {
    update_touched_cells();
  }

  lay_out_nodes();
}

void PersonGrids::lay_out_nodes() {
  // Node counts and bits per cell, then starts, with a closing entry. Each node's cell is noted in
  // turn as it is counted, so that the placement reads it from there.
  const std::size_t cells = node_start.size();
  const std::size_t node_count = mesh_nodes.size();
  node_cell.resize(node_count);
  node_bits.assign((cells + 63) / 64, 0);
  for (std::size_t k = 0; k < node_count; ++k) {
    const std::uint32_t cell = cell_of[mesh_nodes[k]];
    node_cell[k] = cell;
    ++node_start[cell];
    node_bits[cell >> 6] |= std::uint64_t{1} << (cell & 63);
  }
  // Each cell's end first, cells ascending, and the end again in the next entry unless a cell
  // holding nodes sets it; the nodes are then placed from the last, each cell's entry counting
  // down from its end to its start: the starts serve as their own cursors, with no pass over
  // every cell to copy them.
  node_start.push_back(0);
  std::uint32_t ns = 0;
  for (std::size_t word = 0; word < node_bits.size(); ++word) {
    for (std::uint64_t bits = node_bits[word]; bits != 0; bits &= bits - 1) {
      const auto c = static_cast<std::uint32_t>(word * 64 + std::countr_zero(bits));
      ns += node_start[c];
      node_start[c] = ns;
      node_set.push_back(c);
      if (c + 1 == cells || !holds_nodes(c + 1)) {
        node_start[c + 1] = ns;
        node_set.push_back(c + 1);
      }
    }
  }
  node_start[cells] = ns;
  nodes.resize(node_count);
  node_slot.resize(node_count);
  for (std::size_t k = node_count; k-- > 0;) {
    const std::uint32_t slot = --node_start[node_cell[k]];
    node_slot[k] = slot;
    nodes[slot] = mesh_nodes[k];
  }
}

}  // namespace quelta
