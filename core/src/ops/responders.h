// Responders: rescue teams, helicopters, supply trucks with the depot's stock, and liaisons,
// created on the scenario's schedules as persons of the world with an `Agent` record each.
// `Sim::add_agent` is the one way a responder enters the world.
#pragma once

#include "sim/world.h"

namespace quelta {

// Creates the responders the schedules call for by now and feeds the depot's stock. A world
// without people takes no responders: a responder is modelled on the world's first person.
void spawn_responders(Sim& w);

// Where teams and helicopters appear: the rescue base named by the scenario, else the
// headquarters site nearest the view centre, else site 0.
std::uint32_t rescue_base(const Sim& w);

}  // namespace quelta
