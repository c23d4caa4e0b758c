#include "ops/road_reach.h"

namespace quelta {
namespace {

// Marks in `reached` while the walks run.
constexpr std::uint8_t kUnseen = 0;
constexpr std::uint8_t kFromStart = 1;  // reached by the walk from the start
constexpr std::uint8_t kCutOff = 2;     // in a goal's region taken whole: out of reach
constexpr std::uint8_t kFromGoal = 3;   // in the region of the goal being decided

}  // namespace

bool reach_goals(const RouteScratch& s, const std::vector<float>& minutes, std::uint32_t closed_id,
                 std::uint32_t start, std::span<const std::uint32_t> goals,
                 std::vector<std::uint8_t>& reached, std::vector<std::uint32_t>& stack,
                 std::vector<std::uint32_t>& region) {
  const RouteScratch::Edge* edges = s.edges.data();
  const std::uint32_t* edge_begin = s.edge_begin.data();
  const std::uint32_t* closed_in = s.closed_in.data();
  const float* leg_minutes = minutes.data();
  std::uint8_t* mark = reached.data();
  const std::size_t n = reached.size();
  auto open = [&](std::uint32_t k) {
    return closed_in[edges[k].road] != closed_id && leg_minutes[k] < kInf;
  };
  // Every node marked from the start is on the stack or has had all its open legs looked at, their
  // ends marked from the start too or in the region then being walked.
  stack.assign(1, start);
  mark[start] = kFromStart;
  bool whole = false;
  for (const std::uint32_t goal : goals) {
    if (whole || goal >= n || mark[goal] != kUnseen) continue;  // decided already
    region.assign(1, goal);
    mark[goal] = kFromGoal;
    std::size_t taken = 0;
    bool met = false;
    while (!met) {
      if (taken == region.size()) {  // the goal's region whole, the start not in it
        for (const std::uint32_t node : region) mark[node] = kCutOff;
        break;
      }
      const std::uint32_t from_goal = region[taken++];
      for (std::uint32_t k = edge_begin[from_goal]; k < edge_begin[from_goal + 1]; ++k) {
        if (!open(k)) continue;
        const std::uint32_t next = edges[k].next;
        if (mark[next] == kFromStart) {
          met = true;
          break;
        }
        if (mark[next] == kUnseen) {
          mark[next] = kFromGoal;
          region.push_back(next);
        }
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
        if (!open(k)) continue;
        const std::uint32_t next = edges[k].next;
        if (mark[next] == kFromGoal) {
          met = true;
        } else if (mark[next] == kUnseen) {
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
  whole = whole || stack.empty();
  for (std::size_t v = 0; v < n; ++v) mark[v] = mark[v] == kFromStart;
  return whole;
}

void remember_reach(RouteScratch& s, std::uint32_t start, bool drives,
                    const std::vector<std::uint8_t>& reached) {
  constexpr std::size_t kReachesKept = 16;
  if (s.reaches.size() < kReachesKept) s.reaches.emplace_back();
  RouteScratch::KnownReach& slot = s.reaches[s.next_reach];
  s.next_reach = (s.next_reach + 1) % kReachesKept;
  slot.start = start;
  slot.drives = drives;
  slot.epoch = s.costs_epoch;
  slot.closed = s.closed;
  slot.reached = reached;
}

}  // namespace quelta
