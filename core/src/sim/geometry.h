// Positions in the world's flat local frame (32-bit metres east and north of the scenario origin)
// and the projection between them and latitude and longitude.
#pragma once

#include <cmath>

#include "util/convert.h"

namespace quelta {

struct Vec2 {
  float x = 0;
  float y = 0;
  bool operator==(const Vec2&) const = default;
};

inline float dist2(Vec2 a, Vec2 b) {
  const float dx = a.x - b.x;
  const float dy = a.y - b.y;
  return dx * dx + dy * dy;
}

struct Projection {
  double lat0 = 0;
  double lon0 = 0;
  double kx = 0;  // metres per degree of longitude
  double ky = 0;  // metres per degree of latitude

  static Projection at(double lat0, double lon0) {
    return {lat0, lon0, std::cos(lat0 * M_PI / 180.0) * 111320.0, 110574.0};
  }
  // Computed in 64 bits, stored in 32.
  Vec2 to_local(double lat, double lon) const {
    return {to_f32((lon - lon0) * kx), to_f32((lat - lat0) * ky)};
  }
  double lat_of(Vec2 p) const { return lat0 + static_cast<double>(p.y) / ky; }
  double lon_of(Vec2 p) const { return lon0 + static_cast<double>(p.x) / kx; }
  bool operator==(const Projection&) const = default;
};

}  // namespace quelta
