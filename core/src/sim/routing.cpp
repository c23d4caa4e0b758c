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

bool knows_cut(const Sim& w, std::uint32_t person, const Road& r) {
  const BitSet& k = w.known[person];
  if (r.cut_msg == kNone || !k.contains(r.cut_msg)) return false;
  return !(r.open_msg != kNone && k.contains(r.open_msg));
}

// The person's speed on the road in the search of `route`, in metres per minute; 0 where the
// person cannot pass.
float road_rate(const Sim& w, std::uint32_t person, bool drives, std::uint32_t r) {
  const Road& road = w.roads[r];
  if (knows_cut(w, person, road)) return drives ? 0.0f : (road.foot_ok ? kWalk : 0.0f);
  return drives ? road.speed : kWalk;
}

// Cheapest node path from start to goal into the scratch's `nodes` and `roads`; leg rate per road
// from `rate` (0 means impassable). Returns false when the goal cannot be reached.
template <class Rate>
bool search(const Sim& w, RouteScratch& s, std::uint32_t start, std::uint32_t goal, Rate rate) {
  s.nodes.clear();
  s.roads.clear();
  if (start == goal) {
    s.nodes.push_back(start);
    return true;
  }
  const std::size_t n = w.node_pos.size();
  if (s.stamp.size() != n || s.search == std::numeric_limits<std::uint32_t>::max()) {
    s.best.assign(n, kInf);
    s.pred.assign(n, {kNone, kNone});
    s.stamp.assign(n, 0);
    s.search = 0;
  }
  const std::uint32_t id = ++s.search;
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
    for (const auto& [road, next] : w.adj[e.node]) {
      const float r = rate(road);
      if (r <= 0) continue;
      const float cost = e.cost + w.roads[road].length_m / r;
      if (cost < best(next)) {
        s.best[next] = cost;
        s.stamp[next] = id;
        s.pred[next] = {e.node, road};
        heap.push({cost, next});
      }
    }
  }
  if (best(goal) == kInf) return false;
  for (std::uint32_t at = goal; at != start; at = s.pred[at][0]) {
    s.nodes.push_back(at);
    s.roads.push_back(s.pred[at][1]);
  }
  s.nodes.push_back(start);
  std::reverse(s.nodes.begin(), s.nodes.end());
  std::reverse(s.roads.begin(), s.roads.end());
  return true;
}

void set_trip(Sim& w, std::uint32_t person, Vec2 target, const std::vector<std::uint32_t>* nodes,
              const std::vector<std::uint32_t>* roads, TripPurpose purpose,
              std::uint32_t purpose_target, float speed, bool on_foot) {
  Person& p = w.people[person];
  Trip& trip = p.activity.trip;
  trip.points.clear();
  trip.leg_roads.clear();
  trip.points.push_back(p.pos);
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
  p.activity.kind = Activity::Kind::Trip;
  p.site = kNone;
}

}  // namespace

bool Sim::route(std::uint32_t person, Vec2 target, std::uint32_t target_node, TripPurpose purpose,
                std::uint32_t purpose_target) {
  const Person& p = people[person];
  const bool drives = !is_inhabitant(p.role) || p.driver;
  const float walk = p.age_class == AgeClass::elderly ? kWalkElderly : kWalk;
  const float d = std::sqrt(dist2(p.pos, target));
  ++route_scratch.routes;
  if (!(d > kGraphBeyond) || node_pos.empty()) {
    const float speed = drives && d > kGraphBeyond ? kDriveStraight : walk;
    set_trip(*this, person, target, nullptr, nullptr, purpose, purpose_target, speed, !drives);
    return true;
  }
  const std::uint32_t start = nearest_node(p.pos);
  const std::uint32_t goal = target_node != kNone ? target_node : nearest_node(target);
  if (start == kNone || goal == kNone) return false;
  RouteScratch& s = route_scratch;
  ++s.graph_searches;
  const bool found = search(*this, s, start, goal,
                            [&](std::uint32_t r) { return road_rate(*this, person, drives, r); });
  if (!found) return false;
  set_trip(*this, person, target, &s.nodes, &s.roads, purpose, purpose_target,
           drives ? kDrive : walk, !drives);
  return true;
}

void Sim::mark_road_reach(std::uint32_t person, std::vector<std::uint8_t>& reached,
                          std::vector<std::uint32_t>& stack) const {
  reached.assign(node_pos.size(), 0);
  const std::uint32_t start = nearest_node(people[person].pos);
  if (start == kNone) return;
  const Person& p = people[person];
  const bool drives = !is_inhabitant(p.role) || p.driver;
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
  const std::uint32_t start = nearest_node(people[person].pos);
  const std::uint32_t goal = nearest_node(target);
  if (start == kNone || goal == kNone) return false;
  RouteScratch& s = route_scratch;
  ++s.graph_searches;
  const bool found = search(*this, s, start, goal, [&](std::uint32_t r) {
    const Road& road = roads[r];
    return knows_cut(*this, person, road) && !road.foot_ok ? 0.0f : kWalk;
  });
  if (!found) return false;
  set_trip(*this, person, target, &s.nodes, &s.roads, TripPurpose::Task, kNone, kTeamOnFoot, true);
  return true;
}

bool Sim::route_reaches(std::uint32_t person, Vec2 target, std::uint32_t target_node,
                        const std::vector<std::uint8_t>& reached) const {
  const float d = std::sqrt(dist2(people[person].pos, target));
  if (!(d > kGraphBeyond) || node_pos.empty()) return true;
  const std::uint32_t goal = target_node != kNone ? target_node : nearest_node(target);
  return goal != kNone && goal < reached.size() && reached[goal] != 0;
}

}  // namespace quelta
