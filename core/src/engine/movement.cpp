#include "engine/movement.h"

namespace quelta {

void move_people(Sim&) {}

}  // namespace quelta
