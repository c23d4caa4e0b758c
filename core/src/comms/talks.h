// Face-to-face talks: the person and mesh grids of the step, household reports taken up by car
// navigation units, the window of recent messages, passers-by noticing trapped people, and the
// talks themselves with `Sim::talk_exchange`.
#pragma once

#include "comms/comm_step.h"
#include "sim/world.h"

namespace quelta {

// Sub-phase 8, in its fixed order: grids, household take-up, recent floor, noticing, talks.
void run_talks(Sim& w, CommStep& step);

void advance_recent_floor(Sim& w);
void notice_trapped(Sim& w);
void hold_talks(Sim& w);
// The step's talking pairs into `pairs`, in person order: each free person on the map draws once
// and talks when the draw's top 24 bits are below `below`, then picks a partner nearby.
void draw_talk_pairs(Sim& w, std::uint32_t below, std::vector<TalkPair>& pairs);
// The number of 24-bit values k with k * 2^-24 < chance: a draw whose top 24 bits are below it is
// one for which Rng::u24() < chance.
std::uint32_t u24_bound(float chance);
// Which of the generator's buffered outputs have their top 24 bits below `below`: bit k for
// output k.
std::uint64_t passing_draws(const Rng& rng, std::uint32_t below);
// A talk both ways, as talk_exchange(a, b) then talk_exchange(b, a) with the world's scratch.
void talk_both_ways(Sim& w, std::uint32_t a, std::uint32_t b, std::uint32_t limit);

}  // namespace quelta
