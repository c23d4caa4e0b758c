// Movement along trips, cut roads found on the way, and arrivals.
#pragma once

#include "sim/world.h"

namespace quelta {

void move_people(Sim& w);

// Lists the free persons on a trip, ascending, at the front of `out`; returns how many. Moving
// one changes no other person's activity or state, so those listed before the moves are those
// the moves would find travelling as they reach them.
std::size_t list_travellers(const People& people, std::vector<std::uint32_t>& out);

}  // namespace quelta
