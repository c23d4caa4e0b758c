// Phones and coverage: the step's link rates, the charging pass (which also counts the phone
// users at sites), and the loop over the due phones in which each makes one link attempt shared
// by its app session and its call. Also the coverage lookup `Sim::serving_tower`.
#pragma once

#include <cstdint>
#include <vector>

#include "comms/comm_step.h"
#include "sim/world.h"

namespace quelta {

// Sub-phase 1: the voice and data success rates of the congestion curves at the current hour.
void evaluate_link_rates(Sim& w, CommStep& step);
// Sub-phase 2: `charge_phones`.
void charge_and_count_users(Sim& w, CommStep& step);
// Sub-phase 5: link attempt, app session and call of every phone listed as due, in index order.
void run_phones(Sim& w, CommStep& step);

// When a usable phone has a turn: for a sync, once it has the app and the sync's time has come;
// for a call, once the call's time is not ahead. Written with the operators of bool and float, for
// one phone in the turn loop and, unchanged, for a vector of phones in the charging kernel, which
// lists the due ones.
template <class Mask, class Float>
[[gnu::always_inline]] inline auto sync_due(const Mask& has_app, const Float& t,
                                            const Float& next_sync) {
  return has_app && t >= next_sync;
}
template <class Float>
[[gnu::always_inline]] inline auto call_due(const Float& t, const Float& next_call) {
  return !(t < next_call);
}

// In one pass over everybody: counts each site's phone holders with charge (before charging),
// charges every phone as `plain::update_battery` of each person in index order, and lists the
// usable phones with a sync or call due in the scratch's `due_phones`. Handles as many persons at
// a time as the best instruction set the processor has among those the pass is built for.
void charge_phones(Sim& w);
// The instruction sets (Highway targets) the charging pass is built for that this processor has,
// best first, as it reports them with no test's choice of targets in force.
std::vector<std::int64_t> charge_targets();
// The one of them `charge_phones` uses now.
std::int64_t charge_target();
// Brings the coverage memo up to the towers' states, once per step before its lookups.
void refresh_coverage(const Sim& w, CoverageMemo& c);
// `Sim::serving_tower` of a person inside the area, from the memo while nothing it depends on
// has changed since the person's last lookup.
std::uint32_t memo_serving_tower(const Sim& w, CoverageMemo& c, std::uint32_t person);

namespace plain {
// Charges or drains one phone; false when it is unusable this step (no phone, dead, or flat).
bool update_battery(Sim& w, std::uint32_t person);
// One link attempt of a due phone's person, as `run_phones` makes it for each due phone;
// counts the serving tower's load.
LinkOutcome attempt_link(Sim& w, const CommStep& step, std::uint32_t person);
}  // namespace plain

}  // namespace quelta
