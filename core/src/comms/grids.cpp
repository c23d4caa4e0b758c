#include "comms/grids.h"

#include <algorithm>
#include <cmath>

#include "frame/frame.h"
#include "sim/world.h"
#include "util/bitset.h"
#include "util/convert.h"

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
      person_start.push_back(0);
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
  person_start.clear();
  node_start.clear();
  std::fill(placed_cell.begin(), placed_cell.end(), kNone);
}

// Renumbering only the occupied cells, in their order, spares everybody who stands still a new
// lookup, which forgetting every cell would cost. Cell numbers carry no meaning beyond one
// generation: lists are per cell and ascending by person whatever the numbers.
void PersonGrids::drop_empty_cells() {
  ++generation;
  std::vector<std::uint32_t>& renumbered = fill;  // the cursors are set afresh when placing
  renumbered.assign(cell_keys.size(), kNone);
  std::uint32_t kept = 0;
  for (std::size_t c = 0; c < cell_keys.size(); ++c) {
    if (person_start[c + 1] == person_start[c]) continue;
    renumbered[c] = kept;
    cell_keys[kept++] = cell_keys[c];
  }
  cell_keys.resize(kept);
  person_start.resize(kept);
  node_start.resize(kept);
  rehash(slots.size());
  // Persons off the map keep a placed cell only if somebody stood in it.
  for (std::uint32_t& cell : placed_cell) {
    if (cell != kNone) cell = renumbered[cell];
  }
}

void PersonGrids::reserve(std::size_t n) {
  cell_of.reserve(n);
  flags.reserve(n);
  placed_at.reserve(n);
  placed_cell.reserve(n);
  placed_key.reserve(n);
  movers.reserve(n);
  persons.reserve(n);
}

void PersonGrids::rebuild(const Sim& w) {
  const float size = std::max(static_cast<float>(w.params.mesh_range_m), 10.0f);
  if (size != cell_m) {
    cell_m = size;
    forget_cells();
  } else if (cell_keys.size() > 2 * live_cells + stale_cell_slack &&
             person_start.size() == cell_keys.size() + 1) {
    drop_empty_cells();
  }
  const std::size_t n = w.people.size();
  cell_of.resize(n);
  flags.resize(n);
  placed_at.resize(n);
  placed_cell.resize(n, kNone);
  placed_key.resize(n);
  mesh_nodes.clear();
  units.clear();
  // The closing entries of the last step go; counts start from zero.
  person_start.resize(cell_keys.size());
  node_start.resize(cell_keys.size());
  std::fill(person_start.begin(), person_start.end(), 0);
  std::fill(node_start.begin(), node_start.end(), 0);

  // Flags of everybody, the persons whose cell may have changed, and the counts of persons and
  // nodes per cell of those who kept theirs (person_start and node_start hold counts for now).
  std::size_t on_grid = 0;
  movers.clear();
  const People& people = w.people;
  for (std::size_t i = 0; i < n; ++i) {
    if (people.state[i] == 2 || people.exited[i] != kNoExit) {
      cell_of[i] = kNone;
      flags[i] = 0;
      continue;
    }
    const auto person = static_cast<std::uint32_t>(i);
    const Vec2 pos = people.pos[i];
    bool mover = false;
    if (placed_cell[i] == kNone || !(pos == placed_at[i])) {
      std::int32_t cx, cy;
      cell_at(pos, cx, cy);
      const std::uint64_t key = cell_key(cx, cy);
      if (placed_cell[i] == kNone || placed_key[i] != key) {
        placed_key[i] = key;
        movers.push_back(person);
        mover = true;
      }
      placed_at[i] = pos;
    }
    ++on_grid;
    const bool unit = carnav_active(w, person);
    const bool node =
        (people.has_app[i] && people.has_phone[i] && people.battery[i] > 0.0f) || unit;
    flags[i] = static_cast<std::uint8_t>(
        grid_flag::on_grid | (people.state[i] == 0 ? grid_flag::free : 0) |
        (node ? grid_flag::node : 0) | (unit ? grid_flag::unit : 0));
    if (unit) units.push_back(person);
    if (node) mesh_nodes.push_back(person);
    if (!mover) {
      const std::uint32_t cell = placed_cell[i];
      cell_of[i] = cell;
      ++person_start[cell];
      node_start[cell] += node;
    }
  }

  // The movers' cells, looked up in index order so that new cells are numbered as persons come
  // to them. Each lookup is a scattered read of the table: the slots of the movers a few places on
  // are asked for ahead (a hint only, so a table that grows meanwhile does no harm).
  constexpr std::size_t kSlotsAhead = 8;
  std::uint64_t last_key = 0;
  std::uint32_t last_cell = kNone;
  for (std::size_t k = 0; k < movers.size(); ++k) {
    if (k + kSlotsAhead < movers.size() && !slots.empty()) {
      const std::uint64_t ahead = placed_key[movers[k + kSlotsAhead]];
      __builtin_prefetch(&slots[mix64(ahead) & (slots.size() - 1)]);
    }
    const std::uint32_t i = movers[k];
    const std::uint64_t key = placed_key[i];
    // Household members stand side by side and follow each other in index order.
    if (last_cell == kNone || key != last_key) {
      last_key = key;
      last_cell = find_or_add(key);
    }
    placed_cell[i] = last_cell;
    cell_of[i] = last_cell;
    ++person_start[last_cell];
    node_start[last_cell] += (flags[i] & grid_flag::node) != 0;
  }

  // Counts to starts, with a closing entry.
  const std::size_t cells = person_start.size();
  person_start.push_back(0);
  node_start.push_back(0);
  std::uint32_t ps = 0, ns = 0;
  live_cells = 0;
  for (std::size_t c = 0; c <= cells; ++c) {
    const std::uint32_t pc = person_start[c], nc = node_start[c];
    live_cells += pc != 0;
    person_start[c] = ps;
    node_start[c] = ns;
    ps += pc;
    ns += nc;
  }
  persons.resize(on_grid);
  nodes.resize(mesh_nodes.size());

  // Place persons in index order: each cell's list comes out ascending.
  fill.assign(person_start.begin(), person_start.end() - 1);
  for (std::size_t i = 0; i < n; ++i) {
    if (cell_of[i] != kNone) persons[fill[cell_of[i]]++] = static_cast<std::uint32_t>(i);
  }
  fill.assign(node_start.begin(), node_start.end() - 1);
  for (std::uint32_t i : mesh_nodes) nodes[fill[cell_of[i]]++] = i;
}

}  // namespace quelta
