// Face-to-face talks: the person and mesh grids of the step, household reports collected by car
// navigation units, the window of recent messages, passers-by noticing trapped people, and the
// talks themselves with `Sim::talk_exchange`.
#pragma once

#include "comms/comm_step.h"
#include "sim/world.h"

namespace quelta {

// Sub-phase 8, in its fixed order: grids, household reports, recent floor, noticing, talks.
void run_talks(Sim& w, CommStep& step);

void advance_recent_floor(Sim& w);
void notice_trapped(Sim& w);
void hold_talks(Sim& w);
// The step's talking pairs into `pairs`, in person order. The talk rule: each free person on the
// map draws once, a U24 below the talk chance (`below` = u24_bound of it); when the draw passes,
// the person picks up to three partners among those in its grid cell, and talks with the first who
// is free and within 10 m.
void draw_talk_pairs(Sim& w, std::uint32_t below, std::vector<TalkPair>& pairs);
namespace plain {
// The talk rule drawn person by person, at the talk chance: each drawing person draws the
// generator's next output, and a talker picks its partners right after.
void draw_talk_pairs(Sim& w, float chance, std::vector<TalkPair>& pairs);
}  // namespace plain
// A talk both ways, as talk_exchange(a, b) then talk_exchange(b, a) with the world's scratch.
void talk_both_ways(Sim& w, std::uint32_t a, std::uint32_t b, std::uint32_t limit);

}  // namespace quelta
