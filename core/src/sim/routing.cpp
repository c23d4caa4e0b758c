// Road routing: a person's trip to a target over the road graph, chosen with what the person
// knows. A cut the person has heard of closes the road to vehicles (and to walkers unless it
// lets them through); a cut the person has not heard of is only found on the way.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "sim/world.h"

namespace quelta {
namespace {

constexpr float kGraphBeyond = 1500.0f;  // straight-line distance above which roads are used
constexpr float kWalk = 70.0f;
constexpr float kWalkElderly = 45.0f;
constexpr float kDrive = 500.0f;
constexpr float kDriveStraight = 400.0f;
constexpr float kTeamOnFoot = 60.0f;

// A binary min-heap ordered by cost alone, over a reused vector. Pops follow a fixed order among
// equal costs: the last entry sinks to the bottom through the smaller child (the right one on
// equal costs) and is then lifted while strictly cheaper than its parent.
struct CostHeap {
  using Entry = RouteScratch::HeapEntry;
  std::vector<Entry>& data;

  void lift(std::size_t pos) {
    const Entry e = data[pos];
    while (pos > 0) {
      const std::size_t parent = (pos - 1) / 2;
      if (!(e.cost < data[parent].cost)) break;
      data[pos] = data[parent];
      pos = parent;
    }
    data[pos] = e;
  }
  void push(Entry e) {
    data.push_back(e);
    lift(data.size() - 1);
  }
  Entry pop() {
    const Entry top = data.front();
    const Entry last = data.back();
    data.pop_back();
    if (data.empty()) return top;
    const std::size_t end = data.size();
    std::size_t pos = 0;
    std::size_t child = 1;
    while (end >= 2 && child <= end - 2) {
      if (data[child + 1].cost <= data[child].cost) ++child;
      data[pos] = data[child];
      pos = child;
      child = 2 * pos + 1;
    }
    if (child == end - 1) {
      data[pos] = data[child];
      pos = child;
    }
    data[pos] = last;
    lift(pos);
    return top;
  }
};

bool knows_cut(const BitSet& known, std::uint32_t cut_msg, std::uint32_t open_msg) {
  if (cut_msg == kNone || !known.contains(cut_msg)) return false;
  return !(open_msg != kNone && known.contains(open_msg));
}

bool knows_cut(const Sim& w, std::uint32_t person, const Road& r) {
  return knows_cut(w.known[person], r.cut_msg, r.open_msg);
}

// The person's speed on the road in the search of `route`, in metres per minute; 0 where the
// person cannot pass.
float road_rate(const Sim& w, std::uint32_t person, bool drives, std::uint32_t r) {
  const Road& road = w.roads[r];
  if (knows_cut(w, person, road)) return drives ? 0.0f : (road.foot_ok ? kWalk : 0.0f);
  return drives ? road.speed : kWalk;
}

// The same from the search's copy of the road.
float road_rate(const BitSet& known, bool drives, const RouteScratch::RoadCost& road) {
  if (knows_cut(known, road.cut_msg, road.open_msg)) {
    return drives ? 0.0f : (road.foot_ok ? kWalk : 0.0f);
  }
  return drives ? road.speed : kWalk;
}

void forget_paths(RouteScratch& s) {
  s.path_index.clear();
  s.paths.clear();
  s.path_words = 0;
}

void refresh_graph(const Sim& w, RouteScratch& s) {
  if (s.edge_begin.size() != w.adj.size() + 1) {
    // The graph itself is fixed once built.
    s.edge_begin.clear();
    s.edges.clear();
    for (const auto& links : w.adj) {
      s.edge_begin.push_back(static_cast<std::uint32_t>(s.edges.size()));
      for (const auto& [road, next] : links) s.edges.push_back({next, road});
    }
    s.edge_begin.push_back(static_cast<std::uint32_t>(s.edges.size()));
    s.graph_ready = false;
    forget_paths(s);
  }
  if (s.graph_ready && s.graph_t == w.t && s.road_costs.size() == w.roads.size()) {
    // Within a step only a new cut or reopening message changes a road.
    bool roads_changed = false;
    for (std::size_t m = s.graph_messages; m < w.messages.size(); ++m) {
      const MsgKind kind = w.messages[m].kind;
      roads_changed = roads_changed || kind == MsgKind::road_cut || kind == MsgKind::road_open;
    }
    s.graph_messages = w.messages.size();
    if (!roads_changed) return;
  }
  s.graph_ready = true;
  s.graph_t = w.t;
  s.graph_messages = w.messages.size();
  if (s.road_costs.size() != w.roads.size()) forget_paths(s);
  s.road_costs.resize(w.roads.size());
  s.cut_roads.clear();
  for (std::size_t r = 0; r < w.roads.size(); ++r) {
    const Road& road = w.roads[r];
    RouteScratch::RoadCost& c = s.road_costs[r];
    if (c.length_m != road.length_m || c.speed != road.speed) forget_paths(s);
    c = {road.length_m, road.speed, road.cut_msg, road.open_msg, road.foot_ok};
    if (road.cut_msg != kNone) s.cut_roads.push_back(static_cast<std::uint32_t>(r));
  }
}

constexpr std::size_t kPathWordsBound = std::size_t{1} << 22;

// Cheapest node path from start to goal into the scratch's `nodes` and `roads`, at the person's
// rate on each road (0 means impassable). Returns false when the goal cannot be reached.
bool search(const Sim& w, RouteScratch& s, std::uint32_t start, std::uint32_t goal, bool drives,
            const BitSet& known) {
  s.nodes.clear();
  s.roads.clear();
  if (start == goal) {
    s.nodes.push_back(start);
    return true;
  }
  refresh_graph(w, s);
  const std::size_t n = w.node_pos.size();
  if (s.stamp.size() != n || s.search == std::numeric_limits<std::uint32_t>::max()) {
    s.best.assign(n, kInf);
    s.pred.assign(n, {kNone, kNone});
    s.stamp.assign(n, 0);
    s.search = 0;
  }
  const std::uint32_t id = ++s.search;

  // Every road outside `cut_roads` has the same rate for everybody of the mode; a cut road has
  // that rate or none.
  s.closed.clear();
  for (std::uint32_t r : s.cut_roads) {
    if (!(road_rate(known, drives, s.road_costs[r]) > 0)) s.closed.push_back(r);
  }
  const std::uint64_t ends = (std::uint64_t{start} << 33) | (std::uint64_t{goal} << 1) | drives;
  std::vector<std::uint32_t>& same_ends = s.path_index[ends];
  for (std::uint32_t k : same_ends) {
    const RouteScratch::KnownPath& path = s.paths[k];
    if (path.closed != s.closed) continue;
    s.nodes = path.nodes;
    s.roads = path.roads;
    return path.found;
  }

  auto best = [&](std::uint32_t node) { return s.stamp[node] == id ? s.best[node] : kInf; };
  CostHeap heap{s.heap};
  heap.data.clear();
  s.best[start] = 0;
  s.stamp[start] = id;
  heap.push({0, start});
  while (!heap.data.empty()) {
    const CostHeap::Entry e = heap.pop();
    if (e.node == goal) break;
    if (e.cost > s.best[e.node]) continue;
    const std::uint32_t end = s.edge_begin[e.node + 1];
    for (std::uint32_t k = s.edge_begin[e.node]; k < end; ++k) {
      const auto [next, road] = s.edges[k];
      const RouteScratch::RoadCost& c = s.road_costs[road];
      const float r = road_rate(known, drives, c);
      if (r <= 0) continue;
      const float cost = e.cost + c.length_m / r;
      if (cost < best(next)) {
        s.best[next] = cost;
        s.stamp[next] = id;
        s.pred[next] = {e.node, road};
        heap.push({cost, next});
      }
    }
  }
  const bool found = best(goal) != kInf;
  if (found) {
    for (std::uint32_t at = goal; at != start; at = s.pred[at][0]) {
      s.nodes.push_back(at);
      s.roads.push_back(s.pred[at][1]);
    }
    s.nodes.push_back(start);
    std::reverse(s.nodes.begin(), s.nodes.end());
    std::reverse(s.roads.begin(), s.roads.end());
  }

  const std::size_t words = s.closed.size() + s.nodes.size() + s.roads.size() + 8;
  if (s.path_words + words > kPathWordsBound) forget_paths(s);
  s.path_words += words;
  s.path_index[ends].push_back(static_cast<std::uint32_t>(s.paths.size()));
  s.paths.push_back({s.closed, s.nodes, s.roads, found});
  return found;
}

void set_trip(Sim& w, std::uint32_t person, Vec2 target, const std::vector<std::uint32_t>* nodes,
              const std::vector<std::uint32_t>* roads, TripPurpose purpose,
              std::uint32_t purpose_target, float speed, bool on_foot) {
  Trip& trip = w.people[person].activity.trip;
  trip.points.clear();
  trip.leg_roads.clear();
  trip.points.push_back(w.people.pos[person]);
  trip.leg_roads.push_back(kNone);
  if (nodes) {
    for (std::uint32_t n : *nodes) trip.points.push_back(w.node_pos[n]);
    for (std::uint32_t r : *roads) trip.leg_roads.push_back(r);
    trip.leg_roads.push_back(kNone);
  }
  trip.points.push_back(target);
  trip.purpose = purpose;
  trip.target = purpose_target;
  trip.leg = 0;
  trip.progress = 0;
  trip.speed = speed;
  trip.departed_t = w.t;
  trip.on_foot = on_foot;
  w.people.doing[person] = Activity::Kind::Trip;
  w.people.site[person] = kNone;
}

}  // namespace

bool Sim::route(std::uint32_t person, Vec2 target, std::uint32_t target_node, TripPurpose purpose,
                std::uint32_t purpose_target) {
  const Vec2 pos = people.pos[person];
  const bool drives = !is_inhabitant(people.role[person]) || people.driver[person];
  const float walk = people[person].age_class == AgeClass::elderly ? kWalkElderly : kWalk;
  const float d = std::sqrt(dist2(pos, target));
  ++route_scratch.routes;
  if (!(d > kGraphBeyond) || node_pos.empty()) {
    const float speed = drives && d > kGraphBeyond ? kDriveStraight : walk;
    set_trip(*this, person, target, nullptr, nullptr, purpose, purpose_target, speed, !drives);
    return true;
  }
  const std::uint32_t start = nearest_node(pos);
  const std::uint32_t goal = target_node != kNone ? target_node : nearest_node(target);
  if (start == kNone || goal == kNone) return false;
  RouteScratch& s = route_scratch;
  ++s.graph_searches;
  const bool found = search(*this, s, start, goal, drives, known[person]);
  if (!found) return false;
  set_trip(*this, person, target, &s.nodes, &s.roads, purpose, purpose_target,
           drives ? kDrive : walk, !drives);
  return true;
}

void Sim::mark_road_reach(std::uint32_t person, std::vector<std::uint8_t>& reached,
                          std::vector<std::uint32_t>& stack) const {
  reached.assign(node_pos.size(), 0);
  const std::uint32_t start = nearest_node(people.pos[person]);
  if (start == kNone) return;
  const bool drives = !is_inhabitant(people.role[person]) || people.driver[person];
  stack.clear();
  stack.push_back(start);
  reached[start] = 1;
  while (!stack.empty()) {
    const std::uint32_t node = stack.back();
    stack.pop_back();
    for (const auto& [road, next] : adj[node]) {
      // The legs the search of `route` can take: a positive rate and a finite cost.
      const float rate = road_rate(*this, person, drives, road);
      if (reached[next] || !(rate > 0) || !(roads[road].length_m / rate < kInf)) continue;
      reached[next] = 1;
      stack.push_back(next);
    }
  }
}

bool Sim::walk_route(std::uint32_t person, Vec2 target) {
  ++route_scratch.routes;
  const std::uint32_t start = nearest_node(people.pos[person]);
  const std::uint32_t goal = nearest_node(target);
  if (start == kNone || goal == kNone) return false;
  RouteScratch& s = route_scratch;
  ++s.graph_searches;
  // On foot at the walkers' rate: closed only where a known cut stops walkers too.
  const bool found = search(*this, s, start, goal, false, known[person]);
  if (!found) return false;
  set_trip(*this, person, target, &s.nodes, &s.roads, TripPurpose::Task, kNone, kTeamOnFoot, true);
  return true;
}

bool Sim::route_reaches(std::uint32_t person, Vec2 target, std::uint32_t target_node,
                        const std::vector<std::uint8_t>& reached) const {
  const float d = std::sqrt(dist2(people.pos[person], target));
  if (!(d > kGraphBeyond) || node_pos.empty()) return true;
  const std::uint32_t goal = target_node != kNone ? target_node : nearest_node(target);
  return goal != kNone && goal < reached.size() && reached[goal] != 0;
}

}  // namespace quelta
