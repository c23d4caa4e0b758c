#include "engine/decisions.h"

namespace quelta {

void people_decide(Sim&) {}

bool Sim::plan_trip(std::uint32_t) { return false; }

}  // namespace quelta
