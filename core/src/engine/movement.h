// Movement along trips, cut roads found on the way, and arrivals.
#pragma once

#include "sim/world.h"

namespace quelta {

void move_people(Sim& w);

}  // namespace quelta
