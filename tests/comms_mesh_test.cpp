// Device-to-device contacts between hand-placed devices: what passes, in which order when the
// contact cannot carry everything, and when nothing happens at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "comms/communication.h"
#include "comms/mesh.h"
#include "comms_fixture.h"
#include "engine/step.h"
#include "metrics/run_digest.h"
#include "spec/catalogue.h"

namespace quelta {
namespace {

using testing::bare_world;
using testing::known_message;
using testing::place;
using Indices = std::vector<std::uint32_t>;

// Discovery is certain and the link is up at once; a still contact lasts the whole minute, so
// the budget is (60 - setup) seconds at `kbps`.
SimParams instant_links(double setup_s = 0, double kbps = 1000, bool priority = true) {
  SimParams p;
  p.discovery_s = 0;
  p.discovery_ios_s = 0;
  p.mesh_setup_s = setup_s;
  p.mesh_kbps = kbps;
  p.priority = priority;
  p.roster_aggregation = false;
  return p;
}

Sim contact_world(SimParams params) {
  Sim w = bare_world("", params);
  w.dt = 1;
  w.t = 100;
  return w;
}

TEST(MeshContact, PassesTheMissingActiveMessagesAndReportsBothWays) {
  Sim w = contact_world(instant_links());
  const std::uint32_t a = place(w, {0, 0});
  const std::uint32_t b = place(w, {5, 0});
  const std::uint32_t warning = known_message(w, MsgKind::tsunami_warning, 10, {a});
  const std::uint32_t fire = known_message(w, MsgKind::fire, 20, {a});
  const std::uint32_t cut = known_message(w, MsgKind::road_cut, 30, {b});
  const std::uint32_t roster = known_message(w, MsgKind::roster, 40, {a});  // not circulating
  w.carry_list[a] = {a};
  w.carry_list[b] = {b};

  plain::mesh_contact(w, a, b);
  EXPECT_TRUE(w.known[b].contains(warning) && w.known[b].contains(fire));
  EXPECT_TRUE(w.known[a].contains(cut));
  EXPECT_FALSE(w.known[b].contains(roster));
  EXPECT_EQ(w.carry_list[a], (Indices{a, b}));
  EXPECT_EQ(w.carry_list[b], (Indices{a, b}));
  EXPECT_EQ(w.counters.mesh_exchanges, 1u);
  EXPECT_EQ(w.counters.mesh_transfers, 3u);
  EXPECT_EQ(w.counters.mesh_bytes, 4000u + 2000 + 2000 + 1500 + 1500);
  EXPECT_EQ(w.counters.mesh_truncated, 0u);
  EXPECT_EQ(w.via_mesh(warning), 1u);
  EXPECT_EQ(w.t_mesh(warning), 100.0f);
  EXPECT_EQ(w.people[a].last_mesh_t, 100.0f);
  EXPECT_EQ(w.people[b].last_mesh_t, 100.0f);

  // The sets still differ by the roster, so the next contact counts an exchange, passing
  // nothing; once b knows it too, contacts count nothing.
  plain::mesh_contact(w, b, a);
  EXPECT_EQ(w.counters.mesh_exchanges, 2u);
  EXPECT_EQ(w.counters.mesh_transfers, 3u);
  w.deliver(b, roster, Channel::seen);
  plain::mesh_contact(w, b, a);
  EXPECT_EQ(w.counters.mesh_exchanges, 2u);
}

// Nodes standing still take the discovery settled once a step for a contact lasting the whole
// step. A node moving at the still speed, in range for longer than the step, works its contact
// out in full and must come to the same: same draws missed, same budget. The budgets sit on an
// item boundary, so the least change of the usable time sends one item fewer.
TEST(MeshContact, StillContactsAreDiscoveredAsContactsLastingTheStep) {
  struct Case {
    const char* what;
    bool a_ios, b_ios;
    double discovery_s, discovery_ios_s, discovery_ios_pair_s, setup_s;
    float dt;
  };
  const Case cases[] = {
      {"no iOS phone, 6000 bytes", false, false, 24, 48, 40, 0, 1},
      {"one iOS phone, 4000 bytes", true, false, 24, 48, 40, 4, 1},
      {"two iOS phones, 4000 bytes", true, true, 24, 48, 40, 8, 1},
      {"one iOS phone, two-minute step, 12000 bytes", false, true, 24, 48, 40, 0, 2},
  };
  for (const Case& c : cases) {
    Counters counters[2];
    std::uint32_t known_by_b[2] = {};
    for (int moving = 0; moving < 2; ++moving) {
      SimParams params = instant_links(c.setup_s, 1);
      params.discovery_s = c.discovery_s;
      params.discovery_ios_s = c.discovery_ios_s;
      params.discovery_ios_pair_s = c.discovery_ios_pair_s;
      Sim w = contact_world(params);
      w.dt = c.dt;
      const std::uint32_t a = place(w, {0, 0});
      const std::uint32_t b = place(w, {5, 0});
      w.people.ios[a] = c.a_ios;
      w.people.ios[b] = c.b_ios;
      if (moving != 0) {
        // 12 m/min is the still speed: 1.4 * 40 m / 0.2 m/s = 280 s in range, more than a step.
        w.people.doing[a] = Activity::Kind::Trip;
        w.people[a].activity.trip.speed = 12;
        w.people.leg[a].speed = 12;
      }
      for (int k = 0; k < 20; ++k) known_message(w, MsgKind::fire, 0, {a});
      // Several contacts, so that discovery draws are both won and lost.
      for (int k = 0; k < 12; ++k) plain::mesh_contact(w, a, b);
      counters[moving] = w.counters;
      known_by_b[moving] = w.known[b].count;
    }
    EXPECT_GT(counters[0].mesh_bytes, 0u) << c.what;
    EXPECT_GT(counters[0].mesh_missed, 0u) << c.what;
    EXPECT_EQ(counters[0].mesh_truncated, counters[1].mesh_truncated) << c.what;
    EXPECT_EQ(counters[0].mesh_missed, counters[1].mesh_missed) << c.what;
    EXPECT_EQ(counters[0].mesh_exchanges, counters[1].mesh_exchanges) << c.what;
    EXPECT_EQ(counters[0].mesh_bytes, counters[1].mesh_bytes) << c.what;
    EXPECT_EQ(known_by_b[0], known_by_b[1]) << c.what;
  }
}

TEST(MeshContact, TruncationKeepsTheMostUrgentOrTheOldest) {
  struct Case {
    bool priority;
    double setup_s;  // budget (60 - setup) * 125 bytes
    float warning_at;
    bool warning_sent, cut20_sent;
  };
  const Case cases[] = {
      {true, 36, 40, false, false},   // 3000 bytes: the warning leads and does not fit
      {false, 36, 40, false, true},   // the oldest road cut goes, the next would exceed
      {false, 36, 10, false, false},  // an older warning leads without priority too
      {true, 12, 40, true, true},     // 6000 bytes: the warning and the older cut
  };
  for (const Case& c : cases) {
    Sim w = contact_world(instant_links(c.setup_s, 1, c.priority));
    const std::uint32_t a = place(w, {0, 0});
    const std::uint32_t b = place(w, {5, 0});
    const std::uint32_t warning = known_message(w, MsgKind::tsunami_warning, c.warning_at, {a});
    const std::uint32_t cut20 = known_message(w, MsgKind::road_cut, 20, {a});
    const std::uint32_t cut30 = known_message(w, MsgKind::road_cut, 30, {a});
    plain::mesh_contact(w, a, b);
    EXPECT_EQ(w.known[b].contains(warning), c.warning_sent);
    EXPECT_EQ(w.known[b].contains(cut20), c.cut20_sent);
    EXPECT_FALSE(w.known[b].contains(cut30));
    EXPECT_EQ(w.counters.mesh_truncated, 1u);
    EXPECT_EQ(w.counters.mesh_exchanges, 1u);
    EXPECT_EQ(w.counters.mesh_bytes, (c.warning_sent ? 4000u : 0u) + (c.cut20_sent ? 2000u : 0u));
  }
}

// A contact that carries a small share of many items sends the head of the whole listing in
// sending order (priority when it counts, then creation minute, then place in the listing) as far
// as the budget goes, whatever the items' mix of kinds, ages, sides and reports.
TEST(MeshContact, ALongTruncatedExchangeSendsTheHeadOfTheSendingOrder) {
  const MsgKind kinds[] = {MsgKind::road_cut,        MsgKind::fire,     MsgKind::official,
                           MsgKind::tsunami_warning, MsgKind::isolated, MsgKind::need_water};
  for (const bool priority : {true, false}) {
    Sim w = contact_world(instant_links(35, 8, priority));  // 25 s at 1000 bytes a second
    const double budget = 25.0 * 8 * 1000 / 8;
    const std::uint32_t a = place(w, {0, 0});
    const std::uint32_t b = place(w, {5, 0});
    Indices owners;
    for (int k = 0; k < 12; ++k) owners.push_back(place(w, {500.0f + k, 0}, false));
    Indices from_a, from_b;
    for (std::uint32_t k = 0; k < 60; ++k) {
      const float minute = static_cast<float>((k * 37) % 50);
      const bool at_b = k % 3 == 0;
      const std::uint32_t m = known_message(w, kinds[k % 6], minute, {at_b ? b : a});
      (at_b ? from_b : from_a).push_back(m);
    }
    for (std::size_t k = 0; k < owners.size(); ++k) {
      w.carry_list[k % 2 == 0 ? a : b].push_back(owners[k]);
    }

    // The listing and its stable order, worked out from the keys and sizes directly.
    struct Item {
      std::uint64_t key;
      std::uint32_t id, size;
      bool to_a, report;
    };
    std::vector<Item> items;
    const std::uint64_t report_key = priority ? (std::uint64_t{0xFF - 2} << 32) : 0;
    const auto list = [&](const Indices& messages, const Indices& reports, bool to_a) {
      for (std::uint32_t m : messages) {
        const std::uint64_t key = mesh_send_key(w.messages[m]);
        items.push_back(
            {priority ? key : key & 0xFFFFFFFFu, m, mesh_item_size(w.messages[m]), to_a, false});
      }
      for (std::uint32_t q : reports) items.push_back({report_key, q, 1500, to_a, true});
    };
    list(from_a, w.carry_list[a], false);
    list(from_b, w.carry_list[b], true);
    std::stable_sort(items.begin(), items.end(),
                     [](const Item& x, const Item& y) { return x.key < y.key; });
    std::uint64_t sent = 0;
    std::size_t head = 0;
    while (head < items.size() && static_cast<double>(sent + items[head].size) <= budget) {
      sent += items[head++].size;
    }
    ASSERT_GT(head, 3u);
    ASSERT_LT(head, items.size() / 3);

    const BitSet known_a = w.known[a];
    const BitSet known_b = w.known[b];
    const Indices carried_a = w.carry_list[a];
    const Indices carried_b = w.carry_list[b];
    plain::mesh_contact(w, a, b);
    BitSet expect_a = known_a, expect_b = known_b;
    Indices expect_carried_a = carried_a, expect_carried_b = carried_b;
    for (std::size_t k = 0; k < head; ++k) {
      const Item& item = items[k];
      if (item.report) {
        (item.to_a ? expect_carried_a : expect_carried_b).push_back(item.id);
      } else {
        (item.to_a ? expect_a : expect_b).insert(item.id);
      }
    }
    std::sort(expect_carried_a.begin(), expect_carried_a.end());
    std::sort(expect_carried_b.begin(), expect_carried_b.end());
    EXPECT_TRUE(w.known[a] == expect_a) << priority;
    EXPECT_TRUE(w.known[b] == expect_b) << priority;
    EXPECT_EQ(w.carry_list[a], expect_carried_a) << priority;
    EXPECT_EQ(w.carry_list[b], expect_carried_b) << priority;
    EXPECT_EQ(w.counters.mesh_bytes, sent) << priority;
    EXPECT_EQ(w.counters.mesh_truncated, 1u);
  }
}

TEST(MeshContact, CarriedReportsAreCopiedLeadWithoutPriorityAndSkipUploadedOwners) {
  Sim w = contact_world(instant_links(36, 1, false));  // 3000 bytes
  const std::uint32_t a = place(w, {0, 0});
  const std::uint32_t b = place(w, {5, 0});
  const std::uint32_t done = place(w, {500, 0}, false);
  const std::uint32_t cut = known_message(w, MsgKind::road_cut, 20, {a});
  w.carry_list[a] = {a, done};
  w.uploaded[done] = 1;
  plain::mesh_contact(w, a, b);
  EXPECT_EQ(w.carry_list[b], Indices{a});  // the report (key 0) first; the cut no longer fits
  EXPECT_EQ(w.carry_list[a], (Indices{a, done}));
  EXPECT_FALSE(w.known[b].contains(cut));
  EXPECT_EQ(w.counters.mesh_bytes, 1500u);
  EXPECT_EQ(w.counters.mesh_transfers, 0u);
}

TEST(MeshContact, DiscoveryAndRange) {
  struct Case {
    const char* what;
    bool a_ios, b_ios, b_unit, a_indoor, b_indoor, same_site;
    float apart;
    bool exchanged, missed;
    bool a_unit = false;
  };
  const Case cases[] = {
      {"two iOS phones cannot find each other", true, true, false, false, false, false, 5, false,
       true},
      {"one iOS phone and one other", true, false, false, false, false, false, 5, true, false},
      {"an iOS phone and a car navigation unit", true, false, true, false, false, false, 5, true,
       false},
      {"indoors in different houses, 12 m", false, false, false, true, true, false, 12, false,
       false},
      {"indoors in the same shelter, 12 m", false, false, false, true, true, true, 12, true, false},
      {"outdoors, 39 m", false, false, false, false, false, false, 39, true, false},
      {"outdoors, 41 m", false, false, false, false, false, false, 41, false, false},
      {"a phone limits a unit's reach", false, false, true, false, false, false, 41, false, false},
      {"two units, 79 m", false, false, true, false, false, false, 79, true, false, true},
      {"two units, 81 m", false, false, true, false, false, false, 81, false, false, true},
      {"a unit and an indoor phone, 14 m", false, false, false, false, true, false, 14, true, false,
       true},
      {"a unit and an indoor phone, 16 m", false, false, false, false, true, false, 16, false,
       false, true},
      {"a unit and an outdoor phone, 41 m", false, false, false, false, false, false, 41, false,
       false, true},
      {"an indoor phone and a unit, 14 m", false, false, true, true, false, false, 14, true, false},
      {"an indoor phone and a unit, 16 m", false, false, true, true, false, false, 16, false,
       false},
  };
  for (const Case& c : cases) {
    SimParams params = instant_links();
    params.discovery_ios_pair_s = 1e9;
    params.mesh_range_m = 40;
    params.mesh_range_indoor_m = 15;
    params.carnav_range_m = 80;
    Sim w = contact_world(params);
    const std::uint32_t a = place(w, {0, 0}, !c.a_unit);
    const std::uint32_t b = place(w, {c.apart, 0}, !c.b_unit);
    w.people.ios[a] = c.a_ios;
    w.people.ios[b] = c.b_ios;
    w.people.indoor[a] = c.a_indoor;
    w.people.indoor[b] = c.b_indoor;
    if (c.same_site) w.people.site[a] = w.people.site[b] = 0;
    for (const auto& [person, unit] : {std::pair{a, c.a_unit}, std::pair{b, c.b_unit}}) {
      if (!unit) continue;
      // A parked rescue vehicle with a unit and no phone.
      w.people.has_phone[person] = false;
      w.people.has_carnav[person] = true;
      w.people.role[person] = AgentKind::rescue;
    }
    const std::uint32_t m = known_message(w, MsgKind::fire, 0, {b});
    plain::mesh_contact(w, a, b);
    EXPECT_EQ(w.known[a].contains(m), c.exchanged) << c.what;
    EXPECT_EQ(w.counters.mesh_missed, c.missed ? 1u : 0u) << c.what;
    EXPECT_EQ(w.counters.nav_exchanges, (c.a_unit || c.b_unit) && c.exchanged ? 1u : 0u) << c.what;
  }
}

TEST(MeshContact, IdenticalDevicesCountOnlyTheUnitsContact) {
  Sim w = contact_world(instant_links());
  const std::uint32_t a = place(w, {0, 0});
  const std::uint32_t b = place(w, {5, 0});
  known_message(w, MsgKind::fire, 0, {a, b});
  plain::mesh_contact(w, a, b);
  EXPECT_EQ(w.counters.mesh_exchanges, 0u);
  EXPECT_EQ(w.counters.nav_exchanges, 0u);
  EXPECT_EQ(w.people[a].last_mesh_t, -kInf);
  w.people.has_carnav[b] = true;
  w.people.role[b] = AgentKind::truck;
  plain::mesh_contact(w, a, b);
  EXPECT_EQ(w.counters.mesh_exchanges, 0u);
  EXPECT_EQ(w.counters.mesh_truncated, 0u);
  EXPECT_EQ(w.counters.nav_exchanges, 1u);
}

TEST(MeshContact, MovingDevicesShareOnlyTheirPathInRange) {
  // Two units passing at 600 m/min each with an 80 m range: 1.4 * 80 / 20 = 5.6 s of contact,
  // 5.6 - 2 (half the 4 s discovery... here 0) - setup 0 s at 1 kbps = 700 bytes: a 2000-byte
  // item does not fit, so the contact is truncated and sends nothing.
  SimParams params = instant_links(0, 1);
  params.carnav_range_m = 80;
  Sim w = contact_world(params);
  const std::uint32_t a = place(w, {0, 0}, false);
  const std::uint32_t b = place(w, {50, 0}, false);
  for (std::uint32_t p : {a, b}) {
    Person& v = w.people[p];
    w.people.has_phone[p] = false;
    w.people.has_carnav[p] = true;
    w.people.doing[p] = Activity::Kind::Trip;
    v.activity.trip.speed = 600;
    w.people.leg[p].speed = 600;  // entering a leg copies the trip's speed
  }
  known_message(w, MsgKind::fire, 0, {a});
  plain::mesh_contact(w, a, b);
  EXPECT_EQ(w.counters.mesh_truncated, 1u);
  EXPECT_EQ(w.counters.mesh_bytes, 0u);
  // At 5.6 s and 3 kbps the budget is 2100 bytes: the item goes.
  w.params.mesh_kbps = 3;
  plain::mesh_contact(w, a, b);
  EXPECT_EQ(w.counters.mesh_bytes, 2000u);
}

// The grid lays its node lists out afresh every step, passing over the cells that hold nodes
// only: over hours of moving people, each cell's list must hold exactly the nodes standing in it,
// ascending, as walking every person in index order gives them, the lists one after another in
// cell order and closed by the node count. Every start entry but those of cells holding nodes
// and the entries after them must be back at 0, or a later layout counts from it; a grid that
// drops its emptied cells at every chance renumbers the cells under its entries.
TEST(MeshNodes, EachCellListsItsNodesInIndexOrder) {
  struct Case {
    const char* name;
    std::size_t stale_cell_slack;
  };
  for (const Case c : {Case{"kawauchi", 65536}, Case{"shelter", 65536}, Case{"kawauchi", 0}}) {
    const ScenarioSpec spec = std::get<ScenarioSpec>(find_scenario(c.name));
    Sim w = Sim::create(spec, default_params(spec.defaults));
    w.comm_scratch.grids.stale_cell_slack = c.stale_cell_slack;
    const std::uint32_t first_generation = w.comm_scratch.grids.generation;
    std::size_t shared = 0;   // cells listing more than one node
    std::size_t closing = 0;  // cells without nodes right after one holding some
    while (w.t < 3 * 60) {
      w.step();
      const PersonGrids& g = w.comm_scratch.grids;
      const std::size_t cells = g.cell_keys.size();
      std::vector<std::vector<std::uint32_t>> want(cells);
      for (std::uint32_t i = 0; i < w.people.size(); ++i) {
        if ((g.flags[i] & grid_flag::node) != 0) want[g.cell_of[i]].push_back(i);
      }
      ASSERT_EQ(g.node_start.size(), cells + 1) << c.name << " " << w.t;
      ASSERT_EQ(g.node_start[cells], g.nodes.size()) << c.name << " " << w.t;
      std::uint32_t end = 0;  // of the last list, cells ascending
      bool after_nodes = false;
      for (std::uint32_t cell = 0; cell < cells; ++cell) {
        const PersonGrids::Range got = g.nodes_in(cell);
        ASSERT_EQ(std::vector<std::uint32_t>(got.begin(), got.end()), want[cell])
            << c.name << " " << w.t << " cell " << cell;
        ASSERT_EQ(g.holds_nodes(cell), !want[cell].empty()) << c.name << " " << w.t << " " << cell;
        if (want[cell].empty()) {
          // Right after a cell holding nodes, the entry closes that cell's list; else it is 0.
          ASSERT_EQ(g.node_start[cell], after_nodes ? end : 0u)
              << c.name << " " << w.t << " cell " << cell;
          closing += after_nodes;
          after_nodes = false;
          continue;
        }
        ASSERT_EQ(g.node_start[cell], end) << c.name << " " << w.t << " cell " << cell;
        end = g.node_start[cell + 1];
        after_nodes = true;
        shared += want[cell].size() > 1;
      }
      ASSERT_EQ(end, g.nodes.size()) << c.name << " " << w.t;
    }
    EXPECT_GT(shared, 0u) << c.name;
    EXPECT_GT(closing, 0u) << c.name;
    if (c.stale_cell_slack == 0) {
      EXPECT_GT(w.comm_scratch.grids.generation, first_generation + 1) << c.name;
    }
  }
}

// The step's node copies are placed without reading the grid's lists: over hours of moving
// people, checked right after the mesh, slot for slot they must name the nodes the grid lists,
// each with its position and a copy of its person's columns.
TEST(MeshNodes, CopiesLieWhereTheGridListsTheNodes) {
  // With car navigation adopted, driving units are nodes among the phones.
  const std::pair<const char*, double> cases[] = {
      {"kawauchi", 0.0}, {"shelter", 0.0}, {"kawauchi", 1.0}};
  for (const auto& [name, carnav] : cases) {
    const ScenarioSpec spec = std::get<ScenarioSpec>(find_scenario(name));
    SimParams params = default_params(spec.defaults);
    params.carnav_adoption = carnav;
    Sim w = Sim::create(spec, params);
    std::size_t checked = 0, units = 0;
    while (w.t < 3 * 60) {
      std::size_t p = 0;
      for (; std::string_view(kStepPhases[p].name) != "communication"; ++p) kStepPhases[p].run(w);
      CommStep step;
      std::size_t c = 0;
      for (; std::string_view(kCommPhases[c].name) != "mesh"; ++c) kCommPhases[c].run(w, step);
      kCommPhases[c].run(w, step);
      const CommScratch& s = w.comm_scratch;
      const PersonGrids& g = s.grids;
      ASSERT_EQ(s.mesh_self.size(), g.mesh_nodes.size()) << name << " " << w.t;
      ASSERT_EQ(s.mesh_pos.size(), g.nodes.size()) << name << " " << w.t;
      ASSERT_EQ(g.node_slot.size(), g.mesh_nodes.size()) << name << " " << w.t;
      std::vector<std::uint32_t> rank(w.people.size(), kNone);
      for (std::uint32_t k = 0; k < g.mesh_nodes.size(); ++k) {
        ASSERT_EQ(s.mesh_self[k].person, g.mesh_nodes[k]) << name << " " << w.t << " " << k;
        // A node's own slot is where the grid lists it.
        ASSERT_LT(g.node_slot[k], g.nodes.size()) << name << " " << w.t << " " << k;
        ASSERT_EQ(g.nodes[g.node_slot[k]], g.mesh_nodes[k]) << name << " " << w.t << " " << k;
        // Its copy is placed in that slot.
        ASSERT_EQ(s.mesh_pos[g.node_slot[k]].node, k) << name << " " << w.t << " " << k;
        rank[g.mesh_nodes[k]] = k;
      }
      for (std::size_t k = 0; k < g.nodes.size(); ++k) {
        // A slot names the copy of the node the grid lists there, and holds its position.
        const MeshSlot& slot = s.mesh_pos[k];
        ASSERT_LT(slot.node, g.mesh_nodes.size()) << name << " " << w.t << " " << k;
        ASSERT_EQ(slot.node, rank[g.nodes[k]]) << name << " " << w.t << " " << k;
        const MeshNode& peer = s.mesh_self[slot.node];
        ASSERT_EQ(peer.person, g.nodes[k]) << name << " " << w.t << " " << k;
        EXPECT_TRUE(slot.pos == peer.pos) << name << " " << w.t << " " << k;
        // The copy is the person's as the columns give it.
        const std::uint32_t i = peer.person;
        const float speed =
            w.people.doing[i] == Activity::Kind::Trip ? w.people.leg[i].speed / 60.0f : 0.0f;
        EXPECT_TRUE(peer.pos == w.people.pos[i] && peer.speed_ms == speed &&
                    peer.site == w.people.site[i] && peer.indoor == (w.people.indoor[i] != 0) &&
                    peer.ios == (w.people.ios[i] != 0))
            << name << " " << w.t << " " << i;
        EXPECT_EQ(peer.unit, (g.flags[i] & grid_flag::unit) != 0) << name;
        ++checked;
        units += peer.unit ? 1 : 0;
      }
      for (++c; c < kCommPhases.size(); ++c) kCommPhases[c].run(w, step);
      for (++p; p < kStepPhases.size(); ++p) kStepPhases[p].run(w);
    }
    EXPECT_GT(checked, 0u) << name;
    if (carnav > 0.0) {
      EXPECT_GT(units, 0u) << name;
    }
  }
}

// With many contacts a node, each cell holding nodes resolves its neighbour cells' spans of node
// copies before drawing: over hours of moving people, every node's row must give, offset for
// offset, the span the grid's own lookup and node starts give (none for a cell not in the grid).
TEST(MeshNeighbourSpans, RowsAgreeWithTheGridsLookup) {
  for (const char* name : {"kawauchi", "shelter"}) {
    const ScenarioSpec spec = std::get<ScenarioSpec>(find_scenario(name));
    SimParams params = default_params(spec.defaults);
    params.mesh_contacts_per_min = 10;  // many even in the first half-minute steps
    Sim w = Sim::create(spec, params);
    std::size_t with_peers = 0, without = 0;
    // Neighbours without nodes of both kinds: not in the grid, and in it without nodes this step.
    std::size_t not_in_grid = 0, empty_in_grid = 0;
    while (w.t < 3 * 60) {
      w.step();
      const CommScratch& s = w.comm_scratch;
      const PersonGrids& g = s.grids;
      ASSERT_EQ(s.mesh_row.size(), g.mesh_nodes.size()) << name << " " << w.t;
      // The rows are of the cells holding nodes, each once, ascending.
      std::vector<std::uint32_t> node_cells;
      for (const std::uint32_t i : g.mesh_nodes) node_cells.push_back(g.cell_of[i]);
      std::sort(node_cells.begin(), node_cells.end());
      node_cells.erase(std::unique(node_cells.begin(), node_cells.end()), node_cells.end());
      ASSERT_EQ(s.mesh_cells, node_cells) << name << " " << w.t;
      for (std::size_t k = 0; k < g.mesh_nodes.size(); ++k) {
        const std::uint32_t own = g.cell_of[g.mesh_nodes[k]];
        // A node's row is its own cell's.
        ASSERT_LT(s.mesh_row[k], s.mesh_cells.size()) << name << " " << w.t << " node " << k;
        ASSERT_EQ(s.mesh_cells[s.mesh_row[k]], own) << name << " " << w.t << " node " << k;
        ASSERT_LT(s.mesh_row[k], s.mesh_near.size()) << name << " " << w.t;
        const auto cx = static_cast<std::uint32_t>(g.cell_keys[own] >> 32);
        const auto cy = static_cast<std::uint32_t>(g.cell_keys[own]);
        for (std::uint32_t o = 0; o < 9; ++o) {
          const MeshRow& row = s.mesh_near[s.mesh_row[k]];
          const MeshSpan got{row.first[o], row.count[o]};
          const std::uint32_t cell = g.find(static_cast<std::int32_t>(cx - 1 + o / 3),
                                            static_cast<std::int32_t>(cy - 1 + o % 3));
          const auto count =
              cell == kNone ? 0u : static_cast<std::uint32_t>(g.nodes_in(cell).size());
          ASSERT_EQ(got.count, count) << name << " " << w.t << " node " << k << " offset " << o;
          if (count == 0) {
            ++without;
            ++(cell == kNone ? not_in_grid : empty_in_grid);
            continue;
          }
          ++with_peers;
          EXPECT_EQ(got.first, g.node_start[cell]) << name << " " << w.t << " node " << k;
        }
      }
    }
    EXPECT_GT(with_peers, 0u) << name;
    EXPECT_GT(without, 0u) << name;
    EXPECT_GT(not_in_grid, 0u) << name;
    EXPECT_GT(empty_in_grid, 0u) << name;
  }
}

// The table of each cell's neighbour cells is kept across steps and entered lazily: over hours
// of moving people, every entry looked up must lead where the grid's own lookup leads, a cell
// without nodes counting as none (no peer is drawn from either).
TEST(MeshNeighbourCells, LookedUpEntriesAgreeWithTheGrid) {
  for (const char* name : {"kawauchi", "shelter"}) {
    const ScenarioSpec spec = std::get<ScenarioSpec>(find_scenario(name));
    Sim w = Sim::create(spec, default_params(spec.defaults));
    std::size_t looked_up = 0, to_cells = 0, holding = 0, still_pending = 0;
    while (w.t < 3 * 60) {
      w.step();
      const CommScratch& s = w.comm_scratch;
      const PersonGrids& g = s.grids;
      ASSERT_EQ(s.near_cells.size(), g.cell_keys.size() * 9) << name << " " << w.t;
      ASSERT_GE(s.near_pending.size() * 64, g.cell_keys.size()) << name << " " << w.t;
      for (std::size_t c = 0; c < g.cell_keys.size(); ++c) {
        // A cell's bit tells, as its own entry does, that it is still to be entered; a cell
        // holding nodes has been entered, finding itself, unless nobody has looked up anything
        // since the table started afresh.
        const std::uint32_t centre = s.near_cells[c * 9 + 4];
        const bool pending = ((s.near_pending[c >> 6] >> (c & 63)) & 1) != 0;
        ASSERT_EQ(pending, centre == kNone) << name << " " << w.t << " cell " << c;
        if (g.holds_nodes(static_cast<std::uint32_t>(c))) {
          ASSERT_TRUE(centre == c || centre == kNone - 1) << name << " " << w.t << " cell " << c;
          ++holding;
        } else if (pending) {
          ++still_pending;
        }
        const auto cx = static_cast<std::uint32_t>(g.cell_keys[c] >> 32);
        const auto cy = static_cast<std::uint32_t>(g.cell_keys[c]);
        for (std::uint32_t ox = 0; ox < 3; ++ox) {
          for (std::uint32_t oy = 0; oy < 3; ++oy) {
            const std::uint32_t entry = s.near_cells[c * 9 + ox * 3 + oy];
            if (entry == kNone - 1) continue;  // not looked up yet
            ++looked_up;
            const std::uint32_t found = g.find(static_cast<std::int32_t>(cx - 1 + ox),
                                               static_cast<std::int32_t>(cy - 1 + oy));
            if (entry == kNone) {
              EXPECT_TRUE(found == kNone || g.nodes_in(found).empty())
                  << name << " " << w.t << " cell " << c << " offset " << ox << oy;
            } else {
              ++to_cells;
              EXPECT_EQ(entry, found) << name << " " << w.t << " cell " << c;
            }
          }
        }
      }
    }
    EXPECT_GT(looked_up, to_cells) << name;
    EXPECT_GT(to_cells, 0u) << name;
    EXPECT_GT(holding, 0u) << name;
    // Cells added by people walking that never held nodes stay to be entered.
    EXPECT_GT(still_pending, 0u) << name;
  }
}

// The step's mesh finds its contacts before making them: over hours of each small scenario,
// step by step, it must leave the world as meeting every drawn peer at once does; also with
// several contacts a node and a chance of one more, and as many as a five-minute step draws (the
// contact drawing runs many generator buffers ahead), and just as many as make the nodes' cells
// resolve their neighbours' spans before drawing.
TEST(MeshStep, PlannedContactsGiveWhatContactsOneAtATimeGive) {
  const std::size_t comm = static_cast<std::size_t>(
      std::find_if(kStepPhases.begin(), kStepPhases.end(),
                   [](const StepPhase& p) { return std::string_view(p.name) == "communication"; }) -
      kStepPhases.begin());
  struct Case {
    const char* name;
    double contacts_per_min;  // 0: the scenario's own
  };
  for (const Case& c : {Case{"kawauchi", 0}, Case{"shelter", 0}, Case{"kawauchi", 2.5},
                        Case{"shelter", 5}, Case{"kawauchi", 4}}) {
    const char* name = c.name;
    const ScenarioSpec spec = std::get<ScenarioSpec>(find_scenario(name));
    SimParams params = default_params(spec.defaults);
    if (c.contacts_per_min > 0) params.mesh_contacts_per_min = c.contacts_per_min;
    Sim w = Sim::create(spec, params);
    std::uint64_t exchanges = 0;
    while (w.t < 4 * 60) {
      for (std::size_t p = 0; p < comm; ++p) kStepPhases[p].run(w);
      CommStep step;
      for (const CommPhase& phase : kCommPhases) {
        if (std::string_view(phase.name) != "mesh") {
          phase.run(w, step);
          continue;
        }
        Sim twin = w;
        run_mesh(w, step);
        plain::run_mesh(twin);
        const std::string at = std::string(name) + " x" + std::to_string(c.contacts_per_min) +
                               " t=" + std::to_string(w.t);
        ASSERT_EQ(w.rng.index, twin.rng.index) << at;
        ASSERT_EQ(w.rng.counter, twin.rng.counter) << at;
        ASSERT_EQ(w.rng.buffer, twin.rng.buffer) << at;
        ASSERT_EQ(w.rng.next_u64(), twin.rng.next_u64()) << at;
        twin.rng = w.rng;
        const Counters& a = w.counters;
        const Counters& b = twin.counters;
        ASSERT_EQ(a.mesh_exchanges, b.mesh_exchanges) << at;
        ASSERT_EQ(a.mesh_missed, b.mesh_missed) << at;
        ASSERT_EQ(a.mesh_truncated, b.mesh_truncated) << at;
        ASSERT_EQ(a.mesh_transfers, b.mesh_transfers) << at;
        ASSERT_EQ(a.mesh_bytes, b.mesh_bytes) << at;
        ASSERT_EQ(a.nav_exchanges, b.nav_exchanges) << at;
        exchanges = a.mesh_exchanges;
        for (std::uint32_t q = 0; q < w.people.size(); ++q) {
          ASSERT_EQ(w.known[q].count, twin.known[q].count) << at << " person " << q;
          ASSERT_EQ(w.known[q].digest, twin.known[q].digest) << at << " person " << q;
          ASSERT_EQ(w.carry_list[q], twin.carry_list[q]) << at << " person " << q;
          ASSERT_EQ(w.people[q].last_mesh_t, twin.people[q].last_mesh_t) << at << " " << q;
          ASSERT_EQ(w.people[q].warned_t, twin.people[q].warned_t) << at << " person " << q;
        }
        for (std::size_t m = 0; m < w.messages.size(); ++m) {
          ASSERT_EQ(w.known_count(m), twin.known_count(m)) << at << " " << m;
          ASSERT_EQ(w.via_mesh(m), twin.via_mesh(m)) << at << " " << m;
          ASSERT_EQ(w.t_mesh(m), twin.t_mesh(m)) << at << " " << m;
        }
        for (std::size_t k = 0; k < w.trapped.size(); ++k) {
          ASSERT_EQ(w.trapped[k].helper, twin.trapped[k].helper) << at << " case " << k;
          ASSERT_EQ(w.trapped[k].notice_t, twin.trapped[k].notice_t) << at << " case " << k;
        }
      }
      for (std::size_t p = comm + 1; p < kStepPhases.size(); ++p) kStepPhases[p].run(w);
    }
    EXPECT_GT(exchanges, 0u) << name;
  }
}

// Made on several threads, the step's contacts go level by level, each level in chunks of a
// single contact at least; twin worlds, one stepping on one thread, must stay alike after every
// step: generator, counters, known sets, carried lists, stamps, message records and trapped
// cases' notices. Both small scenarios for hours and noto's first hour, also with as many
// contacts as resolve the spans first.
TEST(MeshStep, ContactsMadeLevelByLevelOnThreadsGiveWhatOneThreadGives) {
  struct Case {
    const char* name;
    float minutes;
    double contacts_per_min;  // 0: the scenario's own
    std::uint32_t threads;
  };
  std::uint64_t learnt = 0;
  for (const Case& c : {Case{"kawauchi", 6 * 60, 0, 3}, Case{"shelter", 6 * 60, 0, 4},
                        Case{"kawauchi", 3 * 60, 4, 2}, Case{"noto", 60, 0, 8}}) {
    const ScenarioSpec scenario = std::get<ScenarioSpec>(find_scenario(c.name));
    SimParams params = default_params(scenario.defaults);
    if (c.contacts_per_min > 0) params.mesh_contacts_per_min = c.contacts_per_min;
    Sim one = Sim::create(scenario, params);
    Sim split = Sim::create(scenario, params);
    split.step_threads = c.threads;
    split.comm_scratch.mesh_split_from = 0;
    split.comm_scratch.mesh_chunk_least = 1;
    std::size_t deepest = 0;
    std::size_t widest = 0;
    while (one.t < c.minutes) {
      one.step();
      split.step();
      const CommScratch& s = split.comm_scratch;
      const std::string at = std::string(c.name) + " x" + std::to_string(c.contacts_per_min) +
                             " t=" + std::to_string(one.t);
      ASSERT_EQ(s.mesh_levels.by_level.size(), s.mesh_plan.size()) << at;
      for (std::size_t l = 0; l + 1 < s.mesh_levels.start.size(); ++l) {
        widest = std::max<std::size_t>(widest, s.mesh_levels.start[l + 1] - s.mesh_levels.start[l]);
      }
      deepest = std::max(deepest, s.mesh_levels.start.size() - 1);
      learnt += s.mesh_learnt.size();
      ASSERT_EQ(one.rng.next_u64(), split.rng.next_u64()) << at;
      ASSERT_EQ(one.counters, split.counters) << at;
      for (std::uint32_t q = 0; q < one.people.size(); ++q) {
        ASSERT_TRUE(one.known[q] == split.known[q]) << at << " person " << q;
        ASSERT_EQ(one.known[q].digest, split.known[q].digest) << at << " person " << q;
        ASSERT_EQ(one.carry_list[q], split.carry_list[q]) << at << " person " << q;
        ASSERT_EQ(one.people[q].last_mesh_t, split.people[q].last_mesh_t) << at << " " << q;
        ASSERT_EQ(one.people[q].warned_t, split.people[q].warned_t) << at << " person " << q;
      }
      ASSERT_EQ(one.messages.size(), split.messages.size()) << at;
      for (std::size_t m = 0; m < one.messages.size(); ++m) {
        ASSERT_EQ(one.known_count(m), split.known_count(m)) << at << " " << m;
        ASSERT_EQ(one.via_mesh(m), split.via_mesh(m)) << at << " " << m;
        ASSERT_EQ(one.t_mesh(m), split.t_mesh(m)) << at << " " << m;
      }
      ASSERT_EQ(one.trapped.size(), split.trapped.size()) << at;
      for (std::size_t k = 0; k < one.trapped.size(); ++k) {
        ASSERT_EQ(one.trapped[k].helper, split.trapped[k].helper) << at << " case " << k;
        ASSERT_EQ(one.trapped[k].notice_t, split.trapped[k].notice_t) << at << " case " << k;
      }
    }
    EXPECT_EQ(run_digest(one), run_digest(split)) << c.name;
    // Levels of several contacts, split into several chunks, and contacts in later levels.
    EXPECT_GT(deepest, 2u) << c.name;
    EXPECT_GT(widest, 2u * c.threads) << c.name;
  }
  // Some exchanges set off learning, replayed in contact order.
  EXPECT_GT(learnt, 0u);
}

// Learning that sets something off is done after the levels, in contact order: the first free
// inhabitant in that order to learn of a trapped person is the one who walks over. Planned
// contacts passing a trapped message on to inhabitants at different distances, in one level and
// along chains of levels, made on one thread and on several.
TEST(MeshStep, LearningOnThreadsFollowsTheContactOrder) {
  using Plan = std::vector<std::pair<int, int>>;  // persons by place: 0-2 know it, 3-7 do not
  const Plan plans[] = {
      {{0, 3}, {1, 4}, {2, 5}, {0, 6}},
      {{2, 7}, {1, 6}, {0, 5}, {1, 4}, {0, 3}},
      {{4, 0}, {0, 5}, {1, 3}, {5, 6}, {6, 7}},
      {{3, 4}, {5, 0}, {4, 5}, {1, 7}, {7, 6}, {2, 3}},
  };
  for (std::size_t k = 0; k < std::size(plans); ++k) {
    Sim w = contact_world(instant_links());
    const std::uint32_t victim = place(w, {0, 0});
    w.people.state[victim] = 1;
    w.trapped.push_back(TrappedCase{.person = victim});
    w.people[victim].trapped_case = 0;
    std::vector<std::uint32_t> persons;
    for (int p = 0; p < 8; ++p) persons.push_back(place(w, {40.0f * static_cast<float>(p + 1), 0}));
    const std::uint32_t m =
        known_message(w, MsgKind::trapped, 90, {persons[0], persons[1], persons[2]});
    w.messages[m].trapped_case = 0;
    known_message(w, MsgKind::fire, 95, {persons[3]});
    for (const auto& [a, b] : plans[k]) {
      w.comm_scratch.mesh_plan.push_back({persons[a], persons[b], 1e9});
    }
    Sim split = w;
    split.step_threads = 3;
    split.comm_scratch.mesh_split_from = 0;
    split.comm_scratch.mesh_chunk_least = 1;
    plain::make_planned_contacts(w);
    plain::make_planned_contacts(split);
    ASSERT_EQ(split.comm_scratch.mesh_levels.by_level.size(), plans[k].size()) << k;
    EXPECT_GT(split.comm_scratch.mesh_learnt.size(), 1u) << k;
    EXPECT_NE(w.trapped[0].helper, kNone) << k;
    EXPECT_EQ(w.trapped[0].helper, split.trapped[0].helper) << k;
    EXPECT_EQ(w.trapped[0].notice_t, split.trapped[0].notice_t) << k;
    EXPECT_EQ(w.counters, split.counters) << k;
    for (std::uint32_t q = 0; q < w.people.size(); ++q) {
      EXPECT_TRUE(w.known[q] == split.known[q]) << k << " person " << q;
      EXPECT_EQ(w.people[q].last_mesh_t, split.people[q].last_mesh_t) << k << " person " << q;
    }
    for (std::uint32_t n = 0; n < w.messages.size(); ++n) {
      EXPECT_EQ(w.known_count(n), split.known_count(n)) << k << " " << n;
      EXPECT_EQ(w.via_mesh(n), split.via_mesh(n)) << k << " " << n;
      EXPECT_EQ(w.t_mesh(n), split.t_mesh(n)) << k << " " << n;
    }
  }
}

}  // namespace
}  // namespace quelta
