#include "comms/calls.h"

#include <algorithm>
#include <cmath>

#include "comms/satellite.h"

namespace quelta {
namespace {

constexpr std::size_t kReportsPerCall = 2;
constexpr float kKeepOthersCase = 0.3f;  // chance a bystander keeps a case on its list
constexpr float kReadChance = 0.5f;
constexpr float kFakeOffsetM = 3000.0f;
constexpr double kFakeOddsFloor = 0.01;
constexpr float kIdleCallGapMin = 240.0f;
constexpr float kMinCallGapMin = 1.0f;
constexpr float kMinTriesPerH = 0.1f;

bool posted_to_sns(MsgKind k) {
  return k == MsgKind::trapped || k == MsgKind::need_water || k == MsgKind::need_food ||
         k == MsgKind::isolated || k == MsgKind::fire;
}

bool read_from_internet(MsgKind k) {
  return k == MsgKind::tsunami_warning || k == MsgKind::official || k == MsgKind::road_cut ||
         k == MsgKind::road_open || k == MsgKind::isolated;
}

// Brings the kind filters of posting and reading up to the newest message.
void sync_kind_filters(Sim& w) {
  CommScratch& s = w.comm_scratch;
  for (auto m = static_cast<std::uint32_t>(s.kind_filters_upto); m < w.messages.size(); ++m) {
    const MsgKind k = w.messages[m].kind;
    if (posted_to_sns(k)) s.sns_kinds.insert(m);
    if (read_from_internet(k)) s.readable_kinds.insert(m);
  }
  s.kind_filters_upto = w.messages.size();
}

bool is_reported(const Person& p, std::uint32_t msg) {
  return std::find(p.reported.begin(), p.reported.end(), msg) != p.reported.end();
}

// A case the caller is trapped in or has noticed.
bool own_case(const Sim& w, std::uint32_t person, std::uint32_t msg) {
  const TrappedCase& c = w.trapped[w.messages[msg].trapped_case];
  return c.person == person || c.helper == person;
}

// Posts the caller's known messages of the posted kinds that are not yet on social networks;
// a posted trapped report may breed a false rescue request.
void post_to_sns(Sim& w, std::uint32_t person) {
  CommScratch& s = w.comm_scratch;
  sync_kind_filters(w);
  w.sns_msgs.missing_from(w.known[person], &s.sns_kinds, s.list);
  const double r = w.spec.hazards.fake_sns_rate;
  const double fake_odds = r / std::fmax(1.0 - r, kFakeOddsFloor);
  for (std::uint32_t m : s.list) {
    if (!(w.rng.u53() < w.spec.behavior.sns_post)) continue;
    w.sns_msgs.insert(m);
    w.messages[m].t_sns = w.t;
    if (w.messages[m].kind != MsgKind::trapped) continue;
    if (!(w.rng.u53() < fake_odds)) continue;
    const float dx = w.rng.range_f32(-kFakeOffsetM, kFakeOffsetM);
    const float dy = w.rng.range_f32(-kFakeOffsetM, kFakeOffsetM);
    const Vec2 at = w.messages[m].pos;
    const std::uint32_t fake =
        w.new_message(MsgKind::fake_rescue, {at.x + dx, at.y + dy}, w.people[person].zone,
                      "SNS上の救助要請（実在しない）");
    w.sns_msgs.insert(fake);
    w.messages[fake].t_sns = w.t;
  }
}

void read_internet(Sim& w, std::uint32_t person) {
  CommScratch& s = w.comm_scratch;
  sync_kind_filters(w);
  w.known[person].missing_from(w.internet_msgs, &s.readable_kinds, s.list);
  for (std::uint32_t m : s.list) {
    if (w.rng.u24() < kReadChance) w.deliver(person, m, Channel::internet);
  }
}

}  // namespace

void make_call(Sim& w, CommStep& step, std::uint32_t person, const LinkOutcome& link) {
  Person& p = w.people[person];
  const float t = w.t;
  const bool tell_family = p.family_outside && t < p.anpi_family_t && is_inhabitant(p.role);

  // Up to two pending trapped cases the caller knows and has not reported or given up on.
  std::uint32_t list[kReportsPerCall];
  std::size_t listed = 0;
  w.known[person].for_each_common(w.by_kind[static_cast<int>(MsgKind::trapped)],
                                  [&](std::uint32_t m) {
                                    const Message& msg = w.messages[m];
                                    if (msg.trapped_case == kNone || is_reported(p, m)) return true;
                                    if (w.trapped[msg.trapped_case].outcome != 0) return true;
                                    list[listed++] = m;
                                    return listed < kReportsPerCall;
                                  });
  // A case that is not the caller's own is left to others for good with chance 0.7.
  std::size_t kept = 0;
  for (std::size_t k = 0; k < listed; ++k) {
    const std::uint32_t m = list[k];
    if (!own_case(w, person, m) && w.rng.u24() > kKeepOthersCase) {
      p.reported.push_back(m);
      continue;
    }
    list[kept++] = m;
  }
  listed = kept;

  if (tell_family) {
    if (link.voice || link.data) {
      p.anpi_family_t = t;
      ++w.counters.calls_ok;
    } else if (link.satellite) {
      if (direct_attempt(w, step)) {
        p.anpi_family_t = t;
        ++w.counters.sd_sent;
      } else {
        ++w.counters.sd_dropped;
      }
    } else {
      ++w.counters.calls_failed;
    }
  }

  const std::uint16_t zone = p.zone;
  for (std::size_t k = 0; k < listed; ++k) {
    const std::uint32_t m = list[k];
    if (link.voice) {
      if (zone < w.zones.size() && w.zones[zone].line_budget >= 1.0) {
        w.zones[zone].line_budget -= 1.0;
        w.reach_hq(zone, m);
        w.people[person].reported.push_back(m);
        ++w.counters.calls_119_ok;
      } else {
        ++w.counters.calls_119_busy;
      }
    } else if (link.satellite) {
      if (direct_attempt(w, step)) {
        w.reach_hq(zone, m);
        w.people[person].reported.push_back(m);
        ++w.counters.sd_sent;
      } else {
        ++w.counters.sd_dropped;
      }
    }
  }

  if (link.voice || link.data) {
    Person& q = w.people[person];
    if (t < q.anpi_hq_t && w.rng.u53() < w.spec.behavior.report_safety_to_hq) q.anpi_hq_t = t;
    if (link.data && !q.has_app) post_to_sns(w, person);
    if (link.data) read_internet(w, person);
  }

  Person& q = w.people[person];
  float gap =
      60.0f / std::fmax(static_cast<float>(w.spec.behavior.phone_tries_per_h), kMinTriesPerH);
  if (!(tell_family && q.anpi_family_t > t) && listed == 0) gap = kIdleCallGapMin;
  q.next_call = t + std::fmax(-gap * std::log(1.0f - w.rng.u24()), kMinCallGapMin);
}

}  // namespace quelta
