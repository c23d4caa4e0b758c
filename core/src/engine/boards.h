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

// Every post goes through these, which mark the blocks of the board that changed and when.
// True when m was not on the board yet.
bool pin_on_board(Site& s, std::uint32_t m);
// Posts an ascending list, keeping in it those that were not on the board yet.
void pin_on_board_ascending(Site& s, std::vector<std::uint32_t>& items);

// The board's blocks that may hold members a reader lacks, ascending, into `out`. `seen` is
// where and at what count the reader last read a board in full: the board's blocks that have not
// changed since that count hold nothing the reader lacks (sets only grow), so only the others are
// listed; every block the board holds when that read tells nothing. A reader takes in its news by
// `exchange` over these blocks.
void news_blocks(const Site& s, std::uint32_t site, BoardSeen seen,
                 std::vector<std::uint32_t>& out);

}  // namespace quelta
