#include "engine/movement.h"

namespace quelta {

void move_people(Sim&) {}

void Sim::report_at_hq(std::uint32_t, std::uint32_t) {}

void Sim::visit_board(std::uint32_t, std::uint32_t) {}

}  // namespace quelta
