// Hazards at fixed times: the tsunami reaching each coastal settlement, where the world counts
// who is still in the inundation area, and fires, seen by those near them when they break out.
// No random draws.
#pragma once

#include "sim/world.h"

namespace quelta {

void tsunami_arrival(Sim& w);
void start_fires(Sim& w);

}  // namespace quelta
