// Household table reading: lookup by name, line splitting, the number grammar and the
// skipping rules.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "spec/households.h"

namespace quelta {
namespace {

TEST(HouseholdTable, LookupByExactName) {
  EXPECT_TRUE(household_table("noto_households.csv").has_value());
  EXPECT_TRUE(household_table("shelter_households.csv").has_value());
  for (const char* name : {"", "Noto_households.csv", "noto_households.CSV", "noto_households.csv ",
                           "kawauchi_households.csv"}) {
    // Lookup is exact: an empty name, a different case, a trailing space or an unknown table all
    // give no value.
    EXPECT_FALSE(household_table(name).has_value()) << name;
  }
  // The first 46 characters are the shelter table's header row.
  EXPECT_EQ(household_table("shelter_households.csv")->substr(0, 46),
            "lat,lon,people,elderly,district,elev_m,coast_m");
}

TEST(HouseholdTable, NumberGrammar) {
  // 7 is a fallback that no valid field in the table parses to, so any rejected field shows up as
  // 7.
  const double inf = INFINITY;
  const struct {
    const char* field;
    double expected;
  } cases[] = {
      {"37.382082", 37.382082},
      {"-3", -3},
      {"+3", 3},
      {"5.", 5},
      {".5", 0.5},
      {"1e3", 1000},
      {"1E-2", 0.01},
      {"2.5e+1", 25},
      {"inf", inf},
      {"-Infinity", -inf},
      {"INF", inf},
      {"0", 0},
      {"", 7},
      {" 1", 7},
      {"1 ", 7},
      {".", 7},
      {"e5", 7},
      {"1e", 7},
      {"1e+", 7},
      {"0x10", 7},
      {"1,5", 7},
      {"--1", 7},
      {"infinite", 7},
      {"1.2.3", 7},
      {"\r", 7},
  };
  // The grammar takes an optional sign, digits with an optional leading or trailing dot, an
  // exponent with an optional sign, and inf or infinity in any case. Whitespace, hex, a comma, a
  // bare dot or exponent, and extra text all fall back.
  for (const auto& c : cases) {
    EXPECT_EQ(parse_table_number(c.field, 7), c.expected) << "field: '" << c.field << "'";
  }
  // NaN is accepted in either sign, but is checked with isnan because NaN never equals itself.
  EXPECT_TRUE(std::isnan(parse_table_number("NaN", 7)));
  EXPECT_TRUE(std::isnan(parse_table_number("-nan", 7)));
}

TEST(HouseholdTable, PeopleGrammar) {
  const struct {
    const char* field;
    std::uint32_t expected;
  } cases[] = {
      {"3", 3},   {"+3", 3}, {"007", 7}, {"0", 0},          {"4294967295", 4294967295u},
      {"", 1},    {"-1", 1}, {"-0", 1},  {"4294967296", 1}, {"2.0", 1},
      {"abc", 1}, {" 2", 1}, {"+", 1},   {"1e2", 1},
  };
  for (const auto& c : cases) {
    // Counts take an optional plus and leading zeros, up to 4294967295. A minus (even -0),
    // overflow, a decimal point, an exponent or a space gives the fallback 1.
    EXPECT_EQ(parse_table_count(c.field, 1), c.expected) << "field: '" << c.field << "'";
  }
}

struct Read {
  int draws = 0;
  std::vector<HouseholdRow> rows;
};

// `keep` is the sampling callback's answer. Each call is one draw, and a row is collected only
// when the answer is true.
Read read_all(std::string_view text, bool keep = true) {
  Read r;
  read_household_rows(
      text,
      [&] {
        ++r.draws;
        return keep;
      },
      [&](const HouseholdRow& row) { r.rows.push_back(row); });
  return r;
}

TEST(HouseholdTable, LinesAndFields) {
  const std::string text =
      "anything at all\r\n"
      "37.1,137.2,3,0.655,suzu:宝立町,3.0,75\r\n"
      "37.1,137.2,3,0.655,suzu:宝立町,3.0\r\n"              // six fields: skipped, no draw
      "37.1,137.2,2,0.5,suzu:上戸町,1.5,80,extra,more\r\n"  // fields after the seventh ignored
      ",,,,,,\r\n"                                          // every field takes its default
      "1,2,abc,x,d,y,\r\n"
      "1,2,0,0,d,0,0\n"    // a bare line feed ends a line too
      "1,2,1,0,d,0,12\r";  // no final line feed: the CR stays
  // The header line gets no draw, and the six-field line is skipped before drawing, so the seven
  // remaining lines give six draws.
  const Read r = read_all(text);
  EXPECT_EQ(r.draws, 6);
  ASSERT_EQ(r.rows.size(), 6u);
  EXPECT_EQ(r.rows[0].lat, 37.1);
  EXPECT_EQ(r.rows[0].people, 3u);
  EXPECT_EQ(r.rows[0].elderly, 0.655);
  EXPECT_EQ(r.rows[0].district, "suzu:宝立町");
  EXPECT_EQ(r.rows[0].elev_m, 3.0);
  EXPECT_EQ(r.rows[0].coast_m, 75.0);
  EXPECT_EQ(r.rows[1].district, "suzu:上戸町");
  EXPECT_EQ(r.rows[1].coast_m, 80.0);
  // An empty field takes its default: lat and lon 0, people 1, elderly 0.3, district empty, elev_m
  // 10, coast_m 5000.
  const HouseholdRow& d = r.rows[2];
  EXPECT_EQ(d.lat, 0.0);
  EXPECT_EQ(d.lon, 0.0);
  EXPECT_EQ(d.people, 1u);
  EXPECT_EQ(d.elderly, 0.3);
  EXPECT_EQ(d.district, "");
  EXPECT_EQ(d.elev_m, 10.0);
  EXPECT_EQ(d.coast_m, 5000.0);
  // Unparseable fields fall back one by one. "abc" gives people 1, while the empty last field
  // gives coast_m 5000.
  EXPECT_EQ(r.rows[3].people, 1u);
  EXPECT_EQ(r.rows[3].elderly, 0.3);
  EXPECT_EQ(r.rows[3].elev_m, 10.0);
  EXPECT_EQ(r.rows[4].people, 0u);
  // The trailing CR leaves "12\r", which the grammar rejects, so coast_m takes 5000.
  EXPECT_EQ(r.rows[5].coast_m, 5000.0);
}

TEST(HouseholdTable, SamplingDrawComesBeforeEverythingElse) {
  const std::string text = "h\r\na,b,1,0,unknown,0,0\r\nshort,line\r\n\r\n1,2,3,4,5,6,7\r\n";
  const Read dropped = read_all(text, false);
  // The draw happens before the fields are parsed, so "a,b" coordinates still draw. The two-field
  // line and the empty line do not.
  EXPECT_EQ(dropped.draws, 2);  // one per line with seven fields, unknown districts included
  EXPECT_TRUE(dropped.rows.empty());
  // With every draw kept, both seven-field lines become rows.
  EXPECT_EQ(read_all(text).rows.size(), 2u);
  // A header alone, or nothing, gives no rows.
  EXPECT_EQ(read_all("lat,lon,people,elderly,district,elev_m,coast_m\r\n").draws, 0);
  EXPECT_EQ(read_all("").draws, 0);
}

}  // namespace
}  // namespace quelta
