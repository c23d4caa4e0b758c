/*
 * Frees an agent from its task midway, so that the next planning can take the task up again.
 */
#include "ops/release.h"

#include "util/fatal.h"

namespace quelta {

void release_agent_task(Sim& w, std::uint32_t agent) {
  Agent& a = checked_at(w.agents, agent, "agent");
  switch (a.state) {
    case AgentState::rescue: {
      TrappedCase& c = checked_at(w.trapped, a.target, "trapped case");
      // Only a pending case still held by this agent loses its team.
      if (c.team == agent && c.outcome == 0) c.team = kNone;
      break;
    }
    case AgentState::supply:
      w.depot_water += a.water_l;
      w.depot_food += a.food;
      a.water_l = 0;
      a.food = 0;
      break;
    default:
      break;
  }
  a.state = AgentState::idle;
}

}  // namespace quelta
