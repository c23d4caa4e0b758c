#include "metrics/series_point.h"

#include "sim/world.h"

namespace quelta {

SeriesPoint series_point(const Sim& w) {
  SeriesPoint p;
  p.t_h = w.t / 60.0f;
  return p;
}

}  // namespace quelta
