// People's decisions: evacuation, leaders' rounds, the end of stays, trips and leaving the area.
#pragma once

#include "sim/world.h"

namespace quelta {

void people_decide(Sim& w);

// Readies the schedule's lists for the person table as built, before the first step.
void prepare_decisions(Sim& w);

// The persons the phase may look at now, ascending, as its schedule lists them: those whose
// decision is due, those who would flee the tsunami now and, while rounds may run, the leaders,
// with the due persons the schedule has set aside (the phase itself passes over those). Brings the
// schedule up to the clock. For tests, against the plain form.
void decision_candidates(Sim& w, std::vector<std::uint32_t>& out);

namespace plain {
// `decision_candidates` from everybody's columns alone, without the schedule.
std::vector<std::uint32_t> decision_candidates(const Sim& w);
}  // namespace plain

}  // namespace quelta
