// Road routing: a person's trip to a target over the road graph, chosen with what the person
// knows. A cut the person has heard of closes the road to vehicles (and to walkers unless it
// lets them through); a cut the person has not heard of is only found on the way.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <vector>

#include "sim/road_reach.h"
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

// The goal-directed walk's heap, least key on top, four children a node: half the levels of a
// binary heap, so a push lifts an entry through fewer and a pop moves fewer. Its order among equal
// keys is its own: what the walk finds does not depend on it (see guided_walk).
struct KeyHeap {
  using Entry = RouteScratch::GuidedEntry;
  std::vector<Entry>& data;

  void push(Entry e) {
    std::size_t pos = data.size();
    data.push_back(e);
    Entry* d = data.data();
    while (pos > 0) {
      const std::size_t parent = (pos - 1) / 4;
      if (!(e.key < d[parent].key)) break;
      d[pos] = d[parent];
      pos = parent;
    }
    d[pos] = e;
  }
  Entry pop() {
    Entry* d = data.data();
    const Entry top = d[0];
    const Entry last = data.back();
    data.pop_back();
    const std::size_t end = data.size();
    if (end == 0) return top;
    std::size_t pos = 0;
    for (;;) {
      const std::size_t first = 4 * pos + 1;
      if (first >= end) break;
      std::size_t least = first;
      const std::size_t stop = std::min(first + 4, end);
      for (std::size_t c = first + 1; c < stop; ++c) {
        if (d[c].key < d[least].key) least = c;
      }
      if (!(d[least].key < last.key)) break;
      d[pos] = d[least];
      pos = least;
    }
    d[pos] = last;
    return top;
  }
};

bool knows_cut(const BitSet& known, std::uint32_t cut_msg, std::uint32_t open_msg) {
  if (cut_msg == kNone || !known.contains(cut_msg)) return false;
  return !(open_msg != kNone && known.contains(open_msg));
}

// The person's speed on the road in the search of `route`, in metres per minute; 0 where the
// person cannot pass.
float road_rate(const BitSet& known, bool drives, const RouteScratch::RoadCost& road) {
  if (knows_cut(known, road.cut_msg, road.open_msg)) {
    return drives ? 0.0f : (road.foot_ok ? kWalk : 0.0f);
  }
  return drives ? road.speed : kWalk;
}

void forget_paths(RouteScratch& s) {
  s.path_index.clear();
  s.paths.clear();
  s.path_store.clear();
}

double straight_line(Vec2 a, Vec2 b) {
  const double dx = static_cast<double>(a.x) - b.x;
  const double dy = static_cast<double>(a.y) - b.y;
  return std::sqrt(dx * dx + dy * dy);
}

// The least minutes per metre of straight line over the roads a mode can take: the straight
// lines along a path add up to at least the one from its start to its end, so this times the
// latter bounds the path's minutes from below. No bound (0) while a node has no place.
void refresh_bounds(const Sim& w, RouteScratch& s) {
  s.drive_per_metre = s.walk_per_metre = 0;
  for (const Vec2 p : w.node_pos) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
  }
  double drive = std::numeric_limits<double>::infinity();
  double walk = drive;
  for (std::size_t node = 0; node + 1 < s.edge_begin.size(); ++node) {
    for (std::uint32_t k = s.edge_begin[node]; k < s.edge_begin[node + 1]; ++k) {
      const double line = straight_line(w.node_pos[node], w.node_pos[s.edges[k].next]);
      if (!(line > 0)) continue;
      if (s.drive_minutes[k] < kInf) drive = std::min(drive, s.drive_minutes[k] / line);
      if (s.walk_minutes[k] < kInf) walk = std::min(walk, s.walk_minutes[k] / line);
    }
  }
  if (std::isfinite(drive)) s.drive_per_metre = drive;
  if (std::isfinite(walk)) s.walk_per_metre = walk;
}

// Minutes from `from` to every node with no road closed; the sums are those of the search, and
// taking the least of them does not depend on the order the nodes come off the heap.
void minutes_from(const RouteScratch& s, const std::vector<float>& minutes, std::uint32_t from,
                  std::vector<float>& out) {
  out.assign(s.edge_begin.size() - 1, kInf);
  std::vector<RouteScratch::HeapEntry> heap;
  auto later = [](const RouteScratch::HeapEntry& a, const RouteScratch::HeapEntry& b) {
    return a.cost > b.cost;
  };
  out[from] = 0;
  heap.push_back({0, from});
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), later);
    const RouteScratch::HeapEntry e = heap.back();
    heap.pop_back();
    if (e.cost > out[e.node]) continue;
    for (std::uint32_t k = s.edge_begin[e.node]; k < s.edge_begin[e.node + 1]; ++k) {
      const float cost = e.cost + minutes[k];
      if (cost < out[s.edges[k].next]) {
        out[s.edges[k].next] = cost;
        heap.push_back({cost, s.edges[k].next});
        std::push_heap(heap.begin(), heap.end(), later);
      }
    }
  }
}

// Landmarks spread over the graph, each the node farthest from those chosen before (the first
// the farthest from node 0 in a straight line), and every node's minutes from each.
void refresh_landmarks(const Sim& w, const RouteScratch& s, const std::vector<float>& minutes,
                       std::vector<float>& from_landmarks) {
  constexpr std::size_t kL = RouteScratch::kLandmarks;
  const std::size_t n = s.edge_begin.size() - 1;
  from_landmarks.assign(n * kL, kInf);
  if (n == 0) return;
  std::vector<float> nearest(n, kInf);  // least minutes from the landmarks so far
  for (std::size_t v = 0; v < n; ++v) {
    nearest[v] = static_cast<float>(straight_line(w.node_pos[0], w.node_pos[v]));
  }
  std::vector<float> d;
  for (std::size_t l = 0; l < kL; ++l) {
    std::uint32_t chosen = 0;
    float farthest = -1;
    for (std::uint32_t v = 0; v < n; ++v) {
      if (nearest[v] < kInf && nearest[v] > farthest) {
        chosen = v;
        farthest = nearest[v];
      }
    }
    if (l == 0) std::fill(nearest.begin(), nearest.end(), kInf);
    minutes_from(s, minutes, chosen, d);
    for (std::size_t v = 0; v < n; ++v) {
      from_landmarks[v * kL + l] = d[v];
      nearest[v] = std::min(nearest[v], d[v]);
    }
  }
}

void refresh_minutes(const Sim& w, RouteScratch& s) {
  ++s.costs_epoch;
  s.drive_minutes.resize(s.edges.size());
  s.walk_minutes.resize(s.edges.size());
  for (std::size_t k = 0; k < s.edges.size(); ++k) {
    const RouteScratch::RoadCost& c = s.road_costs[s.edges[k].road];
    // As the search adds it to a cost: the quotient rounded on its own.
    s.drive_minutes[k] = c.speed > 0 ? c.length_m / c.speed : kInf;
    s.walk_minutes[k] = c.length_m / kWalk;
  }
  refresh_bounds(w, s);
  // Walkers have one rate on every road, so the straight line alone bounds their walks well.
  refresh_landmarks(w, s, s.drive_minutes, s.drive_from_landmarks);
}

// Copies one road into the search's table; true when its length or speed changed.
bool copy_road(const Sim& w, RouteScratch& s, std::uint32_t r) {
  const Road& road = w.roads[r];
  RouteScratch::RoadCost& c = s.road_costs[r];
  const bool changed = c.length_m != road.length_m || c.speed != road.speed;
  // A cut road found from its message must be the road the message names while it stays cut.
  if (r < s.cut_joined.size() && s.cut_joined[r] != 0 && c.cut_msg != road.cut_msg) {
    s.odd_join_serial = s.cut_serial;
  }
  c = {road.length_m, road.speed, road.cut_msg, road.open_msg, road.foot_ok};
  return changed;
}

// Road r joins the cut roads, after its copy. Cut messages mostly come in the order the roads
// join, so the least message from an entry on mostly stays that entry's own.
void join_cut(const Sim& w, RouteScratch& s, std::uint32_t r) {
  s.cut_joined[r] = ++s.cut_serial;
  s.cut_joins.push_back({r, s.cut_serial});
  const std::uint32_t m = s.road_costs[r].cut_msg;
  const bool names_road = m < w.messages.size() && w.messages[m].kind == MsgKind::road_cut &&
                          w.messages[m].road == r &&
                          w.by_kind[static_cast<int>(MsgKind::road_cut)].contains(m);
  if (!names_road) s.odd_join_serial = s.cut_serial;
  const std::uint32_t floor = names_road ? m : 0;
  s.join_floor.push_back(floor);
  for (std::size_t k = s.join_floor.size() - 1; k > 0 && s.join_floor[k - 1] > floor; --k) {
    s.join_floor[k - 1] = floor;
  }
}

// Whether a full copy of the roads would change nothing: every road's copy is as the road is now,
// and the cut roads listed, joined and marked are exactly those with a cut message (a copy that
// joined none since lists only such roads; it lists all of them unless a cut message went).
bool copies_current(const Sim& w, const RouteScratch& s) {
  if (s.road_costs.size() != w.roads.size() || s.cut_joined.size() != w.roads.size() ||
      s.cut_mark.size() != w.roads.size()) {
    return false;
  }
  const RouteScratch::RoadCost* copy = s.road_costs.data();
  bool differ = false;
  std::size_t cut = 0;
  for (std::size_t r = 0; r < w.roads.size(); ++r) {
    const Road& road = w.roads[r];
    const RouteScratch::RoadCost& c = copy[r];
    differ |= c.length_m != road.length_m;
    differ |= c.speed != road.speed;
    differ |= c.cut_msg != road.cut_msg;
    differ |= c.open_msg != road.open_msg;
    differ |= c.foot_ok != road.foot_ok;
    cut += road.cut_msg != kNone;
  }
  return !differ && cut == s.cut_roads.size();
}

void refresh_graph(const Sim& w, RouteScratch& s) {
  bool costs_changed = false;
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
    costs_changed = true;
  }
  if (s.graph_ready && s.graph_t == w.t && s.road_costs.size() == w.roads.size()) {
    // Within a step only a new cut or reopening message changes a road: the road it names when
    // that road carries it, else any.
    bool renew_all = false;
    s.renewed.clear();
    for (std::size_t m = s.graph_messages; m < w.messages.size(); ++m) {
      const Message& msg = w.messages[m];
      if (msg.kind != MsgKind::road_cut && msg.kind != MsgKind::road_open) continue;
      const bool carried = msg.road < w.roads.size() &&
                           (w.roads[msg.road].cut_msg == m || w.roads[msg.road].open_msg == m);
      if (carried) s.renewed.push_back(msg.road);
      renew_all = renew_all || !carried;
    }
    s.graph_messages = w.messages.size();
    if (!renew_all) {
      for (std::uint32_t r : s.renewed) {
        costs_changed = copy_road(w, s, r) || costs_changed;
        const auto at = std::lower_bound(s.cut_roads.begin(), s.cut_roads.end(), r);
        if (w.roads[r].cut_msg != kNone && (at == s.cut_roads.end() || *at != r)) {
          s.cut_roads.insert(at, r);
          join_cut(w, s, r);
          s.cut_mark[r] = 1;
        }
      }
      if (costs_changed) {
        forget_paths(s);
        refresh_minutes(w, s);
      }
      return;
    }
  }
  // Most steps change no road: their first search only compares the roads with the copy.
  const bool current = s.graph_ready && !costs_changed && copies_current(w, s);
  s.graph_ready = true;
  s.graph_t = w.t;
  s.graph_messages = w.messages.size();
  if (current) return;
  if (s.road_costs.size() != w.roads.size()) costs_changed = true;
  s.road_costs.resize(w.roads.size());
  s.cut_joined.resize(w.roads.size(), 0);
  s.cut_mark.resize(w.roads.size(), 0);
  s.cut_roads.clear();
  for (std::uint32_t r = 0; r < w.roads.size(); ++r) {
    costs_changed = copy_road(w, s, r) || costs_changed;
    if (w.roads[r].cut_msg == kNone) {
      s.cut_joined[r] = 0;
      s.cut_mark[r] = 0;
      continue;
    }
    s.cut_roads.push_back(r);
    if (s.cut_mark[r] == 0) s.cut_mark[r] = 1;
    if (s.cut_joined[r] == 0) join_cut(w, s, r);
  }
  if (!costs_changed) return;
  forget_paths(s);
  refresh_minutes(w, s);
}

// Bounds the words of the paths kept, at about four bytes each.
constexpr std::size_t kPathWordsBound = std::size_t{1} << 22;
constexpr std::size_t kWordsPerPath = sizeof(RouteScratch::KnownPath) / sizeof(std::uint32_t);

// How many of a stored search's cut roads lie in `path_store` rather than in its record.
std::uint32_t stored_cuts(const RouteScratch::KnownPath& path) {
  return path.cuts > RouteScratch::kInlineCuts
             ? path.cuts - static_cast<std::uint32_t>(RouteScratch::kInlineCuts)
             : 0;
}

// A path as a search gives it: its nodes from start to goal and the roads between them, both
// empty when the goal is out of reach. It stays valid until the next search.
struct FoundPath {
  const std::uint32_t* nodes = nullptr;
  std::size_t node_count = 0;
  const std::uint32_t* roads = nullptr;
  bool found = false;
};

FoundPath known_path(const RouteScratch& s, const RouteScratch::KnownPath& path) {
  const std::uint32_t* nodes = s.path_store.data() + path.at + stored_cuts(path);
  return {nodes, path.nodes, nodes + path.nodes, path.nodes > 0};
}

// Readies the work arrays for a new walk of the graph; returns the walk's stamp.
std::uint32_t begin_walk(const Sim& w, RouteScratch& s) {
  refresh_graph(w, s);
  const std::size_t n = w.node_pos.size();
  // Stamps stay below half the range, so that `cut_mark` holds twice one plus a flag.
  if (s.node.size() != n || s.closed_in.size() != w.roads.size() ||
      s.search >= std::numeric_limits<std::uint32_t>::max() / 2) {
    s.node.assign(n, {kInf, 0});
    s.pred.assign(n, {kNone, kNone});
    s.closed_in.assign(w.roads.size(), 0);
    s.side_seen.assign(n, 0);
    for (std::uint32_t& mark : s.cut_mark) mark = mark != 0;  // stamps gone, cut roads kept
    s.search = 0;
  }
  return ++s.search;
}

// Every road outside `cut_roads` has the same rate for everybody of the mode; a cut road has
// that rate or none.
bool closed_to(const RouteScratch& s, std::uint32_t r, bool drives, const BitSet& known) {
  return !(road_rate(known, drives, s.road_costs[r]) > 0);
}

// Readies a walk and lists in `s.closed` the cut roads closed to the person; returns the walk's
// stamp.
std::uint32_t begin_search(const Sim& w, RouteScratch& s, bool drives, const BitSet& known) {
  const std::uint32_t id = begin_walk(w, s);
  s.closed.clear();
  for (std::uint32_t r : s.cut_roads) {
    if (closed_to(s, r, drives, known)) s.closed.push_back(r);
  }
  return id;
}

// The mark of cut road r for the walk marked `marked` (2 * its stamp), taken when the walk first
// looks at the road: whether it is closed depends only on the road's copy, the mode and the known
// set, none of which changes during a search, so a mark taken late is the one taken at the start.
inline std::uint32_t mark_cut(const RouteScratch& s, std::uint32_t* cut_mark, std::uint32_t r,
                              std::uint32_t marked, bool drives, const BitSet& known) {
  std::uint32_t mark = cut_mark[r];
  if ((mark | 1) != (marked | 1)) {
    mark = marked + closed_to(s, r, drives, known);
    cut_mark[r] = mark;
  }
  return mark;
}

// Whether a road closed to the person joined the cut roads after `serial`: the roads that joined
// since are the last of `cut_joins`, those still in with the serial they joined at. A road closed
// to the person has a cut message the person knows, which names the road unless
// `odd_join_serial` says otherwise; so where the person's known cut messages from the least of
// those that joined since are fewer to look at than the roads, those messages are looked at.
bool closed_since(const Sim& w, RouteScratch& s, std::uint32_t* cut_mark, std::uint32_t serial,
                  std::uint32_t marked, bool drives, const BitSet& known) {
  const std::size_t joined = s.cut_joins.size();
  if (s.cuts_by_known && s.odd_join_serial <= serial && serial < joined && joined == s.cut_serial &&
      s.join_floor.size() == joined) {
    const std::uint32_t from = s.join_floor[serial];
    const std::size_t blocks =
        known.block_count() - std::min(known.block_count(), BitSet::block_of(from));
    if (blocks < joined - serial) {
      ++s.known_cut_checks;
      bool closed = false;
      for_each_common_from(known, w.by_kind[static_cast<int>(MsgKind::road_cut)], from,
                           [&](std::uint32_t m) {
                             const std::uint32_t r = w.messages[m].road;
                             if (r >= s.cut_joined.size() || s.cut_joined[r] <= serial ||
                                 s.road_costs[r].cut_msg != m) {
                               return true;
                             }
                             closed = mark_cut(s, cut_mark, r, marked, drives, known) != marked;
                             return !closed;
                           });
      return closed;
    }
  }
  for (auto k = s.cut_joins.size(); k > 0 && s.cut_joins[k - 1][1] > serial; --k) {
    const auto [r, joined] = s.cut_joins[k - 1];
    if (s.cut_joined[r] != joined) continue;  // left the cut roads since
    if (mark_cut(s, cut_mark, r, marked, drives, known) != marked) return true;
  }
  return false;
}

// Whether a search with the present marks would run as the stored one did. It would when every
// cut road the stored search looked at is closed now as it was then, and every road closed now
// was a cut road then: those it did not look at could not have changed its course, and the others
// had the same minutes for everybody of the mode.
bool runs_as(const Sim& w, RouteScratch& s, const RouteScratch::KnownPath& path, std::uint32_t id,
             bool drives, const BitSet& known) {
  const std::uint32_t marked = 2 * id;
  std::uint32_t* cut_mark = s.cut_mark.data();
  // A road's mark does not depend on when the walk looks at it, so any order gives the answer.
  auto same = [&](const std::uint32_t* cuts, std::uint32_t count) {
    for (std::uint32_t k = 0; k < count; ++k) {
      const std::uint32_t mark = mark_cut(s, cut_mark, cuts[k] >> 1, marked, drives, known);
      const bool closed_now = mark == marked + 1;
      if (closed_now != ((cuts[k] & 1) != 0)) return false;
    }
    return true;
  };
  const std::uint32_t past = stored_cuts(path);
  return same(path.first_cuts.data(), path.cuts - past) &&
         same(s.path_store.data() + path.at, past) &&
         !closed_since(w, s, cut_mark, path.serial, marked, drives, known);
}

// Whether a walk marked `marked` may take the road of `edge`; a cut road it looks at is noted as
// examined, so that a stored search is reused only while those roads stay as they were.
// `cut_mark` is the scratch's, read through a pointer the walk holds: noting a road grows
// `examined`, and the compiler could not otherwise tell that this leaves the marks where they are.
inline bool passable(RouteScratch& s, std::uint32_t* cut_mark, const RouteScratch::Edge& edge,
                     std::uint32_t marked, bool drives, const BitSet& known) {
  if (cut_mark[edge.road] == 0) return true;  // not a cut road
  s.examined.push_back(edge.road);
  return mark_cut(s, cut_mark, edge.road, marked, drives, known) == marked;
}

// Whether the goal lies in a small region of the graph, cut off from the start by the roads closed
// to the person: the walk spreads from the goal over the legs a search can take (open to the person
// and of finite minutes, which hold alike both ways along a road) and gives up, false, once it has
// reached more than `kCutOffNodes` nodes or the start. A search from the start would then take
// every node it reaches and not find the goal; what it reaches, the goal's region not among it,
// depends only on the cut roads this walk looks at, which it notes in `examined` as the search
// does.
constexpr std::size_t kCutOffNodes = 256;
// A goal-directed walk looks so once it has taken this many nodes: most walks to a goal in reach
// take fewer, and a walk to a goal out of reach would take every node it reaches.
constexpr std::size_t kLookFromGoalAfter = 256;

bool goal_cut_off(RouteScratch& s, std::uint32_t start, std::uint32_t goal, bool drives,
                  const BitSet& known, std::uint32_t id) {
  const std::vector<float>& minutes = drives ? s.drive_minutes : s.walk_minutes;
  const std::uint32_t marked = 2 * id;
  std::uint32_t* cut_mark = s.cut_mark.data();
  std::uint32_t* seen = s.side_seen.data();
  std::vector<std::uint32_t>& stack = s.side_stack;
  stack.assign(1, goal);
  seen[goal] = id;
  std::size_t reached = 1;
  while (!stack.empty()) {
    const std::uint32_t node = stack.back();
    stack.pop_back();
    const std::uint32_t end = s.edge_begin[node + 1];
    for (std::uint32_t k = s.edge_begin[node]; k < end; ++k) {
      const RouteScratch::Edge edge = s.edges[k];
      // A road into a node reached already cannot change what the walk reaches: not looked at.
      if (seen[edge.next] == id) continue;
      if (!passable(s, cut_mark, edge, marked, drives, known) || !(minutes[k] < kInf)) continue;
      if (edge.next == start || ++reached > kCutOffNodes) return false;
      seen[edge.next] = id;
      stack.push_back(edge.next);
    }
  }
  return true;
}

// Walks from start towards the goal as the search by cost alone would, but takes nodes off the
// heap by their cost plus the least minutes left to the goal, so it mostly takes only nodes near
// the cheapest path. Keys of nodes other than the goal are shrunk by more than the rounding of
// any sum along a path can add, so every node on a cheapest path comes off, at its cheapest cost,
// before the goal: every way into such a node is tried first. While no two ways reach a node at
// equal cost, each node of a cheapest path has one cheapest predecessor, so the cheapest path is
// unique and both walks find it. On a tie the heap's order among equals would decide: this walk
// gives up (false, its costs cleared) and leaves the search to the walk by cost alone.
bool guided_walk(const Sim& w, RouteScratch& s, std::uint32_t start, std::uint32_t goal,
                 bool drives, const BitSet& known, std::uint32_t id) {
  const double per_metre = drives ? s.drive_per_metre : s.walk_per_metre;
  // A path has fewer roads than the graph has nodes, and each addition rounds by at most 2^-24.
  const double slack =
      std::max(1e-3, 4.0 * static_cast<double>(w.node_pos.size()) / static_cast<double>(1 << 24));
  if (!(per_metre > 0) || slack > 0.25) return false;
  ++s.guided_walks;
  const std::vector<float>& minutes = drives ? s.drive_minutes : s.walk_minutes;
  const std::uint32_t marked = 2 * id;
  const Vec2 to = w.node_pos[goal];
  const double shrink = 1.0 - slack;
  // From a landmark L, minutes(L, goal) <= minutes(L, node) + what is left, for the least sums
  // of real numbers; each computed least sum is off by less than half the slack of its value.
  constexpr std::size_t kL = RouteScratch::kLandmarks;
  const bool by_landmarks = drives && s.drive_from_landmarks.size() == w.node_pos.size() * kL;
  const double off = slack / 2;
  // Each landmark's minutes to the goal, taken once for the walk. One that does not reach a node
  // gives g - inf - off * inf = -inf there; one that does not reach the goal is taken at 0, which
  // gives at most 0 at every node, below the straight line's bound. Neither changes the greatest
  // bound, so every landmark is taken at every node, with no test, and the bounds are taken
  // pairwise: the greatest is the same in any order.
  std::array<double, kL> from_goal{};
  if (by_landmarks) {
    const float* to_goal = s.drive_from_landmarks.data() + std::size_t{goal} * kL;
    for (std::uint32_t l = 0; l < kL; ++l) from_goal[l] = to_goal[l] < kInf ? to_goal[l] : 0.0;
  }
  const float* landmark_minutes = s.drive_from_landmarks.data();
  const Vec2* node_pos = w.node_pos.data();
  auto key = [&](std::uint32_t node, float cost) {
    if (node == goal) return static_cast<double>(cost);
    const double line = per_metre * straight_line(node_pos[node], to);
    if (!by_landmarks) return (cost + line) * shrink;
    const float* to_node = landmark_minutes + std::size_t{node} * kL;
    std::array<double, kL> bound;
    for (std::size_t l = 0; l < kL; ++l) {
      const double g = from_goal[l];
      const double v = to_node[l];
      bound[l] = g - v - off * (g + v);
    }
    static_assert(std::has_single_bit(kL), "the bounds are halved down to one");
    for (std::size_t half = kL / 2; half > 0; half /= 2) {
      for (std::size_t l = 0; l < half; ++l) bound[l] = std::max(bound[l], bound[l + half]);
    }
    return (cost + std::max(line, bound[0])) * shrink;
  };
  auto give_up = [&] {
    for (std::uint32_t node : s.guided_reached) s.node[node].stamp = 0;
    ++s.guided_ties;
    return false;
  };
  KeyHeap heap{s.guided_heap};
  heap.data.clear();
  s.guided_reached.assign(1, start);
  s.node[start] = {0, id};
  heap.push({key(start, 0), 0, start});
  // None of these arrays changes size during the walk.
  RouteScratch::NodeState* nodes = s.node.data();
  std::array<std::uint32_t, 2>* pred = s.pred.data();
  std::uint32_t* cut_mark = s.cut_mark.data();
  const std::uint32_t* edge_begin = s.edge_begin.data();
  const RouteScratch::Edge* edges = s.edges.data();
  const float* edge_minutes = minutes.data();
  std::size_t popped = 0;
  while (!heap.data.empty()) {
    if (++popped == kLookFromGoalAfter && s.goal_side &&
        goal_cut_off(s, start, goal, drives, known, id)) {
      // Out of reach, as the walk would find once it had taken all it reaches; the cut roads it
      // looked at stay noted with those of the walk from the goal, which only makes a reuse rarer.
      ++s.cut_offs;
      return true;
    }
    const RouteScratch::GuidedEntry e = heap.pop();
    if (e.node == goal) {
      // At no cost the goal's key would equal those of the nodes before it.
      return e.cost > 0 ? true : give_up();
    }
    if (e.cost > nodes[e.node].best) continue;
    const std::uint32_t end = edge_begin[e.node + 1];
    for (std::uint32_t k = edge_begin[e.node]; k < end; ++k) {
      const RouteScratch::Edge edge = edges[k];
      if (!passable(s, cut_mark, edge, marked, drives, known)) continue;
      const float cost = e.cost + edge_minutes[k];
      if (!(cost < kInf)) continue;
      RouteScratch::NodeState& next = nodes[edge.next];
      const float best = next.stamp == id ? next.best : kInf;
      if (cost < best) {
        if (next.stamp != id) s.guided_reached.push_back(edge.next);
        next = {cost, id};
        pred[edge.next] = {e.node, edge.road};
        heap.push({key(edge.next, cost), cost, edge.next});
      } else if (cost == best) {
        return give_up();
      }
    }
  }
  return true;  // out of reach: both walks take every node reachable
}

// Cheapest node path from start to goal, at the person's rate on each road (0 means
// impassable).
FoundPath search(const Sim& w, RouteScratch& s, std::uint32_t start, std::uint32_t goal,
                 bool drives, const BitSet& known) {
  if (start == goal) {
    s.nodes.assign(1, start);
    return {s.nodes.data(), 1, nullptr, true};
  }
  // Cut roads are marked open or closed to the person only as the search comes to them.
  const std::uint32_t id = begin_walk(w, s);
  const std::uint64_t ends = (std::uint64_t{start} << 33) | (std::uint64_t{goal} << 1) | drives;
  const std::uint32_t latest = s.path_index.find(ends, kNone);
  for (std::uint32_t k = latest; k != kNone; k = s.paths[k].next) {
    if (runs_as(w, s, s.paths[k], id, drives, known)) return known_path(s, s.paths[k]);
  }

  const std::vector<float>& minutes = drives ? s.drive_minutes : s.walk_minutes;
  const std::uint32_t marked = 2 * id;
  s.examined.clear();
  const bool guided = s.guided && guided_walk(w, s, start, goal, drives, known, id);
  if (!guided) s.examined.clear();
  CostHeap heap{s.heap};
  heap.data.clear();
  if (!guided) {
    s.node[start] = {0, id};
    heap.push({0, start});
  }
  RouteScratch::NodeState* nodes = s.node.data();
  std::array<std::uint32_t, 2>* pred = s.pred.data();
  std::uint32_t* cut_mark = s.cut_mark.data();
  while (!heap.data.empty()) {
    const CostHeap::Entry e = heap.pop();
    if (e.node == goal) break;
    if (e.cost > nodes[e.node].best) continue;
    const std::uint32_t end = s.edge_begin[e.node + 1];
    for (std::uint32_t k = s.edge_begin[e.node]; k < end; ++k) {
      const RouteScratch::Edge edge = s.edges[k];
      if (!passable(s, cut_mark, edge, marked, drives, known)) continue;
      const float cost = e.cost + minutes[k];
      RouteScratch::NodeState& next = nodes[edge.next];
      if (cost < (next.stamp == id ? next.best : kInf)) {
        next = {cost, id};
        pred[edge.next] = {e.node, edge.road};
        heap.push({cost, edge.next});
      }
    }
  }
  s.nodes.clear();
  s.roads.clear();
  if (s.node[goal].stamp == id) {
    for (std::uint32_t at = goal; at != start; at = s.pred[at][0]) {
      s.nodes.push_back(at);
      s.roads.push_back(s.pred[at][1]);
    }
    s.nodes.push_back(start);
    std::reverse(s.nodes.begin(), s.nodes.end());
    std::reverse(s.roads.begin(), s.roads.end());
  }

  std::sort(s.examined.begin(), s.examined.end());
  s.examined.erase(std::unique(s.examined.begin(), s.examined.end()), s.examined.end());
  for (std::uint32_t& r : s.examined) r = 2 * r + (s.cut_mark[r] & 1);
  const std::size_t held = std::min(s.examined.size(), RouteScratch::kInlineCuts);
  const std::size_t words = s.examined.size() - held + s.nodes.size() + s.roads.size();
  if (s.path_store.size() + kWordsPerPath * (s.paths.size() + 1) + words > kPathWordsBound) {
    forget_paths(s);
  }
  // Room for the bound at once: the pages are only taken as paths fill them, and the store never
  // moves.
  if (s.path_store.capacity() == 0) s.path_store.reserve(kPathWordsBound);
  RouteScratch::KnownPath path;
  path.at = static_cast<std::uint32_t>(s.path_store.size());
  path.cuts = static_cast<std::uint32_t>(s.examined.size());
  path.nodes = static_cast<std::uint32_t>(s.nodes.size());
  path.next = s.path_index.exchange(ends, static_cast<std::uint32_t>(s.paths.size()), kNone);
  path.serial = s.cut_serial;
  // The closed cut roads, then the open ones, each part ascending: the first in the record.
  std::size_t placed = 0;
  for (const std::uint32_t closed : {1u, 0u}) {
    for (const std::uint32_t cut : s.examined) {
      if ((cut & 1) != closed) continue;
      if (placed < held) {
        path.first_cuts[placed++] = cut;
      } else {
        s.path_store.push_back(cut);
      }
    }
  }
  s.path_store.insert(s.path_store.end(), s.nodes.begin(), s.nodes.end());
  s.path_store.insert(s.path_store.end(), s.roads.begin(), s.roads.end());
  s.paths.push_back(path);
  return known_path(s, path);
}

// Room for n values in an emptied list of a trip: lent from the build's block while it lasts,
// else taken from the heap at once rather than by doubling. The room stays for later trips.
template <class T>
[[gnu::always_inline]] inline void trip_list_room(InlineList<T, 2>& list, std::vector<T>& block,
                                                  std::size_t& used, std::size_t n) {
  if (n <= list.capacity()) return;
  if (block.size() - used >= n) {
    list.lend(block.data() + used, n);
    used += n;
  } else {
    list.reserve(n);
  }
}

void set_trip(Sim& w, std::uint32_t person, Vec2 target, const FoundPath* path, TripPurpose purpose,
              std::uint32_t purpose_target, float speed, bool on_foot) {
  Trip& trip = w.people[person].activity.trip;
  const std::size_t nodes = path ? path->node_count : 0;
  trip.points.clear();
  trip.leg_roads.clear();
  Sim::TripRoom& room = w.trip_room;
  trip_list_room(trip.points, room.points, room.points_used, nodes + 2);
  trip_list_room(trip.leg_roads, room.roads, room.roads_used, path ? nodes + 1 : 1);
  // Written in place rather than pushed value by value: the position, the path's nodes, the
  // target; no road to and from the path, the path's roads between.
  Vec2* point = trip.points.extend(nodes + 2);
  point[0] = w.people.pos[person];
  for (std::size_t k = 0; k < nodes; ++k) point[k + 1] = w.node_pos[path->nodes[k]];
  point[nodes + 1] = target;
  if (path) {
    const std::size_t between = nodes > 1 ? nodes - 1 : 0;
    std::uint32_t* road = trip.leg_roads.extend(between + 2);
    road[0] = kNone;
    std::copy(path->roads, path->roads + between, road + 1);
    road[between + 1] = kNone;
  } else {
    trip.leg_roads.extend(1)[0] = kNone;
  }
  trip.purpose = purpose;
  trip.target = purpose_target;
  trip.speed = speed;
  trip.departed_t = w.t;
  trip.on_foot = on_foot;
  w.enter_leg(person, 0, 0);
  w.set_doing(person, Activity::Kind::Trip);
  w.people.site[person] = kNone;
}

}  // namespace

void prepare_routes(Sim& w) {
  // noto's routes take 1.45 points a person in the first step and 2.9 in the first 20 minutes.
  constexpr std::size_t kTripRoomPerPerson = 3;
  w.trip_room.points.assign(kTripRoomPerPerson * w.people.size(), Vec2{});
  w.trip_room.roads.assign(kTripRoomPerPerson * w.people.size(), 0);
  w.trip_room.points_used = w.trip_room.roads_used = 0;
  refresh_graph(w, w.route_scratch);
  // The first search copies the roads again, as the step may change them before it; their minutes
  // and landmarks are computed anew only if a length or speed changed.
  w.route_scratch.graph_ready = false;
}

bool Sim::route(std::uint32_t person, Vec2 target, std::uint32_t target_node, TripPurpose purpose,
                std::uint32_t purpose_target) {
  const Vec2 pos = people.pos[person];
  const bool drives = !is_inhabitant(people.role[person]) || people.driver[person];
  const float walk = people[person].age_class == AgeClass::elderly ? kWalkElderly : kWalk;
  const float d = std::sqrt(dist2(pos, target));
  ++route_scratch.routes;
  if (!(d > kGraphBeyond) || node_pos.empty()) {
    const float speed = drives && d > kGraphBeyond ? kDriveStraight : walk;
    set_trip(*this, person, target, nullptr, purpose, purpose_target, speed, !drives);
    return true;
  }
  const std::uint32_t start = nearest_node(pos);
  const std::uint32_t goal = target_node != kNone ? target_node : nearest_node(target);
  if (start == kNone || goal == kNone) return false;
  RouteScratch& s = route_scratch;
  ++s.graph_searches;
  const FoundPath path = search(*this, s, start, goal, drives, known[person]);
  if (!path.found) return false;
  set_trip(*this, person, target, &path, purpose, purpose_target, drives ? kDrive : walk, !drives);
  return true;
}

void Sim::mark_road_reach(std::uint32_t person, std::vector<std::uint8_t>& reached,
                          std::vector<std::uint32_t>& stack, std::span<const std::uint32_t> goals) {
  const std::uint32_t start = nearest_node(people.pos[person]);
  if (start == kNone) {
    reached.assign(node_pos.size(), 0);
    return;
  }
  const bool drives = !is_inhabitant(people.role[person]) || people.driver[person];
  RouteScratch& s = route_scratch;
  // The legs the search of `route` can take: open to the person and of finite minutes.
  const std::vector<float>& minutes = drives ? s.drive_minutes : s.walk_minutes;
  if (!goals.empty()) {
    // The walk takes few roads, so a cut road is looked up only when it comes to one, as the
    // searches of `route` do, and it is not kept: a walk that asks again is as short.
    const std::uint32_t marked = 2 * begin_walk(*this, s);
    reached.assign(node_pos.size(), 0);
    const BitSet& knows = known[person];
    std::uint32_t* cut_mark = s.cut_mark.data();
    const float* leg_minutes = minutes.data();
    reach_goals(
        s,
        [&](std::uint32_t k) {
          const std::uint32_t r = s.edges[k].road;
          return leg_minutes[k] < kInf &&
                 (cut_mark[r] == 0 || mark_cut(s, cut_mark, r, marked, drives, knows) == marked);
        },
        start, goals, reached, stack, s.side_stack);
    return;
  }
  const std::uint32_t id = begin_search(*this, s, drives, known[person]);
  // What the walk reaches follows from its start, its mode, the roads closed to it and the
  // roads' lengths and speeds, so a walk with all of these as before reaches what it did.
  for (const RouteScratch::KnownReach& k : s.reaches) {
    if (k.start == start && k.drives == drives && k.epoch == s.costs_epoch &&
        k.closed == s.closed) {
      reached = k.reached;
      return;
    }
  }
  reached.assign(node_pos.size(), 0);
  for (std::uint32_t r : s.closed) s.closed_in[r] = id;
  stack.clear();
  stack.push_back(start);
  reached[start] = 1;
  while (!stack.empty()) {
    const std::uint32_t node = stack.back();
    stack.pop_back();
    const std::uint32_t end = s.edge_begin[node + 1];
    for (std::uint32_t k = s.edge_begin[node]; k < end; ++k) {
      const RouteScratch::Edge edge = s.edges[k];
      if (reached[edge.next] || s.closed_in[edge.road] == id || !(minutes[k] < kInf)) continue;
      reached[edge.next] = 1;
      stack.push_back(edge.next);
    }
  }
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

bool Sim::walk_route(std::uint32_t person, Vec2 target) {
  ++route_scratch.routes;
  const std::uint32_t start = nearest_node(people.pos[person]);
  const std::uint32_t goal = nearest_node(target);
  if (start == kNone || goal == kNone) return false;
  RouteScratch& s = route_scratch;
  ++s.graph_searches;
  // On foot at the walkers' rate: closed only where a known cut stops walkers too.
  const FoundPath path = search(*this, s, start, goal, false, known[person]);
  if (!path.found) return false;
  set_trip(*this, person, target, &path, TripPurpose::Task, kNone, kTeamOnFoot, true);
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
