#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "spec/catalogue.h"
#include "world_test_util.h"

namespace quelta {
namespace {

TEST(RoadReach, GoalsAskedAboutAreDecidedAsByTheWholeWalk) {
  // Drivers and walkers at many places, each knowing a different share of the cuts of every road
  // that can be cut, ask about lists of far road nodes: the walk stopped once those are decided
  // gives at each of them what the walk over everything the person reaches gives, and marks no
  // node that walk does not mark. The marks those walks leave in the shared work arrays do not
  // change what a whole walk after them reaches.
  for (const std::string name : {"shelter", "noto"}) {
    const ScenarioSpec spec = std::get<ScenarioSpec>(find_scenario(name));
    Sim w = Sim::create(spec, default_params(spec.defaults));
    const std::vector<std::uint32_t> cut_roads = testing::give_cut_messages(w);
    ASSERT_GT(cut_roads.size(), 20u) << name;
    const auto nodes = static_cast<std::uint32_t>(w.node_pos.size());
    std::vector<std::uint8_t> whole;
    std::vector<std::uint8_t> reached;
    std::vector<std::uint32_t> stack;
    std::vector<std::uint32_t> goals;
    std::size_t out_of_reach = 0;
    std::size_t in_reach = 0;
    std::size_t stopped_early = 0;
    auto forget_kept_walks = [&] {
      w.route_scratch.reaches.clear();
      w.route_scratch.next_reach = 0;
    };
    for (std::uint32_t person = 0; person < 30; ++person) {
      w.people.driver[person] = person % 2 == 0;
      w.people.pos[person] = w.node_pos[(person * 53) % nodes];
      for (std::size_t i = 0; i < cut_roads.size(); ++i) {
        if ((i + person) % 5 != 0) w.known[person].insert(w.roads[cut_roads[i]].cut_msg);
        if ((i * 3 + person) % 11 == 0) w.known[person].insert(w.roads[cut_roads[i]].open_msg);
      }
      forget_kept_walks();
      w.mark_road_reach(person, whole, stack);
      std::size_t whole_count = 0;
      for (const std::uint8_t r : whole) whole_count += r;
      // Lists of five goals spread over the network, one with the start's own node, repeats and
      // a node past the end.
      for (std::uint32_t list = 0; list < 12; ++list) {
        goals.clear();
        for (std::uint32_t g = 0; g < 5; ++g)
          goals.push_back((list * 131 + g * 977 + person) % nodes);
        if (list == 3) goals.push_back(w.nearest_node(w.people.pos[person]));
        if (list == 4) goals.push_back(goals.front());
        if (list == 5) goals.push_back(nodes);
        forget_kept_walks();  // the walk itself, not one kept from before
        w.mark_road_reach(person, reached, stack, goals);
        ASSERT_EQ(reached.size(), whole.size());
        std::size_t count = 0;
        for (std::uint32_t v = 0; v < nodes; ++v) {
          ASSERT_LE(reached[v], whole[v]) << name << " person " << person << " node " << v;
          count += reached[v];
        }
        stopped_early += count < whole_count;
        for (const std::uint32_t g : goals) {
          if (g >= nodes) continue;
          ASSERT_EQ(reached[g], whole[g]) << name << " person " << person << " goal " << g;
          in_reach += whole[g];
          out_of_reach += !whole[g];
        }
      }
      // A whole walk after the calls with goals reaches what it did before them.
      w.mark_road_reach(person, reached, stack);
      ASSERT_EQ(reached, whole) << name << " person " << person;
    }
    // Both answers occur, and the walks with goals often stopped before taking everything.
    EXPECT_GT(in_reach, 0u) << name;
    EXPECT_GT(out_of_reach, 0u) << name;
    EXPECT_GT(stopped_early, 0u) << name;
  }
}

}  // namespace
}  // namespace quelta
