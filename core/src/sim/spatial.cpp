// Spatial lookups: the cell grids, the nearest road node of a point, a random point inside a
// site, and the zone of the settlement or site nearest to a point. Their tie rules are fixed
// because runs depend on them.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numeric>

#include "sim/world.h"
#include "util/convert.h"

namespace quelta {
namespace {

// Ordered as the pair (cx, cy) of signed numbers.
std::uint64_t cell_key(std::int32_t cx, std::int32_t cy) {
  return std::uint64_t{static_cast<std::uint32_t>(cx) ^ 0x80000000u} << 32 |
         (static_cast<std::uint32_t>(cy) ^ 0x80000000u);
}

// The bounding box table is kept up to this many cells, or this many per occupied cell.
constexpr std::uint64_t kBoxCells = 4096;
constexpr std::uint64_t kBoxCellsPerOccupied = 8;

// A lower bound of dist2(q, p) for every q in the extent, as rounded: each step of dist2 rounds
// monotonically, so the same steps from the extent's nearest coordinates bound it from below.
float least_dist2(const CellGrid::Extent& b, Vec2 p) {
  const float dx = p.x < b.low.x ? b.low.x - p.x : (p.x > b.high.x ? p.x - b.high.x : 0.0f);
  const float dy = p.y < b.low.y ? b.low.y - p.y : (p.y > b.high.y ? p.y - b.high.y : 0.0f);
  return dx * dx + dy * dy;
}

}  // namespace

CellGrid CellGrid::of(std::vector<Entry> entries, const std::vector<Vec2>& positions) {
  CellGrid g;
  g.placed = std::move(entries);
  std::vector<std::uint32_t> order(g.placed.size());
  std::iota(order.begin(), order.end(), 0u);
  auto key_of = [&](std::uint32_t k) { return cell_key(g.placed[k].cx, g.placed[k].cy); };
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return key_of(a) < key_of(b); });
  g.elements.reserve(order.size());
  g.tags.reserve(order.size());
  for (std::size_t k = 0; k < order.size(); ++k) {
    const std::uint64_t key = key_of(order[k]);
    if (g.keys.empty() || g.keys.back() != key) {
      g.keys.push_back(key);
      g.key_first.push_back(static_cast<std::uint32_t>(k));
    }
    g.elements.push_back(g.placed[order[k]].element);
    g.tags.push_back(g.placed[order[k]].tag);
  }
  g.key_first.push_back(static_cast<std::uint32_t>(order.size()));
  if (g.keys.empty()) return g;

  std::int64_t x0 = INT32_MAX, x1 = INT32_MIN, y0 = INT32_MAX, y1 = INT32_MIN;
  for (const Entry& e : g.placed) {
    x0 = std::min<std::int64_t>(x0, e.cx);
    x1 = std::max<std::int64_t>(x1, e.cx);
    y0 = std::min<std::int64_t>(y0, e.cy);
    y1 = std::max<std::int64_t>(y1, e.cy);
  }
  const auto cols = static_cast<std::uint64_t>(x1 - x0 + 1);
  const auto rows = static_cast<std::uint64_t>(y1 - y0 + 1);
  const std::uint64_t limit = std::max(kBoxCells, kBoxCellsPerOccupied * g.keys.size());
  if (cols <= limit && rows <= limit && cols * rows <= limit) {
    // Column by column, each from its lowest row: the order of the keys, so the elements serve
    // both tables.
    g.x0 = static_cast<std::int32_t>(x0);
    g.y0 = static_cast<std::int32_t>(y0);
    g.cols = static_cast<std::uint32_t>(cols);
    g.rows = static_cast<std::uint32_t>(rows);
    g.box_first.assign(cols * rows + 1, 0);
    std::size_t next_key = 0;
    for (std::size_t c = 0; c < cols * rows; ++c) {
      const auto cx = static_cast<std::int32_t>(x0 + static_cast<std::int64_t>(c / rows));
      const auto cy = static_cast<std::int32_t>(y0 + static_cast<std::int64_t>(c % rows));
      g.box_first[c] = g.key_first[next_key];
      if (next_key < g.keys.size() && g.keys[next_key] == cell_key(cx, cy)) ++next_key;
    }
    g.box_first[cols * rows] = static_cast<std::uint32_t>(g.elements.size());
    g.keys.clear();
    g.key_first.clear();
  }
  if (positions.empty()) return g;

  const std::vector<std::uint32_t>& first = g.box_first.empty() ? g.key_first : g.box_first;
  g.extents.resize(first.size() - 1);
  for (std::size_t c = 0; c + 1 < first.size(); ++c) {
    Extent b{{kInf, kInf}, {-kInf, -kInf}};
    for (std::uint32_t k = first[c]; k < first[c + 1]; ++k) {
      const Vec2 at = positions.at(g.elements[k]);
      if (!std::isfinite(at.x) || !std::isfinite(at.y)) {
        b = {{-kInf, -kInf}, {kInf, kInf}};
        break;
      }
      b.low = {std::min(b.low.x, at.x), std::min(b.low.y, at.y)};
      b.high = {std::max(b.high.x, at.x), std::max(b.high.y, at.y)};
    }
    g.extents[c] = b;
  }
  return g;
}

void CellGrid::add(std::int32_t cx, std::int32_t cy, std::uint32_t element, std::uint32_t tag) {
  std::vector<Entry> entries = std::move(placed);
  entries.push_back({cx, cy, element, tag});
  *this = of(std::move(entries));
}

CellGrid::Cell CellGrid::cell_by_key(std::int32_t cx, std::int32_t cy) const {
  const std::uint64_t key = cell_key(cx, cy);
  const auto it = std::lower_bound(keys.begin(), keys.end(), key);
  if (it == keys.end() || *it != key) return {};
  return slot(key_first, static_cast<std::size_t>(it - keys.begin()));
}

constexpr float kFineCell = 500.0f;

CellGrid fine_node_grid(const std::vector<Vec2>& node_pos) {
  std::vector<CellGrid::Entry> cells;
  for (std::uint32_t i = 0; i < node_pos.size(); ++i) {
    const Vec2 at = node_pos[i];
    if (!std::isfinite(at.x) || !std::isfinite(at.y)) return {};
    cells.push_back({saturating_cast<std::int32_t>(std::floor(at.x / kFineCell)),
                     saturating_cast<std::int32_t>(std::floor(at.y / kFineCell)), i});
  }
  return CellGrid::of(std::move(cells), node_pos);
}

namespace {

// Calls visit(m, k) for the cells at Chebyshev distance i from (cx, cy), by column ascending and
// row ascending: the coarse search keeps the first of equally near nodes, so the order matters.
template <class Visit>
void visit_ring(std::int64_t cx, std::int64_t cy, std::int64_t i, Visit&& visit) {
  for (std::int64_t m = cx - i; m <= cx + i; ++m) {
    if (m == cx - i || m == cx + i) {
      for (std::int64_t k = cy - i; k <= cy + i; ++k) visit(m, k);
    } else {
      visit(m, cy - i);
      if (i > 0) visit(m, cy + i);
    }
  }
}

// The nearest of the nodes considered so far, and how many of them are that near.
struct NearestTally {
  std::uint32_t best = kNone;
  float best_d2 = kInf;
  std::uint32_t as_near = 0;

  void consider(std::uint32_t n, float d2) {
    if (d2 < best_d2) {
      best = n;
      best_d2 = d2;
      as_near = 1;
    } else if (d2 == best_d2) {
      ++as_near;
    }
  }
  // The nearest node when no other considered is as near, kNone otherwise.
  std::uint32_t alone() const { return as_near == 1 ? best : kNone; }
};

// The node nearest to p when a few fine cells around p hold it and no other node is as near;
// kNone otherwise. The search over coarse cells takes the first node it meets among the nearest,
// so a nearest node alone of its distance is its answer whatever order the nodes are met in.
// The distances compared are dist2's, as there; a cell is passed over only when every node in it
// is farther than the best (not as far), so that every node as near is counted.
std::uint32_t sole_nearest_node(const Sim& w, Vec2 p) {
  const CellGrid& grid = w.node_fine_grid;
  if (grid.extents.empty() || !std::isfinite(p.x) || !std::isfinite(p.y)) return kNone;
  constexpr std::int64_t kMaxRing = 4;
  const std::int64_t cx = saturating_cast<std::int32_t>(std::floor(p.x / kFineCell));
  const std::int64_t cy = saturating_cast<std::int32_t>(std::floor(p.y / kFineCell));
  NearestTally nearest;
  auto visit = [&](std::int64_t m, std::int64_t k) {
    if (m < INT32_MIN || m > INT32_MAX || k < INT32_MIN || k > INT32_MAX) return;
    const CellGrid::Cell cell =
        grid.cell(static_cast<std::int32_t>(m), static_cast<std::int32_t>(k));
    if (cell.elements.empty() || least_dist2(*cell.extent, p) > nearest.best_d2) return;
    for (std::uint32_t n : cell.elements) nearest.consider(n, dist2(w.node_pos[n], p));
  };
  for (std::int64_t i = 0; i <= kMaxRing; ++i) {
    visit_ring(cx, cy, i, visit);
    // Nodes beyond ring i are at least i cells' width away; a metre less covers any rounding of
    // the cells and distances at the scale of a map.
    const double reach = static_cast<double>(i) * kFineCell - 1.0;
    if (nearest.best != kNone && reach > 0 &&
        reach * reach > static_cast<double>(nearest.best_d2)) {
      return nearest.alone();
    }
  }
  return kNone;
}

// The node nearest to p among its cell's list when no other node of the list is as near; kNone
// otherwise, or when the cell has no list. The list holds every node as near as the nearest, so
// a node alone of its distance there is alone of it among all nodes.
std::uint32_t listed_nearest_node(const Sim& w, Vec2 p) {
  if (w.node_lists.elements.empty() || !std::isfinite(p.x) || !std::isfinite(p.y)) return kNone;
  const CellGrid::Range listed =
      w.node_lists.at(saturating_cast<std::int32_t>(std::floor(p.x / kFineCell)),
                      saturating_cast<std::int32_t>(std::floor(p.y / kFineCell)));
  NearestTally nearest;
  for (const std::uint32_t n : listed) nearest.consider(n, dist2(w.node_pos[n], p));
  return nearest.alone();
}

}  // namespace

// A node is left off a cell's list when its least distance to the cell exceeds the least, over
// the nodes, of the greatest distance to the cell by more than a metre: it is then farther from
// every point of the cell than that node, by more than dist2's rounding can close at the scale of
// a map. The cell is widened by a margin that covers the rounding of cell numbers, and a cell
// whose nodes cannot be bounded within a few rings of cells gets no list.
CellGrid nearest_node_lists(const std::vector<Vec2>& node_pos, const CellGrid& fine) {
  if (fine.box_first.empty() || fine.extents.empty()) return {};
  constexpr std::int64_t kMaxRing = 4;
  constexpr double kSlack = 1.0;
  std::vector<CellGrid::Entry> entries;
  std::vector<std::pair<std::uint32_t, double>> met;  // node, least distance to the cell
  for (std::int64_t cx = fine.x0; cx < std::int64_t{fine.x0} + fine.cols; ++cx) {
    for (std::int64_t cy = fine.y0; cy < std::int64_t{fine.y0} + fine.rows; ++cy) {
      const double widen =
          kSlack + 1e-6 * kFineCell * static_cast<double>(std::max(std::abs(cx), std::abs(cy)) + 1);
      const double x0 = static_cast<double>(cx) * kFineCell - widen;
      const double x1 = static_cast<double>(cx + 1) * kFineCell + widen;
      const double y0 = static_cast<double>(cy) * kFineCell - widen;
      const double y1 = static_cast<double>(cy + 1) * kFineCell + widen;
      double most = std::numeric_limits<double>::infinity();
      met.clear();
      auto visit = [&](std::int64_t m, std::int64_t k) {
        if (m < INT32_MIN || m > INT32_MAX || k < INT32_MIN || k > INT32_MAX) return;
        for (const std::uint32_t n :
             fine.at(static_cast<std::int32_t>(m), static_cast<std::int32_t>(k))) {
          const double x = node_pos[n].x;
          const double y = node_pos[n].y;
          const double dx = x < x0 ? x0 - x : (x > x1 ? x - x1 : 0.0);
          const double dy = y < y0 ? y0 - y : (y > y1 ? y - y1 : 0.0);
          const double fx = std::max(std::fabs(x - x0), std::fabs(x - x1));
          const double fy = std::max(std::fabs(y - y0), std::fabs(y - y1));
          most = std::min(most, std::hypot(fx, fy));
          met.push_back({n, std::hypot(dx, dy)});
        }
      };
      bool bounded = false;
      for (std::int64_t i = 0; i <= kMaxRing && !bounded; ++i) {
        visit_ring(cx, cy, i, visit);
        // Nodes of the rings beyond are at least i cells' width from the cell, less the margin
        // and a metre for the rounding of their own cell numbers.
        bounded = static_cast<double>(i) * kFineCell - widen - 1.0 > most + kSlack;
      }
      if (!bounded) continue;
      for (const auto& [n, least] : met) {
        if (least <= most + kSlack) {
          entries.push_back({static_cast<std::int32_t>(cx), static_cast<std::int32_t>(cy), n});
        }
      }
    }
  }
  CellGrid lists = CellGrid::of(std::move(entries));
  lists.placed = {};  // never added to
  return lists;
}

std::uint32_t Sim::nearest_node(Vec2 p) const {
  if (node_pos.empty()) return kNone;
  if (nearest_node_by_fine_cells) {
    const std::uint32_t listed = listed_nearest_node(*this, p);
    if (listed != kNone) return listed;
    const std::uint32_t sole = sole_nearest_node(*this, p);
    if (sole != kNone) return sole;
  }
  constexpr float kCell = 2000.0f;
  constexpr std::int64_t kMaxRing = 63;
  const std::int64_t cx = saturating_cast<std::int32_t>(std::floor(p.x / kCell));
  const std::int64_t cy = saturating_cast<std::int32_t>(std::floor(p.y / kCell));
  std::uint32_t best = kNone;
  float best_d2 = 0;
  auto visit = [&](std::int64_t m, std::int64_t k) {
    // Cells beyond the 32-bit range hold nothing.
    if (m < INT32_MIN || m > INT32_MAX || k < INT32_MIN || k > INT32_MAX) return;
    const CellGrid::Cell cell =
        node_grid.cell(static_cast<std::int32_t>(m), static_cast<std::int32_t>(k));
    // A cell whose every node is at least as far as the best so far cannot change it.
    if (best != kNone && cell.extent && !(least_dist2(*cell.extent, p) < best_d2)) return;
    for (std::uint32_t n : cell.elements) {
      const float d2 = dist2(node_pos[n], p);
      if (best == kNone || d2 < best_d2) {
        best = n;
        best_d2 = d2;
      }
    }
  };
  for (std::int64_t i = 0; i <= kMaxRing; ++i) {
    visit_ring(cx, cy, i, visit);
    // Every node of ring i + 1 is at least i cells' width away.
    if (best != kNone && static_cast<float>(i) * kCell > std::sqrt(best_d2)) break;
  }
  return best;
}

Vec2 Sim::random_point_in_site(std::uint32_t index) {
  const Site& s = sites[index];
  if (s.has_floor) {
    const float u = rng.u24();
    const float v = rng.u24();
    return {s.pos.x + s.floor.x * (u - 0.5f), s.pos.y + s.floor.y * (v - 0.5f)};
  }
  const float a = rng.u24();
  const float d = rng.u24();
  const float theta = a * 6.2831855f;
  // Evaluated as (cos(theta) * r) * sqrt(d): the grouping decides the last bit of positions.
  const float r = s.radius_m;
  const float root = std::sqrt(d);
  return {s.pos.x + std::cos(theta) * r * root, s.pos.y + std::sin(theta) * r * root};
}

std::uint16_t nearest_zone(const std::vector<Settlement>& settlements,
                           const std::vector<Site>& sites, Vec2 p) {
  bool found = false;
  float best_d2 = 0;
  std::uint16_t zone = 0;
  auto consider = [&](Vec2 pos, std::uint16_t z) {
    const float d2 = dist2(pos, p);
    if (!found || d2 < best_d2) {
      found = true;
      best_d2 = d2;
      zone = z;
    }
  };
  for (const Settlement& s : settlements) consider(s.pos, s.zone);
  for (const Site& s : sites) consider(s.pos, s.zone);
  return zone;
}

}  // namespace quelta
