// The built-in scenario catalogue: the three descriptions compiled into the program, read anew
// on every call, and the entries of the scenario list.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "spec/params.h"
#include "spec/records.h"

namespace quelta {

struct ScenarioInfo {
  std::string id;
  std::string name;
  std::string description;
  std::string start;
  double duration_h = 0;
  SimParams defaults;
  bool operator==(const ScenarioInfo&) const = default;
};

// The raw texts in catalogue order: shelter, kawauchi, noto.
std::vector<std::string_view> builtin_scenario_texts();

// Reads every text in order into a record. A text that does not read is a fatal error
// ("invalid built-in scenario: " and the reader's message); no partial list is returned.
std::vector<ScenarioSpec> read_scenarios(std::span<const std::string_view> texts);

// Reads all texts, then returns the first record whose id equals `id` byte for byte, or the
// error text "unknown scenario " followed by the id unchanged.
std::variant<ScenarioSpec, std::string> find_scenario_in(std::span<const std::string_view> texts,
                                                         std::string_view id);

// All built-in scenarios in catalogue order. A text that does not read is a fatal error
// ("invalid built-in scenario: " and the reader's message).
std::vector<ScenarioSpec> builtin_scenarios();

// The scenario whose id equals `id` byte for byte, or the error text "unknown scenario " + id.
// Reads all three texts before comparing, so every call costs the same.
std::variant<ScenarioSpec, std::string> find_scenario(std::string_view id);

// Takes the record over and makes its scenario list entry.
ScenarioInfo scenario_info(ScenarioSpec&& spec);

// builtin_scenarios() mapped through scenario_info, in catalogue order.
std::vector<ScenarioInfo> scenario_list();

}  // namespace quelta
