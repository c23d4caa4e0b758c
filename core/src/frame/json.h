// The JSON writer behind every reply: compact text appended straight into one growing string,
// commas placed by the writer, non-finite floats as null. Also the serialisers of the reply
// records that live outside the running world (parameters, scenario list entries, view).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "spec/catalogue.h"
#include "spec/params.h"
#include "spec/records.h"

namespace quelta {

// Calls must form valid JSON (a key before each value inside an object, matching ends); the
// writer does not check. One flag is enough for commas: a value or a closed container means the
// next sibling needs one, while an opening bracket or a key means the next value does not.
struct JsonWriter {
  std::string out;
  bool need_comma = false;

  JsonWriter() { out.reserve(128); }

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view k);

  void string(std::string_view s);
  // u8 and u32 fields come here too.
  void u64(std::uint64_t v);
  void boolean(bool v);
  // Floats are formatted in their own width; NaN and the infinities become null.
  void f64(double v);
  void f32(float v);
  void null();

  // An optional 32-bit value where absence is stored as a non-finite value (times kept as
  // +infinity for "never"); written as null then.
  void opt_f32(float v) { f32(v); }
  // A fixed pair such as [latitude, longitude].
  void pair_f64(double a, double b);
};

// Appends `s` as a JSON string body with quotes; only '"', '\\' and bytes below 0x20 are escaped.
void append_json_string(std::string& out, std::string_view s);

void write_json(JsonWriter& w, const SimParams& p);
void write_json(JsonWriter& w, const ScenarioInfo& s);
void write_json(JsonWriter& w, const View& v);
void write_json(JsonWriter& w, const SourceRef& s);

// The list_scenarios reply: an array of the entries in the order given.
std::string scenario_list_json(const std::vector<ScenarioInfo>& list);

}  // namespace quelta
