// Responders: rescue teams, helicopters, supply trucks with the depot's stock, and liaisons,
// created on the scenario's schedules.
#pragma once

#include "sim/world.h"

namespace quelta {

void spawn_responders(Sim& w);

}  // namespace quelta
