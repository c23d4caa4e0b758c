#include "comms/calls.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "comms/satellite.h"
#include "comms/sessions.h"
#include "util/sorted.h"

namespace quelta {
namespace {

constexpr std::size_t kReportsPerCall = 2;
constexpr float kKeepOthersCase = 0.3f;  // chance a bystander keeps a case on its list
constexpr float kReadChance = 0.5f;
// U24 scales an output's top 24 bits by 2^-24, both exactly, so it is below a half exactly when
// the output's top bit is clear: the read's even draw compares the output alone.
static_assert(kReadChance == 0.5f);
constexpr std::uint32_t kReadBelow = std::uint32_t{1} << 31;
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

// The online messages of the kinds read from the internet, brought up to the internet's log;
// null when the log misses members (placed online directly). The kind filters must be brought up
// to the newest message first.
const BitSet* readable_online(Sim& w) {
  CommScratch& s = w.comm_scratch;
  const std::vector<std::uint32_t>& log = w.internet_log;
  if (log.size() != w.internet_msgs.count) return nullptr;
  for (; s.readable_online_upto < log.size(); ++s.readable_online_upto) {
    const std::uint32_t m = log[s.readable_online_upto];
    if (s.readable_kinds.contains(m)) s.readable_online.insert(m);
  }
  return &s.readable_online;
}

// Brings the mask of possibly pending trapped messages up to the newest message. The message's
// case is not looked at here: a caller may attach it after creating the message.
void sync_pending_trapped(Sim& w) {
  CommScratch& s = w.comm_scratch;
  for (auto m = static_cast<std::uint32_t>(s.trapped_upto); m < w.messages.size(); ++m) {
    if (w.messages[m].kind != MsgKind::trapped) continue;
    const std::uint32_t word = m / 64;
    if (word >= s.pending_trapped.size()) s.pending_trapped.resize(word + 1, 0);
    // Messages come in ascending order, so a word not yet listed is above every listed one.
    if (s.pending_trapped[word] == 0) s.pending_words.push_back(word);
    s.pending_trapped[word] |= std::uint64_t{1} << (m % 64);
  }
  s.trapped_upto = w.messages.size();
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
        w.new_message(MsgKind::fake_rescue, {at.x + dx, at.y + dy}, w.people.zone[person],
                      "SNS上の救助要請（実在しない）");
    w.sns_msgs.insert(fake);
    w.messages[fake].t_sns = w.t;
  }
}

void read_internet(Sim& w, std::uint32_t person) {
  CommScratch& s = w.comm_scratch;
  sync_kind_filters(w);
  if (!lacking_online_since_sync(w, person, &s.readable_kinds, s.list)) {
    if (const BitSet* readable = readable_online(w)) {
      w.known[person].missing_from(*readable, nullptr, s.list);
    } else {
      w.known[person].missing_from(w.internet_msgs, &s.readable_kinds, s.list);
    }
  }
  // Each item is kept or not by an even draw, in the list's order. Every listed item is new to
  // the set, so the kept ones of a block go in together, their digests read from the per-message
  // table, rather than one by one as inserts would look up, hash and place each.
  const std::size_t kept = w.known[person].insert_new_kept(
      s.list.data(), s.list.size(), message_mixes(w),
      [&w](std::uint32_t) { return w.rng.next_u32() < kReadBelow ? 1u : 0u; });
  s.list.resize(kept);
  learn_online(w, person, s.list);
}

}  // namespace

void forget_ended_cases(Sim& w) {
  CommScratch& s = w.comm_scratch;
  sync_pending_trapped(w);
  std::size_t kept = 0;
  for (const std::uint32_t word : s.pending_words) {
    std::uint64_t bits = s.pending_trapped[word];
    for (std::uint64_t x = bits; x != 0; x &= x - 1) {
      const int bit = std::countr_zero(x);
      const Message& msg = w.messages[word * 64 + static_cast<std::uint32_t>(bit)];
      if (msg.trapped_case != kNone && w.trapped[msg.trapped_case].outcome != 0) {
        bits &= ~(std::uint64_t{1} << bit);
      }
    }
    s.pending_trapped[word] = bits;
    if (bits != 0) s.pending_words[kept++] = word;
  }
  s.pending_words.resize(kept);
}

void make_call(Sim& w, CommStep& step, std::uint32_t person, const LinkOutcome& link) {
  Person& p = w.people[person];
  const float t = w.t;
  const bool tell_family =
      p.family_outside && t < p.anpi_family_t && is_inhabitant(w.people.role[person]);

  // Up to two pending trapped cases the caller knows and has not reported or given up on.
  std::uint32_t list[kReportsPerCall];
  std::size_t listed = 0;
  // Ascending message order, as the emergency lines hear of the oldest cases first.
  CommScratch& s = w.comm_scratch;
  sync_pending_trapped(w);
  const BitSet& known = w.known[person];
  // Candidates come ascending, so each search of the ascending `reported` starts where the last
  // one ended. It comes before the message's record: most candidates a caller meets again are
  // cases it reported or gave up on.
  auto reported_from = p.reported.begin();
  for (const std::uint32_t word : s.pending_words) {
    for (std::uint64_t bits = s.pending_trapped[word] & known.word(word);
         bits != 0 && listed < kReportsPerCall; bits &= bits - 1) {
      const std::uint32_t m = word * 64 + static_cast<std::uint32_t>(std::countr_zero(bits));
      reported_from = std::lower_bound(reported_from, p.reported.end(), m);
      if (reported_from != p.reported.end() && *reported_from == m) continue;
      const Message& msg = w.messages[m];
      if (msg.trapped_case == kNone) continue;
      if (w.trapped[msg.trapped_case].outcome != 0) continue;
      list[listed++] = m;
    }
    if (listed == kReportsPerCall) break;
  }
  // A case that is not the caller's own is left to others for good with chance 0.7.
  std::size_t kept = 0;
  for (std::size_t k = 0; k < listed; ++k) {
    const std::uint32_t m = list[k];
    if (!own_case(w, person, m) && w.rng.u24() > kKeepOthersCase) {
      insert_sorted(p.reported, m);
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

  const std::uint16_t zone = w.people.zone[person];
  for (std::size_t k = 0; k < listed; ++k) {
    const std::uint32_t m = list[k];
    if (link.voice) {
      if (zone < w.zones.size() && w.zones[zone].line_budget >= 1.0) {
        w.zones[zone].line_budget -= 1.0;
        w.reach_hq(zone, m);
        insert_sorted(w.people[person].reported, m);
        ++w.counters.calls_119_ok;
      } else {
        ++w.counters.calls_119_busy;
      }
    } else if (link.satellite) {
      if (direct_attempt(w, step)) {
        w.reach_hq(zone, m);
        insert_sorted(w.people[person].reported, m);
        ++w.counters.sd_sent;
      } else {
        ++w.counters.sd_dropped;
      }
    }
  }

  if (link.voice || link.data) {
    Person& q = w.people[person];
    if (t < q.anpi_hq_t && w.rng.u53() < w.spec.behavior.report_safety_to_hq) q.anpi_hq_t = t;
    if (link.data && !w.people.has_app[person]) post_to_sns(w, person);
    if (link.data) read_internet(w, person);
  }

  Person& q = w.people[person];
  float gap =
      60.0f / std::fmax(static_cast<float>(w.spec.behavior.phone_tries_per_h), kMinTriesPerH);
  if (!(tell_family && q.anpi_family_t > t) && listed == 0) gap = kIdleCallGapMin;
  w.people.next_call[person] = t + std::fmax(-gap * std::log(1.0f - w.rng.u24()), kMinCallGapMin);
}

}  // namespace quelta
