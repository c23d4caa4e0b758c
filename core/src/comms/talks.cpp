#include "comms/talks.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "comms/sessions.h"

namespace quelta {
namespace {

constexpr float kRecentMin = 2880.0f;  // 48 hours
constexpr float kDayFrom = 6.0f;       // local hours of full talk rate: [6, 23)
constexpr float kDayUntil = 23.0f;
constexpr float kNightFactor = 0.15f;
constexpr int kPartnerPicks = 3;
constexpr float kTalkReach2 = 100.0f;    // 10 m
constexpr float kNoticeReach2 = 400.0f;  // 20 m
constexpr float kNoticeMin = 30.0f;

}  // namespace

void Sim::talk_exchange(std::uint32_t sender, std::uint32_t receiver, std::uint32_t limit,
                        std::vector<std::uint32_t>& items) {
  const BitSet& from = known[sender];
  const BitSet& to = known[receiver];
  if (to.count == from.count && to.digest == from.digest) return;
  items.clear();
  // The recent words in which the sender knows something the receiver lacks, newest first,
  // found in one pass: each priority level then reads only these words instead of the window.
  std::vector<TalkWord>& diff = comm_scratch.talk_diff;
  diff.clear();
  const std::size_t low = recent_floor / 64;
  for (std::size_t blk = from.extent == 0 ? 0 : (from.extent - 1) / BitSet::kBlockWords + 1;
       blk-- > low / BitSet::kBlockWords;) {
    // Nothing to find where the receiver holds the whole block, and the sender's words are
    // then not read at all.
    const std::uint64_t* s = to.block(blk);
    if (s == BitSet::kOnes.data()) continue;
    const std::uint64_t* x = from.block(blk);
    if (x == nullptr) continue;
    const std::size_t first = blk * BitSet::kBlockWords;
    const std::size_t top = std::min<std::size_t>(first + BitSet::kBlockWords, from.extent);
    for (std::size_t w = top; w-- > std::max(first, low);) {
      const std::uint64_t d = s == nullptr ? x[w - first] : x[w - first] & ~s[w - first];
      if (d != 0) diff.push_back({static_cast<std::uint32_t>(w), d});
    }
  }
  for (int level = 5; level >= 0 && items.size() < limit; --level) {
    const BitSet& kind_set = by_priority[level];
    for (const TalkWord& tw : diff) {
      std::uint64_t m = tw.bits & kind_set.word(tw.word);
      while (m != 0 && items.size() < limit) {
        const int bit = 63 - std::countl_zero(m);
        items.push_back(tw.word * 64 + static_cast<std::uint32_t>(bit));
        m &= ~(std::uint64_t{1} << bit);
      }
      if (items.size() >= limit) break;
    }
  }
  for (std::uint32_t m : items) deliver(receiver, m, Channel::talk);
}

void advance_recent_floor(Sim& w) {
  while (w.recent_floor < w.messages.size() &&
         w.messages[w.recent_floor].t_created < w.t - kRecentMin) {
    ++w.recent_floor;
  }
}

void notice_trapped(Sim& w) {
  const PersonGrids& g = w.comm_scratch.grids;
  const float chance = std::fmin(w.dt / kNoticeMin, 1.0f);
  for (TrappedCase& c : w.trapped) {
    if (c.outcome != 0 || !(c.notice_t > w.t)) continue;
    const Vec2 at = w.people.pos[c.person];
    std::int32_t cx, cy;
    g.cell_at(at, cx, cy);
    const std::uint32_t cell = g.find(cx, cy);
    if (cell == kNone) continue;
    std::uint32_t finder = kNone;
    for (std::uint32_t j : g.persons_in(cell)) {
      if (j == c.person || (g.flags[j] & grid_flag::free) == 0) continue;
      if (dist2(g.placed_at[j], at) < kNoticeReach2) {
        finder = j;
        break;
      }
    }
    if (finder == kNone) continue;
    if (w.rng.u24() < chance) {
      c.helper = finder;
      c.notice_t = w.t;
    }
  }
}

void hold_talks(Sim& w) {
  const PersonGrids& g = w.comm_scratch.grids;
  const float hour = std::fmod(w.t / 60.0f + w.start_hour, 24.0f);
  const float factor = hour >= kDayFrom && hour < kDayUntil ? 1.0f : kNightFactor;
  const float chance =
      std::fmin(static_cast<float>(w.spec.behavior.talk_per_h) * factor * w.dt / 60.0f, 1.0f);
  const std::uint32_t items = w.spec.behavior.talk_items;
  std::vector<std::uint32_t>& scratch = w.comm_scratch.list;
  const auto n = static_cast<std::uint32_t>(w.people.size());
  constexpr std::uint8_t kFreeOnMap = grid_flag::on_grid | grid_flag::free;
  for (std::uint32_t i = 0; i < n; ++i) {
    if ((g.flags[i] & kFreeOnMap) != kFreeOnMap) continue;
    if (!(w.rng.u24() < chance)) continue;
    const PersonGrids::Range near = g.persons_in(g.cell_of[i]);
    if (near.size() < 2) continue;
    const Vec2 at = g.placed_at[i];
    for (int pick = 0; pick < kPartnerPicks; ++pick) {
      const auto j = near[static_cast<std::size_t>(w.rng.range_u64(near.size()))];
      if (j == i || (g.flags[j] & grid_flag::free) == 0 ||
          !(dist2(g.placed_at[j], at) < kTalkReach2)) {
        continue;
      }
      ++w.counters.talks;
      w.talk_exchange(i, j, items, scratch);
      w.talk_exchange(j, i, items, scratch);
      break;
    }
  }
}

void run_talks(Sim& w, CommStep&) {
  w.comm_scratch.grids.rebuild(w);
  take_up_household_reports(w);
  advance_recent_floor(w);
  notice_trapped(w);
  hold_talks(w);
}

}  // namespace quelta
