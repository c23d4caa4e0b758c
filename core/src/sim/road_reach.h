// Whether a few far goals lie in the part of the road graph a responder can reach, decided
// without walking all of that part where the goals sit in small regions cut off from it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "sim/world.h"

namespace quelta {

// The walk of `Sim::mark_road_reach` from `start` over the legs `open(k)` says the walker may
// use (legs are edges of `s`), made only as far as it takes to decide every goal. Each goal's
// region is walked from the goal, one node at a time beside one node of the walk from the start:
// a region walked whole without meeting that walk is cut off from the start (legs are open alike
// both ways along a road), one that meets it is reached. `reached` (one entry per road node, all
// zero on entry) ends up 1 at every goal the walk reaches and 0 at every other goal; at other
// nodes a 1 is a node reached and a 0 says nothing. `stack` and `region` are scratch.
template <class Open>
void reach_goals(const RouteScratch& s, Open&& open, std::uint32_t start,
                 std::span<const std::uint32_t> goals, std::vector<std::uint8_t>& reached,
                 std::vector<std::uint32_t>& stack, std::vector<std::uint32_t>& region) {
  // Marks in `reached` while the walks run.
  constexpr std::uint8_t kUnseen = 0;
  constexpr std::uint8_t kFromStart = 1;  // reached by the walk from the start
  constexpr std::uint8_t kCutOff = 2;     // in a goal's region walked whole: out of reach
  constexpr std::uint8_t kFromGoal = 3;   // in the region of the goal being decided
  const RouteScratch::Edge* edges = s.edges.data();
  const std::uint32_t* edge_begin = s.edge_begin.data();
  std::uint8_t* mark = reached.data();
  const std::size_t n = reached.size();
  // Every node marked from the start is on the stack or has had all its open legs looked at, their
  // ends marked from the start too or in the region then being walked.
  stack.assign(1, start);
  mark[start] = kFromStart;
  bool whole = false;
  for (const std::uint32_t goal : goals) {
    if (whole || goal >= n || mark[goal] != kUnseen) continue;  // decided already
    region.assign(1, goal);
    mark[goal] = kFromGoal;
    std::size_t walked = 0;
    bool met = false;
    while (!met) {
      if (walked == region.size()) {  // the goal's region whole, the start not in it
        for (const std::uint32_t node : region) mark[node] = kCutOff;
        break;
      }
      const std::uint32_t from_goal = region[walked++];
      // A leg into a node of the walk's own side cannot change what it reaches: not looked at.
      for (std::uint32_t k = edge_begin[from_goal]; k < edge_begin[from_goal + 1]; ++k) {
        const std::uint32_t next = edges[k].next;
        if (mark[next] == kFromGoal || !open(k)) continue;
        if (mark[next] == kFromStart) {
          met = true;
          break;
        }
        mark[next] = kFromGoal;
        region.push_back(next);
      }
      if (met) break;
      if (stack.empty()) {  // the start's part whole, the goal not in it
        whole = true;
        for (const std::uint32_t node : region) mark[node] = kCutOff;
        break;
      }
      const std::uint32_t from_start = stack.back();
      stack.pop_back();
      for (std::uint32_t k = edge_begin[from_start]; k < edge_begin[from_start + 1]; ++k) {
        const std::uint32_t next = edges[k].next;
        if (mark[next] == kFromStart || !open(k)) continue;
        if (mark[next] == kFromGoal) {
          met = true;
        } else {
          mark[next] = kFromStart;
          stack.push_back(next);
        }
      }
    }
    if (met) {
      // The region joins the start's part; its nodes are walked on from the start's side.
      for (const std::uint32_t node : region) {
        mark[node] = kFromStart;
        stack.push_back(node);
      }
    }
  }
  for (std::size_t v = 0; v < n; ++v) mark[v] = mark[v] == kFromStart;
}

}  // namespace quelta
