// Calls and social networks: a person's safety confirmation to the family, trapped reports to
// the emergency lines, social-network posts (with the false rescue requests born there) and
// reading the internet, and when the person calls next.
#pragma once

#include "comms/comm_step.h"
#include "sim/world.h"

namespace quelta {

// Drops the trapped messages whose case has ended from the calls' list of open cases; cheap,
// once per step before the calls.
void forget_ended_cases(Sim& w);

// The call turn of a person whose call is due, with this step's link outcome.
void make_call(Sim& w, CommStep& step, std::uint32_t person, const LinkOutcome& link);

}  // namespace quelta
