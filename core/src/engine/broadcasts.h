// Broadcasts: issuing them when their time comes and their reception every step while in force.
#pragma once

#include "sim/world.h"

namespace quelta {

void run_broadcasts(Sim& w);

}  // namespace quelta
