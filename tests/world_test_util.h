// Small worlds for tests: a scenario text made of the required keys plus whatever a test adds.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/world.h"
#include "spec/description.h"
#include "util/fatal.h"

namespace quelta::testing {

// The keys of `members` (object members without their braces) at the top level.
inline std::vector<std::string> top_level_keys(std::string_view members) {
  std::vector<std::string> keys;
  int depth = 0;
  bool expect_key = true;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const char c = members[i];
    if (c == '"') {
      const std::size_t end = members.find('"', i + 1);
      if (depth == 0 && expect_key) keys.emplace_back(members.substr(i + 1, end - i - 1));
      expect_key = false;
      i = end;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      --depth;
    } else if (c == ',' && depth == 0) {
      expect_key = true;
    }
  }
  return keys;
}

// A one-zone scenario around (37, 137) with one carrier; `extra` adds top-level members or
// replaces required ones; `drop` leaves one required key out.
inline std::string scenario_text(std::string_view extra = "", std::string_view drop = "") {
  const char* required[][2] = {
      {"id", R"("t")"},
      {"name", R"("test")"},
      {"description", R"("")"},
      {"start", R"("2024-01-01T16:10:00+09:00")"},
      {"duration_h", "24"},
      {"dt_schedule", "[[0,0.5],[6,1]]"},
      {"origin", "[37,137]"},
      {"view", R"({"center":[37,137],"zoom":10})"},
      {"carriers", R"([{"id":"c","name":"C","share":1}])"},
      {"zones", R"([{"id":"z","name":"Z","power_out":[],"cell_out":[],"fixed_out":[]}])"},
      {"sites", "[]"},
      {"congestion", R"({"voice_success":[[0,1]],"data_success":[[0,1]]})"},
  };
  const std::vector<std::string> given = top_level_keys(extra);
  std::string s = "{";
  bool first = true;
  for (auto& kv : required) {
    if (std::find(given.begin(), given.end(), kv[0]) != given.end() || drop == kv[0]) continue;
    s += (first ? "" : ",") + std::string("\"") + kv[0] + "\":" + kv[1];
    first = false;
  }
  if (!extra.empty()) s += (first ? "" : ",") + std::string(extra);
  return s + "}";
}

inline ScenarioSpec scenario(std::string_view extra = "") {
  ScenarioSpec spec;
  std::string error;
  const std::string text = scenario_text(extra);
  if (!read_json_as(text, spec, error)) ADD_FAILURE() << error << "\n  " << text;
  return spec;
}

inline Sim world(std::string_view extra = "", SimParams params = {}) {
  return Sim::create(scenario(extra), params);
}

// The message of the fatal error raised while building, or "" when the build succeeds.
inline std::string build_failure(const ScenarioSpec& spec, SimParams params = {}) {
  try {
    Sim::create(spec, params);
  } catch (const FatalError& e) {
    return e.what();
  }
  return "";
}

// Gives every road that can be cut a cut and a reopening message; returns those roads.
inline std::vector<std::uint32_t> give_cut_messages(Sim& w) {
  std::vector<std::uint32_t> cut_roads;
  for (std::uint32_t r = 0; r < w.roads.size(); ++r) {
    if (w.roads[r].cut_from == kInf) continue;
    w.roads[r].cut_msg = w.new_message(MsgKind::road_cut, {0, 0}, 0, "cut");
    w.roads[r].open_msg = w.new_message(MsgKind::road_open, {0, 0}, 0, "open");
    cut_roads.push_back(r);
  }
  return cut_roads;
}

}  // namespace quelta::testing
