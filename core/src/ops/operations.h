// The operations routine: supply trucks, rescue dispatch and search, liaison patrols, false rescue
// requests.
#pragma once

#include "sim/world.h"

namespace quelta {

void run_operations(Sim& w);

}  // namespace quelta
