// Evaluation of the scenario's [hour, value] curves: interpolated curves, step schedules and the
// inverse of survival curves.
#pragma once

#include "spec/records.h"

namespace quelta {

// Linear between points, held at both ends, 0 when empty. A pair whose hour does not exceed the
// one before it yields its own value rather than dividing by a zero or negative span.
double curve_at(const Schedule& curve, double hour);

// Value of the last pair, in list order, whose hour is at most `hour`; 1.0 when none is.
double schedule_at(const Schedule& curve, double hour);

// Hours until a decreasing survival curve falls to share u; +infinity when it never does.
double inverse_survival(const Schedule& curve, double u);

}  // namespace quelta
