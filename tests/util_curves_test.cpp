#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "util/curves.h"

namespace quelta {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Case {
  Schedule curve;
  double at;
  double expected;
};

TEST(Curve, CurveAt) {
  const Schedule falling = {{0, 1}, {24, 0.5}};
  const Schedule three = {{0, 1}, {10, 2}, {30, 0}};
  const Case cases[] = {
      {falling, 12, 0.75},
      {falling, -5, 1},
      {falling, 0, 1},
      {falling, 24, 0.5},
      {falling, 100, 0.5},
      {three, 20, 1},
      {three, 10, 2},
      {{}, 5, 0},
      {{{8, 3}}, -100, 3},
      {{{8, 3}}, 100, 3},
      // hours that go back: the first later-or-equal hour closes the segment
      {{{0, 0.9}, {24, 0.5}, {12, 0.7}}, 6, 0.8},
      {{{0, 0.9}, {24, 0.5}, {12, 0.7}}, 30, 0.7},
      // a pair whose hour does not exceed the one before gives its own value
      {{{0, 1}, {kNaN, 2}, {24, 3}}, 12, 3},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(curve_at(c.curve, c.at), c.expected) << "at " << c.at;
  }
}

TEST(Curve, ScheduleAt) {
  const Schedule dt = {{0, 1}, {6, 5}, {48, 10}};
  const Case cases[] = {
      {dt, 47.9, 5},
      {dt, 48, 10},
      {dt, 1e9, 10},
      {dt, 0, 1},
      {dt, -1, 1.0},
      {{}, 10, 1.0},
      {{{2, 7}}, 1, 1.0},
      // last pair in list order, not the latest hour
      {{{0, 1}, {10, 2}, {5, 3}}, 12, 3},
      {{{0, 1}, {10, 2}, {5, 3}}, 7, 3},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(schedule_at(c.curve, c.at), c.expected) << "at " << c.at;
  }
}

TEST(Curve, InverseSurvival) {
  const Schedule survival = {{0, 1}, {24, 0.75}, {48, 0.45}};
  const Case cases[] = {
      {survival, 0.9, 9.6},
      {survival, 1, 0},
      {survival, 0.75, 24},
      {survival, 0.6, 36},
      {survival, 0.45, 48},
      {survival, 0.3, kInf},
      {{}, 0.5, kInf},
      {{{0, 1}}, 0.5, kInf},
      // a flat first stretch gives its start instead of dividing by zero
      {{{5, 0.8}, {10, 0.8}, {20, 0.2}}, 0.9, 5},
      {{{5, 0.8}, {10, 0.8}, {20, 0.2}}, 0.8, 5},
      {{{5, 0.8}, {10, 0.8}, {20, 0.2}}, 0.5, 15},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(inverse_survival(c.curve, c.at), c.expected) << "u " << c.at;
  }
}

}  // namespace
}  // namespace quelta
