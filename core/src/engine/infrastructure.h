// Stations, power, road reopening and emergency-call lines: the world's infrastructure brought up
// to the step's time.
#pragma once

#include "sim/world.h"

namespace quelta {

void update_power(Sim& w);
void update_stations(Sim& w);
void reopen_roads(Sim& w);
void refill_emergency_lines(Sim& w);

}  // namespace quelta
