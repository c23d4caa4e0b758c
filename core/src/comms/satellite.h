// Satellite links: Starlink terminals at sites (per-site factor, satellite-cell load and its
// congestion event) and direct-to-phone satellite messaging (the beam's capacity per step, the
// attempts, and its congestion event).
#pragma once

#include "comms/comm_step.h"
#include "sim/world.h"

namespace quelta {

// Sub-phase 3: every site's satellite factor and the cell load.
void update_starlink(Sim& w, CommStep& step);
// Sub-phase 4: this step's direct capacity and success chance.
void open_direct_capacity(Sim& w, CommStep& step);
// Sub-phase 6: the direct congestion event and the step's demand and capacity record.
void close_direct_capacity(Sim& w, CommStep& step);

// One direct-to-phone attempt: counts it and draws whether it gets through. The caller counts
// `sd_sent` or `sd_dropped` and decides what a success carries.
bool direct_attempt(Sim& w, CommStep& step);

}  // namespace quelta
