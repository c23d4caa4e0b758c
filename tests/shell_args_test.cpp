/*
 * Checks the argument readers that turn JSON values into typed command arguments: plain scalars,
 * SimParams, Focus, SweepRequest, and whole call bodies with read_arg. Each case is parsed by
 * `json` and passed to a reader through `reason`, which turns a thrown ArgError into its text so
 * that tables of input and expected text can be checked in one loop. `params_with` builds
 * SimParams objects by editing the serialized defaults. The expected texts fix the exact wording
 * of every rejection, down to how numbers are printed.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "frame/json.h"
#include "shell/args.h"

namespace quelta::shell {
namespace {

// A parse failure is recorded against the text but still returns a default JsonValue, so the table
// goes on and the case fails on its own check.
JsonValue json(std::string_view text) {
  std::optional<JsonValue> v = parse_json(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v.value_or(JsonValue{});
}

// The reason a reader gives for a value, or "" when it accepts it.
std::string reason(const std::function<void(const JsonValue&)>& read, std::string_view text) {
  // Only ArgError is caught, so a reader that throws anything else fails the test instead of
  // counting as a rejection.
  try {
    read(json(text));
  } catch (const ArgError& e) {
    return e.reason;
  }
  // An empty result means acceptance, so no case can expect an empty reason.
  return "";
}

std::string params_json(const SimParams& p) {
  JsonWriter w;
  write_json(w, p);
  return w.out;
}

// The default parameters as an object with `key`'s member replaced by `value` (or dropped when
// `value` is empty).
std::string params_with(std::string_view key, std::string_view value) {
  // Serialized defaults are the base, so every member other than `key` keeps its default value.
  std::string text = params_json(SimParams{});
  const std::string k = "\"" + std::string(key) + "\":";
  // `key` must be a member of the defaults; the match includes the quotes and colon, so a key that
  // is only a prefix of another is not found by mistake.
  const std::size_t at = text.find(k);
  // The member's value is assumed to end at the first ',' or '}' after it, which holds for scalar
  // members.
  std::size_t end = text.find_first_of(",}", at);
  if (value.empty()) {
    // Dropping the last member removes the comma before it and keeps the '}'; any other member
    // takes its following comma. Example: in {"a":1,"b":2}, dropping b keeps {"a":1 plus }, and
    // dropping a keeps { plus "b":2}.
    const bool last = text[end] == '}';
    return text.substr(0, last ? at - 1 : at) + text.substr(last ? end : end + 1);
  }
  // Keeps everything up to and including `"key":`, then the new value, then the rest from the old
  // value's end.
  return text.substr(0, at + k.size()) + std::string(value) + text.substr(end);
}

TEST(ShellArgs, PlainReaders) {
  // Each lambda drops the reader's result so readers of different return types fit one
  // std::function.
  const auto text = [](const JsonValue& v) { read_text(v); };
  const auto boolean = [](const JsonValue& v) { read_bool(v); };
  const auto number = [](const JsonValue& v) { read_number(v); };
  const auto index = [](const JsonValue& v) { read_index(v); };
  const auto u32 = [](const JsonValue& v) { read_u32(v); };
  const auto u64 = [](const JsonValue& v) { read_u64(v); };
  const struct {
    std::function<void(const JsonValue&)> read;
    const char* value;
    const char* reason;
  } cases[] = {
      {text, R"("shelter")", ""},
      {text, "7", "invalid type: integer `7`, expected a string"},
      {text, "null", "invalid type: null, expected a string"},
      {text, "[1]", "invalid type: sequence, expected a string"},
      {text, "{}", "invalid type: map, expected a string"},
      {boolean, "true", ""},
      {boolean, "1", "invalid type: integer `1`, expected a boolean"},
      {boolean, R"("true")", R"(invalid type: string "true", expected a boolean)"},
      {number, "1", ""},
      {number, "-2.5e3", ""},
      {number, "false", "invalid type: boolean `false`, expected f64"},
      {number, R"("a\"b")", R"(invalid type: string "a\"b", expected f64)"},
      {index, "0", ""},
      {index, "-1", "invalid value: integer `-1`, expected usize"},
      {index, "3.0", "invalid type: floating point `3.0`, expected usize"},
      {index, "1e2", "invalid type: floating point `100.0`, expected usize"},
      {u32, "4294967295", ""},
      {u32, "4294967296", "invalid value: integer `4294967296`, expected u32"},
      {u32, "12.5", "invalid type: floating point `12.5`, expected u32"},
      {u64, "18446744073709551615", ""},
      {u64, "7.0", "invalid type: floating point `7.0`, expected u64"},
      {u64, "-1", "invalid value: integer `-1`, expected u64"},
      {u64, "18446744073709551616", "invalid value: integer `18446744073709551616`, expected u64"},
      {index, "-99999999999999999999",
       "invalid value: integer `-99999999999999999999`, expected usize"},
      {number, "123456789012345678901234567890", ""},
  };
  // Streaming the input names the failing case. Note that "1e2" is reported as `100.0`: the reason
  // prints the parsed value, not the source text.
  for (const auto& c : cases) EXPECT_EQ(reason(c.read, c.value), c.reason) << c.value;
  // The table only checks acceptance; this checks that an accepted value comes back with its
  // number.
  EXPECT_EQ(read_number(json("1")), 1.0);
  // A null pointer stands for an absent key. Both it and a JSON null give an empty result, while 0
  // gives an engaged 0.0, so absent and zero stay distinct.
  EXPECT_FALSE(read_optional_number(nullptr));
  // The cast binds the temporary from `json` to a const reference so its address can be taken; it
  // lives until the end of the full expression.
  EXPECT_FALSE(read_optional_number(&static_cast<const JsonValue&>(json("null"))));
  EXPECT_EQ(read_optional_number(&static_cast<const JsonValue&>(json("0"))), 0.0);
}

TEST(ShellArgs, SimParams) {
  const auto read = [](const JsonValue& v) { read_sim_params(v); };
  const std::string defaults = params_json(SimParams{});
  // Array form: the 28 members in field order, with the same values as the defaults (checked at
  // the end of the test).
  std::string array =
      "[1,0.3,0.9,0.5,0.5,1,40,15,0.6,10,60,600,1,100,4,0,80,0.3,"
      "true,false,false,true,true,true,true,true,1,1]";
  // Drops the last element, giving 27 of the required 28.
  const std::string short_array = array.substr(0, array.rfind(',')) + "]";
  // Appends one element, giving 29.
  const std::string long_array = array.substr(0, array.size() - 1) + ",2]";
  std::string both_strings = params_with("seed", R"("1")");
  // Both seed and adoption now have the wrong type; the case expects only the adoption error. The
  // 14 replaced characters are the length of "adoption":0.3, so the default adoption must
  // serialize as 0.3.
  both_strings =
      both_strings.replace(both_strings.find("\"adoption\":0.3"), 14, R"("adoption":"x")");
  const struct {
    std::string value;
    const char* reason;
  } cases[] = {
      {defaults, ""},
      {defaults.substr(0, defaults.size() - 1) + R"(,"extra":[1,{}]})", ""},
      {array, ""},
      {params_with("adoption", "1"), ""},
      {params_with("priority", ""), "missing field `priority`"},
      {params_with("seed", ""), "missing field `seed`"},
      {both_strings, R"(invalid type: string "x", expected f64)"},
      {params_with("seed", "7.0"), "invalid type: floating point `7.0`, expected u64"},
      {params_with("seed", "-1"), "invalid value: integer `-1`, expected u64"},
      {params_with("ships", "1"), "invalid type: integer `1`, expected a boolean"},
      {short_array, "invalid length 27, expected struct SimParams with 28 elements"},
      {long_array, "invalid length 29, expected fewer elements in array"},
      {"[true]", "invalid type: boolean `true`, expected u64"},
      {"7", "invalid type: integer `7`, expected struct SimParams"},
  };
  // An extra member is ignored even when it nests, and an integer is accepted where f64 is
  // expected. "[true]" shows that element types are checked before the array length.
  for (const auto& c : cases) EXPECT_EQ(reason(read, c.value), c.reason) << c.value;

  // Seed and priority both missing: the first in field order is named.
  std::string neither = params_with("seed", "");
  // Cuts the priority member out by cutting from it to the next member, which relies on the two
  // being adjacent in write order.
  neither = neither.substr(0, neither.find(",\"priority\"")) +
            neither.substr(neither.find(",\"starlink_capacity_factor\""));
  EXPECT_EQ(reason(read, neither), "missing field `seed`");

  SimParams p;
  p.seed = 42;
  p.adoption = 0.75;
  p.ships = false;
  // Round trip with non-default values shows the writer and reader agree on every changed member.
  EXPECT_EQ(read_sim_params(json(params_json(p))), p);
  EXPECT_EQ(read_sim_params(json(array)), SimParams{});
}

TEST(ShellArgs, Focus) {
  // The tag may be a plain string or a single-key map to null; the object form ignores member
  // order and extra members; the array form needs exactly the tag and the value.
  const auto read = [](const JsonValue& v) { read_focus(&v); };
  const struct {
    const char* value;
    const char* reason;
  } cases[] = {
      {R"({"type":"kind","value":"fire"})", ""},
      {R"({"value":"fire","type":"kind","other":1})", ""},
      {R"({"type":"message","value":12})", ""},
      {R"({"type":{"kind":null},"value":"fire"})", ""},
      {R"(["kind","road_cut"])", ""},
      {R"({"type":"message","value":12.5})", "invalid type: floating point `12.5`, expected u32"},
      {R"({"type":"kind","value":3})", "invalid type: integer `3`, expected string or map"},
      {R"({"type":"kind","value":"Fire"})",
       "unknown variant `Fire`, expected one of `tsunami_warning`, `official`, `trapped`, "
       "`fake_rescue`, `road_cut`, `road_open`, `need_water`, `need_food`, `surplus`, "
       "`roster`, `isolated`, `fire`"},
      {R"({"type":"kind","value":{"fire":null,"official":null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"type":"kind","value":{"fire":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"type":"kinds","value":"fire"})",
       "unknown variant `kinds`, expected `kind` or `message`"},
      {R"({"type":7,"value":"fire"})", "invalid type: integer `7`, expected string or map"},
      {R"({"type":{},"value":"fire"})", "invalid value: map, expected map with a single key"},
      {R"({"type":{"kind":0},"value":"fire"})", "invalid type: integer `0`, expected unit"},
      {R"({"value":"fire"})", "missing field `type`"},
      {R"({"type":"kind"})", "missing field `value`"},
      {R"([])", "invalid length 0, expected adjacently tagged enum Focus"},
      {R"(["kind"])", "invalid length 1, expected adjacently tagged enum Focus"},
      {R"(["kind","fire",1])", "invalid length 3, expected fewer elements in array"},
      {R"([{"kind":null},"fire"])", "invalid type: map, expected variant identifier"},
      {R"(["x"])", "unknown variant `x`, expected `kind` or `message`"},
      {"true", "invalid type: boolean `true`, expected adjacently tagged enum Focus"},
  };
  // A kind value must name a variant exactly, case included, and a map form must hold one key
  // whose value is null.
  for (const auto& c : cases) EXPECT_EQ(reason(read, c.value), c.reason) << c.value;

  // read_focus takes a pointer so an absent key and a JSON null both mean no focus.
  EXPECT_FALSE(read_focus(nullptr));
  EXPECT_FALSE(read_focus(&static_cast<const JsonValue&>(json("null"))));
  const std::optional<Focus> fire =
      read_focus(&static_cast<const JsonValue&>(json(R"({"type":"kind","value":"fire"})")));
  ASSERT_TRUE(fire);
  EXPECT_EQ(fire->type, Focus::Type::kind);
  EXPECT_EQ(fire->kind, MsgKind::fire);
  const std::optional<Focus> message =
      read_focus(&static_cast<const JsonValue&>(json(R"(["message",12])")));
  ASSERT_TRUE(message);
  EXPECT_EQ(message->type, Focus::Type::message);
  EXPECT_EQ(message->message, 12u);
}

TEST(ShellArgs, SweepRequest) {
  // The object form has optional hours (null allowed) and ignores extra members; the array form
  // takes three or four elements, the fourth being hours.
  const auto read = [](const JsonValue& v) { read_sweep_request(v); };
  const struct {
    const char* value;
    const char* reason;
  } cases[] = {
      {R"({"adoptions":[0,0.5],"seeds":2,"target":"all"})", ""},
      {R"({"adoptions":[],"seeds":0,"target":{"carnav":null},"hours":null,"x":1})", ""},
      {R"([[0.1],3,"students"])", ""},
      {R"([[0.1],3,"students",24])", ""},
      {R"({"adoptions":[0],"seeds":2.5,"target":"all"})",
       "invalid type: floating point `2.5`, expected u32"},
      {R"({"adoptions":[0],"seeds":2,"target":"everyone"})",
       "unknown variant `everyone`, expected one of `all`, `residents`, `students`, `carnav`"},
      {R"({"adoptions":0,"seeds":2,"target":"all"})",
       "invalid type: integer `0`, expected a sequence"},
      {R"({"adoptions":[0,"a"],"seeds":2,"target":"all"})",
       R"(invalid type: string "a", expected f64)"},
      {R"({"adoptions":[0],"seeds":2,"target":"all","hours":"1"})",
       R"(invalid type: string "1", expected f64)"},
      {R"({"target":"all"})", "missing field `adoptions`"},
      {R"({"adoptions":[]})", "missing field `seeds`"},
      {R"({"adoptions":[],"seeds":1})", "missing field `target`"},
      {R"([[0.1],3])", "invalid length 2, expected struct SweepRequest with 4 elements"},
      {R"([[0.1],3,"all",null,1])", "invalid length 5, expected fewer elements in array"},
      {R"("all")", R"(invalid type: string "all", expected struct SweepRequest)"},
  };
  // Missing fields are reported in the order adoptions, seeds, target.
  for (const auto& c : cases) EXPECT_EQ(reason(read, c.value), c.reason) << c.value;

  const SweepRequest r = read_sweep_request(json(R"({"adoptions":[0.5,0],"seeds":3,)"
                                                 R"("target":"residents","hours":24})"));
  EXPECT_EQ(r.adoptions, (std::vector<double>{0.5, 0.0}));
  EXPECT_EQ(r.seeds, 3u);
  EXPECT_EQ(r.target, SweepTarget::residents);
  EXPECT_EQ(r.hours, 24.0);
  // The three-element array leaves hours empty rather than zero.
  EXPECT_FALSE(read_sweep_request(json(R"([[],1,"all"])")).hours);
}

TEST(ShellArgs, CallArguments) {
  // A repeated key keeps its last value; members come out in byte order of their keys.
  const CallArgs args = call_args_from_body(R"({"b":1,"a":2,"b":3,"é":4,"Z":5})");
  ASSERT_FALSE(args.bytes_payload);
  std::vector<std::string> keys;
  for (const auto& m : args.object.members) keys.push_back(m.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"Z", "a", "b", "é"}));
  // The duplicate "b" resolves to its later value, 3.
  EXPECT_EQ(args.object.find("b")->number.u, 3u);

  // An empty or whitespace-only body is not a bytes payload.
  EXPECT_FALSE(call_args_from_body("").bytes_payload);
  EXPECT_FALSE(call_args_from_body("  \n").bytes_payload);
  // Anything that is not exactly one JSON object is a bytes payload: an array, a cut-off object,
  // trailing text, a stray byte, or null.
  for (const char* body : {"[1]", "{", "{\"a\":1}x", "\xff", "null"}) {
    EXPECT_TRUE(call_args_from_body(body).bytes_payload) << body;
  }
  // Nesting is bounded, not a crash.
  EXPECT_TRUE(call_args_from_body(std::string(100000, '[')).bytes_payload);
  EXPECT_TRUE(call_args_from_body("{\"a\":" + std::string(200, '[') + std::string(200, ']') + "}")
                  .bytes_payload);

  const CallArgs raw = call_args_from_body("\x01\x02");
  try {
    // Reading any key from a bytes payload throws CallRejected, whose text names the key and
    // command before the reason.
    read_arg(raw, "advance", "minutes", read_number);
    // Reached only if read_arg returns instead of throwing.
    ADD_FAILURE();
  } catch (const CallRejected& e) {
    EXPECT_EQ(e.text,
              "invalid args `minutes` for command `advance`: command advance expected a value "
              "for key minutes but the IPC call used a bytes payload");
  }
}

}  // namespace
}  // namespace quelta::shell
