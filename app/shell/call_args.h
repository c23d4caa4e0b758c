// The argument object of one command call as the page sent it: the JSON body parsed once into
// plain values, so that each argument reader sees one value per key, integers kept apart from
// numbers with a fraction or an exponent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "spec/reader.h"

namespace quelta::shell {

struct JsonValue {
  enum class Type : std::uint8_t { null, boolean, number, string, array, object };
  Type type = Type::null;
  bool boolean = false;
  reader::Number number{};
  std::string text;  // a string's text, or the digits of an integer beyond 64 bits
  std::vector<JsonValue> items;
  // Ascending byte order of the keys, each key once (a repeated key keeps its last value).
  std::vector<std::pair<std::string, JsonValue>> members;

  const JsonValue* find(std::string_view key) const;
};

// A complete JSON text, or nothing when the text is not valid JSON or nests too deeply.
std::optional<JsonValue> parse_json(std::string_view text);

struct CallArgs {
  // The body was not a JSON object: every argument read fails with the bytes-payload reason.
  bool bytes_payload = false;
  JsonValue object = empty_object();

  static JsonValue empty_object() {
    JsonValue v;
    v.type = JsonValue::Type::object;
    return v;
  }
};

// An empty body is an empty argument object; a JSON object is taken as is; anything else
// arrived as raw bytes.
CallArgs call_args_from_body(std::string_view body);

}  // namespace quelta::shell
