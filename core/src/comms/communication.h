// Communication: phones and coverage, satellite links, calls, app sessions, car navigation, talks,
// device-to-device exchange and shelter reports, in their fixed order.
#pragma once

#include "sim/world.h"

namespace quelta {

void communicate(Sim& w);

}  // namespace quelta
