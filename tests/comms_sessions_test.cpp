// App sessions, internet sync, car navigation units and the shelter reports to headquarters.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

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
      w.act_on(person, w.messages[m]);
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
// `SetStorage::Same` every set must also keep the same blocks (own, pooled and full alike, with the
// same count, digest and extent), and every device the same mark in the log.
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
        (!a.same_blocks(b) || w.sync_seen[i].internet != plain.sync_seen[i].internet)) {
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
        past_the_log += w.internet_log.size() - seen.internet > w.internet_msgs.block_count();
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

// Devices whose last syncs lie at different points of a stream of messages coming online over
// forty blocks in no order: some unchanged since, some that learnt messages since (rosters, which
// never go up, among them), two that never synced, and the first four synced shortly before a
// few more messages came online.
Sim sync_fixture() {
  constexpr std::uint32_t kBlock = BitSet::kBlockBits;
  constexpr std::uint32_t kMessages = 40 * kBlock;
  SimParams params;
  params.roster_aggregation = false;  // rosters stay on the devices that know them
  Sim w = bare_world("", params);
  w.t = 10;
  Indices devices;
  for (int k = 0; k < 18; ++k) devices.push_back(place(w, {0, 0}));
  Indices order;
  for (std::uint32_t m = 0; m < kMessages; ++m) {
    order.push_back(known_message(w, m % 7 == 0 ? MsgKind::roster : MsgKind::official, 0, {}));
  }
  Rng rng = Rng::from_seed(3);
  for (std::size_t j = order.size(); j > 1; --j) std::swap(order[j - 1], order[rng.range_u64(j)]);
  std::size_t online = 0;
  const auto come_online = [&](std::size_t n) {
    for (const std::size_t end = online + n; online < end; ++online)
      w.reach_internet(order[online]);
  };
  for (std::size_t round = 0; round < 6; ++round) {
    come_online(kMessages / 8);
    w.internet_sync(devices[4 + 2 * round]);
    w.internet_sync(devices[5 + 2 * round]);
    for (std::size_t d = 4 + round % 3; d < 16; d += 3) {
      for (int k = 0; k < 5; ++k) {
        w.deliver(devices[d], static_cast<std::uint32_t>(rng.range_u64(kMessages)), Channel::talk);
      }
    }
  }
  // The first devices, which sync first, synced last.
  for (std::size_t d = 0; d < 4; ++d) w.internet_sync(devices[d]);
  come_online(30);
  w.deliver(devices[0], order[online + 1], Channel::talk);
  return w;
}

// Every person with the app syncs in turn on two twins of `w`: in one as the phones' turn makes
// it, with counts held or not and the changed blocks tracked or not, in the other by
// `plain::internet_sync`. After each round both know, hold online, count and draw the same.
// Tallies in `taken` the paths the syncs took.
void expect_every_path_plain(const Sim& w, std::array<std::size_t, 3>& taken,
                             const std::string& what) {
  struct Variant {
    bool hold_counts, changed_blocks;
  };
  for (const Variant v : {Variant{true, true}, Variant{true, false}, Variant{false, true}}) {
    Sim fast = w, plain = w;
    fast.comm_scratch.hold_online_counts = v.hold_counts;
    fast.comm_scratch.sync_changed_blocks = v.changed_blocks;
    hold_online_counts(fast);
    for (std::uint32_t i = 0; i < w.people.size(); ++i) {
      if (!w.people.has_app[i] || w.people.state[i] == 2) continue;
      ++taken[static_cast<std::size_t>(sync_path(fast, i))];
      fast.internet_sync(i);
      plain::internet_sync(plain, i);
    }
    enter_online_counts(fast);
    EXPECT_TRUE(sync_twins_alike(fast, plain, SetStorage::Either))
        << what << ", counts held " << v.hold_counts << ", changed blocks " << v.changed_blocks;
  }
}

// Every path of a sync gives what the plain sync gives: on the fixture, and on worlds taken from
// the first day of the small scenarios every few steps. Every path was taken.
TEST(InternetSync, EveryPathGivesWhatThePlainSyncGives) {
  std::array<std::size_t, 3> taken{};
  expect_every_path_plain(sync_fixture(), taken, "the fixture");
  for (const char* scenario : {"kawauchi", "shelter"}) {
    const ScenarioSpec spec = std::get<ScenarioSpec>(find_scenario(scenario));
    Sim w = Sim::create(spec, default_params(spec.defaults));
    std::size_t steps = 0;
    while (w.t < 24 * 60 && !HasFailure()) {
      w.step();
      if (++steps % 16 == 0) {
        expect_every_path_plain(w, taken, scenario + (" at minute " + std::to_string(w.t)));
      }
    }
  }
  EXPECT_GT(taken[static_cast<std::size_t>(SyncPath::changed_blocks)], 0u);
  EXPECT_GT(taken[static_cast<std::size_t>(SyncPath::log)], 0u);
  EXPECT_GT(taken[static_cast<std::size_t>(SyncPath::whole_pass)], 0u);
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
    collect_household_reports(w);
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
  collect_household_reports(w);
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
