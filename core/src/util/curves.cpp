/*
 * Evaluates [hour, value] pairs three ways: linear interpolation between neighbours, a step lookup
 * scanning from the end, and the hour at which a decreasing survival curve reaches a share.
 */
#include "util/curves.h"

#include <cmath>
#include <limits>

namespace quelta {

double curve_at(const Schedule& curve, double hour) {
  if (curve.empty()) return 0.0;
  if (curve.size() == 1 || hour <= curve[0][0]) return curve[0][1];
  for (std::size_t i = 1; i < curve.size(); ++i) {
    const auto& [h1, v1] = curve[i];
    if (!(h1 >= hour)) continue;
    const auto& [h0, v0] = curve[i - 1];
    // Written so that unordered (NaN) hours also take the guard.
    if (!(h1 > h0)) return v1;
    // The first pair at or past `hour` closes the segment; pairs (0, 10) and (4, 30) at hour 1
    // give 10 + 1 * 20 / 4 = 15.
    return v0 + (hour - h0) * (v1 - v0) / (h1 - h0);
  }
  return curve.back()[1];
}

double schedule_at(const Schedule& curve, double hour) {
  for (auto it = curve.rbegin(); it != curve.rend(); ++it) {
    if ((*it)[0] <= hour) return (*it)[1];
  }
  return 1.0;
}

double inverse_survival(const Schedule& curve, double u) {
  for (std::size_t i = 0; i + 1 < curve.size(); ++i) {
    const auto& [h0, v0] = curve[i];
    const auto& [h1, v1] = curve[i + 1];
    // Takes the first segment whose lower end v1 is at or below u; a flat segment yields its start
    // hour.
    if (!(u >= v1)) continue;
    if (std::abs(v0 - v1) < 1e-12) return h0;
    return h0 + (v0 - u) * (h1 - h0) / (v0 - v1);
  }
  return std::numeric_limits<double>::infinity();
}

}  // namespace quelta
