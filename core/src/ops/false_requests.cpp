// False rescue requests: requests on social networks for people who do not exist. A fixed share
// of them is taken for real; at most one team is ever sent to each, finds nobody, and stays an
// hour.
#include <algorithm>

#include "ops/operations.h"

namespace quelta {
namespace {

constexpr float kTimeAtScene = 60.0f;

}  // namespace

bool false_request_screened_in(const Sim& w, std::uint32_t message) {
  // A hash of the message fixes for the whole run whether it is ever believed: about 30 in 100.
  if ((std::uint64_t{message} * 2654435761ULL) % 100 < 70) return false;
  return std::find(w.fake_dispatched.begin(), w.fake_dispatched.end(), message) ==
         w.fake_dispatched.end();
}

void attend_false_request(Sim& w, std::uint32_t agent) {
  Agent& a = w.agents[agent];
  if (a.timer == kInf) {
    a.timer = w.t + kTimeAtScene;
    ++w.counters.fake_dispatches;
    w.raise_event(EventKind::fake_dispatch, w.messages[a.target].pos,
                  "SNSの救助要請で出動したが要救助者はいなかった", 1);
  } else if (a.timer <= w.t) {
    a.state = AgentState::idle;
    a.timer = kInf;
  }
}

}  // namespace quelta
