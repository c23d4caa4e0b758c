// The JSON writer behind every reply: compact text appended straight into one growing string,
// commas placed by the writer, non-finite floats as null. Also the serialisers of the reply
// records shared by several replies (parameters, scenario list entries, view, counters, events,
// series points).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "metrics/run_summary.h"
#include "metrics/series_point.h"
#include "sim/messages.h"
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

  // One value by its type: texts, booleans, unsigned integers, floats in their own width, fixed
  // pairs, and optionals (null when absent).
  void value(std::string_view s) { string(s); }
  void value(const char* s) { string(s); }
  void value(const std::string& s) { string(s); }
  void value(bool v) { boolean(v); }
  void value(std::uint8_t v) { u64(v); }
  void value(std::uint32_t v) { u64(v); }
  void value(std::uint64_t v) { u64(v); }
  void value(double v) { f64(v); }
  void value(float v) { f32(v); }
  void value(const std::array<double, 2>& p) { pair_f64(p[0], p[1]); }
  void value(const std::array<float, 2>& p) {
    begin_array();
    f32(p[0]);
    f32(p[1]);
    end_array();
  }
  template <class T>
  void value(const std::optional<T>& v) {
    if (v) {
      value(*v);
    } else {
      null();
    }
  }
  template <class T>
  void value(const std::vector<T>& list) {
    begin_array();
    for (const T& item : list) item_or_record(item);
    end_array();
  }
  // A key and its value; records go through their own write_json.
  template <class T>
  void field(std::string_view k, const T& v) {
    key(k);
    item_or_record(v);
  }
  template <class T>
  void item_or_record(const T& v) {
    if constexpr (requires { value(v); }) {
      value(v);
    } else {
      write_json(*this, v);
    }
  }
};

// Appends `s` as a JSON string body with quotes; only '"', '\\' and bytes below 0x20 are escaped.
void append_json_string(std::string& out, std::string_view s);

void write_json(JsonWriter& w, const SimParams& p);
void write_json(JsonWriter& w, const ScenarioInfo& s);
void write_json(JsonWriter& w, const View& v);
void write_json(JsonWriter& w, const SourceRef& s);
void write_json(JsonWriter& w, const Counters& c);
void write_json(JsonWriter& w, const Event& e);
void write_json(JsonWriter& w, const SeriesPoint& p);
void write_json(JsonWriter& w, const DelayStat& d);
void write_json(JsonWriter& w, const RunSummary& s);

// The list_scenarios reply: an array of the entries in the order given.
std::string scenario_list_json(const std::vector<ScenarioInfo>& list);

}  // namespace quelta
