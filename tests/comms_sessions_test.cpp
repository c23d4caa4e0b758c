// App sessions, internet sync, car navigation units and the shelter reports to headquarters.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

#include "bitset_layout.h"
#include "comms/sessions.h"
#include "comms/shelter_reports.h"
#include "comms_fixture.h"
#include "spec/catalogue.h"

namespace quelta {
namespace {

using testing::bare_world;
using testing::known_message;
using testing::place;
using Indices = std::vector<std::uint32_t>;

TEST(AppSession, ANewUserWithDataQueuesAndUploadsItsOwnReport) {
  Sim w = bare_world();
  w.t = 20;
  const std::uint32_t p = place(w, {0, 0});
  const std::uint32_t fire = known_message(w, MsgKind::fire, 0, {p});
  const std::uint32_t roster = known_message(w, MsgKind::roster, 0, {p});
  const std::uint32_t online = known_message(w, MsgKind::official, 0, {});
  w.internet_msgs.insert(online);
  CommStep step;
  app_session(w, step, p, LinkOutcome{false, true, false});
  EXPECT_TRUE(w.people.anpi_queued[p]);
  EXPECT_EQ(w.uploaded[p], 1);
  EXPECT_TRUE(w.carry_list[p].empty());
  EXPECT_EQ(w.counters.gateway_uploads, 1u + 2u);  // its report, the fire and the roster
  EXPECT_TRUE(w.internet_msgs.contains(fire) && w.internet_msgs.contains(roster));
  EXPECT_TRUE(w.known[p].contains(online));
  EXPECT_EQ(w.people.next_sync[p], 30.0f);
  EXPECT_LT(w.people[p].anpi_hq_t, kInf);
}

TEST(AppSession, TheSatelliteCarriesOneItem) {
  struct Case {
    MsgKind known;  // a message not yet on the internet
    bool priority;
    bool own_report_first;
  };
  const Case cases[] = {
      {MsgKind::tsunami_warning, true, false},  // urgent news before the own report
      {MsgKind::road_cut, true, true},
      {MsgKind::tsunami_warning, false, true},
  };
  for (const Case& c : cases) {
    SimParams params;
    params.starlink_direct_data = true;
    params.priority = c.priority;
    Sim w = bare_world("", params);
    const std::uint32_t p = place(w, {0, 0});
    const std::uint32_t m = known_message(w, c.known, 0, {p});
    CommStep step;
    app_session(w, step, p, LinkOutcome{false, false, true});
    EXPECT_EQ(w.uploaded[p], c.own_report_first ? 1 : 0);
    EXPECT_EQ(w.internet_msgs.contains(m), !c.own_report_first);
    EXPECT_EQ(w.carry_list[p], Indices{p});  // the own entry stays until an internet session
    EXPECT_EQ(w.counters.sd_sent, 1u);
    EXPECT_EQ(step.direct_attempts, 1.0);
  }
  // Nothing to send: the attempt that got through still counts.
  SimParams params;
  params.starlink_direct_data = true;
  Sim w = bare_world("", params);
  const std::uint32_t p = place(w, {0, 0});
  w.uploaded[p] = 1;
  CommStep step;
  app_session(w, step, p, LinkOutcome{false, false, true});
  EXPECT_EQ(w.counters.sd_sent, 1u);
}

struct ExchangeCase {
  const char* what;
  Indices device;  // inserted one by one, in this order
  Indices internet;
};

// Device and internet sets for the sync's pass: edge cases, then random ones of three densities.
std::vector<ExchangeCase> exchange_cases() {
  constexpr std::uint32_t kBlock = BitSet::kBlockBits;
  const auto range = [](std::uint32_t from, std::uint32_t to, std::uint32_t every) {
    Indices v;
    for (std::uint32_t i = from; i < to; i += every) v.push_back(i);
    return v;
  };
  const auto join = [](Indices a, const Indices& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  std::vector<ExchangeCase> cases = {
      {"both empty", {}, {}},
      {"an empty device fetches everything", {}, {0, 5, 300, 64 * 70}},
      {"an empty internet gets everything", {3, 700}, {}},
      {"the device's set reaches further", range(0, 20 * kBlock, 5), {1, 2, 3}},
      {"the internet reaches further, the directory grows", {1}, range(0, 30 * kBlock, 11)},
      {"downloads fill blocks, their slots handed on", range(0, 4 * kBlock, 2),
       range(1, 4 * kBlock, 2)},
      {"full blocks on both sides pass", range(0, 8 * kBlock, 1),
       join(range(0, 8 * kBlock, 1), {9 * kBlock + 4})},
      {"a full block meets a partial one", join(range(kBlock, 2 * kBlock, 1), {5}),
       range(0, 3 * kBlock, 3)},
      {"pooled device blocks come to equal the internet's, full or own", range(0, 12 * kBlock, 4),
       join(range(0, 4 * kBlock, 2), range(4 * kBlock, 12 * kBlock, 1))},
  };
  Rng rng = Rng::from_seed(7);
  for (int k = 0; k < 12; ++k) {
    ExchangeCase c{"random", {}, {}};
    const double dense = k % 3 == 0 ? 0.98 : k % 3 == 1 ? 0.5 : 0.02;
    for (std::uint32_t i = 0; i < 12 * kBlock; ++i) {
      if (rng.u53() < dense) c.device.push_back(i);
      if (rng.u53() < dense) c.internet.push_back(i);
    }
    for (std::size_t j = c.device.size(); j > 1; --j) {
      std::swap(c.device[j - 1], c.device[rng.range_u64(j)]);
    }
    cases.push_back(c);
  }
  return cases;
}

// mix64 of the lower half of the cases' indices, as the sync's table holds them.
std::vector<std::uint64_t> exchange_mixes() {
  std::vector<std::uint64_t> mixes;
  for (std::uint32_t i = 0; i < 6 * BitSet::kBlockBits; ++i) mixes.push_back(mix64(i));
  return mixes;
}

// The case's internet and device sets.
void load_case(const ExchangeCase& c, BitSet& internet, BitSet& device) {
  for (std::uint32_t i : c.internet) internet.insert(i);
  for (std::uint32_t i : c.device) device.insert(i);
}

// The internet gains its lowest missing index, as between two devices' syncs.
void gain_lowest_absent(BitSet& internet) {
  std::uint32_t absent = 0;
  while (internet.contains(absent)) ++absent;
  internet.insert(absent);
}

// Runs `check(c, internet, start, mirror, round)` over the exchange cases, three devices starting
// alike a case through one mirror, the internet gaining its lowest missing index before the third.
template <class Check>
void each_sync_round(Check check) {
  for (const ExchangeCase& c : exchange_cases()) {
    BitSet internet, start;
    load_case(c, internet, start);
    BlockMirror mirror;
    for (int round = 0; round < 3; ++round) {
      if (round == 2) gain_lowest_absent(internet);
      check(c, internet, start, mirror, round);
    }
  }
}

// A sync's one pass gives what the two set differences give, and leaves the device's set as
// inserting the download ascending does: the same blocks in the same slots, the same reserved
// room, count, digest and extent.
TEST(InternetSync, ExchangeMatchesTheDifferencesAndAnAscendingInsert) {
  const std::vector<std::uint64_t> mixes = exchange_mixes();
  for (const ExchangeCase& c : exchange_cases()) {
    BitSet device, twin, internet;
    for (std::uint32_t i : c.device) {
      device.insert(i);
      twin.insert(i);
    }
    for (std::uint32_t i : c.internet) internet.insert(i);
    Indices upload, fetched, want_upload, want_fetched;
    BitSet::exclusive_members(twin, internet, nullptr, want_upload, want_fetched);
    Indices inserted = want_fetched;
    twin.insert_ascending(inserted);
    device.exchange_with(internet, mixes, upload, fetched);
    EXPECT_EQ(upload, want_upload) << c.what;
    EXPECT_EQ(fetched, want_fetched) << c.what;
    EXPECT_EQ(inserted, want_fetched) << c.what;
    expect_same_layout(device, twin, c.what);
  }
}

// Taking in what a set lacks a block at a time leaves it as inserting the ascending list does:
// members, count, digest, extent and the same blocks own, pooled and full, over the exchange
// cases, whose indices reach past the table of mixes.
TEST(InternetSync, TakingInNewMembersMatchesAnAscendingInsert) {
  const std::vector<std::uint64_t> mixes = exchange_mixes();
  for (const ExchangeCase& c : exchange_cases()) {
    BitSet device, twin, internet;
    load_case(c, internet, device);
    load_case(c, internet, twin);
    Indices lacking;
    device.missing_from(internet, nullptr, lacking);
    Indices inserted = lacking;
    twin.insert_ascending(inserted);
    ASSERT_EQ(inserted, lacking) << c.what;
    take_in_new(device, lacking, mixes);
    EXPECT_EQ(device, twin) << c.what;
    EXPECT_EQ(device.count, twin.count) << c.what;
    EXPECT_EQ(device.digest, twin.digest) << c.what;
    EXPECT_EQ(device.extent, twin.extent) << c.what;
    expect_same_layout(device, twin, c.what);
  }
}

// What came online since a sync's mark and a set lacks, read from the log, is each item of the log
// past the mark that the set lacks (and the filter holds, when given), ascending: over sets whose
// blocks are empty, full, pooled and own or past the directory, with the log's items in no order.
TEST(InternetSync, WhatCameOnlineSinceAMarkIsWhatTheSetLacks) {
  constexpr std::uint32_t kBlock = BitSet::kBlockBits;
  Sim w = bare_world();
  const std::uint32_t p = place(w, {0, 0});
  constexpr std::uint32_t kMessages = 64 * kBlock;
  for (std::uint32_t k = 0; k < kMessages; ++k) known_message(w, MsgKind::fire, 0, {});
  Rng rng = Rng::from_seed(11);
  Indices order;
  for (std::uint32_t m = 0; m < kMessages; ++m) order.push_back(m);
  for (std::size_t j = order.size(); j > 1; --j) std::swap(order[j - 1], order[rng.range_u64(j)]);
  for (std::uint32_t m : order) w.reach_internet(m);
  BitSet filter;
  for (std::uint32_t m = 0; m < kMessages; m += 3) filter.insert(m);
  struct Case {
    const char* what;
    std::uint32_t from, to, every;  // the set holds these, and block 1 in full
    std::uint32_t log_items;        // items past the mark
  };
  const Case cases[] = {
      {"an empty set", 0, 0, 1, 40},
      {"a sparse set", 0, 50 * kBlock, 5, 40},
      {"a dense set, its directory short of many", 0, 30 * kBlock, 2, 60},
      {"nothing came online since", 0, 4 * kBlock, 3, 0},
  };
  for (const Case& c : cases) {
    BitSet& known = w.known[p];
    known = BitSet{};
    for (std::uint32_t m = c.from; m < c.to; m += c.every) known.insert(m);
    for (std::uint32_t m = kBlock; m < 2 * kBlock; ++m) known.insert(m);
    known.share_own_blocks(0, 0);  // most blocks pooled, block 0 own
    known.insert(c.to + 1);
    const auto seen = static_cast<std::uint32_t>(w.internet_log.size() - c.log_items);
    w.sync_seen[p] = SyncSeen{seen, known.count};
    const BitSet* filters[] = {nullptr, &filter};
    for (const BitSet* f : filters) {
      Indices want;
      for (std::size_t k = seen; k < w.internet_log.size(); ++k) {
        const std::uint32_t m = w.internet_log[k];
        if (!known.contains(m) && (f == nullptr || f->contains(m))) want.push_back(m);
      }
      std::sort(want.begin(), want.end());
      Indices got = {7, 7};  // cleared first
      ASSERT_TRUE(lacking_online_since_sync(w, p, f, got)) << c.what;
      EXPECT_EQ(got, want) << c.what << (f == nullptr ? "" : ", filtered");
    }
  }
}

// The pass that refers to the mirror's pooled copies leaves each device with what the plain pass
// leaves (members, count, digest, extent) and lists the same, and a pooled block a download made
// equal to an own block of the internet is the mirror's one copy for every device. A changed
// internet block gets a fresh copy without changing the sets that refer to the old one, and every
// pooled block is handed back once sets and mirror are gone.
TEST(InternetSync, ExchangeThroughTheMirrorMatchesThePlainExchange) {
  const std::vector<std::uint64_t> mixes = exchange_mixes();
  const std::size_t pool_before = BitSet::pool_blocks();
  std::size_t referred = 0;  // pooled device blocks that came to refer to the mirror's copy
  for (const ExchangeCase& c : exchange_cases()) {
    BitSet internet, start;
    load_case(c, internet, start);
    BlockMirror mirror;
    std::vector<BitSet> synced;
    std::vector<BitSet> plain;
    // Two devices alike, then a third after the internet gained its lowest missing index.
    for (int round = 0; round < 3; ++round) {
      if (round == 2) gain_lowest_absent(internet);
      BitSet device = start, twin = start;
      Indices upload, fetched, want_upload, want_fetched;
      twin.exchange_with(internet, mixes, want_upload, want_fetched);
      device.exchange_through(internet, mirror, mixes, upload, fetched);
      EXPECT_EQ(upload, want_upload) << c.what << " round " << round;
      EXPECT_EQ(fetched, want_fetched) << c.what << " round " << round;
      EXPECT_TRUE(device == twin) << c.what << " round " << round;
      EXPECT_EQ(device.count, twin.count) << c.what;
      EXPECT_EQ(device.digest, twin.digest) << c.what;
      EXPECT_EQ(device.extent, twin.extent) << c.what;
      for (std::size_t b = 0; b < device.dir.size(); ++b) {
        const std::uint32_t ie = internet.entry(b);
        if (ie == BitSet::kEmpty || ie >= BitSet::kShared) continue;
        const auto in_block = [&](const Indices& list) {
          return std::any_of(list.begin(), list.end(),
                             [&](std::uint32_t i) { return i / BitSet::kBlockBits == b; });
        };
        const std::uint32_t before = start.entry(b);
        if (before >= BitSet::kShared && before != BitSet::kFull && in_block(fetched) &&
            !in_block(upload)) {
          ASSERT_LT(b, mirror.entry.size()) << c.what;
          EXPECT_EQ(device.dir[b], mirror.entry[b]) << c.what << " block " << b;
          ++referred;
        }
      }
      synced.push_back(std::move(device));
      plain.push_back(std::move(twin));
    }
    for (std::size_t k = 0; k < synced.size(); ++k) {
      EXPECT_TRUE(synced[k] == plain[k]) << c.what << " device " << k << " at the end";
    }
  }
  EXPECT_GT(referred, 0u);
  EXPECT_EQ(BitSet::pool_blocks(), pool_before);
}

// What a counting exchange leaves against what it should: the lists, span, counts and the set.
struct CountingOutcome {
  const Indices& upload;
  const Indices& flagged;
  const std::array<std::uint32_t, 2>& span;
  const std::vector<std::uint32_t>& counts;
  const BitSet& set;
};

void expect_same_counting(const CountingOutcome& got, const CountingOutcome& want,
                          const std::string& at) {
  EXPECT_EQ(got.upload, want.upload) << at;
  EXPECT_EQ(got.flagged, want.flagged) << at;
  EXPECT_EQ(got.span, want.span) << at;
  EXPECT_EQ(got.counts, want.counts) << at;
  EXPECT_TRUE(got.set == want.set) << at;
  EXPECT_EQ(got.set.dir, want.set.dir) << at;
  EXPECT_EQ(got.set.blocks, want.set.blocks) << at;
  EXPECT_EQ(got.set.count, want.set.count) << at;
  EXPECT_EQ(got.set.digest, want.set.digest) << at;
  EXPECT_EQ(got.set.extent, want.set.extent) << at;
}

// What a counting exchange should leave, from the listing pass's download `fetched`: one more
// knower of each member over `counts`, the members whose flag is set, and their bounds.
struct CountingWant {
  std::vector<std::uint32_t> counts;
  Indices flagged;
  std::array<std::uint32_t, 2> span{~std::uint32_t{0}, 0};
};

CountingWant counting_want(const Indices& fetched, std::span<const std::uint8_t> flags,
                           std::vector<std::uint32_t> counts) {
  CountingWant want{std::move(counts), {}};
  for (std::uint32_t m : fetched) {
    ++want.counts[m];
    if (flags[m] != 0) want.flagged.push_back(m);
  }
  if (!fetched.empty()) want.span = {fetched.front(), fetched.back() + 1};
  return want;
}

// A device's counting sync checked against its twin's listing sync through the same mirror,
// counts starting from `counts`; returns how many members it flagged.
std::size_t check_counting_sync(const BitSet& internet, const BitSet& start, BlockMirror& mirror,
                                std::span<const std::uint64_t> mixes,
                                std::span<const std::uint8_t> flags,
                                std::span<const std::uint64_t> flag_words,
                                std::span<const std::uint8_t> want_flags,
                                std::vector<std::uint32_t> counts, const std::string& at) {
  BitSet device = start, twin = start;
  Indices upload, want_upload, fetched;
  twin.exchange_through(internet, mirror, mixes, want_upload, fetched);
  const CountingWant want = counting_want(fetched, want_flags, counts);
  std::array<std::uint32_t, 2> span{};
  Indices flagged = {7};  // cleared first
  device.exchange_counting(internet, mirror, mixes, upload, counts.data(), flags, flag_words,
                           flagged, span);
  expect_same_counting({upload, flagged, span, counts, device},
                       {want_upload, want.flagged, want.span, want.counts, twin}, at);
  return flagged.size();
}

// The pass that counts what it takes leaves each device as the listing pass does (the same
// blocks, the mirror's copies included), adds one to the count of each member the listing pass
// lists and nothing else, lists the flagged ones among them and tells their bounds.
TEST(InternetSync, CountingExchangeMatchesTheListingOne) {
  const std::vector<std::uint64_t> mixes = exchange_mixes();
  constexpr std::size_t kIndices = 32 * BitSet::kBlockBits;
  std::vector<std::uint8_t> flags(kIndices);
  for (std::size_t i = 0; i < kIndices; ++i) flags[i] = (mix64(i) & 7) == 0 ? 1 : 0;
  std::size_t flagged_seen = 0;
  each_sync_round([&](const ExchangeCase& c, BitSet& internet, const BitSet& start,
                      BlockMirror& mirror, int round) {
    std::vector<std::uint32_t> counts(kIndices);
    for (std::size_t i = 0; i < kIndices; ++i) counts[i] = (i * 7) % 5;
    const std::string at = std::string(c.what) + " round " + std::to_string(round);
    flagged_seen += check_counting_sync(internet, start, mirror, mixes, flags, {}, flags,
                                        std::move(counts), at);
  });
  EXPECT_GT(flagged_seen, 0u);
}

// A device that synced and gained nothing since, over the blocks of the internet that took
// members since alone, takes, counts, flags and adopts what the whole counting pass does: with
// the internet gaining members in one block, in several (one past the directory), and with the
// blocks listed including some that took nothing. The device may hold members the internet lacks.
TEST(InternetSync, PassingOverTheChangedBlocksMatchesTheWholePass) {
  const std::vector<std::uint64_t> mixes = exchange_mixes();
  constexpr std::uint32_t kBlock = BitSet::kBlockBits;
  constexpr std::size_t kIndices = 32 * kBlock;
  std::vector<std::uint8_t> flags(kIndices);
  for (std::size_t i = 0; i < kIndices; ++i) flags[i] = (mix64(i) & 7) == 0 ? 1 : 0;
  struct Gain {
    const char* what;
    Indices blocks;  // the internet gains members absent from it in these blocks
    Indices extra;   // blocks listed that took nothing
  };
  const Gain gains[] = {
      {"one block", {0}, {}},
      {"several blocks, one past the directory", {1, 5, 11, 20}, {}},
      {"blocks listed that took nothing", {3, 7}, {2, 9, 30}},
  };
  std::size_t taken = 0;
  for (const ExchangeCase& c : exchange_cases()) {
    for (const Gain& g : gains) {
      BitSet internet, start;
      load_case(c, internet, start);
      BlockMirror mirror;
      Indices upload, fetched;
      start.exchange_through(internet, mirror, mixes, upload, fetched);
      Rng rng = Rng::from_seed(11);
      for (const std::uint32_t b : g.blocks) {
        for (std::uint32_t i = b * kBlock; i < (b + 1) * kBlock; ++i) {
          if (!internet.contains(i) && rng.u53() < 0.3) internet.insert(i);
        }
      }
      Indices changed = g.blocks;
      changed.insert(changed.end(), g.extra.begin(), g.extra.end());
      std::sort(changed.begin(), changed.end());
      const std::string at = std::string(c.what) + ", " + g.what;

      BitSet device = start, twin = start;
      std::vector<std::uint32_t> counts(kIndices), want_counts(kIndices);
      for (std::size_t i = 0; i < kIndices; ++i) counts[i] = want_counts[i] = (i * 7) % 5;
      Indices want_upload, want_flagged, flagged = {7};  // cleared first
      std::array<std::uint32_t, 2> span{}, want_span{};
      twin.exchange_counting(internet, mirror, mixes, want_upload, want_counts.data(), flags, {},
                             want_flagged, want_span);
      device.take_changed_counting(internet, mirror, changed, mixes, counts.data(), flags, {},
                                   flagged, span);
      const Indices none;
      expect_same_counting({none, flagged, span, counts, device},
                           {none, want_flagged, want_span, want_counts, twin}, at);
      taken += device.count - start.count;
    }
  }
  EXPECT_GT(taken, 0u);
}

// The counting pass that reads flags by bits or a word at a time gives what the listing one
// implies, the tables ending at, before or inside a word of the download and the bits covering
// none, some or all of it: the same lists, counts, span and set. Where bits are given they differ
// from the bytes, which the pass must then not read.
TEST(InternetSync, CountingExchangeReadsFlagsByBitsAndWordsAsByBytes) {
  constexpr std::size_t kIndices = 32 * BitSet::kBlockBits;
  const std::vector<std::uint64_t> all_mixes = exchange_mixes();
  // Past 30 blocks the cases hold no member, so every table below reaches them all.
  const std::size_t kReach = 30 * BitSet::kBlockBits;
  struct Tables {
    std::size_t mixes, flags, flag_words;
    int flag_every;  // one message in this many sets something off; 0 for none
  };
  const Tables tables[] = {
      {all_mixes.size(), kIndices, 0, 8},
      {all_mixes.size() - 37, kReach + 29, 0, 8},  // both end inside a word
      {0, kReach, 0, 3},
      {all_mixes.size(), kReach + 64, 0, 0},
      {64 * 3, kIndices - 1, 0, 1},
      {all_mixes.size(), kIndices, kIndices / 64, 8},
      {all_mixes.size() - 37, kReach + 29, 45, 3},  // bits for a part, bytes past them
      {64 * 3, kReach + 29, (kReach + 29) / 64, 8},
      {all_mixes.size(), kReach, 7, 0},
  };
  std::size_t flagged_seen = 0;
  for (const Tables& t : tables) {
    const std::span<const std::uint64_t> mixes(all_mixes.data(), t.mixes);
    std::vector<std::uint8_t> flags(t.flags), want_flags(t.flags);
    for (std::size_t i = 0; i < t.flags; ++i) {
      flags[i] = t.flag_every != 0 && mix64(i + 1) % t.flag_every == 0 ? 1 : 0;
      want_flags[i] = flags[i];
    }
    std::vector<std::uint64_t> flag_words(t.flag_words, 0);
    for (std::size_t i = 0; i < t.flag_words * 64; ++i) {
      const bool set = t.flag_every != 0 && mix64(i + 5) % t.flag_every == 0;
      flag_words[i / 64] |= static_cast<std::uint64_t>(set) << (i % 64);
      want_flags[i] = set ? 1 : 0;
    }
    each_sync_round([&](const ExchangeCase& c, BitSet& internet, const BitSet& start,
                        BlockMirror& mirror, int round) {
      std::vector<std::uint32_t> counts(kIndices);
      for (std::size_t i = 0; i < kIndices; ++i) counts[i] = (i * 3) % 7;
      const std::string at = std::string(c.what) + " tables " + std::to_string(t.mixes) + "/" +
                             std::to_string(t.flags) + "/" + std::to_string(t.flag_words) +
                             " round " + std::to_string(round);
      flagged_seen += check_counting_sync(internet, start, mirror, mixes, flags, flag_words,
                                          want_flags, std::move(counts), at);
    });
  }
  EXPECT_GT(flagged_seen, 0u);
}

// Syncs counting held read which messages may set something off by bits made per 64 messages.
// Trapped cases come online a few at a time among other messages, so that their messages fall
// into words partly made at earlier syncs; a device near each victim syncs and must come to help
// as in a twin world whose syncs learn message by message.
TEST(InternetSync, SyncsLearnMessagesMadeAfterEarlierSyncsAsPlainSyncsDo) {
  Sim held = bare_world();
  held.t = 10;
  Sim plain = held;
  plain.comm_scratch.hold_online_counts = false;
  const std::size_t fillers[] = {40, 3, 30, 0, 70, 1, 20};
  std::size_t helped = 0;
  for (std::size_t r = 0; r < std::size(fillers); ++r) {
    const Vec2 at{static_cast<float>(r) * 5000.0f, 0.0f};
    std::uint32_t device = kNone;
    for (Sim* w : {&held, &plain}) {
      for (std::size_t k = 0; k < fillers[r]; ++k) {
        w->reach_internet(known_message(*w, MsgKind::official, 0, {}));
      }
      const std::uint32_t victim = place(*w, at, false);
      w->people.state[victim] = 1;
      w->trapped.push_back(TrappedCase{.person = victim});
      const auto c = static_cast<std::uint32_t>(w->trapped.size() - 1);
      w->people[victim].trapped_case = c;
      const std::uint32_t m = known_message(*w, MsgKind::trapped, 0, {});
      w->messages[m].trapped_case = c;
      w->trapped[c].msg = m;
      w->reach_internet(m);
      w->reach_internet(known_message(*w, MsgKind::official, 0, {}));
      device = place(*w, {at.x + 50.0f, at.y});
      hold_online_counts(*w);
      w->internet_sync(device);
      enter_online_counts(*w);
    }
    ASSERT_EQ(held.messages.size(), plain.messages.size());
    for (std::size_t c = 0; c < plain.trapped.size(); ++c) {
      EXPECT_EQ(held.trapped[c].helper, plain.trapped[c].helper) << "round " << r << " case " << c;
      EXPECT_EQ(held.trapped[c].notice_t, plain.trapped[c].notice_t) << "round " << r;
    }
    for (std::size_t m = 0; m < plain.messages.size(); ++m) {
      EXPECT_EQ(held.known_count(m), plain.known_count(m)) << "round " << r;
    }
    EXPECT_TRUE(held.known[device] == plain.known[device]) << "round " << r;
    helped += plain.trapped.back().helper == device ? 1 : 0;
  }
  // The held world counted by bits at least once, and the cases did draw helpers.
  EXPECT_FALSE(held.comm_scratch.learning_open_words.empty());
  EXPECT_EQ(helped, std::size(fillers));
}

TEST(InternetSync, HandsOverCarriedReportsOnce) {
  Sim w = bare_world();
  w.t = 100;
  const std::uint32_t carrier = place(w, {0, 0});
  const std::uint32_t owner = place(w, {0, 0}, false);
  const std::uint32_t done = place(w, {0, 0}, false);
  w.people[owner].family_outside = true;
  w.uploaded[done] = 1;
  w.carry_list[carrier] = {carrier, owner, done};
  w.uploaded[carrier] = 1;
  w.internet_sync(carrier);
  EXPECT_EQ(w.counters.gateway_uploads, 1u);  // only the owner's report
  EXPECT_EQ(w.uploaded[owner], 1);
  EXPECT_TRUE(w.carry_list[carrier].empty());
  EXPECT_GE(w.people[owner].anpi_family_t, 100.0f);
  EXPECT_LT(w.people[owner].anpi_family_t, kInf);
  EXPECT_EQ(w.people[done].anpi_family_t, kInf);
}

// Repeated syncs of devices whose sets grew or not in between, with messages old and new coming
// online in any order: each sync fetches, ascending, exactly what the device lacks, and uploads
// what the internet lacks.
TEST(InternetSync, LaterSyncsFetchAndUploadWhatChangedSince) {
  SimParams params;
  params.roster_aggregation = false;  // rosters stay on the device that knows them
  Sim w = bare_world("", params);
  const std::uint32_t a = place(w, {0, 0});
  const std::uint32_t b = place(w, {0, 0});
  Indices m;
  for (int k = 0; k < 6; ++k) m.push_back(known_message(w, MsgKind::fire, 0, {}));
  const std::uint32_t roster = known_message(w, MsgKind::roster, 0, {a});
  // The log is read only while it lists fewer items than the internet has blocks: an old
  // message far up makes room for the few that come online below.
  std::uint32_t far = 0;
  while (far < 8 * BitSet::kBlockBits) far = known_message(w, MsgKind::surplus, 0, {});
  w.reach_internet(far);
  w.reach_internet(m[1]);
  w.internet_sync(a);
  w.internet_sync(b);
  EXPECT_TRUE(w.known[a].contains(m[1]));
  EXPECT_FALSE(w.internet_msgs.contains(roster));

  // Online since, newest first, and the roster a knows: a's set is unchanged, b's grew by
  // something not online.
  w.reach_internet(m[5]);
  w.reach_internet(roster);
  w.reach_internet(m[0]);
  w.deliver(b, m[3], Channel::talk);
  const auto fetched_by = [&](std::uint32_t p) {
    w.internet_sync(p);
    return w.comm_scratch.fetched;
  };
  EXPECT_EQ(fetched_by(a), (Indices{m[0], m[5]}));
  EXPECT_EQ(fetched_by(b), (Indices{m[0], m[5], roster}));
  EXPECT_TRUE(w.internet_msgs.contains(m[3]));  // b's news went up
  EXPECT_EQ(fetched_by(a), (Indices{m[3]}));
  EXPECT_EQ(fetched_by(a), Indices{});

  // A device that learnt something already online fetches the rest.
  w.deliver(a, m[2], Channel::talk);
  w.reach_internet(m[4]);
  w.reach_internet(m[2]);
  EXPECT_EQ(fetched_by(a), (Indices{m[4]}));
  // Placed online directly, bypassing the log of what came online: still fetched.
  const std::uint32_t placed = known_message(w, MsgKind::official, 0, {});
  w.internet_msgs.insert(placed);
  EXPECT_EQ(fetched_by(a), (Indices{placed}));
  EXPECT_EQ(w.known[a], w.internet_msgs);
}

// Learning online marks trapped messages it is done with; against learning every message as it
// comes, on twin worlds, over rounds in which cases get noticed, by learning and otherwise, and
// a case is attached to its message only after some have learnt it.
TEST(InternetSync, LearningOnlineDoesWhatLearningEachMessageDoes) {
  const auto learn_each = [](Sim& w, std::uint32_t person, const Indices& fresh) {
    for (const std::uint32_t m : fresh) {
      ++w.fit_tallies().known[m];
      w.learn(person, w.messages[m]);
    }
  };
  Sim fast = bare_world();
  fast.t = 10;
  const auto trapped_at = [&](Vec2 pos, bool attach) {
    const std::uint32_t v = place(fast, pos, false);
    fast.people.state[v] = 1;
    fast.trapped.push_back(TrappedCase{.person = v});
    const auto c = static_cast<std::uint32_t>(fast.trapped.size() - 1);
    fast.people[v].trapped_case = c;
    const std::uint32_t m = known_message(fast, MsgKind::trapped, 0, {});
    if (attach) fast.messages[m].trapped_case = c;
    fast.trapped[c].msg = m;
    return m;
  };
  const std::uint32_t near = trapped_at({0, 0}, true);
  const std::uint32_t late = trapped_at({0, 100}, false);  // its case attached later
  const std::uint32_t other = trapped_at({3000, 0}, true);
  const std::uint32_t warning = known_message(fast, MsgKind::tsunami_warning, 0, {});
  const std::uint32_t notice = known_message(fast, MsgKind::official, 0, {});
  const std::uint32_t far = place(fast, {9000, 0});
  const std::uint32_t first = place(fast, {100, 0});
  const std::uint32_t second = place(fast, {50, 50});
  const std::uint32_t third = place(fast, {3100, 0});
  const Indices all = {near, late, other, warning, notice};
  Sim plain = fast;

  struct Round {
    std::uint32_t person;
    Indices fresh;
  };
  const Round rounds[] = {
      {far, all},  // too far to notice anything, warned all the same
      {first, {near, late, warning}},
      {second, all},
      {third, {other, notice}},
      {far, {near, other}},
  };
  std::size_t r = 0;
  for (const Round& round : rounds) {
    learn_online(fast, round.person, round.fresh);
    learn_each(plain, round.person, round.fresh);
    if (r == 1) {
      // The late case is attached once the first has learnt its message, with no effect.
      for (Sim* w : {&fast, &plain}) w->messages[late].trapped_case = 1;
    }
    if (r == 2) {
      // Noticed by other means.
      for (Sim* w : {&fast, &plain}) w->trapped[2].notice_t = 12;
    }
    for (std::size_t c = 0; c < fast.trapped.size(); ++c) {
      EXPECT_EQ(fast.trapped[c].helper, plain.trapped[c].helper) << "round " << r << " case " << c;
      EXPECT_EQ(fast.trapped[c].notice_t, plain.trapped[c].notice_t) << "round " << r;
    }
    for (std::uint32_t m : all) {
      EXPECT_EQ(fast.known_count(m), plain.known_count(m)) << "round " << r;
    }
    for (std::uint32_t p = 0; p < fast.people.size(); ++p) {
      EXPECT_EQ(fast.people[p].warned_t, plain.people[p].warned_t) << "round " << r;
    }
    ++r;
  }
  // Each way of a case being noticed came up.
  EXPECT_EQ(plain.trapped[0].helper, first);
  EXPECT_EQ(plain.trapped[1].helper, second);
  EXPECT_EQ(plain.trapped[2].helper, kNone);
  EXPECT_EQ(plain.people[far].warned_t, 10.0f);
}

// The counts of knowers that syncs and calls add while the phones take their turns, held and
// entered after the turns, against a twin world whose counts go straight into the records, after
// every step: every message's count, and the rest of what the turns write of messages and the
// world. The held counts must have been taken in on some steps.
TEST(InternetSync, CountsHeldUntilTheTurnsEndMatchCountsMadeAtOnce) {
  struct Case {
    const char* scenario;
    float minutes;
  };
  for (const Case c : {Case{"kawauchi", 24 * 60}, Case{"shelter", 24 * 60}, Case{"noto", 60}}) {
    const ScenarioSpec spec = std::get<ScenarioSpec>(find_scenario(c.scenario));
    Sim plain = Sim::create(spec, default_params(spec.defaults));
    Sim held = Sim::create(spec, default_params(spec.defaults));
    plain.comm_scratch.hold_online_counts = false;
    std::size_t steps_held = 0;
    while (plain.t < c.minutes) {
      plain.step();
      held.step();
      const std::string at = std::string(c.scenario) + " at minute " + std::to_string(plain.t);
      ASSERT_EQ(held.t, plain.t) << at;
      ASSERT_EQ(held.messages.size(), plain.messages.size()) << at;
      for (std::size_t m = 0; m < plain.messages.size(); ++m) {
        ASSERT_EQ(held.known_count(m), plain.known_count(m)) << at << " " << m;
        ASSERT_EQ(held.messages[m].t_internet, plain.messages[m].t_internet) << at << " " << m;
      }
      ASSERT_EQ(held.known.size(), plain.known.size()) << at;
      for (std::size_t i = 0; i < plain.known.size(); ++i) {
        ASSERT_TRUE(held.known[i] == plain.known[i]) << at << ", person " << i;
      }
      ASSERT_TRUE(held.counters == plain.counters) << at;
      Rng a = plain.rng, b = held.rng;
      ASSERT_EQ(a.next_u32(), b.next_u32()) << at;
      ASSERT_FALSE(plain.comm_scratch.online_counts_held) << at;
      ASSERT_FALSE(held.comm_scratch.online_counts_held) << at;
      // The range of messages counted while held on this step; none when the twin counted.
      const std::array<std::uint32_t, 2> counted = held.comm_scratch.online_counted;
      if (counted[0] < counted[1]) ++steps_held;
      ASSERT_TRUE(plain.comm_scratch.online_counts.empty()) << at;
    }
    EXPECT_GT(steps_held, 0u) << c.scenario;
  }
}

// Whether the twin worlds of the sync tests know, hold online, count and draw the same after a
// step: every set and carried list, the internet's set, log and uploads, each message's count and
// times, each trapped case's helper and notice, the counters and the generator. With
// `SetStorage::Same` every set must also keep the same directory, count, digest and extent, and
// every device the same mark in the log.
enum class SetStorage { Either, Same };

::testing::AssertionResult sync_twins_alike(const Sim& w, const Sim& plain, SetStorage storage) {
  auto differ = [](const char* what, std::size_t k) {
    return ::testing::AssertionFailure() << what << " " << k << " differs";
  };
  if (w.people.size() != plain.people.size()) return differ("population", w.people.size());
  for (std::uint32_t i = 0; i < w.people.size(); ++i) {
    const BitSet& a = w.known[i];
    const BitSet& b = plain.known[i];
    if (!(a == b)) return differ("known set of person", i);
    if (w.carry_list[i] != plain.carry_list[i]) return differ("carried list of person", i);
    if (storage == SetStorage::Same &&
        (a.count != b.count || a.digest != b.digest || a.extent != b.extent || a.dir != b.dir ||
         w.sync_seen[i].internet != plain.sync_seen[i].internet)) {
      return differ("set storage or log mark of person", i);
    }
  }
  if (!(w.internet_msgs == plain.internet_msgs)) return differ("internet set", 0);
  if (w.internet_log != plain.internet_log) return differ("internet log", 0);
  if (w.uploaded != plain.uploaded) return differ("uploads", 0);
  if (w.messages.size() != plain.messages.size()) return differ("messages", w.messages.size());
  for (std::size_t m = 0; m < w.messages.size(); ++m) {
    if (w.known_count(m) != plain.known_count(m) ||
        w.messages[m].t_internet != plain.messages[m].t_internet ||
        w.messages[m].t_sns != plain.messages[m].t_sns) {
      return differ("message", m);
    }
  }
  for (std::size_t k = 0; k < w.trapped.size(); ++k) {
    if (w.trapped[k].helper != plain.trapped[k].helper ||
        w.trapped[k].notice_t != plain.trapped[k].notice_t) {
      return differ("trapped case", k);
    }
  }
  if (!(w.counters == plain.counters)) return differ("counters", 0);
  if (w.rng.counter != plain.rng.counter || w.rng.index != plain.rng.index) {
    return differ("generator", 0);
  }
  return ::testing::AssertionSuccess();
}

// Syncs and reads after a sync take what came online since from the internet's log, by the marks
// each person's last sync left. A twin world whose marks are wiped before every step compares
// the sets in full at every sync and read: after every step of a day of the small scenarios and
// noto's first hour both know, hold online and count the same, with the same draws.
TEST(InternetSync, SyncMarksGiveWhatFullComparisonsGiveAtEveryStep) {
  struct Case {
    const char* scenario;
    float hours;
  };
#ifdef __SANITIZE_ADDRESS__
  const Case cases[] = {{"kawauchi", 6}, {"shelter", 6}};
#else
  const Case cases[] = {{"kawauchi", 24}, {"shelter", 24}, {"noto", 1}};
#endif
  for (const Case& c : cases) {
    const ScenarioSpec spec = std::get<ScenarioSpec>(find_scenario(c.scenario));
    Sim w = Sim::create(spec, default_params(spec.defaults));
    Sim plain = w;
    std::size_t marked = 0;  // persons whose marks could take the log, counted before each step
    while (w.t < c.hours * 60.0f) {
      for (std::uint32_t i = 0; i < w.people.size(); ++i) {
        const SyncSeen seen = w.sync_seen[i];
        marked += seen.internet != kNone && seen.known == w.known[i].count;
      }
      for (SyncSeen& seen : plain.sync_seen) seen = SyncSeen{};
      w.step();
      plain.step();
      ASSERT_TRUE(sync_twins_alike(w, plain, SetStorage::Either))
          << c.scenario << " at minute " << w.t;
    }
    EXPECT_GT(marked, 0u) << c.scenario;
  }
}

// A device unchanged since its last sync passes over the blocks of the internet changed since
// alone. Against a twin world whose such syncs read the log or, when more came online than the
// log is read for, pass over the whole sets, over runs that cross the shelters' first rosters:
// after every step both know, count and hold online the same, with the same draws, and every set
// keeps the same directory, its blocks adopted from the internet's pooled copies alike.
TEST(InternetSync, SyncsOverTheChangedBlocksGiveWhatWholePassesGive) {
  struct Case {
    const char* scenario;
    float hours;
  };
#ifdef __SANITIZE_ADDRESS__
  const Case cases[] = {{"kawauchi", 4}, {"shelter", 4}};
#else
  const Case cases[] = {{"kawauchi", 26}, {"shelter", 26}, {"noto", 1.5f}};
#endif
  std::size_t past_the_log = 0;
  for (const Case& c : cases) {
    const ScenarioSpec spec = std::get<ScenarioSpec>(find_scenario(c.scenario));
    Sim w = Sim::create(spec, default_params(spec.defaults));
    Sim plain = w;
    plain.comm_scratch.sync_changed_blocks = false;
    // Syncs due of devices unchanged since their marks, and those of them further back than the
    // log is read.
    std::size_t marked = 0;
    while (w.t < c.hours * 60.0f) {
      for (std::uint32_t i = 0; i < w.people.size(); ++i) {
        const SyncSeen seen = w.sync_seen[i];
        if (!w.people.has_app[i] || w.t < w.people.next_sync[i] || seen.internet == kNone ||
            seen.known != w.known[i].count) {
          continue;
        }
        ++marked;
        past_the_log += w.internet_log.size() - seen.internet > w.internet_msgs.dir.size();
      }
      w.step();
      plain.step();
      ASSERT_TRUE(sync_twins_alike(w, plain, SetStorage::Same))
          << c.scenario << " at minute " << w.t;
    }
    EXPECT_GT(marked, 0u) << c.scenario;
  }
#ifndef __SANITIZE_ADDRESS__
  EXPECT_GT(past_the_log, 0u);
#endif
}

TEST(CarNavigation, SessionsAndHouseholdTakeUp) {
  struct Case {
    const char* what;
    float speed;  // 0: not on a trip
    std::uint8_t shelter_mode;
    bool settled;
    bool syncs;
  };
  const Case cases[] = {
      {"stuck in a jam", 150, 255, false, false},
      {"driving", 400, 255, false, true},
      {"asleep in the parked car", 0, 2, true, true},
      {"parked at home", 0, 0, true, false},
  };
  for (const Case& c : cases) {
    Sim w = bare_world(R"("settlements":[{"id":"s","name":"S","zone":"z","pos":[37,137],)"
                       R"("pop":3,"radius_m":1}])");
    Tower tower;
    tower.radius_m = 5000;
    tower.carrier_mask = 0xFF;
    w.towers.push_back(tower);
    for (auto cx : {-1, 0})
      for (auto cy : {-1, 0}) w.tower_grid.add(cx, cy, 0);
    const Household& home = w.settlements[0].households[0];
    const std::uint32_t driver = home.members[0];
    Person& d = w.people[driver];
    w.people.has_carnav[driver] = d.carnav_connected = true;
    w.people.state[driver] = 0;
    d.shelter_mode = c.shelter_mode;
    w.people.settled[driver] = c.settled;
    if (c.speed > 0) {
      w.people.doing[driver] = Activity::Kind::Trip;
      d.activity.trip.speed = c.speed;
    }
    for (std::uint32_t m : home.members) w.people.pos[m] = w.people.pos[driver];
    CommStep step;
    step.data_rate = 1;
    run_carnav_sessions(w, step);
    EXPECT_EQ(w.people.next_sync[driver], c.syncs ? 10.0f : 0.0f) << c.what;
    w.comm_scratch.grids.rebuild(w);
    take_up_household_reports(w);
    EXPECT_EQ(w.people.anpi_queued[driver], c.syncs) << c.what;
    if (c.syncs) {
      EXPECT_EQ(w.carry_list[driver].size(), home.members.size()) << c.what;
    }
  }
}

TEST(CarNavigation, AUnitWhoseOwnerIsQueuedTakesUpNobody) {
  Sim w = bare_world(R"("settlements":[{"id":"s","name":"S","zone":"z","pos":[37,137],)"
                     R"("pop":3,"radius_m":1}])");
  const Household& home = w.settlements[0].households[0];
  Person& d = w.people[home.members[0]];
  w.people.has_carnav[home.members[0]] = true;
  w.people.role[home.members[0]] = AgentKind::resident;
  d.shelter_mode = 2;
  w.people.settled[home.members[0]] = true;
  w.people.anpi_queued[home.members[0]] = true;  // its own app queued it already
  w.comm_scratch.grids.rebuild(w);
  take_up_household_reports(w);
  for (std::uint32_t m : home.members) EXPECT_TRUE(w.carry_list[m].empty());
}

// A shelter with people and staff in a zone with headquarters, and seven board items.
struct ReportWorld {
  Sim w;
  std::uint32_t warning, trapped_old, trapped_new, need, surplus, roster_a, roster_b;

  explicit ReportWorld(const char* links)
      : w(bare_world(std::string(R"("sites":[)") +
                     R"({"id":"S","name":"S","kind":"shelter","zone":"z","pos":[37,137])" + links +
                     R"(},{"id":"H","name":"H","kind":"hq","zone":"z","pos":[37,137]}])")) {
    w.t = 600;
    w.sites[0].present = 10;
    trapped_old = known_message(w, MsgKind::trapped, 0, {});
    need = known_message(w, MsgKind::need_water, 0, {});
    warning = known_message(w, MsgKind::tsunami_warning, 0, {});
    roster_a = known_message(w, MsgKind::roster, 0, {});
    surplus = known_message(w, MsgKind::surplus, 0, {});
    trapped_new = known_message(w, MsgKind::trapped, 0, {});
    roster_b = known_message(w, MsgKind::roster, 0, {});
    for (std::uint32_t m = 0; m < w.messages.size(); ++m) {
      w.sites[0].board.insert(m);
      w.messages[m].site = 0;
    }
  }
};

TEST(ShelterReports, AnInternetLinkSendsEverythingNew) {
  ReportWorld r(R"(,"fixed_from_h":0)");
  CommStep step;
  run_shelter_reports(r.w, step);
  EXPECT_EQ(r.w.zones[0].hq_known.count, 7u);
  EXPECT_GE(r.w.sites[0].next_report, 720.0f);
  EXPECT_LT(r.w.sites[0].next_report, 840.0f);
  EXPECT_TRUE(r.w.sites[0].hq_reported);  // through the rosters and needs that arrived
}

TEST(ShelterReports, AThinLinkSendsTheFourMostUrgent) {
  ReportWorld r(R"(,"satphone_from_h":0)");
  for (std::uint32_t m : {r.roster_a, r.roster_b, r.need, r.surplus}) r.w.messages[m].site = kNone;
  r.w.messages[r.roster_b].site = 0;  // a roster of the site exists, but it will not be sent
  CommStep step;
  run_shelter_reports(r.w, step);
  const BitSet& hq = r.w.zones[0].hq_known;
  for (std::uint32_t m : {r.warning, r.trapped_new, r.trapped_old, r.need})
    EXPECT_TRUE(hq.contains(m));
  EXPECT_EQ(hq.count, 4u);
  EXPECT_FALSE(hq.contains(r.roster_b));
  EXPECT_TRUE(r.w.sites[0].hq_reported);
}

TEST(ShelterReports, NoLinkOrNoHeadquartersSendsNothing) {
  {
    ReportWorld r("");
    CommStep step;
    run_shelter_reports(r.w, step);
    EXPECT_EQ(r.w.zones[0].hq_known.count, 0u);
    EXPECT_GE(r.w.sites[0].next_report, 720.0f);
  }
  {
    ReportWorld r(R"(,"fixed_from_h":0)");
    r.w.zones[0].hq_site = kNone;
    const Rng before = r.w.rng;
    CommStep step;
    run_shelter_reports(r.w, step);
    EXPECT_EQ(r.w.sites[0].next_report, 0.0f);
    EXPECT_EQ(r.w.rng.index, before.index);
    EXPECT_EQ(r.w.rng.counter, before.counter);
  }
}

}  // namespace
}  // namespace quelta
