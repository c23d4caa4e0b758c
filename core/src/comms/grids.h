// The person grid and the mesh grid of one step: square cells of max(mesh range, 10) metres
// listing, in index order, the persons on the map and the device-to-device nodes in them. Cells
// keep their numbers and their person lists from step to step: a step rewrites only the lists
// of cells somebody left or came to, while the node lists are laid out afresh as one flat list.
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

  // Per cell number: where its persons lie in `persons`, how many, and how many fit there before
  // the list has to move to the end of `persons`. Slots of moved or emptied lists lie unused
  // until `persons` is laid out afresh. Cells nobody stands in this step have empty lists. The
  // fields share a record, so that a draw or a rebuild's visit to a cell reads one line.
  struct CellList {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    std::uint32_t room = 0;
    std::uint32_t mark = 0;  // the rebuild that last touched the cell
  };
  std::vector<CellList> cell_lists;
  std::vector<std::uint32_t> persons;
  // Per cell number holding nodes: where they start in `nodes`, and where they end in the next
  // entry; one extra entry closes the last cell. Only those entries are set, in a pass over the
  // cells that hold nodes (few of all the cells kept): the others are 0, and a cell's bit in
  // node_bits tells whether its entries mean anything.
  std::vector<std::uint32_t> node_start;
  std::vector<std::uint64_t> node_bits;  // per cell, a bit: it holds nodes
  std::vector<std::uint32_t> node_set;   // the node_start entries set, cleared by the next layout
  std::vector<std::uint32_t> nodes;
  std::vector<std::uint32_t> fill;  // counting-sort cursors

  std::vector<std::uint32_t> cell_of;     // per person: cell number, kNone when off the grid
  std::vector<std::uint8_t> flags;        // per person: grid_flag bits, 0 while off the grid
  std::vector<std::uint32_t> mesh_nodes;  // every node, ascending
  // Per node in mesh_nodes order: its cell, and its place in `nodes`. Read in turn, they spare
  // whoever lays the nodes out again a scattered read of cell_of and of a cursor per node.
  std::vector<std::uint32_t> node_cell;
  std::vector<std::uint32_t> node_slot;
  std::vector<std::uint32_t> units;  // every active car navigation unit, ascending

  // Per person: the position last placed and its cell, reused while the person stands still.
  // After a rebuild, placed_at is the position of everybody on the grid. placed_key is the key
  // of placed_at's cell whenever placed_cell is a cell.
  std::vector<Vec2> placed_at;
  std::vector<std::uint64_t> placed_key;
  std::vector<std::uint32_t> placed_cell;
  std::vector<std::uint32_t> movers;       // rebuild's list of persons whose cell key changed
  std::vector<std::uint64_t> mover_keys;   // and their new keys
  std::vector<std::uint32_t> mover_cells;  // and the cells they stood in at the last rebuild
  // Rebuild's cells whose person list changed (each once, by its list's mark), and the persons who
  // came to a cell, in index order and grouped by cell.
  std::vector<std::uint32_t> touched;
  std::vector<std::uint32_t> leavers;  // per touched cell: how many of its list left it
  std::uint32_t touch_round = 0;
  std::vector<std::uint32_t> arrivals;
  std::vector<std::uint32_t> grouped;
  // The flag pass's outputs per chunk of persons, joined in chunk order: the cells left by those
  // who left the grid, the movers with their keys and cells, the units and the nodes.
  struct ChunkLists {
    std::vector<std::uint32_t> left;
    std::vector<std::uint32_t> movers;
    std::vector<std::uint64_t> mover_keys;
    std::vector<std::uint32_t> mover_cells;
    std::vector<std::uint32_t> units;
    std::vector<std::uint32_t> nodes;
    std::size_t on_grid = 0;
  };
  std::vector<ChunkLists> chunk_lists;
  // Unused slots in `persons` beyond twice the persons on the grid that make a rebuild lay the
  // lists out afresh.
  std::size_t spare_slots = 65536;
  std::uint32_t layouts = 0;   // counts the rebuilds that laid every list out afresh
  std::size_t live_cells = 0;  // cells with somebody in them at the last rebuild
  // Cells that emptied are dropped once all cells number more than twice the occupied ones and
  // this many: until then whoever comes back to one finds it, with no new cell number and no new
  // look-up of its neighbours for the mesh.
  std::size_t stale_cell_slack = 65536;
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
  std::uint64_t key_at(Vec2 p) const;
  // The cell number of (cx, cy), or kNone; a cell may be known but empty this step.
  std::uint32_t find(std::int32_t cx, std::int32_t cy) const;
  // Inline: the talk and mesh passes ask them for many persons at every step.
  Range persons_in(std::uint32_t cell) const {
    const CellList& list = cell_lists[cell];
    const std::uint32_t* first = persons.data() + list.first;
    return {first, first + list.count};
  }
  bool holds_nodes(std::uint32_t cell) const {
    return ((node_bits[cell >> 6] >> (cell & 63)) & 1) != 0;
  }
  Range nodes_in(std::uint32_t cell) const {
    if (!holds_nodes(cell)) return {nodes.data(), nodes.data()};
    return {nodes.data() + node_start[cell], nodes.data() + node_start[cell + 1]};
  }

  // Rebuilds both grids from the world's people, on the world's step threads or on `threads`
  // (the same grids for any count).
  void rebuild(const Sim& w);
  void rebuild(const Sim& w, std::uint32_t threads);
  // Flags and placed positions of persons [begin, end), with their lists into `out`.
  void flag_persons(const Sim& w, std::uint32_t begin, std::uint32_t end, ChunkLists& out);
  // Person lists of every cell afresh from cell_of, each with some room to grow.
  void lay_out_persons();
  // Rewrites the lists of the touched cells: drops who left, merges in the arrivals.
  void update_touched_cells();
  void touch(std::uint32_t cell);
  // Touches the cell somebody on its list left.
  void leave(std::uint32_t cell);
  // Room in the per-person lists for n persons.
  void reserve(std::size_t n);
  std::uint32_t find_or_add(std::uint64_t key);
  void grow_table();
  void rehash(std::size_t capacity);
  void forget_cells();
  void drop_empty_cells();
  // Lays the node lists out from mesh_nodes and cell_of, passing over the cells that hold nodes.
  void lay_out_nodes();
};

}  // namespace quelta
