// Trapped people: the neighbour who may notice each case (at the quake), each case's message,
// death with the reason help came too late, and the rescue of light cases by neighbours.
#pragma once

#include "sim/world.h"

namespace quelta {

void trapped_people(Sim& w);

}  // namespace quelta
