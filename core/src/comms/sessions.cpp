#include "comms/sessions.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "comms/satellite.h"
#include "frame/frame.h"
#include "util/sorted.h"

namespace quelta {
namespace {

constexpr float kSyncEveryMin = 10.0f;
constexpr float kFamilyDelayMin = 120.0f;  // mean delay until the family hears of an upload
constexpr std::uint8_t kUrgentPriority = 3;
constexpr float kHouseholdReach2 = 400.0f;  // 20 m

float hq_delay_mean(const Sim& w) { return w.params.hq_appview ? 60.0f : 1440.0f; }

bool carries(const std::vector<std::uint32_t>& list, std::uint32_t person) {
  return std::binary_search(list.begin(), list.end(), person);
}

// The person's own safety report goes up by the direct satellite.
void upload_own_report(Sim& w, std::uint32_t person) {
  Person& p = w.people[person];
  w.uploaded[person] = 1;
  if (p.family_outside && p.anpi_family_t > w.t) p.anpi_family_t = w.t;
  p.anpi_hq_t = std::fmin(p.anpi_hq_t, w.t + w.rng.exp1() * hq_delay_mean(w));
}

}  // namespace

std::uint32_t best_by_priority(const Sim& w, const std::vector<std::uint32_t>& msgs) {
  std::uint32_t best = msgs.front();
  for (std::uint32_t m : msgs) {
    if (priority_of(w.messages[m].kind) > priority_of(w.messages[best].kind)) best = m;
  }
  return best;
}

namespace {

// `learn_online` with `count(m)` adding message m's count.
template <class Count>
[[gnu::always_inline]] inline void learn_each_online(Sim& w, std::uint32_t person,
                                                     std::span<const std::uint32_t> fresh,
                                                     Count count) {
  // Through a pointer held: a sync downloads a hundred messages and more at a time.
  const std::uint8_t* open = learning_open_table(w);
  for (const std::uint32_t m : fresh) {
    count(m);
    act_on_counted(w, person, open, m);
  }
}

}  // namespace

void learn_online(Sim& w, std::uint32_t person, std::span<const std::uint32_t> fresh) {
  CommScratch& s = w.comm_scratch;
  if (!s.online_counts_held) {
    std::uint32_t* known = w.fit_tallies().known.data();
    learn_each_online(w, person, fresh, [&](std::uint32_t m) { ++known[m]; });
    return;
  }
  if (fresh.empty()) return;
  // Learning reads no count, so counts held until the turns are done count the same.
  std::uint32_t* counts = held_online_counts(w);
  learn_each_online(w, person, fresh, [&](std::uint32_t m) { ++counts[m]; });
  // Ascending: the list's ends bound what it counted.
  s.online_counted[0] = std::min(s.online_counted[0], fresh.front());
  s.online_counted[1] = std::max(s.online_counted[1], fresh.back() + 1);
}

void hold_online_counts(Sim& w) {
  CommScratch& s = w.comm_scratch;
  s.online_counts_held = s.hold_online_counts;
  s.online_counted = {kNone, 0};
}

void enter_online_counts(Sim& w) {
  CommScratch& s = w.comm_scratch;
  if (!s.online_counts_held) return;
  s.online_counts_held = false;
  const std::uint32_t end = s.online_counted[1];
  std::uint32_t m = s.online_counted[0];
  std::uint32_t* known = w.fit_tallies().known.data();
  std::uint32_t* counts = s.online_counts.data();
  // Many messages of the range were learnt by nobody: their counts are not touched, and their
  // entries are passed over eight at a time.
  for (; m + 8 <= end; m += 8) {
    std::uint64_t words[4];
    std::memcpy(words, counts + m, sizeof(words));
    if ((words[0] | words[1] | words[2] | words[3]) == 0) continue;
    for (std::uint32_t k = m; k < m + 8; ++k) {
      known[k] += counts[k];
      counts[k] = 0;
    }
  }
  for (; m < end; ++m) {
    known[m] += counts[m];
    counts[m] = 0;
  }
}

namespace {

// Whether the internet's log reaches back to `mark` and lists fewer items since than the internet
// has blocks: sorting and looking up an item costs about what a pass over the sets spends on a
// block, so the log is read only then.
bool log_is_short_since(const Sim& w, std::uint32_t mark) {
  const std::size_t logged = w.internet_log.size();
  return mark != kNone && logged == w.internet_msgs.count &&
         logged - mark <= w.internet_msgs.block_count();
}

}  // namespace

bool lacking_online_since_sync(const Sim& w, std::uint32_t person, const BitSet* filter,
                               std::vector<std::uint32_t>& out) {
  const SyncSeen seen = w.sync_seen[person];
  const std::vector<std::uint32_t>& log = w.internet_log;
  if (!log_is_short_since(w, seen.internet)) return false;
  const BitSet& known = w.known[person];
  if (filter == nullptr) {
    // A sync's, whose device kept its count: it lacks nearly all that came online since, so the
    // items are sorted first and the set looked up once a block rather than once an item.
    out.assign(log.begin() + seen.internet, log.end());
    std::sort(out.begin(), out.end());
    known.erase_members(out);
    return true;
  }
  // Filtered before sorting: most of what came online the person has heard of already.
  out.clear();
  for (auto k = log.begin() + seen.internet; k != log.end(); ++k) {
    const std::uint32_t m = *k;
    if (known.contains(m) || !filter->contains(m)) continue;
    out.push_back(m);
  }
  std::sort(out.begin(), out.end());
  return true;
}

std::span<const std::uint64_t> learning_open_words(Sim& w) {
  std::vector<std::uint64_t>& words = w.comm_scratch.learning_open_words;
  const std::uint8_t* open = w.learning_open.data();
  for (std::size_t k = words.size(); (k + 1) * 64 <= w.learning_open.size(); ++k) {
    std::uint64_t bits = 0;
    for (std::size_t j = 0; j < 64; ++j) {
      bits |= static_cast<std::uint64_t>(open[k * 64 + j] != 0) << j;
    }
    words.push_back(bits);
  }
  return words;
}

std::span<const std::uint64_t> message_mixes(Sim& w) {
  std::vector<std::uint64_t>& mixes = w.comm_scratch.message_mix;
  for (auto m = static_cast<std::uint32_t>(mixes.size()); m < w.messages.size(); ++m) {
    mixes.push_back(mix64(m));
  }
  return mixes;
}

namespace {

// The blocks of the internet's set that took a member past log entry `mark`, ascending, into
// `out`. The log must list every member.
void blocks_changed_since(Sim& w, std::uint32_t mark, std::vector<std::uint32_t>& out) {
  const std::vector<std::uint32_t>& log = w.internet_log;
  CommScratch& s = w.comm_scratch;
  std::vector<std::uint32_t>& changed = s.internet_block_changed;
  std::vector<std::uint32_t>& recent = s.blocks_by_change;
  for (; s.internet_changes_upto < log.size(); ++s.internet_changes_upto) {
    const std::size_t b = BitSet::block_of(log[s.internet_changes_upto]);
    if (b >= changed.size()) changed.resize(b + 1, 0);
    if (changed[b] != 0) recent.erase(std::find(recent.begin(), recent.end(), b));
    recent.push_back(static_cast<std::uint32_t>(b));
    changed[b] = static_cast<std::uint32_t>(s.internet_changes_upto + 1);
  }
  // The blocks changed past the mark are the last of those listed by change, a few of many.
  out.clear();
  for (auto k = recent.rbegin(); k != recent.rend() && changed[*k] > mark; ++k) out.push_back(*k);
  std::sort(out.begin(), out.end());
}

// The device hands over the safety reports it carries that have not gone up yet.
[[gnu::always_inline]] inline void hand_over_reports(Sim& w, std::uint32_t person) {
  const float hq_mean = hq_delay_mean(w);
  for (std::uint32_t q : w.carry_list[person]) {
    if (w.uploaded[q]) continue;
    w.uploaded[q] = 1;
    ++w.counters.gateway_uploads;
    Person& owner = w.people[q];
    const float e1 = w.rng.exp1();
    if (owner.family_outside) {
      owner.anpi_family_t = std::fmin(owner.anpi_family_t, w.t + kFamilyDelayMin * e1);
    }
    const float e2 = w.rng.exp1();
    owner.anpi_hq_t = std::fmin(owner.anpi_hq_t, w.t + e2 * hq_mean);
  }
  w.carry_list[person].clear();
}

}  // namespace

SyncPath sync_path(const Sim& w, std::uint32_t person) {
  const SyncSeen seen = w.sync_seen[person];
  const CommScratch& s = w.comm_scratch;
  if (seen.known != w.known[person].count || seen.internet == kNone) return SyncPath::whole_pass;
  if (s.online_counts_held && s.sync_changed_blocks &&
      w.internet_log.size() == w.internet_msgs.count) {
    return SyncPath::changed_blocks;
  }
  return log_is_short_since(w, seen.internet) ? SyncPath::log : SyncPath::whole_pass;
}

void Sim::internet_sync(std::uint32_t person) {
  // The rule is `plain::internet_sync`'s: the device uploads the active messages it holds that
  // the internet lacks, hands over the safety reports it carries, and learns what the internet
  // holds that it lacks. `sync_path` tells how the upload and the download are found. The upload
  // adds to the internet only what the device knows, so what the device lacks is the same before
  // and after it; learning reads no known set, and uploading and handing over reports read
  // neither the device's set nor what learning writes, so the download goes into the set first,
  // counted as it goes in while counts are held.
  CommScratch& s = comm_scratch;
  std::vector<std::uint32_t>& upload = s.list;
  std::vector<std::uint32_t>& download = s.fetched;  // all of it, or what may set something off
  upload.clear();
  download.clear();
  const std::span<const std::uint64_t> mixes = message_mixes(*this);
  BitSet& set = known[person];
  std::array<std::uint32_t, 2> span{kNone, 0};
  const SyncPath path = sync_path(*this, person);
  const bool counted = path != SyncPath::log && s.online_counts_held;
  if (path == SyncPath::changed_blocks) {
    blocks_changed_since(*this, sync_seen[person].internet, s.changed_blocks);
    exchange(set, internet_msgs, ListedBlocks{s.changed_blocks}, MirrorCopies{s.internet_blocks},
             {mixes}, held_count_output(*this, download, span));
  } else if (path == SyncPath::log) {
    lacking_online_since_sync(*this, person, nullptr, download);
    set.insert_new_ascending(download, mixes);
  } else if (counted) {
    exchange(set, internet_msgs, EveryBlock{}, MirrorCopies{s.internet_blocks}, {mixes},
             held_count_output(*this, download, span), &upload);
  } else {
    exchange(set, internet_msgs, EveryBlock{}, MirrorCopies{s.internet_blocks}, {mixes},
             ListTaken{download}, &upload);
  }
  std::erase_if(upload, [&](std::uint32_t m) { return !active_msgs.contains(m); });
  counters.gateway_uploads += upload.size();
  for (std::uint32_t m : upload) reach_internet(m);
  hand_over_reports(*this, person);
  if (counted) {
    end_held_count(*this, person, download, span);
  } else {
    learn_online(*this, person, download);
  }
  const bool still_whole = internet_log.size() == internet_msgs.count;
  sync_seen[person] = {still_whole ? static_cast<std::uint32_t>(internet_log.size()) : kNone,
                       set.count};
}

namespace plain {

void internet_sync(Sim& w, std::uint32_t person) {
  std::vector<std::uint32_t> upload, download;
  BitSet::exclusive_members(w.known[person], w.internet_msgs, nullptr, upload, download);
  std::erase_if(upload, [&](std::uint32_t m) { return !w.active_msgs.contains(m); });
  w.counters.gateway_uploads += upload.size();
  for (std::uint32_t m : upload) w.reach_internet(m);
  hand_over_reports(w, person);
  for (std::uint32_t m : download) w.deliver(person, m, Channel::internet);
}

}  // namespace plain

void app_session(Sim& w, CommStep& step, std::uint32_t person, const LinkOutcome& link) {
  w.people.next_sync[person] = w.t + kSyncEveryMin;
  if (!w.people.anpi_queued[person] && w.people.state[person] != 2) {
    w.people.anpi_queued[person] = true;
    insert_sorted(w.carry_list[person], person);
  }
  if (link.data) {
    w.internet_sync(person);
    return;
  }
  if (!w.params.starlink_direct_data || !link.satellite) return;
  if (!direct_attempt(w, step)) {
    ++w.counters.sd_dropped;
    return;
  }
  std::vector<std::uint32_t>& candidates = w.comm_scratch.list;
  w.internet_msgs.missing_from(w.known[person], &w.active_msgs, candidates);
  std::uint32_t chosen = kNone;
  if (!candidates.empty()) {
    chosen = w.params.priority ? best_by_priority(w, candidates) : candidates.front();
  }
  const bool urgent = w.params.priority && chosen != kNone &&
                      priority_of(w.messages[chosen].kind) >= kUrgentPriority;
  if (!w.uploaded[person] && carries(w.carry_list[person], person) && !urgent) {
    upload_own_report(w, person);
  } else if (chosen != kNone) {
    w.reach_internet(chosen);
  }
  // Counts the attempt that got through, also when it had nothing to carry.
  ++w.counters.sd_sent;
}

void run_carnav_sessions(Sim& w, CommStep& step) {
  const auto session = [&](std::uint32_t i) {
    Person& p = w.people[i];
    if (!p.carnav_connected || w.t < w.people.next_sync[i]) return;
    if (w.people.exited[i] != kNoExit) {
      if (w.people.exited[i] >= w.exits.size() || !w.exits[w.people.exited[i]].internet) return;
    } else if (!carnav_active(w, i) || w.serving_tower(i) == kNone) {
      return;
    }
    w.people.next_sync[i] = w.t + kSyncEveryMin;
    if (w.rng.u24() < step.data_rate) {
      const std::uint64_t before = w.counters.gateway_uploads;
      w.internet_sync(i);
      w.counters.nav_uploads += w.counters.gateway_uploads - before;
    }
  };
  CommScratch& s = w.comm_scratch;
  for (; s.carnav_upto < w.people.size(); ++s.carnav_upto) {
    if (w.people[s.carnav_upto].carnav_connected) {
      s.carnav_units.push_back(static_cast<std::uint32_t>(s.carnav_upto));
    }
  }
  for (std::uint32_t i : s.carnav_units) session(i);
}

void collect_household_reports(Sim& w) {
  std::vector<std::uint32_t>& list = w.comm_scratch.carried;
  // The grids listed the active units of this step; nobody has moved or changed state since.
  for (std::uint32_t i : w.comm_scratch.grids.units) {
    if (w.people.anpi_queued[i]) continue;
    list.clear();
    list.push_back(i);
    if (i < w.household_of.size() && w.household_of[i][0] != kNone) {
      const auto [settlement, household] = w.household_of[i];
      for (std::uint32_t m : w.settlements[settlement].households[household].members) {
        if (m == i || w.people.state[m] != 0 || w.people.anpi_queued[m]) continue;
        if (dist2(w.people.pos[m], w.people.pos[i]) < kHouseholdReach2) list.push_back(m);
      }
    }
    std::sort(list.begin(), list.end());
    for (std::uint32_t m : list) w.people.anpi_queued[m] = true;
    merge_sorted(w.carry_list[i], list);
  }
}

}  // namespace quelta
