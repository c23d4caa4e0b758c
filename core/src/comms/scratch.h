// Work storage of the communication phase, kept in the world between steps so that the phase
// allocates nothing once its lists have grown. Holds no information between steps except
// derived indexes that only ever catch up with the world's messages, and the serving towers
// of phones, kept while nothing they depend on has changed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "comms/grids.h"
#include "comms/pair_groups.h"
#include "comms/pair_levels.h"
#include "util/bitset_exchange.h"

namespace quelta {

// One thing to send in a device-to-device contact that cannot carry everything.
struct MeshItem {
  std::uint64_t order = 0;  // sending order: priority, creation minute, place in the listing
  std::uint32_t id = 0;     // message index, or the owner of a carried safety report
  std::uint32_t size = 0;   // bytes
  bool to_first = false;    // sent to the node that drew the contact
  bool is_report = false;
};

// What a contact reads of a node, copied once a step: most contacts end at the range check, and
// reading these few bytes of a drawn peer costs far less than reading its person record.
struct MeshNode {
  Vec2 pos;
  float speed_ms = 0;  // along its trip, 0 when not on a trip
  std::uint32_t site = 0;
  std::uint32_t person = 0;
  bool indoor = false;
  bool ios = false;
  bool unit = false;  // an active car navigation unit
};

// A mesh node as laid out in its cell's list: its position, and where its whole copy is.
struct MeshSlot {
  Vec2 pos;
  std::uint32_t node = 0;  // place in the node order
};

// Of one of a cell's 3 x 3 neighbour cells this step: where its node copies start, how many.
struct MeshSpan {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
};

// Of a cell holding nodes, the spans of its 3 x 3 neighbour cells, by offset, in one cache line:
// a contact's draw reads one line, not two. A cell's count fits while the step has fewer nodes
// than kMeshRowCounts.
struct alignas(64) MeshRow {
  std::uint32_t first[9];
  std::uint16_t count[9];
};
inline constexpr std::size_t kMeshRowCounts = 0x10000;

// A contact of the step that comes within range and is discovered, found before any exchange:
// its persons and the byte budget of its link.
struct MeshPlanned {
  std::uint32_t self = 0;
  std::uint32_t peer = 0;
  double budget = 0;
};

// A person's learning of a message over the link that sets something off, by the planned
// contact whose exchange delivered it.
struct MeshLearnt {
  std::uint32_t contact = 0;
  std::uint32_t person = 0;
  std::uint32_t message = 0;
};

// What exchanges write besides the two persons of each: their lists, the per-message counts of
// their deliveries (`got`, listed in `got_list`, entered into the records when the exchanges are
// done) and, for exchanges made on the step's threads, their counts and the learning they set
// off, entered in contact order once every contact is made. Chunks made at once keep to cache
// lines of their own.
struct alignas(64) MeshChunk {
  // Of one exchange: the active messages only the first, only the second side knows, and the
  // safety reports the first, the second side carries for the other; the reports each side
  // receives of a truncated exchange, and its items' order keys.
  std::vector<std::uint32_t> lacking[2];
  std::vector<std::uint32_t> reports[2];
  std::vector<std::uint32_t> received[2];
  std::vector<std::uint64_t> order;
  std::vector<std::uint32_t> got;
  std::vector<std::uint32_t> got_list;
  std::vector<MeshLearnt> learnt;
  std::vector<std::uint32_t> released;  // pooled blocks its exchanges let go, dropped after
  std::uint64_t exchanges = 0;
  std::uint64_t transfers = 0;
  std::uint64_t truncated = 0;
  std::uint64_t bytes = 0;
};

// Of one block of message indices, word by word as a known set's block holds them: its messages of
// each priority level, and of each level or higher (at_least[0] those of any level, at_least[6]
// none), and each message's level (0 for those of none). A level's words side by side let a talk
// mask a whole block at once.
struct TalkLevels {
  using Words = std::array<std::uint64_t, BitSet::kBlockWords>;
  std::array<Words, 6> level{};
  std::array<Words, 7> at_least{};
  std::array<std::uint8_t, BitSet::kBlockBits> of{};
};

// Two persons who talk this step, the one who started the talk first.
struct TalkPair {
  std::uint32_t first = 0;
  std::uint32_t second = 0;
};

// A message a talk held over the step's threads gave a person, to be entered in its record after.
struct TalkDelivery {
  std::uint32_t person = 0;
  std::uint32_t message = 0;
};

// One chunk's lists of talks held over the step's threads, and the deliveries it made, appended
// level after level.
struct alignas(64) TalkChunk {
  std::vector<std::uint64_t> picks;  // room for a talk's items, both ways
  std::vector<TalkDelivery> got;
  std::vector<std::uint32_t> released;  // pooled blocks its talks let go, dropped after
};

// Of a talk held over the step's threads: its deliveries, got[begin, end) of chunk `chunk`.
struct TalkSpan {
  std::uint32_t chunk = 0;
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
};

// Power at a site, as `site_power` (sim/world.h) settles it: restored from its time on; before,
// none but at a building, which has it while its zone's share of homes without power is at most
// the building's fixed draw.
inline constexpr std::int32_t kSiteDark = 0;
inline constexpr std::int32_t kSitePowered = 1;
inline constexpr std::int32_t kSiteByDraw = 2;
struct SitePower {
  std::int32_t code = kSiteDark;
  float draw = 0;  // a building's fixed draw, for kSiteByDraw
};

// A person's serving tower as last looked up, with what the lookup depended on.
struct TowerMemo {
  Vec2 pos;
  std::uint32_t tower = 0;
  std::uint32_t cell = 0;   // where the tower grid's cell of `pos` starts; kNone for no cell
  std::uint32_t epoch = 0;  // the cell's epoch at the lookup; 0 never looked up
  std::uint8_t carrier = 0;
};

// Serving towers kept between steps. Towers never move and a cell lists the same towers, so a
// phone's serving tower changes only when it moves, changes carrier, or a tower of its cell
// goes up or down; each cell counts the latter in its epoch.
struct CoverageMemo {
  std::vector<TowerMemo> person;     // per person
  std::vector<std::uint32_t> epoch;  // per cell, by where its elements start
  std::vector<std::uint8_t> up;      // per tower, as last seen
  // Per tower, where the cells that list it start: `cells[cell_first[t]]` on.
  std::vector<std::uint32_t> cell_first;
  std::vector<std::uint32_t> cells;
  // Per carrier, the grid's elements whose tag serves the carrier's phones, in grid order
  // (`candidates`, a row of as many entries as the grid has elements per carrier), and how many
  // of them come before each element position (`candidates_before`, a row of one more entry per
  // carrier): a cell's candidates run from the count at its first element to that at its end.
  std::vector<std::uint32_t> candidates;
  std::vector<std::uint32_t> candidates_before;
  std::uint32_t next_epoch = 1;
  std::size_t towers = 0;  // the tower list, grid and carriers the tables were made for
  std::size_t listed = 0;
  std::size_t carriers = 0;
};

struct CommScratch {
  PersonGrids grids;
  CoverageMemo coverage;

  // Of the phone pass: per site its power this step, and the phones with a sync or call due.
  std::vector<SitePower> site_power;
  std::vector<std::uint32_t> due_phones;
  // The charging pass's outputs per chunk of persons: the due phones (each list with room for the
  // chunk, its length apart), and the site user counts (the sites and one for none, rounded up to
  // whole cache lines, a chunk).
  std::vector<std::vector<std::uint32_t>> due_of_chunk;
  std::vector<std::uint32_t> due_count_of_chunk;
  std::vector<std::uint32_t> users_of_chunk;

  // Pooled copies of the internet's own blocks, which syncs leave devices referring to.
  BlockMirror internet_blocks;
  // Per block of the internet's set, one past the entry of `internet_log` that last brought it a
  // member, for the log's entries below `internet_changes_upto`: a device unchanged since its
  // last sync lacks only members of the blocks changed past its mark. `changed_blocks` lists
  // those of one sync. Off, such syncs read the log or pass over the whole sets.
  bool sync_changed_blocks = true;
  std::vector<std::uint32_t> internet_block_changed;
  std::vector<std::uint32_t> blocks_by_change;  // the blocks that took any, the last changed last
  std::size_t internet_changes_upto = 0;
  std::vector<std::uint32_t> changed_blocks;
  std::vector<std::uint32_t> news_blocks;  // the blocks of a board one reader takes news from

  // Messages of the kinds posted to social networks and of the kinds read from the internet,
  // filled up to message `kind_filters_upto`.
  BitSet sns_kinds;
  BitSet readable_kinds;
  std::size_t kind_filters_upto = 0;
  // The online messages of the kinds read from the internet, read from the internet's log up to
  // entry `readable_online_upto`: a read then compares the reader's set with one set rather than
  // with the internet through the kind filter.
  BitSet readable_online;
  std::size_t readable_online_upto = 0;

  // Sites of which a roster exists, found by scanning messages up to `rosters_upto`.
  std::vector<std::uint8_t> has_roster;
  std::size_t rosters_upto = 0;

  // Trapped messages whose case may still be pending, as a plain bit mask over message indices
  // with the ascending list of its non-zero words, filled up to message `trapped_upto`. An ended
  // case stays ended, so its message leaves for good: a call then looks only at the few cases
  // still open instead of every trapped message the caller ever heard of.
  std::vector<std::uint64_t> pending_trapped;
  std::vector<std::uint32_t> pending_words;
  std::size_t trapped_upto = 0;

  // Persons with a connected car navigation unit, ascending, so that unit sessions need not read
  // every record. Whether a unit is connected is settled when its person is made, and persons
  // are only ever appended: the list grows by the persons from `carnav_upto` on.
  std::vector<std::uint32_t> carnav_units;
  std::size_t carnav_upto = 0;

  std::vector<std::uint32_t> list;
  std::vector<std::uint32_t> fetched;      // what one internet sync downloads
  std::vector<std::uint64_t> message_mix;  // mix64 of each message index, for sync downloads
  // While `online_counts_held`, what learning online adds to messages' `known_count`, per message,
  // entered into the records at once after the phone turns (see `run_phones`), for the messages
  // from `online_counted[0]` to below `online_counted[1]`: the records lie a cache line and more
  // apart, and a step on which most app phones sync counts millions of downloads. With
  // `hold_online_counts` off, the counts go straight into the records.
  bool hold_online_counts = true;
  bool online_counts_held = false;
  std::vector<std::uint32_t> online_counts;
  std::array<std::uint32_t, 2> online_counted{};
  // Per 64 messages, the bits of those whose `learning_open` entry was set when the word was
  // made, for words whose 64 entries all existed then (see `learning_open_words`).
  std::vector<std::uint64_t> learning_open_words;
  std::vector<std::uint32_t> carried;
  std::vector<std::uint64_t> talk_picks;  // room for a talk's items, both ways
  // Pooled blocks the last talks held on this thread let go, dropped after them.
  std::vector<std::uint32_t> talk_released;
  std::vector<TalkPair> talk_pairs;
  std::vector<std::uint64_t> talk_drawers;  // per 64 persons, those who draw for a talk
  // Talks held over the step's threads (see hold_talks): the groups of the batch held and of the
  // batch drawn meanwhile, per chunk its lists, per talk its deliveries.
  std::array<PairGroups, 2> talk_batch_groups;
  PairGroupsWork talk_groups_work;
  std::vector<TalkChunk> talk_chunks;
  std::vector<TalkSpan> talk_spans;
  // Steps with several threads hold their talks split over them from this many talks on, in
  // chunks of at least talk_chunk_min talks. Fewer would not pay for the threads. The draw goes
  // on beside the holding of the talks drawn before, in batches of talk_batch talks.
  std::size_t talk_split_from = 512;
  std::size_t talk_chunk_min = 48;
  std::size_t talk_batch = 1024;
  // Of the last step held split: its batches and the most talks of one group.
  std::size_t talk_batches = 0;
  std::size_t talk_largest_group = 0;
  // Per block of message indices, the words of the by-priority sets, filled up to message
  // `talk_levels_upto`: a message joins its set when made, so words below the newest one's hold.
  std::vector<TalkLevels> talk_levels;
  std::size_t talk_levels_upto = 0;
  // Per message below mesh_size.size(), what an exchange reads of it: bytes, and priority with
  // creation minute as one sending key. Settled when a message is made.
  std::vector<std::uint32_t> mesh_size;
  std::vector<std::uint64_t> mesh_key;
  // Per message, whether learning it sets off more than its counters (trapped persons, tsunami
  // warnings).
  std::vector<std::uint8_t> mesh_learn;
  std::vector<std::uint32_t> mesh_learn_open;  // trapped messages whose mesh_learn is still set
  // Of the exchanges made one after another, as one chunk, and of those made on the step's
  // threads, one per chunk of a level of contacts.
  MeshChunk mesh_chunk;
  std::vector<MeshChunk> mesh_chunks;
  // Of this step's mesh nodes, in the order of the grid's ascending node list: their copies
  // (mesh_self), and laid out like the grid's per-cell lists, so that a drawn peer is read where
  // its cell's nodes are, not at its person index far away, their positions with their place in
  // mesh_self (mesh_pos). Most drawn peers are out of reach, told from the position alone; only
  // the few nearer read the whole copy. A node's own slot is the grid's node_slot.
  std::vector<MeshNode> mesh_self;
  std::vector<MeshSlot> mesh_pos;
  // On steps with rows: the cells holding nodes this step, ascending; per such cell, at its place
  // there, its neighbour cells' spans of node copies; per node in mesh_self order, its
  // cell's place; and per word of the grid's node bits, the cells holding nodes in the words
  // before it. A cell's place is so worked out from bits that stay near, where a table per cell
  // would be read scattered for every node.
  std::vector<MeshRow> mesh_near;
  std::vector<std::uint32_t> mesh_row;
  std::vector<std::uint32_t> mesh_cells;
  std::vector<std::uint32_t> mesh_row_base;
  std::vector<MeshPlanned> mesh_plan;  // the step's contacts within range, in drawing order
  // The planned contacts by level, when made on the step's threads.
  PairLevels mesh_levels;
  std::vector<MeshLearnt> mesh_learnt;  // of every chunk, in contact order
  // Contacts a step from which the exchanges are made on the step's threads, and the least
  // contacts of a chunk of a level; levels of fewer contacts are made on this thread.
  std::size_t mesh_split_from = 512;
  std::size_t mesh_chunk_least = 16;

  // Per mesh grid cell, the cell numbers of its 3 x 3 neighbourhood (kNone for a key not in
  // the grid or of a cell without nodes, kUnlooked until looked up), for the first `near_known`
  // cells of grid generation `near_generation`: cells keep their numbers, so the lookups of one
  // step serve the next. kNone in a cell's own place marks a cell not yet entered where its
  // neighbours looked it up in vain.
  std::vector<std::uint32_t> near_cells;
  // Per cell, a bit: its own entry is kNone, so that the step asks a small table, not each
  // node's scattered entry, whether its cell has to be entered.
  std::vector<std::uint64_t> near_pending;
  std::size_t near_known = 0;
  std::uint32_t near_generation = 0;
};

}  // namespace quelta
