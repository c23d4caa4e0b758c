/*
 * Parses a call body into a JsonValue tree with a recursive reader that owns every string, so
 * nothing keeps a view into the body. Object members are kept sorted by key with one entry per
 * key, which lets find use a binary search. call_args_from_body turns a blank body into an empty
 * object, and marks any other non-object body as bytes.
 */
#include "shell/call_args.h"

#include <algorithm>

namespace quelta::shell {
namespace {

using reader::Reader;

// Dispatches on the first non-space character; the reader throws reader::Failure on any malformed
// input, and parse_json catches it.
JsonValue parse_value(Reader& rd) {
  JsonValue v;
  const int c = rd.peek_ws();
  switch (c) {
    case 'n':
      // The first letter is consumed here; the rest of the word is expected by the reader.
      ++rd.p;
      rd.expect_ident("ull");
      return v;
    case 't':
      ++rd.p;
      rd.expect_ident("rue");
      v.type = JsonValue::Type::boolean;
      v.boolean = true;
      return v;
    case 'f':
      ++rd.p;
      rd.expect_ident("alse");
      v.type = JsonValue::Type::boolean;
      return v;
    case '"':
      ++rd.p;
      v.type = JsonValue::Type::string;
      v.text = std::string(rd.parse_string());
      return v;
    case '[': {
      // enter and leave bracket each nested container around its elements.
      rd.enter();
      ++rd.p;
      v.type = JsonValue::Type::array;
      bool first = true;
      while (rd.next_element(first)) v.items.push_back(parse_value(rd));
      rd.close_array();
      rd.leave();
      return v;
    }
    case '{': {
      rd.enter();
      ++rd.p;
      v.type = JsonValue::Type::object;
      bool first = true;
      std::string_view key;
      while (rd.next_key(first, key)) {
        std::string owned(key);
        rd.expect_colon();
        JsonValue member = parse_value(rd);
        // Inserting at the lower bound keeps members sorted; a repeated key replaces the earlier
        // value in place, so the last value wins.
        auto it = std::lower_bound(v.members.begin(), v.members.end(), owned,
                                   [](const auto& m, const std::string& k) { return m.first < k; });
        if (it != v.members.end() && it->first == owned) {
          it->second = std::move(member);
        } else {
          v.members.emplace(it, std::move(owned), std::move(member));
        }
      }
      rd.close_object();
      rd.leave();
      return v;
    }
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        v.type = JsonValue::Type::number;
        v.number = rd.parse_number();
        // The digits of a big integer view the body, which may be gone when a task reads them.
        if (v.number.kind == reader::Number::big_int) v.text = std::string(v.number.text);
        // The view is cleared so no number keeps pointing into the body.
        v.number.text = {};
        return v;
      }
      // A negative peek is the end of the text.
      if (c < 0) rd.fail_peek("EOF while parsing a value");
      rd.fail_peek("expected value");
  }
}

}  // namespace

const JsonValue* JsonValue::find(std::string_view key) const {
  // Relies on members being sorted by key, as parse_value keeps them.
  auto it = std::lower_bound(members.begin(), members.end(), key,
                             [](const auto& m, std::string_view k) { return m.first < k; });
  return it != members.end() && it->first == key ? &it->second : nullptr;
}

std::optional<JsonValue> parse_json(std::string_view text) {
  Reader rd(text);
  try {
    JsonValue v = parse_value(rd);
    // Called after the value so that the whole text, not just a prefix of it, must form the value.
    rd.end_of_text();
    return v;
  } catch (const reader::Failure&) {
    return std::nullopt;
  }
}

CallArgs call_args_from_body(std::string_view body) {
  CallArgs args;
  // An empty or whitespace-only body becomes the default empty object, not a bytes payload.
  if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) return args;
  std::optional<JsonValue> v = parse_json(body);
  if (!v || v->type != JsonValue::Type::object) {
    args.bytes_payload = true;
    return args;
  }
  args.object = std::move(*v);
  return args;
}

}  // namespace quelta::shell
