// Giving up a responder's task midway, as when a vehicle finds its way cut and no other way: the
// agent becomes idle without losing what the task held.
#pragma once

#include <cstdint>

#include "sim/world.h"

namespace quelta {

// Returns the agent to idle. A pending rescue case it was sent to loses its team and becomes a
// candidate for the next planning; a supply load goes back to the depot stock, from which the next
// planning loads a truck afresh (a load left on board would be replaced there, not added to).
void release_agent_task(Sim& w, std::uint32_t agent);

}  // namespace quelta
