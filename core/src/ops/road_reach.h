// Whether a few far goals lie in the part of the road graph a responder can reach, decided
// without walking all of that part where the goals sit in small regions cut off from it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "sim/world.h"

namespace quelta {

// The walk of `Sim::mark_road_reach` from `start` over the legs open to the walker (their road
// not stamped `closed_id` in `s.closed_in`, their minutes in `minutes` finite), taken only as far
// as it takes to decide every goal. Each goal's region is walked from the goal, one node at a
// time beside one node of the walk from the start: a region taken whole without meeting that walk
// is cut off from the start (legs are open alike both ways along a road), one that meets it is
// reached. `reached` (one entry per road node, all zero on entry) ends up 1 at every goal the
// walk reaches and 0 at every other goal; at other nodes a 1 is a node reached and a 0 says
// nothing, unless the call returns true: then the walk from the start was taken whole and
// `reached` is what a whole walk marks. `stack` and `region` are scratch.
bool reach_goals(const RouteScratch& s, const std::vector<float>& minutes, std::uint32_t closed_id,
                 std::uint32_t start, std::span<const std::uint32_t> goals,
                 std::vector<std::uint8_t>& reached, std::vector<std::uint32_t>& stack,
                 std::vector<std::uint32_t>& region);

// Keeps a whole walk's `reached` from `start` in the mode, with `s.closed` closed, for later walks
// alike; the oldest kept gives way once all slots are taken.
void remember_reach(RouteScratch& s, std::uint32_t start, bool drives,
                    const std::vector<std::uint8_t>& reached);

}  // namespace quelta
