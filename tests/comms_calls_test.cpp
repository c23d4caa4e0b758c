// The call turn: safety confirmations, trapped reports to the emergency lines, social networks
// and reading the internet.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "comms/calls.h"
#include "comms_fixture.h"
#include "spec/catalogue.h"

namespace quelta {
namespace {

using testing::bare_world;
using testing::known_message;
using testing::place;

LinkOutcome link(bool voice, bool data, bool satellite = false) {
  return LinkOutcome{voice, data, satellite};
}

// A pending trapped case of a new trapped person, with its message known to `knowers`.
std::uint32_t trapped_case(Sim& w, std::initializer_list<std::uint32_t> knowers) {
  const std::uint32_t v = place(w, {0, 0}, false);
  w.people.state[v] = 1;
  w.trapped.push_back(TrappedCase{.person = v});
  const auto c = static_cast<std::uint32_t>(w.trapped.size() - 1);
  w.people[v].trapped_case = c;
  const std::uint32_t m = known_message(w, MsgKind::trapped, 0, knowers);
  w.messages[m].trapped_case = c;
  w.trapped[c].msg = m;
  return m;
}

bool has(const std::vector<std::uint32_t>& list, std::uint32_t m) {
  return std::find(list.begin(), list.end(), m) != list.end();
}

TEST(Calls, SafetyConfirmationNeedsVoiceOrDataElseTheSatellite) {
  struct Case {
    LinkOutcome link;
    bool told;
    std::uint64_t ok, failed, sd_sent;
  };
  const Case cases[] = {
      {link(true, false), true, 1, 0, 0},
      {link(false, true), true, 1, 0, 0},
      {link(false, false, true), true, 0, 0, 1},  // the beam's first step always gets through
      {link(false, false), false, 0, 1, 0},
  };
  for (const Case& c : cases) {
    Sim w = bare_world();
    w.t = 30;
    const std::uint32_t p = place(w, {0, 0});
    w.people[p].family_outside = true;
    CommStep step;
    make_call(w, step, p, c.link);
    EXPECT_EQ(w.people[p].anpi_family_t, c.told ? 30.0f : kInf);
    EXPECT_EQ(w.counters.calls_ok, c.ok);
    EXPECT_EQ(w.counters.calls_failed, c.failed);
    EXPECT_EQ(w.counters.sd_sent, c.sd_sent);
    EXPECT_GE(w.people.next_call[p], 31.0f);
  }
}

TEST(Calls, TrappedReportsUseTheZonesLinesAndRetryWhenBusy) {
  Sim w = bare_world();
  const std::uint32_t caller = place(w, {0, 0});
  const std::uint32_t own = trapped_case(w, {caller});
  w.trapped[0].helper = caller;  // the caller noticed it: its own case
  CommStep step;
  w.zones[0].line_budget = 0.9;
  make_call(w, step, caller, link(true, false));
  EXPECT_EQ(w.counters.calls_119_busy, 1u);
  EXPECT_FALSE(has(w.people[caller].reported, own));
  EXPECT_EQ(w.messages[own].t_hq, kInf);
  w.zones[0].line_budget = 1.5;
  make_call(w, step, caller, link(true, false));
  EXPECT_EQ(w.counters.calls_119_ok, 1u);
  EXPECT_TRUE(has(w.people[caller].reported, own));
  EXPECT_TRUE(w.zones[0].hq_known.contains(own));
  EXPECT_DOUBLE_EQ(w.zones[0].line_budget, 0.5);
  // Data alone reports nothing.
  const std::uint32_t other = place(w, {0, 0});
  const std::uint32_t second = trapped_case(w, {other});
  w.trapped[1].helper = other;
  make_call(w, step, other, link(false, true));
  EXPECT_FALSE(has(w.people[other].reported, second));
}

TEST(Calls, ABystanderConsidersTheTwoLowestPendingCases) {
  for (std::uint64_t seed = 1; seed <= 20; ++seed) {
    SimParams params;
    params.seed = seed;
    Sim w = bare_world("", params);
    const std::uint32_t caller = place(w, {0, 0});
    const std::uint32_t a = trapped_case(w, {caller});
    const std::uint32_t b = trapped_case(w, {caller});
    const std::uint32_t c = trapped_case(w, {caller});
    const std::uint32_t d = trapped_case(w, {caller});
    w.trapped[1].outcome = 2;  // b was rescued already: not pending
    CommStep step;
    make_call(w, step, caller, link(false, false));
    const auto& reported = w.people[caller].reported;
    EXPECT_FALSE(has(reported, b));
    EXPECT_FALSE(has(reported, d));
    // Without a line nothing is called in; whatever is reported was given up on.
    EXPECT_EQ(w.counters.calls_119_ok + w.counters.calls_119_busy, 0u);
    for (std::uint32_t m : reported) EXPECT_TRUE(m == a || m == c);
  }
}

// Cases already reported, in any pattern among the known ones (also cases the caller does not
// know), are passed over, and the next two lowest pending ones are called in.
TEST(Calls, CasesAlreadyReportedArePassedOver) {
  constexpr std::size_t kCases = 7;
  struct Case {
    const char* what;
    std::vector<std::size_t> reported;  // of the cases, by number
    std::vector<std::size_t> unknown;   // cases the caller has not heard of
  };
  const Case cases[] = {
      {"none reported", {}, {}},
      {"the lowest reported", {0}, {}},
      {"every other one", {0, 2, 4, 6}, {}},
      {"a run at the start", {0, 1, 2, 3}, {}},
      {"all but the last", {0, 1, 2, 3, 4, 5}, {}},
      {"all", {0, 1, 2, 3, 4, 5, 6}, {}},
      {"reported and unknown mixed", {1, 4}, {0, 2, 3}},
      {"unknown ones reported too", {0, 5, 6}, {1, 2}},
  };
  for (const Case& c : cases) {
    Sim w = bare_world();
    const std::uint32_t caller = place(w, {0, 0});
    std::vector<std::uint32_t> msgs;
    for (std::size_t k = 0; k < kCases; ++k) {
      const bool known = std::find(c.unknown.begin(), c.unknown.end(), k) == c.unknown.end();
      msgs.push_back(known ? trapped_case(w, {caller}) : trapped_case(w, {}));
      w.trapped.back().helper = caller;  // the caller's own: kept without a draw
    }
    std::vector<std::uint32_t>& reported = w.people[caller].reported;
    for (std::size_t k : c.reported) reported.push_back(msgs[k]);
    std::vector<std::uint32_t> want;  // the two lowest known cases not yet reported
    for (std::size_t k = 0; k < kCases && want.size() < 2; ++k) {
      if (!has(reported, msgs[k]) && w.known[caller].contains(msgs[k])) want.push_back(msgs[k]);
    }
    const std::vector<std::uint32_t> before = reported;
    w.zones[0].line_budget = 10;
    CommStep step;
    make_call(w, step, caller, link(true, false));
    EXPECT_EQ(w.counters.calls_119_ok, want.size()) << c.what;
    std::vector<std::uint32_t> expected = before;
    expected.insert(expected.end(), want.begin(), want.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(w.people[caller].reported, expected) << c.what;
    for (std::uint32_t m : msgs) {
      EXPECT_EQ(w.zones[0].hq_known.contains(m), has(want, m)) << c.what << " message " << m;
    }
  }
}

TEST(Calls, SocialNetworksAndTheInternet) {
  struct Case {
    bool app;
    double fake_rate;
    bool posted, faked;
  };
  const Case cases[] = {
      {false, 0.0, true, false},
      {false, 0.5, true, true},  // odds 1: every posted trapped report breeds a false one
      {false, 0.99, true, true},
      {true, 0.5, false, false},  // app users never post
  };
  for (const Case& c : cases) {
    Sim w = bare_world();
    w.t = 10;
    w.spec.behavior.sns_post = 1;
    w.spec.hazards.fake_sns_rate = c.fake_rate;
    const std::uint32_t p = place(w, {0, 0}, c.app);
    const std::uint32_t trapped = trapped_case(w, {p});
    const std::uint32_t roster = known_message(w, MsgKind::roster, 0, {p});
    const std::uint32_t warning = known_message(w, MsgKind::tsunami_warning, 0, {});
    const std::uint32_t need = known_message(w, MsgKind::need_food, 0, {});
    w.internet_msgs.insert(warning);
    w.internet_msgs.insert(need);
    const std::size_t before = w.messages.size();
    CommStep step;
    for (int k = 0; k < 30; ++k) make_call(w, step, p, link(false, true));
    EXPECT_EQ(w.sns_msgs.contains(trapped), c.posted);
    EXPECT_EQ(w.messages[trapped].t_sns, c.posted ? 10.0f : kInf);
    EXPECT_FALSE(w.sns_msgs.contains(roster));
    EXPECT_EQ(w.messages.size(), before + (c.faked ? 1 : 0));
    if (c.faked) {
      const Message& fake = w.messages.back();
      EXPECT_EQ(fake.kind, MsgKind::fake_rescue);
      EXPECT_TRUE(w.sns_msgs.contains(fake.id));
      EXPECT_LE(std::abs(fake.pos.x), 3000.0f);
      EXPECT_LE(std::abs(fake.pos.y), 3000.0f);
    }
    // Reading the internet: the listed kinds only, with or without the app.
    EXPECT_TRUE(w.known[p].contains(warning));
    EXPECT_FALSE(w.known[p].contains(need));
  }
}

// Reading the internet after a sync takes what came online since from the log of the internet;
// a twin world whose sync is forgotten compares both sets in full. Both read the same items in
// the same order: same draws, same knowledge.
TEST(Calls, ReadingTheInternetAfterASyncMatchesAFullComparison) {
  Sim w = bare_world();
  w.t = 10;
  const std::uint32_t p = place(w, {0, 0}, true);
  const MsgKind kinds[] = {MsgKind::official,  MsgKind::fire,     MsgKind::road_cut,
                           MsgKind::road_open, MsgKind::isolated, MsgKind::tsunami_warning};
  std::vector<std::uint32_t> m;
  for (int k = 0; k < 24; ++k) m.push_back(known_message(w, kinds[k % 6], 0, {}));
  // Enough blocks online for the log to be read (see lacking_online_since_sync).
  std::uint32_t far = 0;
  while (far < 16 * BitSet::kBlockBits) far = known_message(w, MsgKind::surplus, 0, {});
  w.reach_internet(far);
  for (int k = 0; k < 6; ++k) w.reach_internet(m[k]);
  w.internet_sync(p);
  for (int k : {20, 7, 13, 6, 22, 9, 15}) w.reach_internet(m[k]);
  w.deliver(p, m[13], Channel::talk);
  Sim twin = w;
  twin.sync_seen[p] = SyncSeen{};
  CommStep step, twin_step;
  for (int call = 0; call < 4; ++call) {
    make_call(w, step, p, link(false, true));
    make_call(twin, twin_step, p, link(false, true));
    EXPECT_EQ(w.known[p], twin.known[p]) << call;
    EXPECT_EQ(w.rng.counter, twin.rng.counter) << call;
    EXPECT_EQ(w.rng.index, twin.rng.index) << call;
    w.reach_internet(m[10 + call]);
    twin.reach_internet(m[10 + call]);
  }
  EXPECT_GT(w.known[p].count, 6u);
}

// The kinds a read takes from the internet.
bool read_kind(MsgKind k) {
  return k == MsgKind::tsunami_warning || k == MsgKind::official || k == MsgKind::road_cut ||
         k == MsgKind::road_open || k == MsgKind::isolated;
}

// A caller at the origin at t = 10, no safety report due before a read, in a world of `count`
// messages whose kinds, read and unread, mix as `(k * stride + k / run) % 8` picks them.
std::uint32_t caller_among_messages(Sim& w, bool app, std::uint32_t count, std::uint32_t stride,
                                    std::uint32_t run) {
  const MsgKind kinds[] = {MsgKind::official,  MsgKind::fire,           MsgKind::road_cut,
                           MsgKind::surplus,   MsgKind::isolated,       MsgKind::road_open,
                           MsgKind::need_food, MsgKind::tsunami_warning};
  w.t = 10;
  const std::uint32_t p = place(w, {0, 0}, app);
  w.people[p].anpi_hq_t = 0;
  for (std::uint32_t k = 0; k < count; ++k)
    known_message(w, kinds[(k * stride + k / run) % 8], 0, {});
  return p;
}

// A read keeps each online item of the listed kinds the caller lacks by a draw, in ascending
// order, and takes in the kept ones as delivering them over the internet one by one would: the
// same members, count, digest and extent, the same counts of knowers and the same draws. Over
// sets whose blocks are empty, full, pooled and own, read in full or from the log after a sync.
TEST(Calls, ReadingTheInternetMatchesDeliveringEachKeptItem) {
  struct Case {
    const char* what;
    std::uint32_t known_every;  // the caller knows messages whose index is a multiple of this
    bool full_block;            // and every message of block 2
    bool synced;                // and synced before the last items came online
  };
  const Case cases[] = {
      {"knows nothing", 0, false, false},
      {"a full block", 0, true, false},
      {"partial blocks, pooled", 3, false, false},
      {"partial blocks and a full one", 5, true, false},
      {"after a sync", 7, true, true},
  };
  constexpr std::uint32_t kMessages = 14 * BitSet::kBlockBits;
  for (const Case& c : cases) {
    Sim w = bare_world();
    const std::uint32_t p = caller_among_messages(w, true, kMessages, 7, 9);
    for (std::uint32_t m = 0; m < kMessages; ++m) {
      const bool block2 = m / BitSet::kBlockBits == 2;
      if ((c.known_every != 0 && m % c.known_every == 0) || (c.full_block && block2)) {
        w.known[p].insert(m);
      }
    }
    const auto online = [&](std::uint32_t from, std::uint32_t to) {
      for (std::uint32_t m = from; m < to; ++m) {
        if (m % 4 != 1) w.reach_internet(m);
      }
    };
    // Few enough come online after the sync for the read to take them from the log.
    online(0, kMessages - 16);
    if (c.synced) w.internet_sync(p);
    online(kMessages - 16, kMessages);
    // A few more messages of the caller's own, not online.
    for (std::uint32_t m = kMessages - 20; m < kMessages; m += 3) w.known[p].insert(m);
    ASSERT_GT(BitSet::pool_blocks(), 0u);

    Sim plain = w;
    CommStep step;
    make_call(w, step, p, link(false, true));

    std::vector<std::uint32_t> kept;
    for (std::uint32_t m = 0; m < kMessages; ++m) {
      if (!read_kind(plain.messages[m].kind) || !plain.internet_msgs.contains(m) ||
          plain.known[p].contains(m))
        continue;
      if (plain.rng.u24() < 0.5f) kept.push_back(m);
    }
    plain.deliver_ascending(p, kept, Channel::internet);
    plain.rng.u24();  // the next call's time

    EXPECT_GT(kept.size(), c.synced ? 0u : 100u) << c.what;
    EXPECT_EQ(w.known[p], plain.known[p]) << c.what;
    EXPECT_EQ(w.known[p].count, plain.known[p].count) << c.what;
    EXPECT_EQ(w.known[p].digest, plain.known[p].digest) << c.what;
    EXPECT_EQ(w.known[p].extent, plain.known[p].extent) << c.what;
    EXPECT_EQ(w.rng.counter, plain.rng.counter) << c.what;
    EXPECT_EQ(w.rng.index, plain.rng.index) << c.what;
    for (std::uint32_t m = 0; m < kMessages; ++m) {
      ASSERT_EQ(w.known_count(m), plain.known_count(m)) << c.what << " " << m;
    }
  }
}

// A read of a caller without a sync compares the caller's set with the online messages of the
// read kinds, kept up from the internet's log. A twin world whose internet also holds a message
// placed directly, of a kind nobody reads, has no whole log and compares through the kind filter
// instead: both read the same items with the same draws, in a first read and in reads after more
// came online.
TEST(Calls, ReadingWithoutASyncMatchesTheKindFilter) {
  struct Case {
    const char* what;
    std::uint32_t known_every;   // the caller knows messages whose index is a multiple of this
    std::uint32_t online_every;  // every such message comes online, at first
  };
  const Case cases[] = {
      {"knows nothing", 0, 1},
      {"knows some, all online", 3, 1},
      {"knows some, some online", 5, 2},
  };
  constexpr std::uint32_t kMessages = 9 * BitSet::kBlockBits;
  for (const Case& c : cases) {
    Sim w = bare_world();
    const std::uint32_t p = caller_among_messages(w, false, kMessages, 5, 11);
    w.spec.behavior.sns_post = 0;
    for (std::uint32_t m = 0; m < kMessages; ++m) {
      if (c.known_every != 0 && m % c.known_every == 0) w.known[p].insert(m);
    }
    for (std::uint32_t m = 0; m < kMessages; m += c.online_every) w.reach_internet(m);
    const std::uint32_t unread = known_message(w, MsgKind::surplus, 0, {});
    Sim filtered = w;
    filtered.internet_msgs.insert(unread);
    ASSERT_NE(filtered.internet_log.size(), filtered.internet_msgs.count);
    CommStep step, filtered_step;
    for (int call = 0; call < 4; ++call) {
      make_call(w, step, p, link(false, true));
      make_call(filtered, filtered_step, p, link(false, true));
      EXPECT_EQ(w.known[p], filtered.known[p]) << c.what << " " << call;
      EXPECT_EQ(w.known[p].digest, filtered.known[p].digest) << c.what << " " << call;
      EXPECT_EQ(w.rng.counter, filtered.rng.counter) << c.what << " " << call;
      EXPECT_EQ(w.rng.index, filtered.rng.index) << c.what << " " << call;
      // More come online between calls, in no particular order.
      for (std::uint32_t m = 1 + call; m < kMessages; m += 7 * c.online_every + 1) {
        w.reach_internet(m);
        filtered.reach_internet(m);
      }
    }
    EXPECT_GT(w.known[p].count, c.known_every == 0 ? 100u : kMessages / c.known_every + 100u)
        << c.what;
    for (std::uint32_t m = 0; m < kMessages; ++m) {
      ASSERT_EQ(w.known_count(m), filtered.known_count(m)) << c.what << " " << m;
    }
  }
}

// Over runs, the online messages of the read kinds that reads keep up are those of the internet's
// log up to where they were brought, each of a read kind: no more, no fewer.
TEST(Calls, ReadableOnlineMessagesFollowTheLogOverARun) {
  for (const auto& [name, hours] : {std::pair{"kawauchi", 48.0f}, std::pair{"noto", 3.0f}}) {
    const ScenarioSpec spec = std::get<ScenarioSpec>(find_scenario(name));
    Sim w = Sim::create(spec, default_params(spec.defaults));
    std::size_t checked = 0;
    while (w.t < hours * 60.0f) {
      w.step();
      const CommScratch& s = w.comm_scratch;
      if (s.readable_online_upto == 0) continue;
      ASSERT_LE(s.readable_online_upto, w.internet_log.size()) << name;
      BitSet plain;
      for (std::size_t k = 0; k < s.readable_online_upto; ++k) {
        const std::uint32_t m = w.internet_log[k];
        if (read_kind(w.messages[m].kind)) plain.insert(m);
      }
      ASSERT_EQ(s.readable_online, plain) << name << " at " << w.t;
      ASSERT_EQ(s.readable_online.count, plain.count) << name << " at " << w.t;
      ++checked;
    }
    EXPECT_GT(checked, 10u) << name;
    EXPECT_GT(w.comm_scratch.readable_online.count, 0u) << name;
  }
}

}  // namespace
}  // namespace quelta
