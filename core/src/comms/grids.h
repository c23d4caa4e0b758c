// The person grid and the mesh grid of one step: square cells of max(mesh range, 10) metres
// listing, in index order, the persons on the map and the device-to-device nodes in them. Both
// are rebuilt by every step into flat lists whose storage is kept in the world, so that steps
// after the first allocate nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/geometry.h"

namespace quelta {

struct Sim;

struct PersonGrids {
  float cell_m = 10.0f;

  // Open-addressed table from a cell's key to its cell number; `slot_cell` is kNone for a free
  // slot. Only the slots used in a step are cleared for the next.
  std::vector<std::uint64_t> slot_key;
  std::vector<std::uint32_t> slot_cell;
  std::vector<std::uint32_t> used_slots;  // per cell number: its slot
  std::vector<std::uint64_t> cell_keys;   // per cell number: its key

  // Per cell number: where its persons and its nodes start in `persons` and `nodes`; one extra
  // entry closes the last cell.
  std::vector<std::uint32_t> person_start;
  std::vector<std::uint32_t> node_start;
  std::vector<std::uint32_t> persons;
  std::vector<std::uint32_t> nodes;
  std::vector<std::uint32_t> fill;  // counting-sort cursors

  std::vector<std::uint32_t> cell_of;     // per person: cell number, kNone when off the grid
  std::vector<std::uint8_t> is_node;      // per person: a device-to-device node this step
  std::vector<std::uint32_t> mesh_nodes;  // every node, ascending

  struct Range {
    const std::uint32_t* first = nullptr;
    const std::uint32_t* last = nullptr;
    const std::uint32_t* begin() const { return first; }
    const std::uint32_t* end() const { return last; }
    std::size_t size() const { return static_cast<std::size_t>(last - first); }
    bool empty() const { return first == last; }
    std::uint32_t operator[](std::size_t k) const { return first[k]; }
  };

  // Cell coordinates of a position (floors in 32-bit floats, saturating, NaN gives 0).
  void cell_at(Vec2 p, std::int32_t& cx, std::int32_t& cy) const;
  // The cell number of (cx, cy), or kNone when nobody on the map is in it.
  std::uint32_t find(std::int32_t cx, std::int32_t cy) const;
  Range persons_in(std::uint32_t cell) const;
  Range nodes_in(std::uint32_t cell) const;

  // Rebuilds both grids from the world's people.
  void rebuild(const Sim& w);
  std::uint32_t find_or_add(std::uint64_t key);
  void grow_table();
};

}  // namespace quelta
