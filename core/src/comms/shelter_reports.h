// Shelter reports to headquarters: every two to four hours an occupied shelter sends what its
// board holds and its zone's headquarters lacks; an internet link or a staff phone with data
// carries everything, a satellite phone or a staff voice call only the four most urgent items.
#pragma once

#include "comms/comm_step.h"
#include "sim/world.h"

namespace quelta {

// Sub-phase 10.
void run_shelter_reports(Sim& w, CommStep& step);

// Thin-link order: kind priority descending, then message index descending (newest first).
void sort_by_priority_order(const Sim& w, std::vector<std::uint32_t>& msgs);

}  // namespace quelta
