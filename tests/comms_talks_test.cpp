// Face-to-face talks, the window of recent messages and the noticing of trapped neighbours.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <span>

#include "comms/grids.h"
#include "comms/pair_groups.h"
#include "comms/talks.h"
#include "comms_fixture.h"
#include "engine/step.h"
#include "frame/frame.h"
#include "metrics/run_digest.h"
#include "spec/catalogue.h"
#include "util/bitset.h"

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
  EXPECT_EQ(w.known_count(t1), 2u);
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

// What one direction of a talk passes, found message by message: those of the recent window
// (from the 64-index word of the oldest recent message) that the sender knows and the receiver
// lacks, of some priority level, the most urgent level first and the newest first within one.
std::vector<std::uint32_t> plain_talk(const Sim& w, std::uint32_t sender, std::uint32_t receiver,
                                      std::uint32_t limit) {
  std::vector<std::uint32_t> items;
  for (int level = 5; level >= 0; --level) {
    for (auto m = static_cast<std::uint32_t>(w.messages.size()); m-- > w.recent_floor / 64 * 64;) {
      if (items.size() < limit && w.by_priority[level].contains(m) && w.known[sender].contains(m) &&
          !w.known[receiver].contains(m)) {
        items.push_back(m);
      }
    }
  }
  return items;
}

// Both directions in one pass must pass exactly what two one-way talks pass, for sets from
// sparse to nearly full (whole blocks held or missing), with messages made between talks and
// older ones left behind the window.
TEST(TalkExchange, BothWaysAtOnceMatchesTwoOneWayExchanges) {
  struct Case {
    double known_a;  // chance that a knows each message
    double known_b;
    std::uint32_t limit;
  };
  const Case cases[] = {
      {0.02, 0.02, 3}, {0.3, 0.5, 5}, {0.97, 0.9, 4}, {1.0, 0.6, 8},
      {0.0, 0.99, 2},  {1.0, 1.0, 6}, {0.5, 0.4, 1},  {0.6, 0.5, 0},
  };
  const MsgKind kinds[] = {MsgKind::trapped,  MsgKind::tsunami_warning, MsgKind::roster,
                           MsgKind::fire,     MsgKind::road_cut,        MsgKind::need_water,
                           MsgKind::official, MsgKind::fake_rescue,     MsgKind::isolated};
  for (const Case& c : cases) {
    Sim one = bare_world();
    std::mt19937 gen(7);
    std::bernoulli_distribution knows_a(c.known_a), knows_b(c.known_b);
    std::vector<std::uint32_t> persons;
    for (int k = 0; k < 6; ++k) persons.push_back(place(one, {static_cast<float>(k), 0}));
    Sim two = one;
    std::vector<std::uint32_t> items;
    std::uint64_t passed = 0;
    for (int round = 0; round < 12; ++round) {
      // A batch of messages, some of them older than the window at the talks that follow.
      const float now = 600.0f * static_cast<float>(round);
      for (int m = 0; m < 300; ++m) {
        const MsgKind kind = kinds[gen() % std::size(kinds)];
        const float made = now - static_cast<float>(gen() % 4000);
        std::vector<std::uint32_t> knowers;
        for (std::uint32_t p : persons) {
          if (p % 2 == 0 ? knows_a(gen) : knows_b(gen)) knowers.push_back(p);
        }
        for (Sim* w : {&one, &two}) {
          const float keep = w->t;
          w->t = made;
          const std::uint32_t id = w->new_message(kind, {0, 0}, 0, "m");
          w->t = keep;
          for (std::uint32_t p : knowers) w->deliver(p, id, Channel::seen);
        }
      }
      for (Sim* w : {&one, &two}) {
        w->t = now;
        advance_recent_floor(*w);
      }
      for (int talk = 0; talk < 8; ++talk) {
        const std::uint32_t a = persons[gen() % persons.size()];
        const std::uint32_t b = persons[gen() % persons.size()];
        if (a == b) continue;
        // Every other talk goes one way only, through talk_exchange.
        const bool both = talk % 2 == 0;
        if (both) {
          talk_both_ways(one, a, b, c.limit);
        } else {
          one.talk_exchange(a, b, c.limit, items);
        }
        for (const auto& [from, to] : {std::pair{a, b}, std::pair{b, a}}) {
          if (!both && from == b) break;
          for (std::uint32_t m : plain_talk(two, from, to, c.limit)) {
            two.deliver(to, m, Channel::talk);
            ++passed;
          }
        }
      }
      for (std::uint32_t p : persons) {
        ASSERT_TRUE(one.known[p] == two.known[p]) << c.known_a << " " << round << " " << p;
      }
    }
    for (std::size_t m = 0; m < one.messages.size(); ++m) {
      ASSERT_EQ(one.known_count(m), two.known_count(m)) << m;
    }
    EXPECT_EQ(passed > 0, c.limit > 0 && (c.known_a < 1.0 || c.known_b < 1.0));
  }
}

// The grid keeps cells and placements from step to step; over hours of moving people it must
// list what a grid built afresh lists: the same persons and nodes per cell key, in index order.
// One world drops its emptied cells at every chance, renumbering the rest; its twin keeps them
// as long as usual, and the two runs must not differ in any result.
TEST(PersonGrid, KeptFromStepToStepMatchesOneBuiltAfresh) {
  for (const char* name : {"kawauchi", "shelter"}) {
    const ScenarioSpec spec = std::get<ScenarioSpec>(find_scenario(name));
    Sim w = Sim::create(spec, default_params(spec.defaults));
    Sim twin = Sim::create(spec, default_params(spec.defaults));
    w.comm_scratch.grids.stale_cell_slack = 0;
    const std::uint32_t first_generation = w.comm_scratch.grids.generation;
    std::size_t moved = 0;
    while (w.t < 4 * 60) {
      const std::vector<Vec2> before = w.people.pos;
      w.step();
      twin.step();
      for (std::size_t i = 0; i < before.size(); ++i) moved += !(before[i] == w.people.pos[i]);
      PersonGrids kept = w.comm_scratch.grids;
      kept.rebuild(w);
      PersonGrids fresh;
      fresh.rebuild(w);
      ASSERT_EQ(kept.flags, fresh.flags) << name << " " << w.t;
      ASSERT_EQ(kept.mesh_nodes, fresh.mesh_nodes) << name << " " << w.t;
      ASSERT_EQ(kept.units, fresh.units) << name << " " << w.t;
      ASSERT_EQ(kept.live_cells, fresh.live_cells) << name << " " << w.t;
      auto list = [](PersonGrids::Range r) {
        return std::vector<std::uint32_t>(r.begin(), r.end());
      };
      for (std::uint32_t i = 0; i < w.people.size(); ++i) {
        ASSERT_EQ(kept.cell_of[i] == kNone, fresh.cell_of[i] == kNone) << name << " " << i;
        if (kept.cell_of[i] == kNone) continue;
        const std::uint32_t a = kept.cell_of[i], b = fresh.cell_of[i];
        ASSERT_EQ(kept.cell_keys[a], fresh.cell_keys[b]) << name << " " << w.t << " " << i;
        ASSERT_EQ(list(kept.persons_in(a)), list(fresh.persons_in(b))) << name << " " << i;
        ASSERT_EQ(list(kept.nodes_in(a)), list(fresh.nodes_in(b))) << name << " " << i;
        ASSERT_TRUE(kept.placed_at[i] == w.people.pos[i]) << name << " " << i;
      }
    }
    EXPECT_GT(moved, 0u) << name;
    EXPECT_GT(w.comm_scratch.grids.generation, first_generation + 1) << name;
    EXPECT_LT(twin.comm_scratch.grids.generation, w.comm_scratch.grids.generation) << name;
    EXPECT_EQ(run_digest(w), run_digest(twin)) << name;
  }
}

// The first difference between a kept grid and one built afresh from the same world: cells by
// their keys, each occupied cell's persons and nodes in index order; `what` is null when there is
// none.
struct GridDifference {
  const char* what = nullptr;
  std::uint32_t person = kNone;
};

GridDifference grid_difference(const PersonGrids& kept, const PersonGrids& fresh) {
  if (kept.flags != fresh.flags) return {"flags"};
  if (kept.mesh_nodes != fresh.mesh_nodes) return {"mesh nodes"};
  if (kept.units != fresh.units) return {"units"};
  if (kept.live_cells != fresh.live_cells) return {"live cells"};
  if (kept.cell_of.size() != fresh.cell_of.size()) return {"persons"};
  for (std::uint32_t i = 0; i < fresh.cell_of.size(); ++i) {
    const std::uint32_t a = kept.cell_of[i], b = fresh.cell_of[i];
    if ((a == kNone) != (b == kNone)) return {"on the grid", i};
    if (b == kNone) continue;
    if (kept.cell_keys[a] != fresh.cell_keys[b]) return {"cell", i};
    if (!(kept.placed_at[i] == fresh.placed_at[i])) return {"placed at", i};
    // Every occupied cell is compared at its first person.
    if (fresh.persons_in(b)[0] != i) continue;
    if (!std::ranges::equal(kept.persons_in(a), fresh.persons_in(b))) return {"persons", i};
    if (!std::ranges::equal(kept.nodes_in(a), fresh.nodes_in(b))) return {"nodes", i};
  }
  // And nobody is listed in a cell not his own.
  for (std::uint32_t c = 0; c < kept.cell_keys.size(); ++c) {
    for (const std::uint32_t j : kept.persons_in(c)) {
      if (kept.cell_of[j] != c) return {"listed elsewhere", j};
    }
  }
  // Each node's noted cell is its own, and its noted slot lies in that cell's node list and
  // holds it.
  for (const PersonGrids* g : {&kept, &fresh}) {
    if (g->node_cell.size() != g->mesh_nodes.size()) return {"node cells"};
    if (g->node_slot.size() != g->mesh_nodes.size()) return {"node slots"};
    for (std::size_t k = 0; k < g->mesh_nodes.size(); ++k) {
      const std::uint32_t i = g->mesh_nodes[k];
      const std::uint32_t cell = g->node_cell[k];
      const std::uint32_t slot = g->node_slot[k];
      if (cell != g->cell_of[i]) return {"node cell", i};
      if (slot < g->node_start[cell] || slot >= g->node_start[cell + 1]) return {"node slot", i};
      if (g->nodes[slot] != i) return {"node in its slot", i};
    }
  }
  return {};
}

// A grid kept outside a running world and rebuilt after each of its steps sees a whole step's
// moves, deaths and exits at once, as the step's own grid does; its lists, updated cell by cell,
// must be those of a grid built afresh on one thread. It is kept three ways: as usual, dropping
// emptied cells at every chance, and laying every list out afresh as soon as any slot lies
// unused; the world and the kept grids run on the case's step threads.
TEST(PersonGrid, UpdatedCellByCellMatchesOneBuiltAfreshEveryStep) {
  struct Case {
    const char* scenario;
    float minutes;
    std::uint32_t threads;
  };
  for (const Case c : {Case{"kawauchi", 24 * 60, 1}, Case{"shelter", 24 * 60, 1},
                       Case{"noto", 60, 1}, Case{"kawauchi", 12 * 60, 3}, Case{"noto", 60, 4}}) {
    const ScenarioSpec spec = std::get<ScenarioSpec>(find_scenario(c.scenario));
    Sim w = Sim::create(spec, default_params(spec.defaults));
    w.step_threads = c.threads;
    std::array<PersonGrids, 3> kept;
    kept[1].stale_cell_slack = 0;
    kept[2].spare_slots = 0;
    std::uint32_t steps = 0;
    while (w.t < c.minutes) {
      w.step();
      ++steps;
      PersonGrids fresh;
      fresh.rebuild(w, 1);
      for (std::size_t k = 0; k < kept.size(); ++k) {
        kept[k].rebuild(w);
        const GridDifference d = grid_difference(kept[k], fresh);
        ASSERT_TRUE(d.what == nullptr) << d.what << " of " << d.person << ": " << c.scenario << "/"
                                       << c.threads << " " << k << " " << w.t;
      }
    }
    // Most rebuilds updated the touched cells only; unused slots made some lay all out again.
    EXPECT_LT(kept[0].layouts, steps) << c.scenario;
    EXPECT_GT(kept[2].layouts, kept[0].layouts) << c.scenario;
    EXPECT_GT(kept[1].generation, kept[0].generation) << c.scenario;
  }
}

// A new mesh range sizes the cells anew, and a kept grid forgets its cells, lists and who is on
// it; rebuilt with the range of each step, some kept and some changed, it must still match a
// grid built afresh with that range.
TEST(PersonGrid, KeptAcrossChangesOfCellSizeMatchesOneBuiltAfresh) {
  const ScenarioSpec spec = std::get<ScenarioSpec>(find_scenario("kawauchi"));
  Sim w = Sim::create(spec, default_params(spec.defaults));
  const double own_range = w.params.mesh_range_m;
  const double ranges[] = {own_range, 40.0, 40.0, 0.0, 25.0, 25.0, own_range};
  PersonGrids kept;
  std::uint32_t changes = 0;
  std::size_t stills = 0;  // persons on the grid in both of two rebuilds with the same range
  for (std::size_t step = 0; step < 3 * std::size(ranges); ++step) {
    w.step();
    w.params.mesh_range_m = ranges[step % std::size(ranges)];
    const float cell_m = kept.cell_m;
    const std::vector<std::uint8_t> flags_before = kept.flags;
    kept.rebuild(w, 1);
    PersonGrids fresh;
    fresh.rebuild(w, 1);
    w.params.mesh_range_m = own_range;
    changes += cell_m != kept.cell_m;
    if (cell_m == kept.cell_m) {
      for (std::size_t i = 0; i < flags_before.size(); ++i) {
        stills += flags_before[i] != 0 && kept.flags[i] != 0;
      }
    }
    const GridDifference d = grid_difference(kept, fresh);
    ASSERT_TRUE(d.what == nullptr) << d.what << " of " << d.person << " at step " << step;
  }
  EXPECT_GT(changes, 6u);
  EXPECT_GT(stills, 0u);
}

// The flag pass person by person: who left the grid, who may have changed cell, flags, units
// and nodes, as the pass over persons [begin, end) must give them.
void flag_one_by_one(const Sim& w, PersonGrids& g, std::uint32_t begin, std::uint32_t end,
                     PersonGrids::ChunkLists& out) {
  const People& p = w.people;
  out = {};
  for (std::uint32_t i = begin; i < end; ++i) {
    const std::uint32_t was = g.cell_of[i];
    if (p.state[i] == 2 || p.exited[i] != kNoExit) {
      g.flags[i] = 0;
      if (was != kNone) {
        g.cell_of[i] = kNone;
        out.left.push_back(was);
      }
      continue;
    }
    bool mover = was == kNone || g.placed_cell[i] == kNone;
    std::uint64_t key = 0;
    if (mover || !(p.pos[i] == g.placed_at[i])) {
      key = g.key_at(p.pos[i]);
      mover = mover || key != g.placed_key[i];
      g.placed_at[i] = p.pos[i];
      g.placed_key[i] = key;
    }
    if (mover) {
      out.movers.push_back(i);
      out.mover_keys.push_back(key);
      out.mover_cells.push_back(was);
    }
    ++out.on_grid;
    const bool unit = p.has_carnav[i] != 0 && carnav_active(w, i);
    const bool node = (p.has_app[i] != 0 && p.has_phone[i] != 0 && p.battery[i] > 0.0f) || unit;
    g.flags[i] =
        static_cast<std::uint8_t>(grid_flag::on_grid | (p.state[i] == 0 ? grid_flag::free : 0) |
                                  (node ? grid_flag::node : 0) | (unit ? grid_flag::unit : 0));
    if (unit) out.units.push_back(i);
    if (node) out.nodes.push_back(i);
  }
}

// The flag pass takes persons who stand still sixteen at a time; whatever share of them moved,
// died, left, got trapped or freed, lost or gained a node or a unit, and wherever a range of
// persons starts and ends, it must give the lists, flags and placements of the pass person by
// person.
TEST(PersonGrid, FlagsOfPersonsStandingStillTakenAtOnceMatchOneByOne) {
  struct Case {
    const char* name;
    double changed;  // share of persons changed between passes
  };
  const Case cases[] = {{"nobody changes", 0.0},
                        {"a few change", 0.02},
                        {"a third change", 0.3},
                        {"everybody changes", 1.0}};
  const std::pair<std::uint32_t, std::uint32_t> ranges[] = {{0, 701}, {5, 700}, {16, 48},
                                                            {17, 33}, {3, 18},  {690, 701}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sim w = bare_world();
    Rng r = Rng::from_seed(21);
    for (int k = 0; k < 701; ++k) place(w, {r.range_f32(0.0f, 300.0f), r.range_f32(0.0f, 300.0f)});
    People& p = w.people;
    for (std::uint32_t i = 0; i < p.size(); i += 7) {
      p.has_carnav[i] = 1;
      if (i % 2 == 0) p.role[i] = AgentKind::rescue;  // a unit while free and inside
    }
    PersonGrids& g = w.comm_scratch.grids;
    std::size_t stills = 0;  // persons standing still in a pass, who take the quick way
    for (int pass = 0; pass < 6; ++pass) {
      g.rebuild(w, 1);
      for (std::uint32_t i = 0; i < p.size(); ++i) {
        if (r.u53() >= c.changed) continue;
        switch (r.range_u64(9)) {
          case 0:
            p.pos[i].x += 0.5f;
            break;  // most likely the same cell
          case 1:
            p.pos[i] = {r.range_f32(0.0f, 300.0f), r.range_f32(0.0f, 300.0f)};
            break;
          case 2:
            p.state[i] = static_cast<std::uint8_t>(r.range_u64(3));
            break;
          case 3:
            p.exited[i] = p.exited[i] == kNoExit ? 1 : kNoExit;
            break;
          case 4:
            p.battery[i] = std::array{0.0f, -0.0f, std::numeric_limits<float>::quiet_NaN(),
                                      0.25f}[r.range_u64(4)];
            break;
          case 5:
            p.has_app[i] = !p.has_app[i];
            break;
          case 6:
            p.has_phone[i] = !p.has_phone[i];
            break;
          case 7:
            p.has_carnav[i] = !p.has_carnav[i];
            break;
          default:
            p.pos[i].y = -p.pos[i].y;
            break;
        }
      }
      for (const auto& [begin, end] : ranges) {
        PersonGrids quick = g, plain = g;
        PersonGrids::ChunkLists got, want;
        quick.flag_persons(w, begin, end, got);
        flag_one_by_one(w, plain, begin, end, want);
        SCOPED_TRACE(::testing::Message() << begin << "-" << end << " pass " << pass);
        ASSERT_EQ(got.left, want.left);
        ASSERT_EQ(got.movers, want.movers);
        ASSERT_EQ(got.mover_keys, want.mover_keys);
        ASSERT_EQ(got.mover_cells, want.mover_cells);
        ASSERT_EQ(got.units, want.units);
        ASSERT_EQ(got.nodes, want.nodes);
        ASSERT_EQ(got.on_grid, want.on_grid);
        ASSERT_EQ(quick.flags, plain.flags);
        ASSERT_EQ(quick.cell_of, plain.cell_of);
        ASSERT_EQ(quick.placed_key, plain.placed_key);
        for (std::uint32_t i = 0; i < p.size(); ++i) {
          ASSERT_TRUE(quick.placed_at[i] == plain.placed_at[i]) << "person " << i;
        }
        stills += want.on_grid - want.movers.size();
      }
    }
    EXPECT_GT(stills, 0u);
  }
}

TEST(Talks, PairsDrawnFromPassingDrawsMatchDrawingPersonByPerson) {
  struct Case {
    const char* name;
    double drawing;  // share of persons free on the map
    float chance;
    std::uint32_t start_index;  // the generator's read position before the step (1 to 64)
    bool any_pair;
  };
  const Case cases[] = {
      {"all draw, rare talks", 1.0, 0.02f, 1, true},
      {"most draw, buffer at its last output", 0.9, 0.05f, 63, true},
      {"few draw, buffer used up", 0.1, 0.3f, Rng::kBufferSize, true},
      {"everyone talks", 0.8, 1.0f, 5, true},
      {"none draw", 0.0, 0.5f, 17, false},
      {"nobody talks", 0.7, 0.0f, 40, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sim w = bare_world();
    Rng layout = Rng::from_seed(5);
    // Not a whole number of 64 persons, crowded enough that cells hold several within 10 m.
    for (int k = 0; k < 701; ++k) {
      place(w, {layout.range_f32(0.0f, 80.0f), layout.range_f32(0.0f, 80.0f)});
    }
    while (w.rng.index != c.start_index) w.rng.next_u32();
    Rng steps_aside = Rng::from_seed(9);
    for (int step = 0; step < 3; ++step) {
      // Between draws some persons step aside, most within their cells: the draw must see where
      // the grid placed them now.
      for (std::uint32_t i = 0; step > 0 && i < w.people.size(); i += 3) {
        w.people.pos[i].x += steps_aside.range_f32(-3.0f, 3.0f);
      }
      w.comm_scratch.grids.rebuild(w);
      // Persons who do not draw: trapped or dead, or off the map.
      std::vector<std::uint8_t>& flags = w.comm_scratch.grids.flags;
      for (std::uint8_t& f : flags) {
        if (layout.u53() >= c.drawing)
          f &= layout.u24() < 0.5f ? ~grid_flag::free : ~grid_flag::on_grid;
      }
      Sim plain = w;
      std::vector<TalkPair> pairs;
      draw_talk_pairs(w, u24_bound(c.chance), pairs);
      std::vector<TalkPair> plain_pairs;
      plain::draw_talk_pairs(plain, c.chance, plain_pairs);
      std::vector<std::pair<std::uint32_t, std::uint32_t>> got, expected;
      for (const TalkPair& p : pairs) got.emplace_back(p.first, p.second);
      for (const TalkPair& p : plain_pairs) expected.emplace_back(p.first, p.second);
      EXPECT_EQ(got, expected) << "step " << step;
      EXPECT_EQ(!expected.empty(), c.any_pair) << "step " << step;
      // The generator stands where drawing person by person leaves it.
      ASSERT_EQ(w.rng.counter, plain.rng.counter) << "step " << step;
      ASSERT_EQ(w.rng.index, plain.rng.index) << "step " << step;
      for (int k = 0; k < 70; ++k) ASSERT_EQ(w.rng.next_u32(), plain.rng.next_u32());
    }
  }
}

// Talks held in groups over several threads against talks held one after another: twin worlds,
// one stepped on one thread, one on several with the split taken for any number of talks, drawn
// in batches held beside the draw and cut into chunks of a few talks, must hold the same known
// sets, message records, trapped cases' notices and warning times after every step.
TEST(Talks, HeldOverThreadsInLevelsMatchTalksHeldInOrder) {
  struct Case {
    const char* scenario;
    float minutes;
    std::uint32_t threads;
    std::size_t batch;
  };
  for (const Case c : {Case{"kawauchi", 4 * 60, 3, 40}, Case{"kawauchi", 2 * 60, 2, 6},
                       Case{"noto", 60, 4, 300}}) {
    SCOPED_TRACE(c.scenario);
    SCOPED_TRACE(c.batch);
    const ScenarioSpec spec = std::get<ScenarioSpec>(find_scenario(c.scenario));
    Sim plain = Sim::create(spec, default_params(spec.defaults));
    Sim split = plain;
    split.step_threads = c.threads;
    split.comm_scratch.talk_split_from = 1;
    split.comm_scratch.talk_chunk_min = 3;
    split.comm_scratch.talk_batch = c.batch;
    std::size_t split_steps = 0;  // steps whose talks came in several batches, groups and chunks
    std::size_t talks = 0;
    while (plain.t < c.minutes) {
      plain.step();
      split.step();
      const CommScratch& s = split.comm_scratch;
      const auto spans = std::span(s.talk_spans).first(s.talk_pairs.size());
      const bool several_chunks =
          std::any_of(spans.begin(), spans.end(), [](const TalkSpan& t) { return t.chunk > 0; });
      split_steps += s.talk_batches > 1 && s.talk_largest_group > 1 && several_chunks;
      ASSERT_EQ(split.counters.talks, plain.counters.talks) << plain.t;
      talks = plain.counters.talks;
      for (std::size_t i = 0; i < plain.people.size(); ++i) {
        ASSERT_TRUE(split.known[i] == plain.known[i]) << "person " << i << " at " << plain.t;
        ASSERT_EQ(split.people[i].warned_t, plain.people[i].warned_t) << i << " at " << plain.t;
      }
      ASSERT_EQ(split.messages.size(), plain.messages.size()) << plain.t;
      for (std::size_t m = 0; m < plain.messages.size(); ++m) {
        const auto k = static_cast<std::uint32_t>(m);
        ASSERT_EQ(split.known_count(k), plain.known_count(k))
            << "message " << m << " at " << plain.t;
        ASSERT_EQ(split.via_mesh(k), plain.via_mesh(k)) << "message " << m << " at " << plain.t;
        ASSERT_EQ(split.t_mesh(k), plain.t_mesh(k)) << "message " << m << " at " << plain.t;
      }
      ASSERT_EQ(split.trapped.size(), plain.trapped.size()) << plain.t;
      for (std::size_t k = 0; k < plain.trapped.size(); ++k) {
        ASSERT_EQ(split.trapped[k].helper, plain.trapped[k].helper) << k << " at " << plain.t;
        ASSERT_EQ(split.trapped[k].notice_t, plain.trapped[k].notice_t) << k << " at " << plain.t;
        ASSERT_EQ(split.trapped[k].outcome, plain.trapped[k].outcome) << k << " at " << plain.t;
      }
    }
    EXPECT_GT(talks, 0u);
    EXPECT_GT(split_steps, 0u) << "the split never ran in several batches, groups and chunks";
  }
}

// Talks held on one thread let go of the pooled blocks their deliveries copy out only after the
// last of them, all at once: every one must be dropped then, so that a world whose talks copied
// blocks out leaves nothing in the pool once it is gone.
TEST(Talks, HeldInOrderDropEveryPooledBlockTheyCopyOut) {
  const ScenarioSpec spec = std::get<ScenarioSpec>(find_scenario("noto"));
  const std::size_t pool_before = BitSet::pool_blocks();
  std::size_t copied_out = 0;
  {
    Sim w = Sim::create(spec, default_params(spec.defaults));
    while (w.t < 60) {
      w.step();
      copied_out += w.comm_scratch.talk_released.size();
    }
  }
  EXPECT_GT(copied_out, 0u) << "no talk copied a pooled block out";
  EXPECT_EQ(BitSet::pool_blocks(), pool_before);
}

// The same in a crowd where everybody talks at every step and many learn of the same trapped
// persons and warnings at once: whoever learns of a case first in talk order is its helper, and
// the first warning's time is kept, however the talks are cut and spread.
TEST(Talks, HeldOverThreadsKeepTheFirstLearnerInTalkOrder) {
  struct Case {
    std::uint32_t threads;
    std::size_t chunk_min;
    std::uint64_t seed;
    std::size_t batch;
    std::size_t group_above;  // the largest group of talks exceeds it
  };
  for (const Case c :
       {Case{2, 1, 3, 1024, 2}, Case{3, 4, 7, 50, 2}, Case{8, 2, 11, 7, 1}, Case{4, 1, 5, 1, 0}}) {
    SCOPED_TRACE(c.threads);
    SimParams params;
    params.mesh_range_m = 40;
    Sim w = bare_world("", params);
    w.spec.behavior.talk_per_h = 1000;  // every free person starts a talk at every step
    Rng layout = Rng::from_seed(c.seed);
    std::vector<std::uint32_t> persons;
    for (int k = 0; k < 900; ++k) {
      persons.push_back(place(w, {layout.range_f32(0.0f, 60.0f), layout.range_f32(0.0f, 60.0f)}));
    }
    auto some = [&](double share) {
      std::vector<std::uint32_t> chosen;
      for (std::uint32_t i : persons) {
        if (layout.u53() < share) chosen.push_back(i);
      }
      return chosen;
    };
    std::vector<std::uint32_t> messages;
    for (int k = 0; k < 300; ++k) {
      const auto kind = static_cast<MsgKind>(layout.range_u64(kMsgKindCount));
      const std::uint32_t m = known_message(w, kind, 0, {});
      for (std::uint32_t i : some(0.03)) w.deliver(i, m, Channel::seen);
      messages.push_back(m);
    }
    // Trapped persons, each told of by a message a few know, and warnings a few know.
    for (int k = 0; k < 12; ++k) {
      const std::uint32_t v = persons[layout.range_u64(persons.size())];
      if (w.people[v].trapped_case != kNone) continue;
      w.people.state[v] = 1;
      w.people[v].trapped_case = static_cast<std::uint32_t>(w.trapped.size());
      const std::uint32_t m = known_message(w, MsgKind::trapped, 0, {});
      w.messages[m].trapped_case = static_cast<std::uint32_t>(w.trapped.size());
      w.trapped.push_back(TrappedCase{.person = v, .msg = m});
      for (std::uint32_t i : some(0.002)) w.known[i].insert(m);
    }
    const std::uint32_t warning = known_message(w, MsgKind::tsunami_warning, 0, {});
    for (std::uint32_t i : some(0.002)) w.known[i].insert(warning);
    Sim plain = w;
    w.step_threads = c.threads;
    w.comm_scratch.talk_split_from = 1;
    w.comm_scratch.talk_chunk_min = c.chunk_min;
    w.comm_scratch.talk_batch = c.batch;
    for (int step = 0; step < 4; ++step) {
      w.t = plain.t = 10.0f + static_cast<float>(step);
      for (Sim* x : {&w, &plain}) {
        x->comm_scratch.grids.rebuild(*x);
        hold_talks(*x);
      }
      ASSERT_GT(w.comm_scratch.talk_pairs.size(), 100u);
      ASSERT_GT(w.comm_scratch.talk_largest_group, c.group_above) << "talks sharing persons";
      ASSERT_GE(w.comm_scratch.talk_batches,
                (w.comm_scratch.talk_pairs.size() + c.batch - 1) / c.batch);
      for (std::uint32_t i : persons) {
        ASSERT_TRUE(w.known[i] == plain.known[i]) << "person " << i << " step " << step;
        ASSERT_EQ(w.people[i].warned_t, plain.people[i].warned_t) << i << " step " << step;
      }
      for (std::size_t m = 0; m < w.messages.size(); ++m) {
        ASSERT_EQ(w.known_count(m), plain.known_count(m)) << m;
      }
      for (std::size_t k = 0; k < w.trapped.size(); ++k) {
        ASSERT_EQ(w.trapped[k].helper, plain.trapped[k].helper) << k << " step " << step;
        ASSERT_EQ(w.trapped[k].notice_t, plain.trapped[k].notice_t) << k << " step " << step;
      }
    }
    // Most cases found a helper through the talks, and most persons heard the warning.
    std::size_t helped = 0, warned = 0;
    for (const TrappedCase& t : plain.trapped) helped += t.helper != kNone;
    for (std::uint32_t i : persons) warned += plain.people[i].warned_t != kInf;
    EXPECT_GT(helped, plain.trapped.size() / 2);
    EXPECT_GT(warned, persons.size() / 4);
  }
}

// Groups of pairs against their plain meaning, over random pairs among few and many persons and
// chunk lengths: every pair comes once, each group's pairs in their order and groups in the
// order of their first pairs; no person has pairs in two groups or in two chunks, and pairs that
// share a person are in one group (found by flooding from each pair); chunks end at group bounds
// and hold at least `chunk` pairs but the last. Layouts one after another start clean.
TEST(Talks, PairGroupsKeepEachPersonsPairsInOneGroupInOrder) {
  struct Case {
    std::uint32_t persons, pairs;
    std::size_t chunk;
  };
  PairGroups groups;
  PairGroupsWork work;
  Rng draws = Rng::from_seed(17);
  for (const Case c : {Case{6, 40, 1}, Case{50, 60, 4}, Case{1000, 300, 16}, Case{3, 1, 2},
                       Case{400, 0, 3}, Case{2000, 900, 1000}}) {
    SCOPED_TRACE(c.persons);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    for (std::uint32_t k = 0; k < c.pairs; ++k) {
      const auto a = static_cast<std::uint32_t>(draws.range_u64(c.persons));
      auto b = static_cast<std::uint32_t>(draws.range_u64(c.persons - 1));
      pairs.emplace_back(a, b >= a ? b + 1 : b);
    }
    lay_out_groups(groups, work, c.persons, pairs.size(), c.chunk,
                   [&](std::size_t k) { return pairs[k]; });
    // The plain groups: pairs flooded through shared persons, numbered by first pair.
    std::vector<std::uint32_t> plain(pairs.size(), kNone);
    std::uint32_t groups_made = 0;
    std::size_t largest = 0;
    for (std::size_t k = 0; k < pairs.size(); ++k) {
      if (plain[k] != kNone) continue;
      std::vector<std::size_t> reached{k};
      plain[k] = groups_made;
      for (std::size_t r = 0; r < reached.size(); ++r) {
        const auto [a, b] = pairs[reached[r]];
        for (std::size_t j = 0; j < pairs.size(); ++j) {
          if (plain[j] != kNone) continue;
          const auto [x, y] = pairs[j];
          if (x == a || x == b || y == a || y == b) {
            plain[j] = groups_made;
            reached.push_back(j);
          }
        }
      }
      largest = std::max(largest, reached.size());
      ++groups_made;
    }
    // By group number, then pair order: what by_group must list.
    std::vector<std::uint32_t> want(pairs.size());
    for (std::uint32_t k = 0; k < want.size(); ++k) want[k] = k;
    std::stable_sort(want.begin(), want.end(),
                     [&](std::uint32_t x, std::uint32_t y) { return plain[x] < plain[y]; });
    EXPECT_EQ(groups.by_group, want);
    EXPECT_EQ(groups.largest, largest);
    ASSERT_FALSE(groups.cuts.empty());
    EXPECT_EQ(groups.cuts.front(), 0u);
    EXPECT_EQ(groups.cuts.back(), pairs.size());
    std::vector<std::uint32_t> chunk_of(c.persons, kNone);
    for (std::size_t ch = 0; ch + 1 < groups.cuts.size(); ++ch) {
      const std::uint32_t from = groups.cuts[ch], to = groups.cuts[ch + 1];
      ASSERT_LT(from, to);
      if (ch + 2 < groups.cuts.size()) {
        EXPECT_GE(to - from, c.chunk);
      }
      if (to < pairs.size()) {
        EXPECT_NE(plain[want[to - 1]], plain[want[to]]) << "cut in a group";
      }
      for (std::uint32_t i = from; i < to; ++i) {
        for (const std::uint32_t p : {pairs[want[i]].first, pairs[want[i]].second}) {
          EXPECT_TRUE(chunk_of[p] == kNone || chunk_of[p] == ch) << "person " << p;
          chunk_of[p] = static_cast<std::uint32_t>(ch);
        }
      }
    }
    // Nothing is left set for the next layout.
    for (std::uint32_t i = 0; i < c.persons; ++i) {
      ASSERT_EQ(work.root[i], kNone) << i;
      ASSERT_EQ(work.group[i], kNone) << i;
    }
  }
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
    EXPECT_EQ(w.known_count(m), c.talks ? 3u : 2u);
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
