// Broadcasts: issuing them when their time comes (known at once online, to operations and to
// every headquarters, and by cell broadcast to phones under a working tower), and every step
// their reception by television, radio and loudspeakers while they are in force.
#pragma once

#include "sim/world.h"

namespace quelta {

// The phase: issuing, then reception.
void run_broadcasts(Sim& w);

// Issues, strictly in list order, the broadcasts whose time has come.
void issue_broadcasts(Sim& w);
// One step of reception of every broadcast in force, for whoever has not heard it yet.
void receive_broadcasts(Sim& w);

}  // namespace quelta
