// Spatial lookups: the nearest road node of a point, a random point inside a site, and the zone
// of the settlement or site nearest to a point. Their tie rules are fixed because runs depend on
// them.
#include <cmath>

#include "sim/world.h"
#include "util/convert.h"

namespace quelta {

std::uint32_t Sim::nearest_node(Vec2 p) const {
  if (node_pos.empty()) return kNone;
  constexpr float kCell = 2000.0f;
  constexpr std::int64_t kMaxRing = 63;
  const std::int64_t cx = saturating_cast<std::int32_t>(std::floor(p.x / kCell));
  const std::int64_t cy = saturating_cast<std::int32_t>(std::floor(p.y / kCell));
  std::uint32_t best = kNone;
  float best_d2 = 0;
  auto visit = [&](std::int64_t m, std::int64_t k) {
    // Cells beyond the 32-bit range hold nothing.
    if (m < INT32_MIN || m > INT32_MAX || k < INT32_MIN || k > INT32_MAX) return;
    const auto* cell = node_grid.at(static_cast<std::int32_t>(m), static_cast<std::int32_t>(k));
    if (!cell) return;
    for (std::uint32_t n : *cell) {
      const float d2 = dist2(node_pos[n], p);
      if (best == kNone || d2 < best_d2) {
        best = n;
        best_d2 = d2;
      }
    }
  };
  for (std::int64_t i = 0; i <= kMaxRing; ++i) {
    // Ring i: cells at Chebyshev distance i, by column ascending and row ascending.
    for (std::int64_t m = cx - i; m <= cx + i; ++m) {
      if (m == cx - i || m == cx + i) {
        for (std::int64_t k = cy - i; k <= cy + i; ++k) visit(m, k);
      } else {
        visit(m, cy - i);
        if (i > 0) visit(m, cy + i);
      }
    }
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
