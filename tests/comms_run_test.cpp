// A day of the kawauchi campus: how the relay changes the spread of a few seeded messages, the
// bookkeeping of who knows what, and the reproducibility of runs.
#include <gtest/gtest.h>

#include <numeric>

#include "comms/mesh.h"
#include "spec/catalogue.h"
#include "world_test_util.h"

namespace quelta {
namespace {

// Under the sanitizers the runs are shortened: they check memory and undefined behaviour on
// the same paths, and the full lengths run in the optimised build.
#ifdef __SANITIZE_ADDRESS__
constexpr float kRunScale = 0.1f;
#else
constexpr float kRunScale = 1.0f;
#endif

// Kawauchi with its default parameters, the adoption shares replaced, and a dozen messages of
// the kinds that circulate, each seen at the start by one person of the campus.
Sim seeded_kawauchi(double adoption) {
  const ScenarioSpec spec = std::get<ScenarioSpec>(find_scenario("kawauchi"));
  SimParams params = scenario_info(ScenarioSpec(spec)).defaults;
  params.adoption = adoption;
  params.adoption_students = adoption;
  params.staff_adoption = adoption;
  Sim w = Sim::create(spec, params);
  const MsgKind kinds[] = {MsgKind::tsunami_warning, MsgKind::official,
                           MsgKind::road_cut,        MsgKind::fire,
                           MsgKind::need_water,      MsgKind::isolated};
  for (std::uint32_t k = 0; k < 12; ++k) {
    const std::uint32_t person = k * 97 % static_cast<std::uint32_t>(w.people.size());
    const std::uint32_t m = w.new_message(kinds[k % 6], w.people.pos[person], 0, "m");
    w.deliver(person, m, Channel::seen);
  }
  return w;
}

std::uint64_t reach(const Sim& w) {
  std::uint64_t sum = 0;
  for (std::uint32_t m = 0; m < w.messages.size(); ++m) sum += w.known_count(m);
  return sum;
}

void run_until(Sim& w, float minutes) {
  while (w.t < minutes) w.step();
}

TEST(CommunicationRun, TheRelayCarriesMessagesFurtherAndSooner) {
  Sim off = seeded_kawauchi(0);
  Sim on = seeded_kawauchi(0.9);
  run_until(off, 360 * kRunScale);
  run_until(on, 360 * kRunScale);
  const std::uint64_t off_6h = reach(off), on_6h = reach(on);
  run_until(off, 1440 * kRunScale);
  run_until(on, 1440 * kRunScale);
  EXPECT_EQ(off.counters.mesh_exchanges, 0u);
  EXPECT_EQ(off.counters.mesh_transfers, 0u);
  EXPECT_GT(on.counters.mesh_exchanges, 0u);
  EXPECT_GT(on.counters.mesh_transfers, 0u);
  EXPECT_GT(on_6h, off_6h);
  EXPECT_GT(reach(on), reach(off));
  for (std::uint32_t m = 0; m < off.messages.size(); ++m) EXPECT_EQ(off.via_mesh(m), 0u);
}

TEST(CommunicationRun, KnownCountsMatchTheKnownSetsAndRunsRepeat) {
  Sim a = seeded_kawauchi(0.5);
  Sim b = seeded_kawauchi(0.5);
  run_until(a, 720 * kRunScale);
  run_until(b, 720 * kRunScale);
  for (std::uint32_t m = 0; m < a.messages.size(); ++m) {
    std::uint32_t holders = 0;
    for (const BitSet& k : a.known) holders += k.contains(m);
    EXPECT_EQ(a.known_count(m), holders) << m;
  }
  EXPECT_EQ(a.counters, b.counters);
  EXPECT_EQ(a.known, b.known);
  EXPECT_EQ(a.carry_list, b.carry_list);
  EXPECT_EQ(a.rng.counter, b.rng.counter);
  EXPECT_EQ(a.rng.index, b.rng.index);
}

// The exchange keeps each message's bytes and sending key from when it first saw the message;
// they must still be what the message's record gives at the end of a day, rosters included.
TEST(CommunicationRun, ExchangeKeepsWhatTheMessageRecordsGive) {
  const char* scenarios[] = {"kawauchi", "shelter"};
  std::size_t rosters = 0;
  std::size_t trapped_passed_over = 0;
  for (const char* name : scenarios) {
    const ScenarioSpec spec = std::get<ScenarioSpec>(find_scenario(name));
    Sim w = Sim::create(spec, scenario_info(ScenarioSpec(spec)).defaults);
    // Hour by hour: a message not learnt over the link is one whose learning sets nothing.
    for (float hour = 60; hour <= 1440 * kRunScale; hour += 60) {
      run_until(w, hour);
      const CommScratch& s = w.comm_scratch;
      ASSERT_EQ(s.mesh_learn.size(), s.mesh_size.size()) << name;
      for (std::uint32_t m = 0; m < s.mesh_learn.size(); ++m) {
        const Message& msg = w.messages[m];
        const bool sets_something = msg.kind == MsgKind::tsunami_warning ||
                                    (msg.kind == MsgKind::trapped && msg.trapped_case != kNone &&
                                     w.trapped[msg.trapped_case].notice_t == kInf);
        if (sets_something) {
          EXPECT_EQ(s.mesh_learn[m], 1) << name << " message " << m;
        }
        if (msg.kind == MsgKind::trapped && s.mesh_learn[m] == 0) ++trapped_passed_over;
      }
    }
    run_until(w, 1440 * kRunScale);
    const CommScratch& s = w.comm_scratch;
    ASSERT_GT(s.mesh_size.size(), 0u) << name;
    ASSERT_LE(s.mesh_size.size(), w.messages.size()) << name;
    ASSERT_EQ(s.mesh_key.size(), s.mesh_size.size()) << name;
    for (std::uint32_t m = 0; m < s.mesh_size.size(); ++m) {
      const Message& msg = w.messages[m];
      EXPECT_EQ(s.mesh_size[m], mesh_item_size(msg)) << name << " message " << m;
      EXPECT_EQ(s.mesh_key[m], mesh_send_key(msg)) << name << " message " << m;
      rosters += !msg.members.empty();
    }
  }
  EXPECT_GT(rosters, 0u);
  EXPECT_GT(trapped_passed_over, 0u);
}

}  // namespace
}  // namespace quelta
