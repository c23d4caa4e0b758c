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
  // Per settlement, ascending, the persons before `settlement_people_upto` who named it when
  // they joined the table.
  std::vector<std::vector<std::uint32_t>> settlement_people;
  std::uint32_t settlement_people_upto = 0;
};

}  // namespace quelta
