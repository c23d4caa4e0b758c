// Site boards: what is posted on each site's notice board.
#pragma once

#include "sim/world.h"

namespace quelta {

void update_boards(Sim& w);

}  // namespace quelta
