// Shelters: occupants, stocks and consumption, shortages, reports and rosters.
#pragma once

#include "sim/world.h"

namespace quelta {

void run_shelters(Sim& w);

}  // namespace quelta
