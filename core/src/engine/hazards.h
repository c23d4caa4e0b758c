// Hazards: tsunami arrival at settlements and fires.
#pragma once

#include "sim/world.h"

namespace quelta {

void tsunami_arrival(Sim& w);
void start_fires(Sim& w);

}  // namespace quelta
