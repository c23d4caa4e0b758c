#include "engine/trapped.h"

namespace quelta {

void trapped_people(Sim&) {}

}  // namespace quelta
