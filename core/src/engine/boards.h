// Site boards: what is posted on each site's notice board.
#pragma once

#include "sim/world.h"

namespace quelta {

void update_boards(Sim& w);

// The readers' draw of a step into `drawn`, and where each board's readers end in it into `runs`:
// at each shelter whose board holds anything, in site order, every free occupant in turn draws a
// U24 and reads when it is below the read chance (`below` = u24_bound of it).
void draw_board_readers(Sim& w, std::uint32_t below, std::vector<std::uint32_t>& drawn,
                        std::vector<BoardRun>& runs);
namespace plain {
// The readers' draw occupant by occupant, at the read chance.
void draw_board_readers(Sim& w, float chance, std::vector<std::uint32_t>& drawn,
                        std::vector<BoardRun>& runs);
}  // namespace plain

// The counts of knowers held from `hold_online_counts` to `enter_online_counts`
// (`comm_scratch.online_counts`), made to reach every message.
std::uint32_t* held_online_counts(Sim& w);

// Every post goes through these, which mark the blocks of the board that changed and when.
// True when m was not on the board yet.
bool pin_on_board(Site& s, std::uint32_t m);
// Posts an ascending list, keeping in it those that were not on the board yet.
void pin_on_board_ascending(Site& s, std::vector<std::uint32_t>& items);

// What a reader lacks of the board, ascending, as `known.missing_from(board)` gives it. `seen`
// is where and at what count the reader last read a board in full: the board's blocks that have
// not changed since that count hold nothing the reader lacks (sets only grow), so only the
// others are compared.
void board_news(const Site& s, std::uint32_t site, BoardSeen seen, const BitSet& known,
                std::vector<std::uint32_t>& out);
// `board_news` taken into `known` as `insert_ascending` of it would, block by block, into `out`
// alike. `mixes` as for `BitSet::exchange_with`.
void take_board_news(const Site& s, std::uint32_t site, BoardSeen seen, BitSet& known,
                     std::span<const std::uint64_t> mixes, std::vector<std::uint32_t>& out);
// As `take_board_news`, with the same list, members, count, digest and extent, but the reader
// comes to refer to the board's full and pooled blocks it takes whole instead of making their
// words: a reader who last looked long ago mostly lacks whole blocks the board holds.
void adopt_board_news(const Site& s, std::uint32_t site, BoardSeen seen, BitSet& known,
                      std::span<const std::uint64_t> mixes, std::vector<std::uint32_t>& out);

}  // namespace quelta
