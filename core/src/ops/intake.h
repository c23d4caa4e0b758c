// Headquarters and operations intake: what passes each step between the zones' headquarters,
// the operations, the internet and social networks; and the hourly checks that raise the alerts
// for isolated settlements and for shelters the headquarters do not know of.
#pragma once

#include "sim/world.h"

namespace quelta {

// The phase: the intake, then the hourly checks.
void intake_and_checks(Sim& w);

void ops_intake(Sim& w);
void hourly_checks(Sim& w);

// Into `out`, in index order, the first `limit` persons of the settlement who are free, grown up
// and inside the area: those who learn first of the settlement's isolation.
void first_to_learn_isolation(Sim& w, std::uint32_t settlement, std::size_t limit,
                              std::vector<std::uint32_t>& out);

}  // namespace quelta
