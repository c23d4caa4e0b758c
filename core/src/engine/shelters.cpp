#include "engine/shelters.h"

namespace quelta {

void run_shelters(Sim&) {}

std::uint32_t Sim::staff_report(std::uint32_t, MsgKind, std::string) { return kNone; }

}  // namespace quelta
