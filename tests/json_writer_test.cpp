/*
 * Checks the exact text that JsonWriter appends to its `out` string for doubles, floats, unsigned
 * integers, booleans, null, escaped strings, nested containers and the record writers. Each check
 * builds a fresh writer, calls its write methods in document order and compares `out` byte for
 * byte. Containers are opened and closed in matching pairs, and key() comes before each object
 * value. The number cases fix the shortest round-trip digits, where plain decimal gives way to
 * exponent form, the ".0" on whole values, and null for NaN and infinity.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "frame/json.h"

namespace quelta {
namespace {

// One expected result for f64: the double to write and the exact text it must produce.
struct F64Case {
  double v;
  const char* text;
};

struct F32Case {
  float v;
  const char* text;
};

// In these cases a double prints in plain decimal from 1e-5 up to just below 1e16, and in exponent
// form outside that range. The exponent has no padding, and a positive exponent keeps its '+'.
// Whole values get ".0", negative zero keeps its sign, and the digits are the fewest that read
// back to the same double. For example, 0.1 + 0.2 needs all 17 digits, "0.30000000000000004".
TEST(JsonNumber, F64Forms) {
  const std::vector<F64Case> cases = {
      {1.0, "1.0"},
      {100.0, "100.0"},
      {1440.0, "1440.0"},
      {12.34, "12.34"},
      {1234.5, "1234.5"},
      {0.00123, "0.00123"},
      {0.3, "0.3"},
      {1.0 / 3.0, "0.3333333333333333"},
      {0.1 + 0.2, "0.30000000000000004"},
      // A 32-bit value handed to a 64-bit field keeps all digits of its widening.
      {static_cast<double>(0.3f), "0.30000001192092896"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      // Lower end of the decimal range.
      {0.000001, "1e-6"},
      {1e-5, "0.00001"},
      {9.99e-6, "9.99e-6"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      // Upper end of the decimal range.
      {1e13, "10000000000000.0"},
      {1e15, "1000000000000000.0"},
      {1.5e15, "1500000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {9007199254740992.0, "9007199254740992.0"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {1.2345e20, "1.2345e+20"},
      {1e23, "1e+23"},
      {12345678901234567890.0, "1.2345678901234567e+19"},
      // Extremes; the smallest denormal also needs the nearest of the one-digit candidates.
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      // Negative values in every layout.
      {-1.5, "-1.5"},
      {-123.456, "-123.456"},
      {-0.00001, "-0.00001"},
      {-1e-7, "-1e-7"},
      {-1e15, "-1000000000000000.0"},
      {-1e16, "-1e+16"},
      {-std::numeric_limits<double>::max(), "-1.7976931348623157e+308"},
  };
  // A new writer for each case, so `out` holds this one value and no comma state is carried over
  // from an earlier case.
  for (const F64Case& c : cases) {
    JsonWriter w;
    w.f64(c.v);
    EXPECT_EQ(w.out, c.text) << "value " << c.v;
  }
}

// Floats are shortened in their own width, so 0.3f gives "0.3" and not the 17 digits of its
// widened double. The decimal range is narrower than for doubles: from 1e-6 up to just below 1e13.
// Beyond the digits a float needs, zeros are padded: 123456789012.0f keeps 8 digits and prints
// "123456790000.0". 16777217.0f is not representable and is stored as 16777216.
TEST(JsonNumber, F32FormsInOwnWidth) {
  const std::vector<F32Case> cases = {
      {1.0f, "1.0"},
      {100.0f, "100.0"},
      {1440.0f / 60.0f, "24.0"},
      {1.0f / 3.0f, "0.33333334"},
      {0.3f, "0.3"},
      {0.1f + 0.2f, "0.3"},
      {0.1f, "0.1"},
      {3.14159265f, "3.1415927"},
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      // Lower end of the decimal range.
      {0.000001f, "0.000001"},
      {9.9e-7f, "9.9e-7"},
      {1e-7f, "1e-7"},
      // Upper end of the decimal range.
      {1e12f, "1000000000000.0"},
      {9.99e12f, "9990000000000.0"},
      {123456789012.0f, "123456790000.0"},
      {1e13f, "1e+13"},
      {1e16f, "1e+16"},
      {16777217.0f, "16777216.0"},
      // Extremes; the smallest denormal also needs the nearest of the one-digit candidates.
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {std::numeric_limits<float>::min(), "1.1754944e-38"},
      {std::numeric_limits<float>::max(), "3.4028235e+38"},
      // Negative values in every layout.
      {-2.5f, "-2.5"},
      {-0.000001f, "-0.000001"},
      {-1e-7f, "-1e-7"},
      {-123456789012.0f, "-123456790000.0"},
      {-1e13f, "-1e+13"},
      {-std::numeric_limits<float>::max(), "-3.4028235e+38"},
  };
  for (const F32Case& c : cases) {
    JsonWriter w;
    w.f32(c.v);
    EXPECT_EQ(w.out, c.text) << "value " << c.v;
    // opt_f32 must give the same text as f32 for every value in the table, so both are checked in
    // the same loop.
    JsonWriter opt;
    opt.opt_f32(c.v);
    EXPECT_EQ(opt.out, c.text) << "optional value " << c.v;
  }
}

// NaN and both infinities become the bare literal null through f64, f32, opt_f32 and either half
// of pair_f64. Commas still separate them inside the array, and the pair stays a nested
// two-element array.
TEST(JsonNumber, NonFiniteIsNullInEveryFloatField) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const float nanf = std::numeric_limits<float>::quiet_NaN();
  const float inff = std::numeric_limits<float>::infinity();
  JsonWriter w;
  w.begin_array();
  w.f64(nan);
  w.f64(inf);
  w.f64(-inf);
  w.f32(nanf);
  w.f32(inff);
  w.f32(-inff);
  w.opt_f32(nanf);
  w.opt_f32(inff);
  w.opt_f32(-inff);
  w.pair_f64(nan, -inf);
  w.end_array();
  EXPECT_EQ(w.out, "[null,null,null,null,null,null,null,null,null,[null,null]]");
}

// Narrower unsigned values widen into u64 unchanged. The largest uint64_t prints all 20 digits,
// with no exponent and no ".0".
TEST(JsonNumber, IntegersAndBooleans) {
  JsonWriter w;
  w.begin_array();
  w.u64(0);
  w.u64(7);
  w.u64(std::uint8_t{255});
  w.u64(std::uint32_t{4294967295u});
  w.u64(std::numeric_limits<std::uint64_t>::max());
  w.boolean(true);
  w.boolean(false);
  w.null();
  w.end_array();
  EXPECT_EQ(w.out, "[0,7,255,4294967295,18446744073709551615,true,false,null]");
}

// `in` is a std::string so that an embedded NUL byte, built with the s suffix, stays part of the
// input.
struct StringCase {
  std::string in;
  const char* json;
};

TEST(JsonString, EscapesOnlyQuoteBackslashAndControls) {
  using namespace std::string_literals;
  const std::vector<StringCase> cases = {
      {"", R"("")"},
      {"a\"b\\c\td\x01"s + "e", R"("a\"b\\c\td\u0001e")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"\0\x0b\x1a\x1f"s, R"("\u0000\u000b\u001a\u001f")"},
      {"a/b\x7f", "\"a/b\x7f\""},
      {"避難所「川内村」", "\"避難所「川内村」\""},
      // Bytes that differ from '"', '\\' or a control only in the top bit stay raw.
      {"\xa2\xdc\x81\xa0\xa2\xdc\x81\xa0\xbf", "\"\xa2\xdc\x81\xa0\xa2\xdc\x81\xa0\xbf\""},
      // Escapes at the start, at word edges and at the end of longer text.
      {"\"abcdefghijklmno\"", R"("\"abcdefghijklmno\"")"},
      {"abcdefg\nhijklmnopqrs\\", R"("abcdefg\nhijklmnopqrs\\")"},
      {"\n\n\n\n\n\n\n\n\n", R"("\n\n\n\n\n\n\n\n\n")"},
  };
  for (const StringCase& c : cases) {
    JsonWriter w;
    w.string(c.in);
    EXPECT_EQ(w.out, c.json) << "input " << c.in;
  }
}

// The escaped form of one byte, written out from the rule itself.
std::string expected_byte(unsigned char b) {
  // The expected escape for one byte is computed here directly from the rule, independent of the
  // writer, so every byte value can be checked.
  switch (b) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\b':
      return "\\b";
    case '\t':
      return "\\t";
    case '\n':
      return "\\n";
    case '\f':
      return "\\f";
    case '\r':
      return "\\r";
    default:
      break;
  }
  if (b < 0x20) {
    static constexpr char kHex[] = "0123456789abcdef";
    return std::string("\\u00") + kHex[b >> 4] + kHex[b & 15];
  }
  return std::string(1, static_cast<char>(b));
}

TEST(JsonString, EveryByteAtEveryPositionOfTwoWords) {
  // Each of the 256 byte values is put at each of the 17 positions in a run of 'x', giving 4352
  // strings. The byte therefore appears at the start, in the middle and at the end of the text.
  constexpr int kLen = 17;
  for (int b = 0; b < 256; ++b) {
    for (int pos = 0; pos < kLen; ++pos) {
      std::string in(kLen, 'x');
      in[static_cast<std::size_t>(pos)] = static_cast<char>(b);
      // The expected output is the quoted run with only the one byte replaced by its escape. For
      // example, byte 10 at position 2 gives a quote, "xx", "\n", 14 'x' and a closing quote.
      const std::string want = "\"" + std::string(static_cast<std::size_t>(pos), 'x') +
                               expected_byte(static_cast<unsigned char>(b)) +
                               std::string(static_cast<std::size_t>(kLen - pos - 1), 'x') + "\"";
      JsonWriter w;
      w.string(in);
      // ASSERT stops at the first mismatch, so one fault does not flood the log with thousands of
      // failures.
      ASSERT_EQ(w.out, want) << "byte " << b << " at " << pos;
    }
  }
}

TEST(JsonWriterLayout, CommasInNestedContainers) {
  JsonWriter w;
  // A new writer already has at least 128 bytes reserved in `out`.
  EXPECT_GE(w.out.capacity(), 128u);
  // A comma goes before every value except the first in a container, and none goes after a key's
  // colon. Empty containers close straight away as "[]" or "{}", and keys are escaped like
  // strings, as "e\"f" shows.
  w.begin_object();
  w.key("a");
  w.begin_array();
  w.end_array();
  w.key("b");
  w.begin_array();
  w.u64(1);
  w.begin_object();
  w.end_object();
  w.begin_array();
  w.null();
  w.boolean(true);
  w.end_array();
  w.string("x");
  w.end_array();
  w.key("c");
  w.begin_object();
  w.key("d");
  w.boolean(false);
  w.key("e\"f");
  w.begin_object();
  w.end_object();
  w.end_object();
  w.key("g");
  // pair_f64 writes a two-element array of doubles, so the whole argument 1 appears as "1.0".
  w.pair_f64(1, -2.5);
  w.key("h");
  w.f32(0.5f);
  w.end_object();
  EXPECT_EQ(w.out, R"({"a":[],"b":[1,{},[null,true],"x"],"c":{"d":false,"e\"f":{}},"g":[1.0,-2.5],)"
                   R"("h":0.5})");
}

// The expected output for a default SimParams: 28 keys in a fixed order, with seed as an integer,
// whole doubles with ".0", and the flags as true or false.
constexpr const char* kDefaultParamsJson =
    R"({"seed":1,"adoption":0.3,"adoption_students":0.9,"elderly_adoption_factor":0.5,)"
    R"("staff_adoption":0.5,"population_scale":1.0,"mesh_range_m":40.0,)"
    R"("mesh_range_indoor_m":15.0,"ios_share":0.6,"discovery_s":10.0,"discovery_ios_s":60.0,)"
    R"("discovery_ios_pair_s":600.0,"mesh_contacts_per_min":1.0,"mesh_kbps":100.0,)"
    R"("mesh_setup_s":4.0,"carnav_adoption":0.0,"carnav_range_m":80.0,"carnav_connected":0.3,)"
    R"("starlink_fixed":true,"starlink_direct":false,"starlink_direct_data":false,"ships":true,)"
    R"("mobile_bs":true,"hq_appview":true,"roster_aggregation":true,"priority":true,)"
    R"("starlink_capacity_factor":1.0,"rescue_capacity_factor":1.0})";

// Every field distinct, and every flag flipped from its default, so a swapped or missing
// field shows.
SimParams distinct_params() {
  SimParams p;
  // The largest uint64_t checks that seed is written as an integer. A double could not hold this
  // value exactly.
  p.seed = 18446744073709551615ull;
  p.adoption = 0.01;
  p.adoption_students = 0.02;
  p.elderly_adoption_factor = 0.03;
  p.staff_adoption = 0.04;
  p.population_scale = 0.05;
  p.mesh_range_m = 6;
  p.mesh_range_indoor_m = 7;
  p.ios_share = 0.08;
  p.discovery_s = 9;
  p.discovery_ios_s = 10.5;
  p.discovery_ios_pair_s = 11;
  p.mesh_contacts_per_min = 12;
  p.mesh_kbps = 13;
  p.mesh_setup_s = 14;
  p.carnav_adoption = 0.15;
  p.carnav_range_m = 16;
  p.carnav_connected = 0.17;
  p.starlink_fixed = false;
  p.starlink_direct = true;
  p.starlink_direct_data = true;
  p.ships = false;
  p.mobile_bs = false;
  p.hq_appview = false;
  p.roster_aggregation = false;
  p.priority = false;
  p.starlink_capacity_factor = 2.7;
  // A whole value in a double field still prints as "28.0".
  p.rescue_capacity_factor = 28;
  return p;
}

constexpr const char* kDistinctParamsJson =
    R"({"seed":18446744073709551615,"adoption":0.01,"adoption_students":0.02,)"
    R"("elderly_adoption_factor":0.03,"staff_adoption":0.04,"population_scale":0.05,)"
    R"("mesh_range_m":6.0,"mesh_range_indoor_m":7.0,"ios_share":0.08,"discovery_s":9.0,)"
    R"("discovery_ios_s":10.5,"discovery_ios_pair_s":11.0,"mesh_contacts_per_min":12.0,)"
    R"("mesh_kbps":13.0,"mesh_setup_s":14.0,"carnav_adoption":0.15,"carnav_range_m":16.0,)"
    R"("carnav_connected":0.17,"starlink_fixed":false,"starlink_direct":true,)"
    R"("starlink_direct_data":true,"ships":false,"mobile_bs":false,"hq_appview":false,)"
    R"("roster_aggregation":false,"priority":false,"starlink_capacity_factor":2.7,)"
    R"("rescue_capacity_factor":28.0})";

// Both the default and the all-distinct parameters must match their expected text exactly, so any
// change of key order, key name or number form fails here.
TEST(JsonRecords, SimParamsWritesAll28KeysInOrder) {
  JsonWriter w;
  write_json(w, SimParams{});
  EXPECT_EQ(w.out, kDefaultParamsJson);
  JsonWriter d;
  write_json(d, distinct_params());
  EXPECT_EQ(d.out, kDistinctParamsJson);
}

ScenarioInfo sample_info() {
  ScenarioInfo s;
  s.id = "kawauchi";
  s.name = "川内村";
  s.description = "An \"isolated\" village\nafter the quake";
  s.start = "2011-03-11T14:46:00+09:00";
  s.duration_h = 72;
  s.defaults = distinct_params();
  return s;
}

TEST(JsonRecords, ScenarioInfoAndList) {
  // The expected entry: the description's quote and newline are escaped, duration_h 72 becomes
  // "72.0", and defaults is the nested parameter object.
  const std::string entry = std::string(R"({"id":"kawauchi","name":"川内村",)") +
                            R"("description":"An \"isolated\" village\nafter the quake",)" +
                            R"("start":"2011-03-11T14:46:00+09:00","duration_h":72.0,"defaults":)" +
                            kDistinctParamsJson + "}";
  JsonWriter w;
  write_json(w, sample_info());
  EXPECT_EQ(w.out, entry);

  // With only id set, the other strings write as "", duration_h as "0.0", and defaults as the
  // default parameters.
  ScenarioInfo second;
  second.id = "s";
  const std::string second_entry =
      std::string(R"({"id":"s","name":"","description":"","start":"","duration_h":0.0,)") +
      R"("defaults":)" + kDefaultParamsJson + "}";

  // scenario_list_json wraps write_json entries in an array, joined by commas. An empty list gives
  // "[]".
  EXPECT_EQ(scenario_list_json({}), "[]");
  EXPECT_EQ(scenario_list_json({sample_info()}), "[" + entry + "]");
  EXPECT_EQ(scenario_list_json({sample_info(), second}), "[" + entry + "," + second_entry + "]");
}

TEST(JsonRecords, ViewAndSourceRef) {
  JsonWriter w;
  w.begin_array();
  // A View writes center as a two-element array, then zoom and max_zoom. A default View still
  // carries max_zoom 18. A SourceRef writes label and url, and the url's '/', '?' and '&' stay
  // unescaped.
  write_json(w, View{{37.4, 140.5}, 12.5, 18.0});
  write_json(w, View{});
  write_json(w, SourceRef{"国土地理院 \"地図\"", "https://example.org/a?b=1&c=2"});
  w.end_array();
  EXPECT_EQ(w.out, R"([{"center":[37.4,140.5],"zoom":12.5,"max_zoom":18.0},)"
                   R"({"center":[0.0,0.0],"zoom":0.0,"max_zoom":18.0},)"
                   R"({"label":"国土地理院 \"地図\"","url":"https://example.org/a?b=1&c=2"}])");
}

}  // namespace
}  // namespace quelta
