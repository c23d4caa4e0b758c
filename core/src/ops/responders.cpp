#include "ops/responders.h"

namespace quelta {

void spawn_responders(Sim&) {}

void Sim::add_agent(AgentKind, std::uint32_t, bool, bool) {}

}  // namespace quelta
