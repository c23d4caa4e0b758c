// App sessions, internet sync and car navigation: every ten minutes a device with an internet
// path uploads what the internet lacks, hands over the safety reports it carries and downloads
// the rest; a phone with only the direct satellite sends one item. Car navigation units sync on
// their own link and collect their household's safety reports. Also `Sim::internet_sync`.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "comms/comm_step.h"
#include "sim/world.h"
#include "util/bitset_exchange.h"

namespace quelta {

// The app session of a person whose sync is due, with this step's link outcome.
void app_session(Sim& w, CommStep& step, std::uint32_t person, const LinkOutcome& link);
// Sub-phase 7: sessions of connected car navigation units.
void run_carnav_sessions(Sim& w, CommStep& step);
// Part of sub-phase 8: active units collect the safety reports of household members nearby.
// Reads the units listed by the step's grids, so runs after their rebuild.
void collect_household_reports(Sim& w);

// The ways a sync finds what the device and the internet each lack, the cheapest that applies
// first. Each finds what `plain::internet_sync` does.
enum class SyncPath : std::uint8_t {
  // A device unchanged since its last sync holds all that was online at its mark, so it lacks
  // nothing outside the blocks of the internet changed since, and holds nothing active the
  // internet lacks: a pass over those few blocks alone takes and counts the download, and the
  // blocks it fills become the internet's pooled ones alike. While counts are held and the
  // changed blocks tracked (`comm_scratch.sync_changed_blocks`).
  changed_blocks,
  // A device unchanged since its last sync lacks what came online since its mark: read from the
  // log, while the log lists fewer items than the internet has blocks.
  log,
  // One pass over both sets finds the upload and the download, and counts the download while
  // counts are held.
  whole_pass,
};
// The path of the person's sync now.
SyncPath sync_path(const Sim& w, std::uint32_t person);

// `Sim::learn` over the internet of each message of `fresh`, new to the person's set, without
// calling it for each: only the kinds that may set something off are acted on.
void learn_online(Sim& w, std::uint32_t person, std::span<const std::uint32_t> fresh);

// From `hold_online_counts` to `enter_online_counts`, learning online adds its counts to
// messages' `known_count` at the latter, all at once; nothing may read those counts between. Off
// with `comm_scratch.hold_online_counts`, the counts go straight into the records.
void hold_online_counts(Sim& w);
void enter_online_counts(Sim& w);
// The counts of knowers held (`comm_scratch.online_counts`), made to reach every message.
inline std::uint32_t* held_online_counts(Sim& w) {
  std::vector<std::uint32_t>& counts = w.comm_scratch.online_counts;
  if (counts.size() < w.messages.size()) counts.resize(w.messages.size(), 0);
  return counts.data();
}

// `w.learning_open`, made to reach every message: entries past it (records added other than by
// `new_message`) are learnt in full.
inline const std::uint8_t* learning_open_table(Sim& w) {
  if (w.learning_open.size() < w.messages.size()) w.learning_open.resize(w.messages.size(), 1);
  return w.learning_open.data();
}

// `learning_open_table(w)` by bits, for the messages below 64 times its size: a message whose
// bit is clear cannot set anything off. Entries are made once, with their message, and only close
// after, so a word made once all its 64 entries exist stays a superset of the open entries; a
// set bit may lag a closing, which `act_on_counted` sees.
std::span<const std::uint64_t> learning_open_words(Sim& w);

// What learning message m, counted already, may set off for `person`; `open` is
// `learning_open_table(w)`. Most messages never set anything off, so this costs them one byte.
[[gnu::always_inline]] inline void act_on_counted(Sim& w, std::uint32_t person,
                                                  const std::uint8_t* open, std::uint32_t m) {
  if (open[m] == 0) [[likely]] {
    return;
  }
  if (w.may_act_on(m)) w.act_on(person, w.messages[m]);
}

// While counts are held, the output of a take into the person's set that counts what it takes
// into them, as learning would after it, and lists in `flagged` what may set something off
// (`learning_open_words`, and `learning_open_table` past the words): learning reads no known set
// and no held count. `span` starts empty; `end_held_count` enters its range and acts on the
// flagged after the take.
inline CountTaken held_count_output(Sim& w, std::vector<std::uint32_t>& flagged,
                                    std::array<std::uint32_t, 2>& span) {
  span = {kNone, 0};
  std::uint32_t* counts = held_online_counts(w);
  const std::uint8_t* open = learning_open_table(w);  // reaches every message before the bits
  return CountTaken{counts, learning_open_words(w), {open, w.learning_open.size()}, flagged, span};
}

inline void end_held_count(Sim& w, std::uint32_t person, std::span<const std::uint32_t> flagged,
                           std::array<std::uint32_t, 2> span) {
  CommScratch& s = w.comm_scratch;
  if (span[1] != 0) {
    s.online_counted[0] = std::min(s.online_counted[0], span[0]);
    s.online_counted[1] = std::max(s.online_counted[1], span[1]);
  }
  // The bits may list a message whose entry has closed since: acting passes it over.
  const std::uint8_t* open = learning_open_table(w);
  for (const std::uint32_t m : flagged) act_on_counted(w, person, open, m);
}

// What is online and the person lacks (only members of `filter` when given), ascending, into
// `out`. A sync leaves the device knowing all that was online and sets only grow, so this is
// what came online since the person's last sync, read from the log of the internet's members.
// False, `out` unspecified, before a first sync, when the log misses members (placed online
// directly) or when so much came online since that a pass over the sets is cheaper.
bool lacking_online_since_sync(const Sim& w, std::uint32_t person, const BitSet* filter,
                               std::vector<std::uint32_t>& out);

// mix64 of every message index, from a table brought up to the newest message.
std::span<const std::uint64_t> message_mixes(Sim& w);

// Of a non-empty list of message indices, the one of the highest kind priority (the lowest
// index among equals).
std::uint32_t best_by_priority(const Sim& w, const std::vector<std::uint32_t>& msgs);

namespace plain {
// A device's sync as the rule states it: the device uploads the active messages it holds that the
// internet lacks, ascending, hands over the safety reports it carries, and learns over the
// internet what the internet holds that it lacks, ascending.
void internet_sync(Sim& w, std::uint32_t person);
}  // namespace plain

}  // namespace quelta
