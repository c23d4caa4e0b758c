// Stations, power, road reopening and emergency-call lines: the world's infrastructure brought up
// to the step's time before anybody moves or decides. Also `Sim::has_power`, the one test of
// whether a person's place has electricity, valid once the step's power table is built. No random
// draws.
#pragma once

#include "sim/world.h"

namespace quelta {

// Each zone's share of homes without power at the current hour.
void update_power(Sim& w);
// Moves each station's load to the previous step's and decides which stations are on the air.
void update_stations(Sim& w);
// Issues the reopening message of every road whose cut has ended, known at once to operations,
// the internet and every headquarters.
void reopen_roads(Sim& w);
// Refills each zone's emergency-call lines, up to one hour's worth.
void refill_emergency_lines(Sim& w);

}  // namespace quelta
