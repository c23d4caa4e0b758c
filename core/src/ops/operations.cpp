/*
 * Runs each responder that is not travelling through the handler for its role, in index order,
 * then moves the supply planning clock. Agents here also get briefed from what operations know and
 * can be sent on straight-line trips on foot.
 */
#include "ops/operations.h"

#include <bit>

#include "util/convert.h"

namespace quelta {

void run_operations(Sim& w) {
  // Agents are only added by the responders phase, never here.
  const auto n = static_cast<std::uint32_t>(w.agents.size());
  // With in_phase set, the first rescue planning lists the open requests once and every later
  // planning in the phase reuses that list; clearing open_listed forces it to be listed afresh.
  w.ops_scratch.in_phase = true;
  w.ops_scratch.open_listed = false;
  for (std::uint32_t i = 0; i < n; ++i) {
    // An agent has arrived as soon as its person stops travelling.
    if (w.people.doing[w.agents[i].person] == Activity::Kind::Trip) continue;
    switch (w.people.role[w.agents[i].person]) {
      case AgentKind::rescue:
        operate_rescue_team(w, i);
        break;
      case AgentKind::truck:
        operate_truck(w, i);
        break;
      case AgentKind::liaison:
        operate_liaison(w, i);
        break;
      default:
        break;
    }
  }
  w.ops_scratch.in_phase = false;
  // The clock moves only once it is due: with plan_every_h of 2 at t 300, next_plan becomes 420.
  if (w.t >= w.next_plan) w.next_plan = w.t + to_f32(w.spec.supply.plan_every_h * 60.0);
}

void Sim::brief_agent(std::uint32_t person) {
  std::vector<std::uint32_t> missing;
  known[person].missing_from(ops_msgs, nullptr, missing);
  for (std::uint32_t m : missing) deliver(person, m, Channel::briefing);
}

void start_straight_trip(Sim& w, std::uint32_t person, Vec2 target, float speed) {
  Person& p = w.people[person];
  Trip& trip = p.activity.trip;
  trip.points.clear();
  trip.leg_roads.clear();
  trip.points.push_back(w.people.pos[person]);
  trip.points.push_back(target);
  trip.leg_roads.push_back(kNone);
  trip.purpose = TripPurpose::Task;
  trip.target = kNone;
  trip.speed = speed;
  trip.departed_t = w.t;
  trip.on_foot = true;
  w.enter_leg(person, 0, 0);
  w.set_doing(person, Activity::Kind::Trip);
}

}  // namespace quelta
