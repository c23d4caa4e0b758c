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

// A device-to-device node: alive, on the map, and an app phone with charge or an active car
// navigation unit. A trapped person's phone counts.
bool is_mesh_node(const Person& p) {
  if (p.state == 2 || p.exited != kNoExit) return false;
  return (p.has_app && p.has_phone && p.battery > 0.0f) || carnav_active(p);
}

}  // namespace

void PersonGrids::cell_at(Vec2 p, std::int32_t& cx, std::int32_t& cy) const {
  cx = saturating_cast<std::int32_t>(std::floor(p.x / cell_m));
  cy = saturating_cast<std::int32_t>(std::floor(p.y / cell_m));
}

std::uint32_t PersonGrids::find(std::int32_t cx, std::int32_t cy) const {
  if (slot_key.empty()) return kNone;
  const std::uint64_t key = cell_key(cx, cy);
  const std::size_t mask = slot_key.size() - 1;
  for (std::size_t s = mix64(key) & mask;; s = (s + 1) & mask) {
    if (slot_cell[s] == kNone) return kNone;
    if (slot_key[s] == key) return slot_cell[s];
  }
}

void PersonGrids::grow_table() {
  const std::size_t capacity = slot_key.size() * 2;
  slot_key.assign(capacity, 0);
  slot_cell.assign(capacity, kNone);
  const std::size_t mask = capacity - 1;
  for (std::uint32_t cell = 0; cell < cell_keys.size(); ++cell) {
    std::size_t s = mix64(cell_keys[cell]) & mask;
    while (slot_cell[s] != kNone) s = (s + 1) & mask;
    slot_key[s] = cell_keys[cell];
    slot_cell[s] = cell;
    used_slots[cell] = static_cast<std::uint32_t>(s);
  }
}

std::uint32_t PersonGrids::find_or_add(std::uint64_t key) {
  if (2 * (used_slots.size() + 1) > slot_key.size()) grow_table();
  const std::size_t mask = slot_key.size() - 1;
  for (std::size_t s = mix64(key) & mask;; s = (s + 1) & mask) {
    if (slot_cell[s] == kNone) {
      const auto cell = static_cast<std::uint32_t>(used_slots.size());
      slot_key[s] = key;
      slot_cell[s] = cell;
      used_slots.push_back(static_cast<std::uint32_t>(s));
      cell_keys.push_back(key);
      person_start.push_back(0);
      node_start.push_back(0);
      return cell;
    }
    if (slot_key[s] == key) return slot_cell[s];
  }
}

PersonGrids::Range PersonGrids::persons_in(std::uint32_t cell) const {
  return {persons.data() + person_start[cell], persons.data() + person_start[cell + 1]};
}

PersonGrids::Range PersonGrids::nodes_in(std::uint32_t cell) const {
  return {nodes.data() + node_start[cell], nodes.data() + node_start[cell + 1]};
}

void PersonGrids::rebuild(const Sim& w) {
  cell_m = std::max(static_cast<float>(w.params.mesh_range_m), 10.0f);
  const std::size_t n = w.people.size();

  // Sized by the cells of the last step, not by persons: people share cells, and a small table
  // stays in cache. It grows when it would fill beyond half.
  if (slot_key.empty()) {
    slot_key.assign(kMinSlots, 0);
    slot_cell.assign(kMinSlots, kNone);
  } else {
    for (std::uint32_t s : used_slots) slot_cell[s] = kNone;
  }
  used_slots.clear();
  cell_keys.clear();
  person_start.clear();
  node_start.clear();
  cell_of.resize(n);
  is_node.resize(n);
  mesh_nodes.clear();

  // Count persons and nodes per cell (person_start and node_start hold counts for now).
  std::size_t on_grid = 0;
  std::uint64_t last_key = 0;
  std::uint32_t last_cell = kNone;
  for (std::size_t i = 0; i < n; ++i) {
    const Person& p = w.people[i];
    if (p.state == 2 || p.exited != kNoExit) {
      cell_of[i] = kNone;
      is_node[i] = 0;
      continue;
    }
    std::int32_t cx, cy;
    cell_at(p.pos, cx, cy);
    // Household members stand side by side and follow each other in index order.
    const std::uint64_t key = cell_key(cx, cy);
    if (last_cell == kNone || key != last_key) {
      last_key = key;
      last_cell = find_or_add(key);
    }
    const std::uint32_t cell = last_cell;
    cell_of[i] = cell;
    ++person_start[cell];
    ++on_grid;
    const bool node = is_mesh_node(p);
    is_node[i] = node;
    if (node) {
      ++node_start[cell];
      mesh_nodes.push_back(static_cast<std::uint32_t>(i));
    }
  }

  // Counts to starts, with a closing entry.
  const std::size_t cells = person_start.size();
  person_start.push_back(0);
  node_start.push_back(0);
  std::uint32_t ps = 0, ns = 0;
  for (std::size_t c = 0; c <= cells; ++c) {
    const std::uint32_t pc = person_start[c], nc = node_start[c];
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
