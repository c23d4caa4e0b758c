#include "comms/communication.h"

#include <chrono>

#include "comms/mesh.h"
#include "comms/phones.h"
#include "comms/satellite.h"
#include "comms/sessions.h"
#include "comms/shelter_reports.h"
#include "comms/talks.h"

namespace quelta {

namespace {
// Directory entries made ready in every known set: the blocks of the first 1,024 messages.
constexpr std::size_t kFirstDirectory = 4;
}  // namespace

const std::array<CommPhase, 10> kCommPhases = {{
    {"link_rates", evaluate_link_rates},
    {"charging", charge_and_count_users},
    {"starlink", update_starlink},
    {"direct_capacity", open_direct_capacity},
    {"phones", run_phones},
    {"direct_record", close_direct_capacity},
    {"carnav_sessions", run_carnav_sessions},
    {"talks", run_talks},
    {"mesh", run_mesh},
    {"shelter_reports", run_shelter_reports},
}};

void communicate(Sim& w) {
  CommStep step;
  for (const CommPhase& phase : kCommPhases) phase.run(w, step);
}

void prepare_communication(Sim& w) {
  CommScratch& s = w.comm_scratch;
  const std::size_t room = w.people.capacity();
  s.grids.reserve(room);
  s.grids.rebuild(w);
  update_near_cells(s);
  // The first steps give nearly everybody their first messages at once (alerts, the first
  // syncs, cell broadcasts). Their sets' first room is made while the world is built rather
  // than by a hundred thousand small allocations of fresh memory in one step.
  for (BitSet& k : w.known) k.reserve(kFirstDirectory, 1);
}

void communicate_profiled(Sim& w, std::array<double, 10>& phase_ms) {
  using Clock = std::chrono::steady_clock;
  CommStep step;
  for (std::size_t i = 0; i < kCommPhases.size(); ++i) {
    const auto start = Clock::now();
    kCommPhases[i].run(w, step);
    phase_ms[i] += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
}

}  // namespace quelta
