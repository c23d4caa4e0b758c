#include "engine/infrastructure.h"

namespace quelta {

void update_power(Sim&) {}

void update_stations(Sim&) {}

void reopen_roads(Sim&) {}

void refill_emergency_lines(Sim&) {}

bool Sim::has_power(std::uint32_t) const { return false; }

}  // namespace quelta
