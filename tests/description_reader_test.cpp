// Reading rules and messages of scenario descriptions: both record forms, defaults versus null,
// numbers, enumerations, places of failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "spec/description.h"

namespace quelta {
namespace {

template <class T>
std::string error_of(std::string_view text) {
  // T is built with T{} before reading, so every type tested here must be default-constructible; a
  // failed read leaves whatever that value holds unused.
  T value{};
  std::string error;
  // A successful read returns a fixed sentinel text instead of an empty string, so a case that
  // wrongly succeeds shows up in the failure diff as a readable mismatch against the expected
  // message.
  if (read_json_as(text, value, error)) return "(read without error)";
  return error;
}

template <class T>
T value_of(std::string_view text) {
  T value{};
  std::string error;
  // ADD_FAILURE is non-fatal: the test goes on and the caller still gets the value, so later
  // comparisons report their own mismatches too.
  if (!read_json_as(text, value, error)) {
    ADD_FAILURE() << "unexpected error: " << error << "\n  text: " << text;
  }
  return value;
}

// One table row: the input text and the exact message that reading it must give, place included.
struct ErrorCase {
  const char* text;
  const char* message;
};

// Takes a plain function pointer, so a template instance such as error_of<View> can be passed
// directly; `what` names the type in each failure so rows of different tables can be told apart.
void expect_errors(const char* what, std::string (*read)(std::string_view),
                   std::initializer_list<ErrorCase> cases) {
  for (const ErrorCase& c : cases) {
    EXPECT_EQ(read(c.text), c.message) << what << " text: " << c.text;
  }
}

// View needs `center` and `zoom`; `max_zoom` has a default. Places are 1-based lines and columns
// and point at the last character read, e.g. `{"zoom": 10}` is 12 characters long and its
// missing-field error is at column 12, the closing brace.
TEST(DescriptionReader, ViewRequiredDefaultsAndRepeats) {
  expect_errors(
      "View", error_of<View>,
      {
          {R"({"zoom": 10})", "missing field `center` at line 1 column 12"},
          {R"({})", "missing field `center` at line 1 column 2"},
          // Equal values still repeat the key; the place is the repeated key.
          {R"({"center":[1,2],"zoom":1,"zoom":1})", "duplicate field `zoom` at line 1 column 31"},
          // A key differing in case is skipped, so `zoom` is missing.
          {R"({"center":[1,2],"Zoom":1})", "missing field `zoom` at line 1 column 25"},
          // A field with a default does not take null.
          {R"({"center":[1,2],"zoom":1,"max_zoom":null})",
           "invalid type: null, expected f64 at line 1 column 40"},
          {R"({"center":[1,2],"zoom":"12"})",
           "invalid type: string \"12\", expected f64 at line 1 column 27"},
          {"[[37.27,136.98]]",
           "invalid length 1, expected struct View with 3 elements at line 1 column 16"},
          {"[[1,2],10,20,5]", "trailing characters at line 1 column 14"},
          {"[[1,2],10,]", "trailing comma at line 1 column 11"},
          {"[]", "invalid length 0, expected struct View with 3 elements at line 1 column 2"},
          {"\"v\"", "invalid type: string \"v\", expected struct View at line 1 column 3"},
          {"12", "invalid type: integer `12`, expected struct View at line 1 column 2"},
          {"{\n  \"zoom\": 1\n}", "missing field `center` at line 3 column 1"},
      });

  const View v = value_of<View>(R"({"center": [37.27, 136.98], "zoom": 10})");
  EXPECT_EQ(v.center, (Pair{37.27, 136.98}));
  EXPECT_EQ(v.zoom, 10.0);
  // Absent from the text, `max_zoom` takes its default of 18.
  EXPECT_EQ(v.max_zoom, 18.0);
  // The array form is positional and may stop early once the required fields are given: two
  // elements fill `center` and `zoom`, and the third takes its default, which is why a one-element
  // array is an invalid length but this one is not.
  EXPECT_EQ(value_of<View>("[[37.27, 136.98], 10]"), v);
  // Undeclared keys may repeat and their values are not looked at.
  EXPECT_EQ(value_of<View>(R"({"x":{"a":1,"a":[{}]},"center":[37.27,136.98],"x":2,"zoom":10})"
                           "\n"),
            v);
  // A key spelt with an escape matches.
  EXPECT_EQ(value_of<View>(R"({"center":[37.27,136.98],"\u007aoom":10})"), v);
  // Key order in the object form does not matter.
  EXPECT_EQ(value_of<View>(R"({"zoom":10,"center":[37.27,136.98]})"), v);
}

// Values under undeclared keys are not typed but are still fully parsed, so their syntax errors
// stop the read and are reported at their own place.
TEST(DescriptionReader, SyntaxErrorsInSkippedValues) {
  expect_errors(
      "View", error_of<View>,
      {
          {R"({"x":[1,],"center":[1,2],"zoom":1})", "expected value at line 1 column 9"},
          {R"({"x":tru,"center":[1,2],"zoom":1})", "expected ident at line 1 column 9"},
          {R"({"x":01})", "invalid number at line 1 column 7"},
          {R"({"x":"a)", "EOF while parsing a string at line 1 column 7"},
          {R"({"x":{"a" 1}})", "expected `:` at line 1 column 11"},
          {R"({"x":{1:1}})", "key must be a string at line 1 column 7"},
          {R"({"x":[1 2]})", "expected `,` or `]` at line 1 column 9"},
          {R"({"x":"\q"})", "invalid escape at line 1 column 8"},
          {R"({"x":[)", "EOF while parsing a list at line 1 column 6"},
          {R"({"center":[1,2],"zoom":1,})", "trailing comma at line 1 column 26"},
          {R"({"center":[1,2],"zoom":1)", "EOF while parsing an object at line 1 column 24"},
          {R"({"center":[1,2] "zoom":1})", "expected `,` or `}` at line 1 column 17"},
      });
  // A deeply nested skipped value is no problem; typed values never nest that deep.
  std::string deep =
      R"({"x":)" + std::string(500, '[') + std::string(500, ']') + R"(,"center":[1,2],"zoom":1})";
  // 500 levels of brackets under an undeclared key still read, and the declared fields after it
  // are taken as usual.
  EXPECT_EQ(value_of<View>(deep).zoom, 1.0);
}

// u32 accepts only integer literals from 0 to 4294967295; any fraction, exponent or minus zero
// makes the literal a float, rejected even when its value is whole, e.g. "1e2" is named `100.0`.
TEST(DescriptionReader, Numbers) {
  expect_errors(
      "u32", error_of<std::uint32_t>,
      {
          {"4294967296", "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
          {"-1", "invalid value: integer `-1`, expected u32 at line 1 column 2"},
          {"5.0", "invalid type: floating point `5.0`, expected u32 at line 1 column 3"},
          {"1e2", "invalid type: floating point `100.0`, expected u32 at line 1 column 3"},
          {"-0", "invalid type: floating point `-0.0`, expected u32 at line 1 column 2"},
          {"3.5", "invalid type: floating point `3.5`, expected u32 at line 1 column 3"},
          // Integers beyond 64 bits are still integers, named by their digits.
          {"18446744073709551616",
           "invalid value: integer `18446744073709551616`, expected u32 at line 1 column 20"},
          {"-9223372036854775809",
           "invalid value: integer `-9223372036854775809`, expected u32 at line 1 column 20"},
          {"-18446744073709551616",
           "invalid value: integer `-18446744073709551616`, expected u32 at line 1 column 21"},
          {"-9223372036854775808",
           "invalid value: integer `-9223372036854775808`, expected u32 at line 1 column 20"},
          // Floats are written positionally, never with an exponent.
          {"1e20",
           "invalid type: floating point `100000000000000000000.0`, expected u32 at line 1 column "
           "4"},
          {"1e-7", "invalid type: floating point `0.0000001`, expected u32 at line 1 column 4"},
          {"-2.5e-8",
           "invalid type: floating point `-0.000000025`, expected u32 at line 1 column 7"},
          {"1.5e16",
           "invalid type: floating point `15000000000000000.0`, expected u32 at line 1 column 6"},
          {"\"7\"", "invalid type: string \"7\", expected u32 at line 1 column 3"},
          {"true", "invalid type: boolean `true`, expected u32 at line 1 column 4"},
          {"[1]", "invalid type: sequence, expected u32 at line 1 column 0"},
      });
  // Both ends of the u32 range read exactly.
  EXPECT_EQ(value_of<std::uint32_t>("0"), 0u);
  EXPECT_EQ(value_of<std::uint32_t>("4294967295"), 4294967295u);

  // f64 errors come from malformed literals (a sign, point or exponent with no digits after it), a
  // leading plus, a second value, or a magnitude past the largest double.
  expect_errors("f64", error_of<double>,
                {
                    {"1e400", "number out of range at line 1 column 5"},
                    {"-", "EOF while parsing a value at line 1 column 1"},
                    {"1.", "EOF while parsing a value at line 1 column 2"},
                    {"1.e3", "invalid number at line 1 column 3"},
                    {"1e", "EOF while parsing a value at line 1 column 2"},
                    {"1ex", "invalid number at line 1 column 3"},
                    {"-x", "invalid number at line 1 column 2"},
                    {"+1", "expected value at line 1 column 1"},
                    {"1 2", "trailing characters at line 1 column 3"},
                    {"{}", "invalid type: map, expected f64 at line 1 column 0"},
                });
  EXPECT_EQ(value_of<double>("12"), 12.0);
  EXPECT_EQ(value_of<double>("-7"), -7.0);
  EXPECT_EQ(value_of<double>("2.5e-3"), 0.0025);
  // Underflow is not an error: 1e-400 reads as zero, while 1e400 overflows.
  EXPECT_EQ(value_of<double>("1e-400"), 0.0);
  // Integers past 64 bits are accepted as f64 and rounded: 2^64 + 1 lies within the 4096-wide
  // spacing of doubles at 2^64, so 18446744073709551617 rounds to 18446744073709551616.
  EXPECT_EQ(value_of<double>("18446744073709551616"), 18446744073709551616.0);
  EXPECT_EQ(value_of<double>("-18446744073709551617"), -18446744073709551616.0);
  // An integer of 400 digits is named as an integer elsewhere, but is too large for f64.
  const std::string huge = "1" + std::string(400, '0');
  // The text is 10^400, 401 characters, so the place is column 401; as a double it overflows,
  // while the u32 read names it by its digits as an integer.
  EXPECT_EQ(error_of<double>(huge), "number out of range at line 1 column 401");
  EXPECT_EQ(error_of<std::uint32_t>(huge),
            "invalid value: integer `" + huge + "`, expected u32 at line 1 column 401");
  // Spaces, tabs, carriage returns and newlines around the value are skipped on both sides.
  EXPECT_EQ(value_of<double>(" \t\r\n 1.786 \n"), 1.786);
}

// Random decimals are checked against the C library's strtod as the reference, in both the
// positional and exponent forms that %g produces.
TEST(DescriptionReader, DecimalsReadToTheNearestDouble) {
  // Short decimals take an exact shortcut; every form must agree with a correctly rounded
  // conversion.
  std::uint64_t x = 0x9E3779B97F4A7C15u;
  // A xorshift generator with a fixed seed makes the cases the same on every run; the seed must be
  // nonzero, since a zero state would stay zero.
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  char text[64];
  for (int i = 0; i < 20000; ++i) {
    // next() >> 11 keeps 53 bits, and ldexp by -53 scales them into [0, 1); the power of ten, from
    // 10^-20 to 10^19, spreads magnitudes over about forty decades.
    const double magnitude = std::ldexp(static_cast<double>(next() >> 11), -53) *
                             std::pow(10.0, static_cast<int>(next() % 40) - 20);
    // 1 to 17 significant digits; 17 is enough to single out any double, so the longest texts are
    // the hardest to round.
    const int digits = 1 + static_cast<int>(next() % 17);
    // %g switches to an exponent when the decimal exponent is below -4 or not less than the
    // precision, e.g. 0.0012345 at 3 digits prints as "0.00123" but 12345 at 3 digits as
    // "1.23e+04".
    std::snprintf(text, sizeof text, "%.*g", digits, (next() & 1) ? -magnitude : magnitude);
    EXPECT_EQ(value_of<double>(text), std::strtod(text, nullptr)) << text;
  }
  // Fixed hard cases: 9007199254740993 lies halfway between two doubles, and the list reaches the
  // smallest subnormal, the smallest normal and the largest finite double.
  for (const char* t : {"0.1", "0.3", "37.47776", "137.09929", "9007199254740993", "1e22", "1e23",
                        "4.9e-324", "2.2250738585072014e-308", "1.7976931348623157e308", "-0.0"}) {
    EXPECT_EQ(value_of<double>(t), std::strtod(t, nullptr)) << t;
  }
  // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign of zero is checked separately, for both
  // the fractional and the integer spelling.
  EXPECT_TRUE(std::signbit(value_of<double>("-0.0")));
  EXPECT_TRUE(std::signbit(value_of<double>("-0")));
}

// A boolean accepts only the literals true and false; numbers, null and quoted words are type
// errors naming what was found.
TEST(DescriptionReader, BoolsTextsAndStrings) {
  expect_errors(
      "bool", error_of<bool>,
      {
          {"0", "invalid type: integer `0`, expected a boolean at line 1 column 1"},
          {"-36893488147419103232",
           "invalid type: integer `-36893488147419103232`, expected a boolean at line 1 column 21"},

          {"null", "invalid type: null, expected a boolean at line 1 column 4"},
          {"\"true\"", "invalid type: string \"true\", expected a boolean at line 1 column 6"},
      });
  // 1e300 is named in positional form: a 1, three hundred zeros and ".0".
  EXPECT_EQ(error_of<bool>("1e300"), "invalid type: floating point `1" + std::string(300, '0') +
                                         ".0`, expected a boolean at line 1 column 5");
  // Raw control characters inside a string are rejected, and a high surrogate escape must be
  // followed by a low one.
  expect_errors("string", error_of<std::string>,
                {
                    {"null", "invalid type: null, expected a string at line 1 column 4"},
                    {"\"a\x01\"",
                     "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
                     "column 3"},
                    {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 7"},
                });
  EXPECT_EQ(value_of<std::string>(R"("a\"b\\c\/\n\t\u00e9\ud83d\ude00")"),
            "a\"b\\c/\n\t\xc3\xa9\xf0\x9f\x98\x80");
  // Non-ASCII UTF-8 in the input passes through unchanged.
  EXPECT_EQ(value_of<std::string>("\"suzu:上戸町\""), "suzu:上戸町");
  // A quoted string in a message escapes quotes and backslashes.
  EXPECT_EQ(error_of<double>(R"("say \"hi\"\\")"),
            "invalid type: string \"say \\\"hi\\\"\\\\\", expected f64 at line 1 column 14");
}

// Pair takes exactly two numbers and Triple exactly three; too few is an invalid length, while an
// extra element is reported as trailing characters at its place.
TEST(DescriptionReader, PairsAndTriples) {
  expect_errors(
      "pair", error_of<Pair>,
      {
          {"[1]", "invalid length 1, expected an array of length 2 at line 1 column 3"},
          {"[]", "invalid length 0, expected an array of length 2 at line 1 column 2"},
          {"[1,2,3]", "trailing characters at line 1 column 6"},
          {R"({"a":1})", "invalid type: map, expected an array of length 2 at line 1 column 0"},
          {"[1,\"x\"]", "invalid type: string \"x\", expected f64 at line 1 column 6"},
      });
  EXPECT_EQ(value_of<Pair>("[37.4038433, 137.2377717]"), (Pair{37.4038433, 137.2377717}));
  EXPECT_EQ(error_of<Triple>("[0.5, 0.97]"),
            "invalid length 2, expected an array of length 3 at line 1 column 11");
  EXPECT_EQ(value_of<Triple>("[0.5,0.97,0.75]"), (Triple{0.5, 0.97, 0.75}));
  // A Schedule is a sequence: empty is accepted, null is not.
  EXPECT_EQ(value_of<Schedule>("[]"), Schedule{});
  EXPECT_EQ(error_of<Schedule>("null"),
            "invalid type: null, expected a sequence at line 1 column 4");
}

// An enumeration is read from a bare string or from a one-key object whose value is null; names
// are case-sensitive, and any other kind of input fails with "expected value" before a name is
// looked at.
TEST(DescriptionReader, Enumerations) {
  const char* all_kinds =
      "one of `shelter`, `hq`, `fire`, `hospital`, `building`, `open`, `depot`, `signal_spot`, "
      "`high_ground`";
  expect_errors(
      "SiteKind", error_of<SiteKind>,
      {
          {R"({"shelter":0})", "invalid type: integer `0`, expected unit at line 1 column 12"},
          {"0", "expected value at line 1 column 1"},
          {"null", "expected value at line 1 column 1"},
          {"{}", "expected value at line 1 column 2"},
          {"[]", "expected value at line 1 column 1"},
      });
  // An unknown name lists every accepted name in order, whether it came as a string or as an
  // object key.
  EXPECT_EQ(error_of<SiteKind>("\"Shelter\""), std::string("unknown variant `Shelter`, expected ") +
                                                   all_kinds + " at line 1 column 9");
  EXPECT_EQ(error_of<SiteKind>(R"({"bunker":null})"),
            std::string("unknown variant `bunker`, expected ") + all_kinds + " at line 1 column 9");
  EXPECT_EQ(value_of<SiteKind>(R"({"shelter":null})"), SiteKind::shelter);
  EXPECT_EQ(value_of<SiteKind>("\"high_ground\""), SiteKind::high_ground);
  EXPECT_EQ(value_of<BroadcastKind>("\"tsunami_update\""), BroadcastKind::tsunami_update);
  EXPECT_EQ(error_of<BroadcastChannel>("\"sms\""),
            "unknown variant `sms`, expected one of `tv`, `radio`, `musen`, `cell_broadcast`, "
            "`internet` at line 1 column 5");
}

// Only `a` and `b` are required; the rest take defaults, with the optional cut and length left
// empty.
TEST(DescriptionReader, RoadsCutsAndExits) {
  const RoadSpec r = value_of<RoadSpec>(R"(["n1","n2"])");
  EXPECT_EQ(r.a, "n1");
  EXPECT_EQ(r.b, "n2");
  EXPECT_EQ(r.name, "");
  EXPECT_EQ(r.winding, 1.35);
  EXPECT_EQ(r.speed_kmh, 35.0);
  EXPECT_FALSE(r.cut.has_value());
  EXPECT_FALSE(r.length_m.has_value());
  EXPECT_TRUE(r.geom.empty());
  // The object form with a null optional and an undeclared key of any shape gives the same road.
  EXPECT_EQ(value_of<RoadSpec>(R"({"a":"n1","b":"n2","cut":null,"comment":[1,{"x":2}]})"), r);

  const RoadSpec c = value_of<RoadSpec>(R"({"a":"x","b":"y","cut":{"until_h":50}})");
  ASSERT_TRUE(c.cut.has_value());
  // In a cut only `until_h` is required; the other three fields default.
  EXPECT_EQ(*c.cut, (CutSpec{0, 50, false, ""}));

  expect_errors(
      "RoadSpec", error_of<RoadSpec>,
      {
          {R"({"a":"x","b":"y","cut":{"from_h":1}})",
           "missing field `until_h` at line 1 column 35"},
          {R"({"a":"x","b":"y","cut":[]})",
           "invalid length 1, expected struct CutSpec with 4 elements at line 1 column 25"},
          {R"({"a":"x","b":"y","cut":[5]})",
           "invalid length 1, expected struct CutSpec with 4 elements at line 1 column 26"},
          {R"({"a":"x","name":"p","name":"q","b":"y"})",
           "duplicate field `name` at line 1 column 26"},
          {R"({"b":"y"})", "missing field `a` at line 1 column 9"},
      });

  // Four positional elements fill an exit; `internet` then defaults to true, and given explicitly
  // it must be a boolean.
  const ExitSpec e = value_of<ExitSpec>(R"(["k","金沢方面","n0",[[0,4.0]]])");
  EXPECT_TRUE(e.internet);
  EXPECT_EQ(
      error_of<ExitSpec>(R"({"id":"k","name":"n","node":"n0","travel_h":[],"internet":"no"})"),
      "invalid type: string \"no\", expected a boolean at line 1 column 62");
}

// Six positional fields are required out of seventeen; shares and ratios take their defaults, and
// every optional stays empty.
TEST(DescriptionReader, SettlementsAndSites) {
  const SettlementSpec s =
      value_of<SettlementSpec>(R"(["suzu:上戸町","上戸町","suzu",[37.42,137.24],446,1683])");
  EXPECT_EQ(s.elderly, 0.3);
  EXPECT_EQ(s.tsunami_zone, 0.0);
  EXPECT_EQ(s.collapse, 0.0);
  EXPECT_EQ(s.evac_ratio, 0.3);
  EXPECT_EQ(s.car_ratio, 0.0);
  EXPECT_TRUE(s.shelters.empty());
  EXPECT_FALSE(s.tsunami_arrival_h || s.node || s.tsunami_height_m || s.tsunami_flee_m ||
               s.leaders_per_100);
  // Naming an optional with null in the object form equals leaving it out.
  EXPECT_EQ(
      value_of<SettlementSpec>(
          R"({"id":"suzu:上戸町","name":"上戸町","zone":"suzu","pos":[37.42,137.24],"pop":446,)"
          R"("radius_m":1683,"tsunami_arrival_h":null})"),
      s);
  expect_errors("SettlementSpec", error_of<SettlementSpec>,
                {
                    {R"(["a","b","z",[1,2],446])",
                     "invalid length 5, expected struct SettlementSpec with 17 elements at line 1 "
                     "column 23"},
                    {R"({"name":"b","zone":"z","pos":[1,2],"pop":1})",
                     "missing field `id` at line 1 column 43"},
                    {R"({"id":"a","name":"b","zone":"z","pos":[1,2],"pop":1})",
                     "missing field `radius_m` at line 1 column 52"},
                    {R"(["a","b","z",[1,2],446.0,1])",
                     "invalid type: floating point `446.0`, expected u32 at line 1 column 24"},
                    {R"(["a","b","z",[1,2],-1,1])",
                     "invalid value: integer `-1`, expected u32 at line 1 column 21"},
                });

  // Five positional fields make a site; the rest default to zero, false or empty.
  const SiteSpec site = value_of<SiteSpec>(R"(["S1","学校","shelter","suzu",[37.4,137.2]])");
  EXPECT_EQ(site.radius_m, 40.0);
  EXPECT_EQ(site.capacity, 0u);
  EXPECT_FALSE(site.designated);
  EXPECT_EQ(site.stock_water_l, 0.0);
  EXPECT_EQ(site.occupancy, 0u);
  EXPECT_FALSE(site.floor || site.known_to_hq || site.power_from_h || site.starlink_from_h ||
               site.fixed_from_h || site.satphone_from_h || site.peak_observed || site.note);
  // `kind` may take the object form here too, and `capacity` holds the largest u32.
  const SiteSpec floor = value_of<SiteSpec>(
      R"({"id":"S","name":"n","kind":{"shelter":null},"zone":"z","pos":[1,2],"floor":[70,45],)"
      R"("capacity":4294967295,"peak_observed":900})");
  EXPECT_EQ(floor.floor, (Pair{70, 45}));
  EXPECT_EQ(floor.capacity, 4294967295u);
  EXPECT_EQ(floor.peak_observed, 900u);
  EXPECT_EQ(error_of<SiteSpec>(
                R"({"id":"S","name":"n","kind":"shelter","zone":"z","pos":[1,2],"floor":[70]})"),
            "invalid length 1, expected an array of length 2 at line 1 column 73");
}

// The two fields of TowerGen are both required; with both missing, `radius_m` is the one named.
TEST(DescriptionReader, StationsAndServices) {
  const TowerGen t = value_of<TowerGen>(R"({"radius_m":3000,"people_per_tower":800})");
  EXPECT_TRUE(t.extra.empty());
  EXPECT_EQ(t.battery_h, (Pair{3.0, 24.0}));
  EXPECT_EQ(value_of<TowerGen>("[3000,800]"), t);
  EXPECT_EQ(error_of<TowerGen>(R"({"radius_m":3000})"),
            "missing field `people_per_tower` at line 1 column 17");
  EXPECT_EQ(error_of<TowerGen>(R"({})"), "missing field `radius_m` at line 1 column 2");

  // Two empty sequences fill the required fields of Congestion, and the rate defaults to 40.
  EXPECT_EQ(value_of<Congestion>("[[],[]]").fire_lines_per_h, 40.0);
  EXPECT_EQ(error_of<BroadcastSpec>(R"([1,"official","t"])"),
            "invalid length 4, expected struct BroadcastSpec with 6 elements at line 1 column 18");
  // Repeated channels are kept as given, so the list has three entries with `tv` twice.
  const BroadcastSpec b =
      value_of<BroadcastSpec>(R"([1,"official","t",[],["tv","tv","internet"]])");
  EXPECT_FALSE(b.expires_h.has_value());
  EXPECT_EQ(b.channels.size(), 3u);
  EXPECT_EQ(value_of<MobileBsSpec>(R"(["m",[1,2],0,250,["docomo"]])").satellite, false);
  EXPECT_EQ(error_of<ShipSpec>(R"(["s",[1,2],0,1,4000,[]])"),
            "invalid length 6, expected struct ShipSpec with 7 elements at line 1 column 23");
}

// Optional and defaulted fields of rescue and supply stay empty or take their defaults when left
// out, as shown per field.
TEST(DescriptionReader, RescueSupplyBehaviourHazards) {
  const RescueSpec r = value_of<RescueSpec>(
      R"({"teams":[[0,2]],"duration_h":[1,3],"search_find_per_h":0.1,"search_from_h":6,)"
      R"("survival":[[0,1]],"light_share":0.8,"neighbor_rescue_h":1,"trapped_per_person_collapsed":0})");
  EXPECT_FALSE(r.base.has_value());
  EXPECT_EQ(r.local_teams, 0u);
  EXPECT_TRUE(r.helicopters.empty());
  EXPECT_EQ(error_of<RescueSpec>(R"([null,[[0,2]]])"),
            "invalid length 3, expected struct RescueSpec with 11 elements at line 1 column 14");
  EXPECT_EQ(error_of<RescueSpec>(R"({"duration_h":[1,3]})"),
            "missing field `teams` at line 1 column 20");

  // Ten positional elements fill a supply section, with a null depot; the liaison fields take
  // their defaults.
  const SupplySpec s = value_of<SupplySpec>(R"([null,[[0,0]],[[0,0]],[[0,0]],1,1,3,3,4,6])");
  EXPECT_FALSE(s.depot.has_value());
  EXPECT_EQ(s.liaisons_per_zone, 2u);
  EXPECT_EQ(s.liaison_from_h, 6.0);

  // The 22 keys every behaviour section must give; read alone they give the same value as
  // section_default().
  const std::string behaviour22 =
      R"({"evac_delay_h":1,"self_evac_tsunami":0.6,"warned_evac_tsunami":0.85,"talk_per_h":2,)"
      R"("talk_items":2,"trips_per_day":0.5,"signal_trip_share":0.2,"leave_per_day":0.01,)"
      R"("phone_by_age":[0.4,0.95,0.7],"family_outside":0.8,"phone_tries_per_h":2,)"
      R"("drain_per_h":0.03,"mesh_drain_per_h":0.008,"charge_per_h":0.4,"car_charge":0.3,)"
      R"("sns_post":0.2,"broadcast_per_h":0.5,"radio_without_power":0.3,"board_read_h":6,)"
      R"("report_in_person":0.5,"household_size":2.3,"staff_ratio":0.02})";
  const BehaviorSpec b = value_of<BehaviorSpec>(behaviour22);
  EXPECT_EQ(b.leaders_per_100, 1.0);
  EXPECT_EQ(b.rounds_h, 36.0);
  EXPECT_EQ(b.report_safety_to_hq, 0.0);
  EXPECT_EQ(b, BehaviorSpec::section_default());
  std::string no_report = behaviour22;
  // The replaced text `"report_in_person":0.5,` is 23 characters, comma included, so the key goes
  // and the object stays well formed.
  no_report.replace(no_report.find(R"("report_in_person":0.5,)"), 23, "");
  // Only the message's start is checked, since its place depends on where the key was.
  EXPECT_NE(error_of<BehaviorSpec>(no_report).find("missing field `report_in_person`"),
            std::string::npos);
  std::string float_items = behaviour22;
  // `"talk_items":2` is 14 characters; writing 2.0 makes it a float, which a u32 field rejects.
  float_items.replace(float_items.find(R"("talk_items":2)"), 14, R"("talk_items":2.0)");
  EXPECT_NE(
      error_of<BehaviorSpec>(float_items).find("invalid type: floating point `2.0`, expected u32"),
      std::string::npos);

  // Every field of HazardSpec has a default, so an empty object and an empty array both give the
  // default value.
  EXPECT_EQ(value_of<HazardSpec>("{}"), HazardSpec{});
  EXPECT_EQ(value_of<HazardSpec>("[]"), HazardSpec{});
  EXPECT_EQ(error_of<FireSpec>(R"(["輪島朝市通り",[37.39,136.9]])"),
            "invalid length 2, expected struct FireSpec with 3 elements at line 1 column 36");
}

// An optional field such as `roams_on` takes null, whereas `water_out` below, which has a default,
// rejects it.
TEST(DescriptionReader, CarriersZonesAndOverrides) {
  const CarrierSpec c =
      value_of<CarrierSpec>(R"({"id":"au","name":"au","share":0.3,"roams_on":null})");
  EXPECT_FALSE(c.roams_on.has_value());
  EXPECT_EQ(c.outage_factor, 1.0);
  EXPECT_FALSE(c.direct_to_cell);
  EXPECT_EQ(error_of<CarrierSpec>(R"({"name":"au"})"), "missing field `id` at line 1 column 13");
  // Five positional elements fill a zone; the rest default, e.g. `musen_ok` to 0.5, while four
  // elements are too few.
  const ZoneSpec z = value_of<ZoneSpec>(R"(["suzu","珠洲市",[],[],[]])");
  EXPECT_TRUE(z.water_out.empty());
  EXPECT_EQ(z.musen_ok, 0.5);
  EXPECT_EQ(error_of<ZoneSpec>(R"(["suzu","珠洲市",[],[]])"),
            "invalid length 4, expected struct ZoneSpec with 7 elements at line 1 column 26");
  EXPECT_EQ(
      error_of<ZoneSpec>(
          R"({"id":"s","name":"n","power_out":[],"cell_out":[],"fixed_out":[],"water_out":null})"),
      "invalid type: null, expected a sequence at line 1 column 81");

  // All fields of ParamOverrides may be left out; in the array form null leaves a field empty, and
  // a later element still sets its own field.
  EXPECT_EQ(value_of<ParamOverrides>("{}"), ParamOverrides{});
  EXPECT_EQ(value_of<ParamOverrides>("[]"), ParamOverrides{});
  const ParamOverrides o = value_of<ParamOverrides>(R"([null,0.2])");
  EXPECT_FALSE(o.population_scale.has_value());
  EXPECT_EQ(o.adoption, 0.2);
}

}  // namespace
}  // namespace quelta
