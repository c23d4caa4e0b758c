#include "engine/hazards.h"

namespace quelta {

void tsunami_arrival(Sim&) {}

void start_fires(Sim&) {}

}  // namespace quelta
