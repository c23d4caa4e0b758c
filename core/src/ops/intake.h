// Headquarters and operations intake, and the hourly checks of isolated settlements and unknown
// shelters.
#pragma once

#include "sim/world.h"

namespace quelta {

void intake_and_checks(Sim& w);

}  // namespace quelta
