// Work lists of the intake and operations phases, kept in the world and reused from step to step
// so that planning allocates nothing; they hold nothing between steps, but for the index of the
// persons of each settlement, which only catches up with persons joining the table.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace quelta {

struct OpsScratch {
  std::vector<std::uint32_t> list;
  std::vector<std::uint32_t> agents;
  std::vector<std::pair<float, std::uint32_t>> candidates;  // (key, listed position)
  std::vector<std::pair<double, std::uint32_t>> ranked;     // (search score, settlement)
  std::vector<std::uint8_t> reachable;                      // per zone and road node
  std::vector<std::uint8_t> road_reach;                     // per road node, for one responder
  std::vector<std::uint32_t> reach_goals;                   // road nodes asked of road_reach
  // While the operations phase runs: the request messages that may still be dispatched to,
  // ascending, trapped cases first and then false requests, listed at the phase's first
  // planning. Nothing in the phase makes a request dispatchable again, so the list holds every
  // candidate of later plannings too; whether one still is, is asked again at each.
  std::vector<std::uint32_t> open_requests;
  bool in_phase = false;
  bool open_listed = false;
  // Per settlement, ascending, the persons before `settlement_people_upto` who named it when
  // they joined the table.
  std::vector<std::vector<std::uint32_t>> settlement_people;
  std::uint32_t settlement_people_upto = 0;
};

}  // namespace quelta
