// The person grid and the mesh grid of one step: square cells of max(mesh range, 10) metres
// listing, in index order, the persons on the map and the device-to-device nodes in them. Both
// are rebuilt by every step into flat lists whose storage is kept in the world, so that steps
// after the first allocate nothing. Cells keep their numbers from step to step, so a person
// who has not moved is placed without a table lookup.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/geometry.h"

namespace quelta {

struct Sim;

// Per-person flags of the step's grids.
namespace grid_flag {
inline constexpr std::uint8_t on_grid = 1;  // alive and on the map
inline constexpr std::uint8_t free = 2;     // and neither trapped nor dead
inline constexpr std::uint8_t node = 4;     // a device-to-device node
inline constexpr std::uint8_t unit = 8;     // an active car navigation unit
}  // namespace grid_flag

struct PersonGrids {
  float cell_m = 0;

  // Open-addressed table from a cell's key to its cell number (kNone marks a free slot). Key
  // and number share a slot, so that a lookup touches one cache line.
  struct Slot {
    std::uint64_t key = 0;
    std::uint32_t cell = 0xFFFFFFFFu;  // kNone while free
  };
  std::vector<Slot> slots;
  std::vector<std::uint64_t> cell_keys;  // per cell number: its key

  // Per cell number: where its persons and its nodes start in `persons` and `nodes`; one extra
  // entry closes the last cell. Cells nobody stands in this step have empty lists.
  std::vector<std::uint32_t> person_start;
  std::vector<std::uint32_t> node_start;
  std::vector<std::uint32_t> persons;
  std::vector<std::uint32_t> nodes;
  std::vector<std::uint32_t> fill;  // counting-sort cursors

  std::vector<std::uint32_t> cell_of;     // per person: cell number, kNone when off the grid
  std::vector<std::uint8_t> flags;        // per person: grid_flag bits
  std::vector<std::uint32_t> mesh_nodes;  // every node, ascending
  std::vector<std::uint32_t> units;       // every active car navigation unit, ascending

  // Per person: the position last placed and its cell, reused while the person stands still.
  // After a rebuild, placed_at is the position of everybody on the grid.
  std::vector<Vec2> placed_at;
  std::vector<std::uint32_t> placed_cell;
  // Per person: the key of placed_cell, so that a mover who stays in its cell is told without
  // reading the cell's key at a scattered place.
  std::vector<std::uint64_t> placed_key;
  std::vector<std::uint32_t> movers;  // rebuild's list of persons whose cell key changed
  std::size_t live_cells = 0;         // cells with somebody in them at the last rebuild
  // Cells that emptied are dropped once they outnumber the occupied ones by this much.
  std::size_t stale_cell_slack = 4096;
  std::uint32_t generation = 0;  // counts renumberings: cell numbers hold within one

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
  // The cell number of (cx, cy), or kNone; a cell may be known but empty this step.
  std::uint32_t find(std::int32_t cx, std::int32_t cy) const;
  // Inline: the talk and mesh passes ask them for many persons at every step.
  Range persons_in(std::uint32_t cell) const {
    return {persons.data() + person_start[cell], persons.data() + person_start[cell + 1]};
  }
  Range nodes_in(std::uint32_t cell) const {
    return {nodes.data() + node_start[cell], nodes.data() + node_start[cell + 1]};
  }

  // Rebuilds both grids from the world's people.
  void rebuild(const Sim& w);
  // Room in the per-person lists for n persons.
  void reserve(std::size_t n);
  std::uint32_t find_or_add(std::uint64_t key);
  void grow_table();
  void rehash(std::size_t capacity);
  void forget_cells();
  void drop_empty_cells();
};

}  // namespace quelta
