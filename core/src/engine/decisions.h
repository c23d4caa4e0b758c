// People's decisions: evacuation, leaders' rounds, the end of stays, trips and leaving the area.
#pragma once

#include "sim/world.h"

namespace quelta {

void people_decide(Sim& w);

}  // namespace quelta
