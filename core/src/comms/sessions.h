// App sessions, internet sync and car navigation: every ten minutes a device with an internet
// path uploads what the internet lacks, hands over the safety reports it carries and downloads
// the rest; a phone with only the direct satellite sends one item. Car navigation units sync on
// their own link and take up their household's safety reports. Also `Sim::internet_sync`.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "comms/comm_step.h"
#include "sim/world.h"

namespace quelta {

// The app session of a person whose sync is due, with this step's link outcome.
void app_session(Sim& w, CommStep& step, std::uint32_t person, const LinkOutcome& link);
// Sub-phase 7: sessions of connected car navigation units.
void run_carnav_sessions(Sim& w, CommStep& step);
// Part of sub-phase 8: active units take up the safety reports of household members nearby.
// Reads the units listed by the step's grids, so runs after their rebuild.
void take_up_household_reports(Sim& w);

// `Sim::learned` over the internet of each message of `fresh`, new to the person's set, without
// calling it for each: only the kinds that set something off are passed to `Sim::learn`.
void learn_online(Sim& w, std::uint32_t person, const std::vector<std::uint32_t>& fresh);

// From `hold_online_counts` to `enter_online_counts`, `learn_online` adds its counts to
// messages' `known_count` at the latter, all at once; nothing may read those counts between. Off
// with `comm_scratch.hold_online_counts`, the counts go straight into the records.
void hold_online_counts(Sim& w);
void enter_online_counts(Sim& w);

// `w.learning_open`, made to reach every message: entries past it (records added other than by
// `new_message`) are learnt in full.
inline const std::uint8_t* learning_open_table(Sim& w) {
  if (w.learning_open.size() < w.messages.size()) w.learning_open.resize(w.messages.size(), 1);
  return w.learning_open.data();
}

// `learning_open_table(w)` by bits, for the messages below 64 times its size: a message whose
// bit is clear cannot set anything off. Entries are made once, with their message, and only close
// after, so a word made once all its 64 entries exist stays a superset of the open entries; a
// set bit may lag a closing, which `learn_counted` sees.
std::span<const std::uint64_t> learning_open_words(Sim& w);

// What learning message m, counted already, may set off for `person`; `open` is
// `learning_open_table(w)`. Most messages never set anything off, so this costs them one byte.
[[gnu::always_inline]] inline void learn_counted(Sim& w, std::uint32_t person,
                                                 const std::uint8_t* open, std::uint32_t m) {
  if (open[m] == 0) [[likely]] {
    return;
  }
  if (w.learning_may_act(m)) w.learn(person, w.messages[m]);
}

// What is online and the person lacks (only members of `filter` when given), ascending, into
// `out`. A sync leaves the device knowing all that was online and sets only grow, so this is
// what came online since the person's last sync, taken from the log of the internet's members.
// False, `out` unspecified, before a first sync, when the log misses members (placed online
// directly) or when so much came online since that a pass over the sets is cheaper.
bool lacking_online_since_sync(const Sim& w, std::uint32_t person, const BitSet* filter,
                               std::vector<std::uint32_t>& out);

// Inserts the kept ones of an ascending list of indices, none of them a member yet, as
// `insert_ascending` would, but a block at a time, their mix64 taken from `mixes` below its size.
// `keep(m)` (0 or 1) is asked of each item in the list's order; the kept ones are moved to the
// list's front and their number returned. Each item is written in place either way and `keep`
// only decides whether the next overwrites it: a branch on a draw would mispredict half the time.
template <class Keep>
std::size_t take_in_kept(BitSet& s, std::uint32_t* list, std::size_t n,
                         std::span<const std::uint64_t> mixes, Keep keep) {
  std::size_t kept = 0;
  std::size_t k = 0;
  while (k < n) {
    const std::size_t b = list[k] / BitSet::kBlockBits;
    const auto block_end = static_cast<std::uint64_t>(b + 1) * BitSet::kBlockBits;
    std::uint64_t words[BitSet::kBlockWords] = {};
    std::uint64_t mixed = 0;
    const std::size_t first = kept;
    for (; k < n && list[k] < block_end; ++k) {
      const std::uint32_t m = list[k];
      const auto in = static_cast<std::uint64_t>(keep(m));
      list[kept] = m;
      kept += in;
      words[(m / 64) % BitSet::kBlockWords] |= in << (m % 64);
      mixed ^= (m < mixes.size() ? mixes[m] : mix64(m)) & (std::uint64_t{0} - in);
    }
    if (kept == first) continue;
    add_new_members(s, b, words, static_cast<std::uint32_t>(kept - first), list[kept - 1], mixed);
  }
  return kept;
}

// All of an ascending list of indices, none of them a member yet, taken in by take_in_kept.
void take_in_new(BitSet& s, std::vector<std::uint32_t>& fresh,
                 std::span<const std::uint64_t> mixes);

// mix64 of every message index, from a table brought up to the newest message.
std::span<const std::uint64_t> message_mixes(Sim& w);

// Of a non-empty list of message indices, the one of the highest kind priority (the lowest
// index among equals).
std::uint32_t best_by_priority(const Sim& w, const std::vector<std::uint32_t>& msgs);

}  // namespace quelta
