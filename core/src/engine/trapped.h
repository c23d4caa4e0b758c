// Trapped people: the neighbour who may notice each case, the case's message, death and neighbour
// rescue.
#pragma once

#include "sim/world.h"

namespace quelta {

void trapped_people(Sim& w);

}  // namespace quelta
