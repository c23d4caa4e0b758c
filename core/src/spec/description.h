// Reading scenario descriptions: a whole description into a ScenarioSpec, or any one record or
// value type on its own (the same rules and messages, for tools and tests).
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "spec/records.h"

namespace quelta {

// Reads one description; on failure, the message with " at line L column C".
std::variant<ScenarioSpec, std::string> read_description(std::string_view text);

// Reads a JSON text holding one value of type T (a record, a list of records, a pair ...), with
// nothing but white space after it. Returns false and sets `error` on failure.
template <class T>
bool read_json_as(std::string_view text, T& out, std::string& error);

}  // namespace quelta
