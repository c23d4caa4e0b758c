#include "ops/responders.h"

namespace quelta {

void spawn_responders(Sim&) {}

}  // namespace quelta
