// Face-to-face talks, the window of recent messages and the noticing of trapped neighbours.
#include <gtest/gtest.h>

#include "comms/talks.h"
#include "comms_fixture.h"

namespace quelta {
namespace {

using testing::bare_world;
using testing::known_message;
using testing::place;

TEST(TalkExchange, PassesTheMostUrgentKindsFirstAndTheNewestWithinAKind) {
  Sim w = bare_world();
  const std::uint32_t a = place(w, {0, 0});
  const std::uint32_t b = place(w, {1, 0});
  const std::uint32_t t1 = known_message(w, MsgKind::trapped, 0, {a});
  const std::uint32_t warning = known_message(w, MsgKind::tsunami_warning, 0, {a});
  const std::uint32_t t2 = known_message(w, MsgKind::trapped, 0, {a});
  const std::uint32_t t3 = known_message(w, MsgKind::trapped, 0, {a});
  const std::uint32_t roster = known_message(w, MsgKind::roster, 0, {a});
  std::vector<std::uint32_t> items;
  w.talk_exchange(a, b, 2, items);
  EXPECT_EQ(items, (std::vector<std::uint32_t>{warning, t3}));
  EXPECT_TRUE(w.known[b].contains(warning) && w.known[b].contains(t3));
  EXPECT_FALSE(w.known[b].contains(t1) || w.known[b].contains(t2));

  // Rosters never pass by talk, whatever the limit.
  w.talk_exchange(a, b, 10, items);
  EXPECT_EQ(items, (std::vector<std::uint32_t>{t2, t1}));
  EXPECT_FALSE(w.known[b].contains(roster));
  EXPECT_EQ(w.messages[t1].known_count, 2u);
}

TEST(TalkExchange, IdenticalKnowledgeAndOldMessagesPassNothing) {
  Sim w = bare_world();
  const std::uint32_t a = place(w, {0, 0});
  const std::uint32_t b = place(w, {1, 0});
  known_message(w, MsgKind::fire, 0, {a, b});
  std::vector<std::uint32_t> items = {99};
  w.talk_exchange(a, b, 5, items);
  EXPECT_EQ(items, std::vector<std::uint32_t>{99});  // untouched: nothing was even listed

  // Messages older than 48 hours pass only from the 64-index block of the oldest recent one.
  const std::uint32_t old_fire = known_message(w, MsgKind::fire, 0, {a});  // index 1, block 0
  for (std::uint32_t k = 2; k < 70; ++k) {
    known_message(
        w, MsgKind::official, 0,
        k == 66 ? std::initializer_list<std::uint32_t>{a} : std::initializer_list<std::uint32_t>{});
  }
  w.t = 3000;
  advance_recent_floor(w);
  EXPECT_EQ(w.recent_floor, 70u);
  const std::uint32_t fresh = known_message(w, MsgKind::road_cut, 3000, {a});
  w.talk_exchange(a, b, 5, items);
  EXPECT_EQ(items, (std::vector<std::uint32_t>{fresh, 66}));
  EXPECT_FALSE(w.known[b].contains(old_fire));
}

TEST(Talks, NeedAPartnerWithinTenMetresInTheSameCell) {
  struct Case {
    float apart;
    bool talks;
  };
  for (const Case c : {Case{8, true}, Case{12, false}}) {
    SimParams params;
    params.mesh_range_m = 40;
    Sim w = bare_world("", params);
    w.spec.behavior.talk_per_h = 1000;  // every free person starts a talk at every step
    const std::uint32_t a = place(w, {5, 5});
    place(w, {5 + c.apart, 5});
    const std::uint32_t alone = place(w, {500, 500});
    const std::uint32_t m = known_message(w, MsgKind::fire, 0, {a, alone});
    for (int s = 0; s < 20; ++s) {
      w.comm_scratch.grids.rebuild(w);
      hold_talks(w);
    }
    EXPECT_EQ(w.counters.talks > 0, c.talks) << c.apart;
    EXPECT_EQ(w.messages[m].known_count, c.talks ? 3u : 2u);
  }
}

TEST(Noticing, APasserByInTheSameCellNoticesATrappedNeighbour) {
  struct Case {
    Vec2 passer;
    bool noticed;
  };
  const Case cases[] = {
      {{25, 5}, true},    // same 40 m cell, 10 m away
      {{15, 5}, false},   // same cell, 20 m away
      {{42, 5}, false},   // 7 m away but in the next cell
      {{35, 30}, false},  // same cell, 38 m away
  };
  for (const Case& c : cases) {
    SimParams params;
    params.mesh_range_m = 40;
    Sim w = bare_world("", params);
    w.dt = 60;  // the chance per step is capped at 1
    const std::uint32_t v = place(w, {35, 5});
    const std::uint32_t passer = place(w, c.passer);
    w.people.state[v] = 1;
    w.trapped.push_back(TrappedCase{.person = v});
    w.people[v].trapped_case = 0;
    w.t = 100;
    w.comm_scratch.grids.rebuild(w);
    notice_trapped(w);
    EXPECT_EQ(w.trapped[0].helper, c.noticed ? passer : kNone);
    EXPECT_EQ(w.trapped[0].notice_t, c.noticed ? 100.0f : kInf);
  }
}

}  // namespace
}  // namespace quelta
