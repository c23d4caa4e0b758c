/*
 * Turns the scenario texts linked into the program as byte arrays into records.
 * builtin_scenario_texts wraps each array as text without copying. read_scenarios parses each text
 * through read_description, and the lookup and list functions are built on those two. Nothing is
 * cached, so every call parses all texts again, and a text that does not read stops with fatal.
 */
#include "spec/catalogue.h"

#include <utility>

#include "spec/description.h"
#include "util/fatal.h"

// Each array comes with its own size, so the text is taken by length and needs no terminator.
extern const unsigned char quelta_scenario_shelter[];
extern const std::size_t quelta_scenario_shelter_size;
extern const unsigned char quelta_scenario_kawauchi[];
extern const std::size_t quelta_scenario_kawauchi_size;
extern const unsigned char quelta_scenario_noto[];
extern const std::size_t quelta_scenario_noto_size;

namespace quelta {
namespace {

// Only views the bytes, with no copy; the view stays valid as long as the array does.
std::string_view text_of(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace

std::vector<std::string_view> builtin_scenario_texts() {
  return {text_of(quelta_scenario_shelter, quelta_scenario_shelter_size),
          text_of(quelta_scenario_kawauchi, quelta_scenario_kawauchi_size),
          text_of(quelta_scenario_noto, quelta_scenario_noto_size)};
}

std::vector<ScenarioSpec> read_scenarios(std::span<const std::string_view> texts) {
  std::vector<ScenarioSpec> out;
  out.reserve(texts.size());
  for (std::string_view text : texts) {
    auto r = read_description(text);
    // Any error from one text aborts the whole read, so callers never see a partial list.
    if (auto* err = std::get_if<std::string>(&r)) fatal("invalid built-in scenario: " + *err);
    out.push_back(std::move(std::get<ScenarioSpec>(r)));
  }
  return out;
}

std::variant<ScenarioSpec, std::string> find_scenario_in(std::span<const std::string_view> texts,
                                                         std::string_view id) {
  std::vector<ScenarioSpec> all = read_scenarios(texts);
  for (ScenarioSpec& s : all) {
    // The first match wins; a later text with the same id is never reached.
    if (s.id == id) return std::move(s);
  }
  return "unknown scenario " + std::string(id);
}

std::vector<ScenarioSpec> builtin_scenarios() { return read_scenarios(builtin_scenario_texts()); }

std::variant<ScenarioSpec, std::string> find_scenario(std::string_view id) {
  return find_scenario_in(builtin_scenario_texts(), id);
}

// Moves the strings out, so spec is left holding moved-from strings; defaults is converted through
// default_params.
ScenarioInfo scenario_info(ScenarioSpec&& spec) {
  ScenarioInfo info;
  info.id = std::move(spec.id);
  info.name = std::move(spec.name);
  info.description = std::move(spec.description);
  info.start = std::move(spec.start);
  info.duration_h = spec.duration_h;
  info.defaults = default_params(spec.defaults);
  return info;
}

std::vector<ScenarioInfo> scenario_list() {
  std::vector<ScenarioInfo> out;
  // The temporary from builtin_scenarios lives until the loop ends, so its elements can be moved
  // out one by one.
  for (ScenarioSpec& s : builtin_scenarios()) out.push_back(scenario_info(std::move(s)));
  return out;
}

}  // namespace quelta
