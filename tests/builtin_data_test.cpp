// The compiled-in data of the built-in scenarios shelter and noto and their household tables:
// the published figures, read back through the catalogue and the household table reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>
#include <numeric>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "spec/catalogue.h"
#include "spec/households.h"
#include "spec/records.h"

namespace quelta {
namespace {

// Looks a scenario up by id in the built-in list, which is built once on the first call and kept
// in a function-local static, so every returned reference stays valid until the program ends. An
// unknown id records a non-fatal failure and returns a default-constructed spec, so the calling
// test carries on and fails on its counts instead of crashing.
const ScenarioSpec& scenario(std::string_view id) {
  static const std::vector<ScenarioSpec> all = builtin_scenarios();
  for (const ScenarioSpec& s : all)
    if (s.id == id) return s;
  ADD_FAILURE() << "no built-in scenario " << id;
  // Static, so the reference handed back for an unknown id still points at a live object after the
  // function returns.
  static const ScenarioSpec none;
  return none;
}

// One household row as the reader reports it, with the district held as its own std::string and
// the raw text of the row as it stands in the table, so failure messages and exemption lists can
// quote the row exactly.
struct Row {
  HouseholdRow r;
  std::string district;
  std::string line;
};

// Reads a compiled-in household table and returns its rows in order, or an empty vector when the
// table does not exist. The first callback given to the reader answers true every time. The second
// appends each row as it comes. The raw lines are then paired with the rows by position. This
// pairing holds only if the reader reports one row per line, in file order, after a single header
// line.
std::vector<Row> rows_of(std::string_view table) {
  std::vector<Row> out;
  const auto text = household_table(table);
  if (!text) return out;
  read_household_rows(
      *text, [] { return true; },
      [&](const HouseholdRow& r) {
        out.push_back({r, std::string(r.district), {}});
      });
  // The raw lines, for the published rows.
  std::size_t pos = text->find('\n') + 1, k = 0;
  while (pos < text->size() && k < out.size()) {
    const std::size_t nl = text->find('\n', pos);
    // The length nl - pos - 1 drops the last character before each newline, which is the carriage
    // return in the CRLF tables checked below. For example, "a,b\r\n" at pos 0 has nl 4 and gives
    // the three characters "a,b".
    out[k++].line = std::string(text->substr(pos, nl - pos - 1));
    pos = nl + 1;
  }
  return out;
}

double haversine(const Pair& a, const Pair& b) {
  const double r = M_PI / 180;
  const double s =
      std::pow(std::sin((b[0] - a[0]) * r / 2), 2) +
      std::cos(a[0] * r) * std::cos(b[0] * r) * std::pow(std::sin((b[1] - a[1]) * r / 2), 2);
  return 2 * 6371008.8 * std::asin(std::min(1.0, std::sqrt(s)));
}

// Length along the ground of a drawn course: the sum of the great-circle distances between
// consecutive points. A course of zero or one point has length 0.
double course_length(const std::vector<Pair>& g) {
  double s = 0;
  for (std::size_t i = 1; i < g.size(); ++i) s += haversine(g[i - 1], g[i]);
  return s;
}

// Takes its argument by value and sorts the copy. An odd count gives the middle value, and an even
// count gives the mean of the two middle ones, so {1, 2, 3, 4} gives 2.5. It needs at least one
// value.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// std::count_if with the result cast to std::size_t, so the count compares directly with unsigned
// literals such as 39u without sign warnings.
template <class T, class F>
std::size_t count_if_all(const std::vector<T>& v, F f) {
  return static_cast<std::size_t>(std::count_if(v.begin(), v.end(), f));
}

// False when the optional is empty, and otherwise an exact floating-point comparison, so 0.05 must
// be stored as the very same double the literal gives.
bool optional_eq(const std::optional<double>& o, double v) { return o && *o == v; }

// --- road network checks shared by both scenarios ---------------------------------------------

struct NetFacts {
  // Number of section ends at each node. Every listed node starts at 0, so a node that joins
  // nothing still shows up, with degree 0.
  std::map<std::string, int> degree;
  // Number of separate groups among the listed nodes once every section has joined its two ends.
  std::size_t components = 0;
  std::size_t self_loops = 0;
  // Unordered node pairs, not counting loops, joined by exactly two sections. Pairs joined three
  // or more times are not counted here.
  std::size_t doubled_pairs = 0;
};

// Gathers degree, loop, doubled-pair and connectedness facts with a union-find keyed by node id
// strings. Each listed node first becomes its own parent with degree 0. Each section then adds one
// to the degree at each end, counts its unordered node pair and merges the groups of its two ends.
// Components are counted as the distinct roots of the listed nodes only.
NetFacts net_facts(const ScenarioSpec& s) {
  NetFacts f;
  std::map<std::string, std::string> parent;
  for (const auto& n : s.road_nodes) {
    f.degree[n.id] = 0;
    parent[n.id] = n.id;
  }
  auto find = [&](std::string x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  };
  std::map<std::pair<std::string, std::string>, int> pairs;
  for (const auto& r : s.roads) {
    // A loop counts twice at its node, as each of its two ends does.
    f.degree[r.a]++;
    f.degree[r.b]++;
    if (r.a == r.b) f.self_loops++;
    // std::minmax orders the two ids, so a-b and b-a count as the same pair.
    pairs[std::minmax(r.a, r.b)]++;
    // Hangs the root of a's group under the root of b's. When both ends are already in one group
    // this sets the root's parent to itself, which changes nothing.
    parent[find(r.a)] = find(r.b);
  }
  for (const auto& [p, c] : pairs)
    if (p.first != p.second && c == 2) f.doubled_pairs++;
  std::set<std::string> roots;
  // Only the listed nodes are asked for their root, so a name used by a road but absent from
  // road_nodes does not add a component.
  for (const auto& n : s.road_nodes) roots.insert(find(n.id));
  f.components = roots.size();
  return f;
}

// Expected node and section counts and the exact extreme latitudes and longitudes over all node
// positions.
struct NetFigures {
  std::size_t nodes, sections;
  double lat_min, lat_max, lon_min, lon_max;
};

// Counts, node ids and bounds, connectedness, and every section's keys and drawing: it starts at
// node a, ends at node b, and for sections over 50 m its length along the ground is at most
// 1.2 % longer and at most 6 % shorter than length_m.
void check_roads_common(const ScenarioSpec& s, const NetFigures& want) {
  // ASSERT inside a helper returns only from this helper, not from the calling test. The checks
  // that follow are skipped for a network of the wrong size, while the caller goes on.
  ASSERT_EQ(s.road_nodes.size(), want.nodes) << "constraint: road node count";
  ASSERT_EQ(s.roads.size(), want.sections) << "constraint: section count";
  // Starting values far outside any real coordinate, so the first node sets both bounds. The
  // bounds are then compared exactly with the expected literals.
  double lat_min = 1e9, lat_max = -1e9, lon_min = 1e9, lon_max = -1e9;
  for (const auto& n : s.road_nodes) {
    lat_min = std::min(lat_min, n.pos[0]);
    lat_max = std::max(lat_max, n.pos[0]);
    lon_min = std::min(lon_min, n.pos[1]);
    lon_max = std::max(lon_max, n.pos[1]);
  }
  EXPECT_EQ(lat_min, want.lat_min) << "constraint: node latitude bounds";
  EXPECT_EQ(lat_max, want.lat_max) << "constraint: node latitude bounds";
  EXPECT_EQ(lon_min, want.lon_min) << "constraint: node longitude bounds";
  EXPECT_EQ(lon_max, want.lon_max) << "constraint: node longitude bounds";
  EXPECT_EQ(net_facts(s).components, 1u) << "constraint: one connected network";
  // A section passes when its drawn length divided by length_m lies in [0.94, 1.012]. For example,
  // a 1000 m section drawn 1015 m long gives 1.015 and fails, while one drawn 950 m long gives
  // 0.95 and passes.
  const double tolerance_short = 0.94, tolerance_long = 1.012;
  std::map<std::string, Pair> pos;
  for (const auto& n : s.road_nodes) pos[n.id] = n.pos;
  // Node ids must run n0, n1, n2 and so on in list order, so a node's id and its index always
  // agree.
  for (std::size_t i = 0; i < s.road_nodes.size(); ++i)
    ASSERT_EQ(s.road_nodes[i].id, "n" + std::to_string(i))
        << "constraint: node ids n0.. in list order";
  for (const auto& r : s.roads) {
    // Checked before pos is indexed, because operator[] would otherwise insert a zero position for
    // an unknown end without complaint.
    ASSERT_TRUE(pos.count(r.a) && pos.count(r.b))
        << "constraint: road ends name nodes " << r.a << " " << r.b;
    ASSERT_TRUE(r.length_m.has_value()) << "constraint: every section sets length_m";
    // A length equal to its own rounding is a whole number of metres.
    EXPECT_EQ(*r.length_m, std::round(*r.length_m)) << "constraint: whole metres";
    // The message states that no section sets winding, so every section is expected to carry the
    // value 1.35.
    EXPECT_EQ(r.winding, 1.35) << "constraint: no section sets winding";
    ASSERT_GE(r.geom.size(), 2u) << "constraint: every section sets geom";
    EXPECT_EQ(r.geom.front(), pos[r.a]) << "constraint: geom starts at node a (" << r.a << ")";
    EXPECT_EQ(r.geom.back(), pos[r.b]) << "constraint: geom ends at node b (" << r.b << ")";
    if (r.cut) {
      EXPECT_EQ(r.cut->from_h, 0.0) << "constraint: cuts never set from_h";
    }
    // Sections of 50 m or less are skipped because rounding to whole metres alone can move their
    // ratio by several percent: half a metre on 10 m is 5 %. Loops are skipped because their ends
    // coincide.
    if (*r.length_m > 50 && r.a != r.b) {
      const double ratio = course_length(r.geom) / *r.length_m;
      EXPECT_LE(ratio, tolerance_long)
          << "constraint: geom at most so much longer than length_m, " << r.a << "-" << r.b;
      EXPECT_GE(ratio, tolerance_short)
          << "constraint: geom at most so much shorter than length_m, " << r.a << "-" << r.b;
    }
  }
}

// Expected shortest and longest section in metres, total length in km with its allowed error, the
// number of two-point drawings and the most points in any drawing.
struct LengthFigures {
  double shortest, longest, total_km, total_tolerance_km;
  std::size_t two_point, most_points;
};

// Section lengths (shortest, longest, the total rounded as published) and drawing sizes.
void check_lengths_and_drawings(const ScenarioSpec& s, const LengthFigures& f) {
  std::vector<double> lengths;
  std::size_t two = 0, most = 0;
  for (const auto& r : s.roads) {
    // A section without length_m enters as -1, so it shows up as a wrong shortest length instead
    // of being silently skipped.
    lengths.push_back(r.length_m.value_or(-1));
    two += r.geom.size() == 2;
    most = std::max(most, r.geom.size());
  }
  // Stops the helper here, because min_element and max_element on an empty vector return end,
  // which must not be dereferenced.
  ASSERT_FALSE(lengths.empty()) << "constraint: sections";
  EXPECT_EQ(*std::min_element(lengths.begin(), lengths.end()), f.shortest)
      << "constraint: shortest section";
  EXPECT_EQ(*std::max_element(lengths.begin(), lengths.end()), f.longest)
      << "constraint: longest section";
  // The sum is converted to km and must lie within the stated tolerance. For example, 57.6 ± 0.05
  // accepts any total from 57.55 to 57.65 km.
  EXPECT_NEAR(std::accumulate(lengths.begin(), lengths.end(), 0.0) / 1000, f.total_km,
              f.total_tolerance_km)
      << "constraint: total length in km";
  EXPECT_EQ(two, f.two_point) << "constraint: two-point sections";
  EXPECT_EQ(most, f.most_points) << "constraint: longest drawing";
}

// Number of sections for each (name, speed) pair. Unnamed sections come under the empty name, and
// one name at two speeds makes two entries.
std::map<std::pair<std::string, double>, int> by_name_speed(const ScenarioSpec& s) {
  std::map<std::pair<std::string, double>, int> m;
  for (const auto& r : s.roads) m[{r.name, r.speed_kmh}]++;
  return m;
}

// Key for grouping cuts. The defaulted three-way comparison orders by name, then cause, then
// until_h, then foot_ok, which is the order std::map needs. until_h is compared exactly.
struct CutKey {
  std::string name, cause;
  double until_h;
  bool foot_ok;
  auto operator<=>(const CutKey&) const = default;
};

// Number of cut sections for each key. Sections without a cut are not counted.
std::map<CutKey, int> cut_counts(const ScenarioSpec& s) {
  std::map<CutKey, int> m;
  for (const auto& r : s.roads)
    if (r.cut) m[{r.name, r.cut->cause, r.cut->until_h, r.cut->foot_ok}]++;
  return m;
}

// The first section stored from a to b, or nullptr when there is none. A section stored as b to a
// is not found by this lookup.
const RoadSpec* find_road(const ScenarioSpec& s, std::string_view a, std::string_view b) {
  for (const auto& r : s.roads)
    if (r.a == a && r.b == b) return &r;
  return nullptr;
}

// --- household tables shared checks -------------------------------------------------------------

struct TableFigures {
  // Expected row count and total persons for the table.
  std::size_t rows;
  std::uint64_t persons;
  // Exact extreme latitude and longitude over all rows.
  double lat_min, lat_max, lon_min, lon_max;
  // Largest elevation, and the smallest and largest coast_m over all rows.
  double elev_max, coast_min, coast_max;
  // Rows with coast_m at most 800 m and at most 1000 m. A row at exactly 800 m counts in both.
  std::size_t within_800, within_1000;
  // Largest elderly value and its mean weighted by persons over the whole table.
  double elderly_max, elderly_mean;
  std::uint32_t people_max;
};

// Walks the rows once. For each district it sums persons, and persons times elderly. Over the
// whole table it tracks extremes and coast counts. Each row must lie within its settlement's
// radius unless its raw line is listed in exempt_from_radius. Afterwards the totals are compared
// with the expected figures and each settlement's pop and elderly share.
void check_table(const ScenarioSpec& s, const std::vector<Row>& rows, const TableFigures& f,
                 const std::set<std::string>& exempt_from_radius) {
  ASSERT_EQ(rows.size(), f.rows) << "constraint: row count";
  std::map<std::string, const SettlementSpec*> by_id;
  for (const auto& st : s.settlements) by_id[st.id] = &st;
  std::map<std::string, std::uint64_t> persons;
  std::map<std::string, double> elderly_sum;
  std::uint64_t total = 0;
  double lat_min = 1e9, lat_max = -1e9, lon_min = 1e9, lon_max = -1e9, elev_min = 1e9,
         elev_max = -1e9;
  double coast_min = 1e9, coast_max = -1e9, eld_min = 1e9, eld_max = -1e9, eld_sum = 0;
  std::uint32_t people_min = UINT32_MAX, people_max = 0;
  std::size_t within_800 = 0, within_1000 = 0;
  for (const Row& row : rows) {
    const HouseholdRow& r = row.r;
    // ASSERT, because by_id[row.district] below would otherwise insert a null pointer and then
    // dereference it.
    ASSERT_TRUE(by_id.count(row.district))
        << "constraint: every district is a settlement id: " << row.district;
    persons[row.district] += r.people;
    // Weighting by persons makes a district's mean elderly equal to the sum of persons times
    // elderly divided by persons. For example, a row of 2 persons at 0.5 and a row of 1 person at
    // 1 give (1 + 1) / 3 = 0.667.
    elderly_sum[row.district] += r.people * r.elderly;
    total += r.people;
    lat_min = std::min(lat_min, r.lat);
    lat_max = std::max(lat_max, r.lat);
    lon_min = std::min(lon_min, r.lon);
    lon_max = std::max(lon_max, r.lon);
    elev_min = std::min(elev_min, r.elev_m);
    elev_max = std::max(elev_max, r.elev_m);
    coast_min = std::min(coast_min, r.coast_m);
    coast_max = std::max(coast_max, r.coast_m);
    eld_min = std::min(eld_min, r.elderly);
    eld_max = std::max(eld_max, r.elderly);
    eld_sum += r.people * r.elderly;
    people_min = std::min(people_min, r.people);
    people_max = std::max(people_max, r.people);
    within_800 += r.coast_m <= 800;
    within_1000 += r.coast_m <= 1000;
    EXPECT_EQ(r.coast_m, std::round(r.coast_m)) << "constraint: coast_m whole metres";
    // One decimal place means ten times the value is whole. 3.0 gives 30 and passes, while 3.05
    // gives 30.5 and fails.
    EXPECT_EQ(r.elev_m * 10, std::round(r.elev_m * 10)) << "constraint: elev_m one decimal";
    if (!exempt_from_radius.count(row.line)) {
      const SettlementSpec& st = *by_id[row.district];
      // A metre of slack over the radius.
      EXPECT_LE(haversine(st.pos, {r.lat, r.lon}), st.radius_m + 1.0)
          << "constraint: households lie within their settlement's radius: " << row.line;
    }
  }
  EXPECT_EQ(total, f.persons) << "constraint: persons";
  EXPECT_EQ(lat_min, f.lat_min) << "constraint: latitude bounds";
  EXPECT_EQ(lat_max, f.lat_max) << "constraint: latitude bounds";
  EXPECT_EQ(lon_min, f.lon_min) << "constraint: longitude bounds";
  EXPECT_EQ(lon_max, f.lon_max) << "constraint: longitude bounds";
  // The smallest elevation and the smallest elderly value must be 0, and the smallest household
  // must be 1 person, in every table. Only the upper bounds vary between tables.
  EXPECT_EQ(elev_min, 0.0) << "constraint: elev_m bounds";
  EXPECT_EQ(elev_max, f.elev_max) << "constraint: elev_m bounds";
  EXPECT_EQ(coast_min, f.coast_min) << "constraint: coast_m bounds";
  EXPECT_EQ(coast_max, f.coast_max) << "constraint: coast_m bounds";
  EXPECT_EQ(within_800, f.within_800) << "constraint: rows within 800 m of the coast";
  EXPECT_EQ(within_1000, f.within_1000) << "constraint: rows within 1,000 m of the coast";
  EXPECT_EQ(eld_min, 0.0) << "constraint: elderly bounds";
  EXPECT_EQ(eld_max, f.elderly_max) << "constraint: elderly bounds";
  // The tolerance of 0.00005 is half a unit in the fourth decimal, so the table mean must round to
  // the figure given to four places. The per-settlement check below uses three places.
  EXPECT_NEAR(eld_sum / total, f.elderly_mean, 0.00005)
      << "constraint: person-weighted mean elderly";
  EXPECT_EQ(people_min, 1u) << "constraint: people bounds";
  EXPECT_EQ(people_max, f.people_max) << "constraint: people bounds";
  for (const auto& st : s.settlements) {
    // persons[st.id] reads 0 for a settlement without rows, so such a settlement passes only if
    // its pop is 0. The guard after it avoids dividing by zero persons.
    EXPECT_EQ(persons[st.id], st.pop) << "constraint: people of the rows add up to pop: " << st.id;
    if (persons[st.id] > 0) {
      EXPECT_NEAR(elderly_sum[st.id] / persons[st.id], st.elderly, 0.0005)
          << "constraint: person-weighted mean elderly equals the settlement's: " << st.id;
    }
  }
}

// Number of rows for each household size, in persons.
std::map<std::uint32_t, std::size_t> size_counts(const std::vector<Row>& rows) {
  std::map<std::uint32_t, std::size_t> m;
  for (const Row& r : rows) m[r.r.people]++;
  return m;
}

// ============================================================================================
// shelter

TEST(BuiltinData, ShelterPublishedParts) {
  const ScenarioSpec& s = scenario("shelter");
  EXPECT_EQ(s.name, "避難所一つ（珠洲市 宝立小中学校）") << "constraint: identity";
  EXPECT_EQ(s.start, "2024-01-01T16:10:00+09:00") << "constraint: identity";
  EXPECT_EQ(s.duration_h, 240) << "constraint: identity";
  EXPECT_EQ(s.dt_schedule, (Schedule{{0, 0.5}, {6, 1}, {72, 2}})) << "constraint: frame";
  EXPECT_EQ(s.origin, (Pair{37.4038433, 137.2377717})) << "constraint: frame";
  EXPECT_EQ(s.view.center, (Pair{37.407843299999996, 137.24077169999998})) << "constraint: frame";
  EXPECT_EQ(s.view.zoom, 15) << "constraint: frame";
  EXPECT_EQ(s.view.max_zoom, 20) << "constraint: frame";
  EXPECT_EQ(s.defaults.population_scale, 1.0) << "constraint: defaults";
  EXPECT_EQ(s.defaults.adoption, 0.3) << "constraint: defaults";
  EXPECT_FALSE(s.defaults.adoption_students || s.defaults.mesh_range_m) << "constraint: defaults";
  EXPECT_EQ(s.households, "shelter_households.csv") << "constraint: households";
  ASSERT_EQ(s.carriers.size(), 4u) << "constraint: carriers";
  EXPECT_EQ(s.carriers[3].roams_on, "au") << "constraint: carriers";
  EXPECT_TRUE(s.carriers[1].direct_to_cell) << "constraint: carriers";
  ASSERT_EQ(s.zones.size(), 1u) << "constraint: zones";
  EXPECT_EQ(s.zones[0].musen_ok, 0.35) << "constraint: zones";
  EXPECT_EQ(s.zones[0].power_out.size(), 14u) << "constraint: zone schedules";
  EXPECT_EQ(s.zones[0].cell_out[7], (Pair{72, 0.9})) << "constraint: zone schedules";
  EXPECT_EQ(s.zones[0].water_out, (Schedule{{0, 0.98}, {720, 0.95}})) << "constraint: zones";
  ASSERT_EQ(s.settlements.size(), 5u) << "constraint: settlements";
  // Expected figures for the five settlements in list order. Three of them share the road node
  // n22.
  const struct {
    const char* id;
    std::uint32_t pop;
    double radius, elderly;
    const char* node;
  } st[] = {{"suzu:上戸町", 446, 1683, 0.478, "n90"},
            {"suzu:善野", 14, 233, 1.786, "n22"},
            {"suzu:宝立町", 1742, 3667, 0.582, "n51"},
            {"suzu:小屋", 8, 150, 0.0, "n22"},
            {"suzu:菅沢", 4, 150, 0.0, "n22"}};
  // The bound of 5 matches the ASSERT on the settlement count above, so indexing stays in range.
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(s.settlements[i].id, st[i].id) << "constraint: settlements";
    EXPECT_EQ(s.settlements[i].pop, st[i].pop) << "constraint: settlement pop " << st[i].id;
    EXPECT_EQ(s.settlements[i].radius_m, st[i].radius)
        << "constraint: settlement radius " << st[i].id;
    EXPECT_EQ(s.settlements[i].elderly, st[i].elderly)
        << "constraint: settlement elderly " << st[i].id;
    EXPECT_EQ(s.settlements[i].node, st[i].node) << "constraint: settlement node " << st[i].id;
    EXPECT_EQ(s.settlements[i].evac_ratio, 0.813) << "constraint: settlements";
    // Every settlement must have a tsunami arrival time, and it must be exactly 0.05.
    EXPECT_TRUE(optional_eq(s.settlements[i].tsunami_arrival_h, 0.05)) << "constraint: settlements";
  }
  EXPECT_EQ(s.settlements[2].shelters, std::vector<std::string>{"HOURYU"})
      << "constraint: settlements";
  ASSERT_EQ(s.sites.size(), 7u) << "constraint: sites";
  EXPECT_EQ(s.sites[0].floor, (Pair{70, 45})) << "constraint: sites";
  EXPECT_EQ(s.sites[0].peak_observed, 900u) << "constraint: sites";
  EXPECT_EQ(s.sites[4].stock_water_l, 350.0) << "constraint: sites";
  ASSERT_EQ(s.exits.size(), 1u) << "constraint: exit";
  EXPECT_EQ(s.exits[0].node, "n11") << "constraint: exit";
  EXPECT_EQ(s.towers.people_per_tower, 800) << "constraint: stations";
  EXPECT_TRUE(s.ships.empty()) << "constraint: stations";
  EXPECT_EQ(s.mobile_bs.size(), 2u) << "constraint: stations";
  EXPECT_EQ(s.broadcasts.size(), 5u) << "constraint: broadcasts";
  EXPECT_EQ(s.congestion.fire_lines_per_h, 6) << "constraint: congestion";
  EXPECT_EQ(s.rescue.base, "F_S") << "constraint: rescue";
  EXPECT_EQ(s.rescue.local_teams, 2u) << "constraint: rescue";
  EXPECT_TRUE(s.rescue.helicopters.empty()) << "constraint: rescue";
  EXPECT_EQ(s.supply.depot, "DEPOT") << "constraint: supply";
  EXPECT_EQ(s.supply.liaisons_per_zone, 1u) << "constraint: supply";
  EXPECT_EQ(s.behavior.staff_ratio, 0.035) << "constraint: behavior";
  EXPECT_EQ(s.behavior.report_safety_to_hq, 0.0) << "constraint: behavior";
  EXPECT_EQ(s.hazards.fake_sns_rate, 0.095) << "constraint: hazards";
  EXPECT_TRUE(s.hazards.fires.empty()) << "constraint: hazards";
  ASSERT_EQ(s.sources.size(), 12u) << "constraint: sources";
  // rfind finds the last occurrence of the path. It equals size() - 17 only when the URL ends with
  // that 17-character path.
  EXPECT_EQ(s.sources[0].url.rfind("/taisaku/hinanjo/"), s.sources[0].url.size() - 17)
      << "constraint: sources";
  for (const auto& src : s.sources)
    EXPECT_EQ(src.url.rfind("https://", 0), 0u) << "constraint: sources are web addresses";
  EXPECT_EQ(s.notes.size(), 4u) << "constraint: notes";
}

TEST(BuiltinData, ShelterRoads) {
  const ScenarioSpec& s = scenario("shelter");
  // Expects 125 nodes, 138 sections and these exact latitude and longitude extremes.
  check_roads_common(s, {125, 138, 37.35771, 37.44127, 137.14688, 137.26391});
  const NetFacts f = net_facts(s);
  EXPECT_EQ(f.self_loops, 0u) << "constraint: no section returns to its node";
  EXPECT_EQ(f.doubled_pairs, 0u) << "constraint: no node pair joined twice";
  std::size_t leaves = 0;
  // degree holds every listed node, even one that no section touches, so such a node would show
  // degree 0 and fail the lower bound.
  for (const auto& [id, d] : f.degree) {
    leaves += d == 1;
    EXPECT_LE(d, 4) << "constraint: no node joins more than four sections: " << id;
    EXPECT_GE(d, 1) << "constraint: every node is joined: " << id;
  }
  EXPECT_EQ(leaves, 18u) << "constraint: 18 dead ends";
  // at() rather than [], so a missing exit node fails loudly instead of reading a new 0.
  EXPECT_EQ(f.degree.at("n11"), 1) << "constraint: the exit node ends a single section";
  // The empty name collects the unnamed sections. 珠洲道路 appears at two speeds and so has two
  // entries.
  const std::map<std::pair<std::string, double>, int> expect_names = {
      {{"", 35}, 55},           {{"国道249号", 50}, 37},   {{"国道249号旧道", 35}, 21},
      {{"珠洲穴水線", 45}, 10}, {{"珠洲道路", 35}, 6},     {{"珠洲道路", 45}, 4},
      {{"飯田港線", 40}, 2},    {{"旧若山上戸線", 35}, 2}, {{"舟橋川橋", 35}, 1}};
  EXPECT_EQ(by_name_speed(s), expect_names) << "constraint: sections by name and speed";
  const std::map<CutKey, int> expect_cuts = {{{"国道249号", "津波・家屋倒壊", 90, true}, 37},
                                             {{"国道249号旧道", "津波・家屋倒壊", 90, true}, 21},
                                             {{"珠洲道路", "路面損傷", 50, true}, 10},
                                             {{"", "土砂崩れ", 106, true}, 1},
                                             {{"", "土砂崩れ", 61, false}, 1},
                                             {{"", "土砂崩れ", 164, true}, 1},
                                             {{"旧若山上戸線", "土砂崩れ", 137, true}, 1}};
  EXPECT_EQ(cut_counts(s), expect_cuts) << "constraint: cuts";
  // Sections looked up in their stored direction, with the name and length expected for each.
  const struct {
    const char *a, *b, *name;
    double length;
  } published[] = {{"n88", "n90", "", 277},  {"n7", "n6", "", 106},
                   {"n20", "n41", "", 1799}, {"n89", "n79", "旧若山上戸線", 6634},
                   {"n67", "n69", "", 298},  {"n62", "n68", "国道249号", 174}};
  for (const auto& p : published) {
    const RoadSpec* r = find_road(s, p.a, p.b);
    ASSERT_NE(r, nullptr) << "constraint: published section " << p.a << "-" << p.b;
    EXPECT_EQ(r->name, p.name) << "constraint: published section " << p.a << "-" << p.b;
    // Comparing an optional with a plain double is false when the optional is empty, so a missing
    // length fails here as well.
    EXPECT_EQ(r->length_m, p.length) << "constraint: published section " << p.a << "-" << p.b;
  }
  // find_road is dereferenced without a check. The loop above has already ASSERTed that this
  // section exists, so the test stops before this point if it does not.
  EXPECT_EQ(find_road(s, "n67", "n69")->geom,
            (std::vector<Pair>{{37.41029, 137.23122}, {37.41094, 137.228}}))
      << "constraint: sample row";
  EXPECT_EQ(find_road(s, "n62", "n68")->geom,
            (std::vector<Pair>{{37.40929, 137.23404}, {37.41084, 137.23435}}))
      << "constraint: sample row";
  // Shortest 3 m, longest 6634 m, total 57.6 km within 0.05, 111 two-point drawings and at most 34
  // points in a drawing.
  check_lengths_and_drawings(s, {3, 6634, 57.6, 0.05, 111, 34});
}

TEST(BuiltinData, ShelterHouseholdTable) {
  const ScenarioSpec& s = scenario("shelter");
  const std::vector<Row> rows = rows_of("shelter_households.csv");
  // In order: 922 rows, 2214 persons, the latitude and longitude bounds, elevation up to 175.6 m,
  // coast_m from 15 to 4998, 678 and 709 rows near the coast, elderly up to 1.786 with a weighted
  // mean of 0.5655, and households of up to 7 persons. The empty set puts every row through the
  // radius check.
  check_table(s, rows,
              {922, 2214, 37.380002, 37.424987, 137.181298, 137.250545, 175.6, 15, 4998, 678, 709,
               1.786, 0.5655, 7},
              {});
  ASSERT_FALSE(rows.empty());
  // The raw line shows the column order the reader uses: latitude, longitude, persons, elderly,
  // district, elevation and coast_m.
  EXPECT_EQ(rows[0].line, "37.382082,137.236538,3,0.655,suzu:宝立町,3.0,75")
      << "constraint: first row";
  // These counts add up to the 922 rows, and weighted by size they give 199 + 664 + 804 + 324 +
  // 165 + 30 + 28 = 2214 persons, the same total as above.
  const std::map<std::uint32_t, std::size_t> sizes = {{1, 199}, {2, 332}, {3, 268}, {4, 81},
                                                      {5, 33},  {6, 5},   {7, 4}};
  EXPECT_EQ(size_counts(rows), sizes) << "constraint: household sizes";
  std::map<std::string, std::size_t> per;
  std::size_t above1 = 0;
  for (const Row& r : rows) {
    per[r.district]++;
    // Only rows above 1 are checked here. Together with the count of 8 and the 8 rows of 善野 below,
    // every row of that district must stand at 1.786.
    if (r.r.elderly > 1) {
      above1++;
      EXPECT_EQ(r.district, "suzu:善野") << "constraint: only 善野 rows above 1";
      EXPECT_EQ(r.r.elderly, 1.786) << "constraint: 善野 rows 1.786";
    }
  }
  EXPECT_EQ(above1, 8u) << "constraint: 善野 rows above 1";
  // 717 + 191 + 8 + 4 + 2 = 922, so every row falls in one of these five districts.
  const std::map<std::string, std::size_t> expect = {{"suzu:宝立町", 717},
                                                     {"suzu:上戸町", 191},
                                                     {"suzu:善野", 8},
                                                     {"suzu:小屋", 4},
                                                     {"suzu:菅沢", 2}};
  EXPECT_EQ(per, expect) << "constraint: rows per district";
  const auto text = household_table("shelter_households.csv");
  ASSERT_TRUE(text);
  // Needs at least two characters, which any table holding the 922 rows has. The table must end
  // with CR LF.
  EXPECT_EQ(text->substr(text->size() - 2), "\r\n") << "constraint: CRLF line ends";
  // Equal numbers of line feeds and carriage returns, with the check above on the last line
  // ending.
  EXPECT_EQ(std::count(text->begin(), text->end(), '\n'),
            std::count(text->begin(), text->end(), '\r'))
      << "constraint: CRLF line ends";
}

// ============================================================================================
// noto

TEST(BuiltinData, NotoPublishedParts) {
  const ScenarioSpec& s = scenario("noto");
  EXPECT_EQ(s.name, "能登半島全体") << "constraint: identity";
  EXPECT_EQ(s.duration_h, 504) << "constraint: identity";
  // Steps of 1, 2 and 5 from hours 0, 6 and 72.
  EXPECT_EQ(s.dt_schedule, (Schedule{{0, 1}, {6, 2}, {72, 5}})) << "constraint: frame";
  EXPECT_EQ(s.origin, (Pair{37.25, 136.98})) << "constraint: frame";
  EXPECT_EQ(s.view.max_zoom, 18.0) << "constraint: frame";
  EXPECT_EQ(s.households, "noto_households.csv") << "constraint: households";
  ASSERT_EQ(s.zones.size(), 6u) << "constraint: zones";
  const char* zone_ids[] = {"wajima", "suzu", "noto", "anamizu", "shika", "nanao"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(s.zones[i].id, zone_ids[i]) << "constraint: zone order";
  // Whole-struct equality, so noto's suzu zone must match shelter's one zone in every field the
  // comparison covers.
  EXPECT_EQ(s.zones[1], scenario("shelter").zones[0]) << "constraint: zone suzu as in shelter";
  EXPECT_EQ(s.carriers, scenario("shelter").carriers) << "constraint: carriers as in shelter";
  EXPECT_EQ(s.exits.size(), 1u) << "constraint: exit";
  EXPECT_EQ(s.exits[0].node, "n0") << "constraint: exit";
  EXPECT_EQ(s.broadcasts.size(), 6u) << "constraint: broadcasts";
  EXPECT_EQ(s.ships.size(), 2u) << "constraint: ships";
  ASSERT_EQ(s.mobile_bs.size(), 17u) << "constraint: mobile stations";
  EXPECT_EQ(s.hazards.fires.size(), 1u) << "constraint: fires";
  EXPECT_EQ(s.sources.size(), 18u) << "constraint: sources";
  EXPECT_EQ(s.notes.size(), 9u) << "constraint: notes";
  EXPECT_EQ(s.rescue.base, "AIRPORT") << "constraint: rescue";
  EXPECT_EQ(s.supply.depot, "AIRPORT") << "constraint: supply";
  EXPECT_EQ(s.towers.battery_h, (Pair{3, 24})) << "constraint: towers";
  std::map<std::string, const SiteSpec*> sites;
  for (const auto& st : s.sites) sites[st.id] = &st;
  // The first twelve mobile stations pair with SIG0 to SIG11 by index, and each must stand at its
  // spot's position.
  for (int i = 0; i < 12; ++i) {
    const std::string sig = "SIG" + std::to_string(i);
    ASSERT_TRUE(sites.count(sig)) << "constraint: signal spots";
    EXPECT_EQ(s.mobile_bs[i].pos, sites[sig]->pos)
        << "constraint: a mobile station at each signal spot";
  }
  const SiteSpec& shika = *sites.at("HQ_shika");
  // An explicit null in the data must read as an empty optional, the same as a missing key.
  EXPECT_FALSE(shika.starlink_from_h) << "constraint: explicit nulls read as none";
  EXPECT_EQ(shika.fixed_from_h, 72.0) << "constraint: HQ times";
  EXPECT_FALSE(sites.at("HQ_wajima")->fixed_from_h) << "constraint: explicit nulls read as none";
}

// One pass over the settlements gathers ids, per-zone counts and pops, node use, position bounds
// and elderly counts. The gathered figures are then compared with the expected ones.
TEST(BuiltinData, NotoSettlements) {
  const ScenarioSpec& s = scenario("noto");
  ASSERT_EQ(s.settlements.size(), 566u) << "constraint: 566 settlements";
  std::set<std::string> ids, nodes_used;
  std::map<std::string, int> per_node;
  std::map<std::string, std::set<std::string>> zones_of_name;
  std::map<std::string, std::pair<int, std::uint64_t>> per_zone;
  std::vector<double> pops, radii;
  std::set<std::string> node_ids;
  for (const auto& n : s.road_nodes) node_ids.insert(n.id);
  double lat_min = 1e9, lat_max = -1e9, lon_min = 1e9, lon_max = -1e9;
  std::size_t zero_elderly = 0, above_one = 0;
  double elderly_max = 0;
  for (std::size_t i = 0; i < s.settlements.size(); ++i) {
    const SettlementSpec& st = s.settlements[i];
    if (i) {
      // Strictly less than the previous id, so the list is sorted and holds no duplicates.
      // std::string compares characters as unsigned values, which is byte order for UTF-8 names.
      EXPECT_LT(s.settlements[i - 1].id, st.id) << "constraint: sorted by id in byte order";
    }
    ids.insert(st.id);
    EXPECT_EQ(st.id, st.zone + ":" + st.name) << "constraint: id is zone:name";
    zones_of_name[st.name].insert(st.zone);
    per_zone[st.zone].first++;
    per_zone[st.zone].second += st.pop;
    pops.push_back(st.pop);
    radii.push_back(st.radius_m);
    EXPECT_EQ(st.radius_m, std::round(st.radius_m)) << "constraint: radius whole metres";
    EXPECT_EQ(st.car_ratio, 0.25) << "constraint: car_ratio";
    EXPECT_TRUE(st.shelters.empty()) << "constraint: no shelters key";
    EXPECT_FALSE(st.leaders_per_100) << "constraint: no leaders_per_100";
    // ASSERT, because *st.node is used just below.
    ASSERT_TRUE(st.node && node_ids.count(*st.node))
        << "constraint: node names a road node: " << st.id;
    per_node[*st.node]++;
    lat_min = std::min(lat_min, st.pos[0]);
    lat_max = std::max(lat_max, st.pos[0]);
    lon_min = std::min(lon_min, st.pos[1]);
    lon_max = std::max(lon_max, st.pos[1]);
    zero_elderly += st.elderly == 0.0;
    above_one += st.elderly > 1;
    elderly_max = std::max(elderly_max, st.elderly);
    ASSERT_TRUE(st.tsunami_flee_m && st.tsunami_height_m) << "constraint: tsunami keys set";
  }
  EXPECT_EQ(ids.size(), 566u) << "constraint: distinct ids";
  std::set<std::string> twice;
  for (const auto& [n, z] : zones_of_name)
    if (z.size() == 2) twice.insert(n);
  EXPECT_EQ(twice, (std::set<std::string>{"上野", "山中", "川尻", "大和町", "東山町", "深見町",
                                          "小浦", "野田"}))
      << "constraint: eight names in two zones";
  // Expected settlement count, total pop and the uniform values of each zone. A negative arrival
  // means that settlements of that zone have no arrival time.
  const struct {
    const char* zone;
    int n;
    std::uint64_t pop;
    double collapse, evac, height, flee;
    double arrival;  // negative: absent
  } zones[] = {{"wajima", 77, 24080, 0.2, 0.787, 0.0, 8.0, -1},
               {"suzu", 40, 12918, 0.264, 0.813, 4.0, 10.0, 0.05},
               {"noto", 111, 15709, 0.056, 0.52, 4.0, 10.0, 0.15},
               {"anamizu", 72, 7985, 0.08, 0.733, 1.5, 6.0, 0.4},
               {"shika", 111, 18905, 0.032, 0.2, 2.5, 8.0, 1.5},
               {"nanao", 155, 51847, 0.016, 0.107, 1.5, 5.0, 0.45}};
  // Districts given a higher collapse share than their zone: 0.375 in wajima and 0.495 in suzu.
  const std::set<std::string> high = {"wajima:河井町", "wajima:町野町", "wajima:輪島崎町",
                                      "wajima:門前町", "wajima:鳳至町", "suzu:三崎町",
                                      "suzu:上戸町",   "suzu:大谷町",   "suzu:宝立町",
                                      "suzu:正院町",   "suzu:蛸島町",   "suzu:飯田町"};
  for (const auto& z : zones) {
    EXPECT_EQ(per_zone[z.zone].first, z.n) << "constraint: settlements per zone " << z.zone;
    EXPECT_EQ(per_zone[z.zone].second, z.pop) << "constraint: population per zone " << z.zone;
    for (const auto& st : s.settlements) {
      if (st.zone != z.zone) continue;
      // For example, suzu:宝立町 expects 0.495, while another suzu settlement expects the zone's
      // 0.264.
      const double collapse =
          high.count(st.id) ? (st.zone == "wajima" ? 0.375 : 0.495) : z.collapse;
      EXPECT_EQ(st.collapse, collapse) << "constraint: collapse " << st.id;
      EXPECT_EQ(st.evac_ratio, z.evac) << "constraint: evac_ratio " << st.id;
      EXPECT_EQ(st.tsunami_height_m, z.height) << "constraint: tsunami_height_m " << st.id;
      EXPECT_EQ(st.tsunami_flee_m, z.flee) << "constraint: tsunami_flee_m " << st.id;
      if (z.arrival < 0)
        EXPECT_FALSE(st.tsunami_arrival_h) << "constraint: no tsunami arrival in wajima " << st.id;
      else
        EXPECT_TRUE(optional_eq(st.tsunami_arrival_h, z.arrival))
            << "constraint: tsunami_arrival_h " << st.id;
    }
  }
  for (const auto& id : high)
    EXPECT_TRUE(ids.count(id)) << "constraint: higher-collapse district exists " << id;
  EXPECT_EQ(*std::min_element(pops.begin(), pops.end()), 2) << "constraint: pop bounds";
  EXPECT_EQ(*std::max_element(pops.begin(), pops.end()), 5299) << "constraint: pop bounds";
  // 566 settlements is an even count, so the median is the mean of the 283rd and 284th smallest
  // pops.
  EXPECT_EQ(median(pops), 96.5) << "constraint: pop median";
  // Summed as a double from 0.0. The total equals the zone pops in the table above: 24080 + 12918
  // + 15709 + 7985 + 18905 + 51847 = 131444.
  EXPECT_EQ(std::accumulate(pops.begin(), pops.end(), 0.0), 131444) << "constraint: pop total";
  EXPECT_EQ(median(radii), 594.5) << "constraint: radius median";
  EXPECT_EQ(count_if_all(radii, [](double r) { return r == 150; }), 39u)
      << "constraint: 39 radii of 150";
  EXPECT_EQ(count_if_all(radii, [](double r) { return r == 4000; }), 7u)
      << "constraint: 7 radii of 4000";
  EXPECT_EQ(*std::min_element(radii.begin(), radii.end()), 150) << "constraint: radius bounds";
  EXPECT_EQ(*std::max_element(radii.begin(), radii.end()), 4000) << "constraint: radius bounds";
  EXPECT_EQ(zero_elderly, 40u) << "constraint: 40 settlements with elderly 0";
  EXPECT_EQ(above_one, 7u) << "constraint: seven settlements with elderly above 1";
  EXPECT_EQ(elderly_max, 1.786) << "constraint: elderly bounds";
  // 566 settlements on 523 distinct nodes, so 43 settlements stand on a node another settlement
  // already uses.
  EXPECT_EQ(per_node.size(), 523u) << "constraint: 523 distinct nodes";
  int most = 0;
  for (const auto& [n, c] : per_node) most = std::max(most, c);
  EXPECT_EQ(most, 3) << "constraint: up to three settlements share a node";
  EXPECT_EQ(lat_min, 36.964435) << "constraint: position bounds";
  EXPECT_EQ(lat_max, 37.529342) << "constraint: position bounds";
  EXPECT_EQ(lon_min, 136.675098) << "constraint: position bounds";
  EXPECT_EQ(lon_max, 137.347121) << "constraint: position bounds";
  // The published settlements.
  const struct {
    const char* id;
    Pair pos;
    std::uint32_t pop;
    double radius, elderly;
    const char* node;
  } telling[] = {{"nanao:中島町", {37.120288, 136.847709}, 5299, 4000, 0.467, "n1693"},
                 {"wajima:河井町", {37.39481, 136.903106}, 1333, 599, 0.463, "n3759"},
                 {"suzu:宝立町", {37.397809, 137.233692}, 1952, 4000, 0.583, "n3783"}};
  // Looked up by id with a linear search. ASSERT stops the test if the settlement is missing.
  for (const auto& t : telling) {
    const auto it = std::find_if(s.settlements.begin(), s.settlements.end(),
                                 [&](const SettlementSpec& x) { return x.id == t.id; });
    ASSERT_NE(it, s.settlements.end()) << "constraint: telling settlement " << t.id;
    EXPECT_EQ(it->pos, t.pos) << "constraint: telling settlement " << t.id;
    EXPECT_EQ(it->pop, t.pop) << "constraint: telling settlement " << t.id;
    EXPECT_EQ(it->radius_m, t.radius) << "constraint: telling settlement " << t.id;
    EXPECT_EQ(it->elderly, t.elderly) << "constraint: telling settlement " << t.id;
    EXPECT_EQ(it->node, t.node) << "constraint: telling settlement " << t.id;
  }
}

TEST(BuiltinData, NotoSites) {
  const ScenarioSpec& s = scenario("noto");
  // The kind counts below, 223 + 19 + 12 + 6 + 1, add up to these 261 sites.
  ASSERT_EQ(s.sites.size(), 261u) << "constraint: 261 sites";
  std::map<SiteKind, int> kinds;
  for (const auto& st : s.sites) {
    kinds[st.kind]++;
    EXPECT_FALSE(st.floor) << "constraint: no floor";
    EXPECT_EQ(st.occupancy, 0u) << "constraint: no occupancy";
    EXPECT_EQ(st.open_h, 0.0) << "constraint: no open_h";
  }
  EXPECT_EQ(kinds[SiteKind::shelter], 223) << "constraint: site kinds";
  EXPECT_EQ(kinds[SiteKind::fire], 19) << "constraint: site kinds";
  EXPECT_EQ(kinds[SiteKind::signal_spot], 12) << "constraint: site kinds";
  EXPECT_EQ(kinds[SiteKind::hq], 6) << "constraint: site kinds";
  EXPECT_EQ(kinds[SiteKind::depot], 1) << "constraint: site kinds";
  // Order: F/S by number (16 to 246), J_ by id, six HQs, the depot, twelve signal spots.
  int last = 0;
  std::size_t i = 0;
  // Indices 0 to 138 hold F and S sites. Their numbers, read after the first letter, rise strictly
  // across both letters as one sequence.
  for (; i < 139; ++i) {
    const std::string& id = s.sites[i].id;
    ASSERT_TRUE(id[0] == 'F' || id[0] == 'S') << "constraint: site order " << id;
    const int num = std::stoi(id.substr(1));
    EXPECT_GT(num, last) << "constraint: ascending numbers " << id;
    last = num;
  }
  EXPECT_EQ(s.sites[0].id, "F16") << "constraint: numbers from 16";
  EXPECT_EQ(s.sites[138].id, "S246") << "constraint: numbers to 246";
  // Indices 139 to 241 hold the 103 J_ sites, each id greater than the one before.
  for (; i < 242; ++i) {
    EXPECT_EQ(s.sites[i].id.rfind("J_", 0), 0u)
        << "constraint: residents' shelters after the numbered";
    if (i > 139) {
      EXPECT_LT(s.sites[i - 1].id, s.sites[i].id) << "constraint: residents' shelters sorted by id";
    }
  }
  const char* tail[] = {"HQ_wajima", "HQ_suzu", "HQ_noto", "HQ_anamizu", "HQ_shika",
                        "HQ_nanao",  "AIRPORT", "SIG0",    "SIG1",       "SIG2",
                        "SIG3",      "SIG4",    "SIG5",    "SIG6",       "SIG7",
                        "SIG8",      "SIG9",    "SIG10",   "SIG11"};
  // The last 19 sites in fixed order. 242 + 19 = 261 covers the whole list.
  for (const char* id : tail) EXPECT_EQ(s.sites[i++].id, id) << "constraint: site order at the end";
  // Designated shelters by zone and by capacity class.
  std::map<std::string, int> designated_zone;
  std::map<std::pair<std::uint32_t, double>, int> classes;
  std::map<std::string, std::vector<Pair>> shelters_of_zone;
  double pmin = 1e9, pmax = 0, smin = 1e9, smax = 0;
  for (const auto& st : s.sites) {
    // Only S shelters go into the per-zone shelter positions, halls included, so the residents'
    // shelter rule below measures distance to both kinds.
    if (st.kind != SiteKind::shelter || st.id[0] != 'S') continue;
    shelters_of_zone[st.zone].push_back(st.pos);
    if (!st.designated) {
      EXPECT_EQ(st.capacity, 60u) << "constraint: halls";
      continue;
    }
    designated_zone[st.zone]++;
    EXPECT_EQ(st.stock_water_l, st.capacity) << "constraint: stocks equal capacity " << st.id;
    EXPECT_EQ(st.stock_food, st.capacity) << "constraint: stocks equal capacity " << st.id;
    EXPECT_FALSE(st.known_to_hq || st.fixed_from_h || st.satphone_from_h || st.note)
        << "constraint: designated shelter keys " << st.id;
    ASSERT_TRUE(st.power_from_h && st.starlink_from_h)
        << "constraint: designated shelter times " << st.id;
    // Shelters with a peak_observed value are left out of the capacity classes and time ranges.
    // The designated counts add up to 107 while the classes hold 104, so three of them are left
    // out.
    if (!st.peak_observed) {
      classes[{st.capacity, st.radius_m}]++;
      pmin = std::min(pmin, *st.power_from_h);
      pmax = std::max(pmax, *st.power_from_h);
      smin = std::min(smin, *st.starlink_from_h);
      smax = std::max(smax, *st.starlink_from_h);
    }
  }
  EXPECT_EQ(designated_zone, (std::map<std::string, int>{{"nanao", 30},
                                                         {"wajima", 22},
                                                         {"suzu", 17},
                                                         {"noto", 16},
                                                         {"shika", 14},
                                                         {"anamizu", 8}}))
      << "constraint: designated shelters per zone";
  EXPECT_EQ(classes, (std::map<std::pair<std::uint32_t, double>, int>{
                         {{350, 50}, 51}, {{400, 50}, 25}, {{600, 50}, 14}, {{150, 25}, 14}}))
      << "constraint: capacity and radius by building";
  EXPECT_EQ(pmin, 26) << "constraint: power_from_h range";
  EXPECT_EQ(pmax, 159) << "constraint: power_from_h range";
  EXPECT_EQ(smin, 155) << "constraint: starlink_from_h range";
  EXPECT_EQ(smax, 417) << "constraint: starlink_from_h range";
  // Residents' shelters: exactly the districts of more than 40 persons with no designated
  // shelter or hall of their zone within 2.5 km, but for 直津町.
  std::set<std::string> expected, actual;
  std::map<std::string, int> per_zone;
  std::size_t cap40 = 0;
  std::uint32_t cap_max = 0;
  for (const auto& st : s.settlements) {
    if (st.pop <= 40) continue;
    bool near = false;
    // The || skips further distance computations once one shelter within 2500 m has been found.
    for (const Pair& p : shelters_of_zone[st.zone]) near = near || haversine(p, st.pos) <= 2500;
    if (!near && st.id != "nanao:直津町") expected.insert("J_" + st.id);
    if (st.id == "nanao:直津町") {
      EXPECT_FALSE(near) << "constraint: 直津町 meets the rule yet has none";
    }
  }
  std::map<std::string, const SettlementSpec*> by_id;
  for (const auto& st : s.settlements) by_id[st.id] = &st;
  for (const auto& st : s.sites) {
    if (st.id.rfind("J_", 0) != 0) continue;
    actual.insert(st.id);
    per_zone[st.zone]++;
    // operator[] returns nullptr for an id that names no settlement, which the ASSERT then
    // catches.
    const SettlementSpec* home = by_id[st.id.substr(2)];
    ASSERT_NE(home, nullptr) << "constraint: J_ names a settlement " << st.id;
    EXPECT_EQ(st.name, home->name + " 集会所（自主避難所）")
        << "constraint: residents' shelter name";
    EXPECT_NEAR(st.pos[0], home->pos[0] + 0.0015, 1e-9)
        << "constraint: residents' shelter position";
    EXPECT_NEAR(st.pos[1], home->pos[1] + 0.0015, 1e-9)
        << "constraint: residents' shelter position";
    // Integer division: a pop of 120 gives 240 / 5 = 48, while a pop of 90 gives 36, which is
    // raised to the minimum of 40.
    EXPECT_EQ(st.capacity, std::max<std::uint32_t>(40, home->pop * 2 / 5))
        << "constraint: capacity rule " << st.id;
    EXPECT_FALSE(st.designated) << "constraint: residents' shelter keys";
    EXPECT_EQ(st.known_to_hq, false) << "constraint: residents' shelter keys";
    EXPECT_FALSE(st.power_from_h) << "constraint: residents' shelter keys";
    ASSERT_TRUE(st.starlink_from_h) << "constraint: residents' shelter keys";
    EXPECT_GE(*st.starlink_from_h, 301) << "constraint: residents' starlink range";
    EXPECT_LE(*st.starlink_from_h, 498) << "constraint: residents' starlink range";
    cap40 += st.capacity == 40;
    cap_max = std::max(cap_max, st.capacity);
  }
  EXPECT_EQ(actual, expected) << "constraint: the residents' shelter rule";
  EXPECT_EQ(actual.size(), 103u) << "constraint: 103 residents' shelters";
  EXPECT_EQ(per_zone, (std::map<std::string, int>{{"noto", 24},
                                                  {"anamizu", 21},
                                                  {"shika", 19},
                                                  {"nanao", 17},
                                                  {"wajima", 12},
                                                  {"suzu", 10}}))
      << "constraint: residents' shelters per zone";
  EXPECT_EQ(cap40, 67u) << "constraint: 67 residents' shelters of 40";
  EXPECT_EQ(cap_max, 818u) << "constraint: largest residents' shelter";
}

TEST(BuiltinData, NotoRoads) {
  const ScenarioSpec& s = scenario("noto");
  // Expects 4385 nodes, 4875 sections and these exact latitude and longitude extremes.
  check_roads_common(s, {4385, 4875, 36.91349, 37.53021, 136.67476, 137.3593});
  EXPECT_EQ(s.road_nodes[0].pos, (Pair{36.91349, 137.0236})) << "constraint: n0";
  const NetFacts f = net_facts(s);
  std::map<int, int> degrees;
  for (const auto& [id, d] : f.degree) degrees[d]++;
  // The node counts add up to 4385. The degrees add up to 9750, twice the 4875 sections, since
  // each section has two ends.
  EXPECT_EQ(degrees, (std::map<int, int>{{1, 290}, {2, 3018}, {3, 885}, {4, 191}, {5, 1}}))
      << "constraint: node degrees (a loop counts twice)";
  EXPECT_EQ(f.degree.at("n0"), 1) << "constraint: the exit node ends a single section";
  EXPECT_EQ(f.self_loops, 1u) << "constraint: one self-loop";
  EXPECT_EQ(f.doubled_pairs, 11u) << "constraint: eleven doubled pairs";
  const RoadSpec* loop = find_road(s, "n3376", "n3376");
  ASSERT_NE(loop, nullptr) << "constraint: the loop at n3376";
  EXPECT_EQ(loop->name, "") << "constraint: the loop";
  EXPECT_EQ(loop->speed_kmh, 35) << "constraint: the loop";
  EXPECT_EQ(loop->length_m, 121) << "constraint: the loop";
  EXPECT_EQ(loop->geom.size(), 3u) << "constraint: the loop";
  // Names and speeds.
  const auto named = by_name_speed(s);
  // per_speed adds up to all 4875 sections, so every section runs at one of the five speeds.
  std::map<double, int> per_speed, unnamed_per_speed;
  std::set<std::string> names;
  for (const auto& [k, c] : named) {
    per_speed[k.second] += c;
    if (k.first.empty())
      unnamed_per_speed[k.second] += c;
    else
      names.insert(k.first);
  }
  EXPECT_EQ(per_speed,
            (std::map<double, int>{{70, 375}, {50, 661}, {45, 1109}, {40, 788}, {35, 1942}}))
      << "constraint: sections by speed";
  // 104 + 4 + 1778 leaves 17 of the 1903 unnamed sections at 45 and 40 km/h.
  int unnamed = 0;
  for (const auto& [sp, c] : unnamed_per_speed) unnamed += c;
  EXPECT_EQ(unnamed, 1903) << "constraint: 1,903 unnamed";
  EXPECT_EQ(unnamed_per_speed[70], 104) << "constraint: unnamed at 70";
  EXPECT_EQ(unnamed_per_speed[50], 4) << "constraint: unnamed at 50";
  EXPECT_EQ(unnamed_per_speed[35], 1778) << "constraint: unnamed at 35";
  EXPECT_EQ(names.size(), 129u) << "constraint: 129 route names";
  const struct {
    const char* name;
    double speed;
    int n;
  } counts[] = {{"のと里山海道", 70, 112},
                {"能越自動車道;七尾氷見道路", 70, 77},
                {"能越自動車道", 70, 76},
                {"田鶴浜道路", 70, 3},
                {"能越自動車道（穴水道路）", 70, 2},
                {"のと里山海道;能越自動車道", 70, 1},
                {"国道249号", 50, 513},
                {"国道160号", 50, 58},
                {"鹿島バイパス", 50, 29},
                {"大谷道路", 50, 16},
                {"七尾バイパス", 50, 13},
                {"国道249号輪島バイパス", 50, 11},
                {"国道249号仮設迂回路", 50, 8},
                {"国道159号", 50, 3},
                {"荒屋バイパス", 50, 3},
                {"郷橋トンネル", 50, 1},
                {"殿トンネル", 50, 1},
                {"沢野隧道", 50, 1},
                {"七尾輪島線", 45, 146},
                {"珠洲穴水線", 45, 88},
                {"珠洲道路", 45, 67},
                {"大谷狼煙飯田線", 45, 61},
                {"田尻祖母浦半浦線", 40, 46},
                {"七尾鹿島羽咋線", 40, 42},
                {"末吉七尾線", 40, 41},
                {"能登サンセットライン（能登外浦広域農道）", 35, 41},
                {"珠洲広域農道", 35, 30},
                {"国道249号旧道", 35, 27}};
  for (const auto& c : counts) {
    // A pair that is not present counts as 0, so a missing route fails with a count instead of an
    // invalid iterator.
    const auto it = named.find({c.name, c.speed});
    EXPECT_EQ(it == named.end() ? 0 : it->second, c.n)
        << "constraint: sections of " << c.name << " at " << c.speed;
  }
  std::map<double, std::set<std::string>> names_at;
  for (const auto& [k, c] : named)
    if (!k.first.empty()) names_at[k.second].insert(k.first);
  EXPECT_EQ(names_at[45].size(), 33u) << "constraint: 33 major prefectural routes";
  EXPECT_EQ(names_at[40].size(), 65u) << "constraint: 65 other prefectural routes";
  EXPECT_TRUE(names_at[35].count("珠洲道路") && names_at[40].count("珠洲道路") &&
              names_at[45].count("珠洲道路"))
      << "constraint: 珠洲道路 at three speeds";
  // Cuts.
  const auto cuts = cut_counts(s);
  // Cut groups with their exact section counts. They add up to 628 of the 693 cuts, and the 65
  // cuts outside them are the landslides checked below.
  const std::map<CutKey, int> rows = {
      {{"珠洲道路", "路面損傷", 50, true}, 95},
      {{"七尾輪島線", "土砂崩れ", 28, true}, 88},
      {{"国道249号", "路面損傷", 40, true}, 60},
      {{"国道249号", "津波・家屋倒壊", 90, true}, 58},
      {{"国道249号", "土砂崩れ", 100, true}, 56},
      {{"のと里山海道", "盛土崩落", 66, true}, 54},
      {{"能越自動車道", "路面損傷", 72, true}, 50},
      {{"国道249号", "土砂崩れ", 96, true}, 31},
      {{"国道249号", "津波・路面損傷", 60, true}, 28},
      {{"国道249号", "土砂崩れ・隆起", 360, true}, 28},
      {{"国道249号", "トンネル崩落・大規模崩落", 450, false}, 25},
      {{"国道249号旧道", "津波・家屋倒壊", 90, true}, 23},
      {{"大谷道路", "土砂崩れ", 300, true}, 12},
      {{"国道249号", "土砂崩れ", 300, true}, 9},
      {{"国道249号仮設迂回路", "トンネル崩落・大規模崩落", 450, false}, 6},
      {{"能登島大橋", "橋梁損傷", 200, true}, 1},
      {{"能越自動車道（穴水道路）", "路面損傷", 72, true}, 2},
      {{"のと里山海道;能越自動車道", "盛土崩落", 66, true}, 1},
      {{"国道249号仮設迂回路", "土砂崩れ・隆起", 360, true}, 1}};
  int listed = 0;
  for (const auto& [k, n] : rows) {
    const auto it = cuts.find(k);
    EXPECT_EQ(it == cuts.end() ? 0 : it->second, n)
        << "constraint: cuts of " << k.name << " " << k.cause;
    listed += n;
  }
  std::map<std::string, int> by_cause;
  int total = 0, closed_to_walkers = 0, slides = 0, slides_unnamed = 0, slides_fast = 0,
      slides_closed = 0;
  std::map<std::string, int> slide_routes;
  double slide_min = 1e9, slide_max = 0;
  for (const auto& r : s.roads) {
    if (!r.cut) continue;
    total++;
    by_cause[r.cut->cause]++;
    closed_to_walkers += !r.cut->foot_ok;
    // Any cut whose full key matches a listed group is skipped. Every remaining cut must be a
    // landslide, so a new cause or a changed hour on a listed group shows up here.
    if (rows.count({r.name, r.cut->cause, r.cut->until_h, r.cut->foot_ok})) continue;
    EXPECT_EQ(r.cut->cause, "土砂崩れ") << "constraint: the remaining cuts are landslides";
    slides++;
    slides_unnamed += r.name.empty();
    // Counts landslides on sections at any speed other than 35 or 40 km/h.
    slides_fast += r.speed_kmh != 35 && r.speed_kmh != 40;
    slides_closed += !r.cut->foot_ok;
    if (!r.name.empty()) slide_routes[r.name]++;
    EXPECT_EQ(r.cut->until_h, std::round(r.cut->until_h)) << "constraint: landslide hours whole";
    slide_min = std::min(slide_min, r.cut->until_h);
    slide_max = std::max(slide_max, r.cut->until_h);
  }
  EXPECT_EQ(total, 693) << "constraint: 693 cuts";
  EXPECT_EQ(slides, 65) << "constraint: 65 scattered landslides";
  EXPECT_EQ(slides_unnamed, 37) << "constraint: 37 landslides on unnamed sections";
  EXPECT_EQ(slide_routes.size(), 20u) << "constraint: landslides on 20 named routes";
  int most = 0;
  for (const auto& [n, c] : slide_routes) most = std::max(most, c);
  EXPECT_EQ(most, 4) << "constraint: at most four landslides on one route";
  EXPECT_EQ(slide_routes["珠洲広域農道"], 4) << "constraint: four on 珠洲広域農道";
  EXPECT_EQ(slides_fast, 1) << "constraint: all but one landslide at 35 or 40 km/h";
  EXPECT_EQ(slides_closed, 15) << "constraint: 15 landslides closed to walkers";
  EXPECT_EQ(slide_min, 13) << "constraint: landslide hours from 13";
  EXPECT_EQ(slide_max, 355) << "constraint: landslide hours to 355";
  // 25 + 6 from the listed tunnel groups and the 15 landslides make 46.
  EXPECT_EQ(closed_to_walkers, 46) << "constraint: 46 sections closed to walkers";
  // The landslide count of 261 is the listed 土砂崩れ groups, 88 + 56 + 31 + 12 + 9, plus the 65
  // scattered ones.
  EXPECT_EQ(by_cause, (std::map<std::string, int>{{"土砂崩れ", 261},
                                                  {"路面損傷", 207},
                                                  {"津波・家屋倒壊", 81},
                                                  {"盛土崩落", 55},
                                                  {"トンネル崩落・大規模崩落", 31},
                                                  {"土砂崩れ・隆起", 29},
                                                  {"津波・路面損傷", 28},
                                                  {"橋梁損傷", 1}}))
      << "constraint: cuts by cause";
  // Sample rows.
  const RoadSpec* a = find_road(s, "n4270", "n4265");
  ASSERT_NE(a, nullptr) << "constraint: sample row n4270-n4265";
  EXPECT_EQ(a->name, "国道249号") << "constraint: sample row";
  EXPECT_EQ(a->length_m, 631) << "constraint: sample row";
  EXPECT_EQ(a->geom, (std::vector<Pair>{{37.47776, 137.09929}, {37.47458, 137.0934}}))
      << "constraint: sample row";
  ASSERT_TRUE(a->cut) << "constraint: sample row";
  EXPECT_EQ(a->cut->until_h, 450) << "constraint: sample row";
  const RoadSpec* b = find_road(s, "n616", "n590");
  ASSERT_NE(b, nullptr) << "constraint: sample row n616-n590";
  EXPECT_EQ(b->length_m, 401) << "constraint: sample row";
  EXPECT_FALSE(b->cut) << "constraint: sample row";
  const RoadSpec* c = find_road(s, "n1548", "n1514");
  ASSERT_NE(c, nullptr) << "constraint: sample row n1548-n1514";
  EXPECT_EQ(c->name, "能登島大橋") << "constraint: sample row";
  EXPECT_EQ(c->speed_kmh, 45) << "constraint: sample row";
  EXPECT_EQ(c->length_m, 1075) << "constraint: sample row";
  // Shortest 1 m, longest 8452 m, total 1920 km within 0.5, 3393 two-point drawings and at most 44
  // points in a drawing.
  check_lengths_and_drawings(s, {1, 8452, 1920, 0.5, 3393, 44});
}

TEST(BuiltinData, NotoHouseholdTable) {
  const ScenarioSpec& s = scenario("noto");
  const std::vector<Row> rows = rows_of("noto_households.csv");
  // The published largest-elderly row stands 4.4 km from 中島町's centre, outside its radius.
  check_table(s, rows,
              {53682, 131444, 36.94638, 37.529407, 136.67184, 137.360446, 373.7, 15, 9786, 27414,
               30941, 12.941, 0.4410, 81},
              {"37.128756,136.896304,2,12.941,nanao:中島町,2.7,30"});
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0].line, "36.94638,136.799371,3,0.0,shika:坪野,87.5,3187")
      << "constraint: first row";
  std::set<std::string> lines;
  for (const Row& r : rows) lines.insert(r.line);
  EXPECT_TRUE(lines.count("37.306876,137.135913,81,0.988,noto:藤波,88.3,1139"))
      << "constraint: largest household";
  EXPECT_TRUE(lines.count("37.128756,136.896304,2,12.941,nanao:中島町,2.7,30"))
      << "constraint: largest elderly";
  const auto sizes = size_counts(rows);
  // at() fails on a missing size. Sizes 1 to 5 plus the 388 households of six or more give 53294 +
  // 388 = 53682 rows.
  EXPECT_EQ(sizes.at(1), 10861u) << "constraint: household sizes";
  EXPECT_EQ(sizes.at(2), 19193u) << "constraint: household sizes";
  EXPECT_EQ(sizes.at(3), 16325u) << "constraint: household sizes";
  EXPECT_EQ(sizes.at(4), 5846u) << "constraint: household sizes";
  EXPECT_EQ(sizes.at(5), 1069u) << "constraint: household sizes";
  std::size_t six_plus = 0, twenty_plus = 0;
  for (const auto& [k, c] : sizes) {
    six_plus += k >= 6 ? c : 0;
    twenty_plus += k >= 20 ? c : 0;
  }
  EXPECT_EQ(six_plus, 388u) << "constraint: 388 households of 6 or more";
  EXPECT_EQ(twenty_plus, 42u) << "constraint: 42 households of 20 or more";
  std::size_t above1 = 0, one = 0, zero = 0;
  std::map<std::string, std::pair<std::size_t, std::uint64_t>> towns;
  std::map<std::string, std::size_t> per_district;
  for (const Row& r : rows) {
    above1 += r.r.elderly > 1;
    one += r.r.elderly == 1;
    zero += r.r.elderly == 0;
    // The text before ':' in a district id is its zone, since ids are zone:name. The row counts
    // per town add up to 53682 and the persons to 131444.
    const std::string town = r.district.substr(0, r.district.find(':'));
    towns[town].first++;
    towns[town].second += r.r.people;
    per_district[r.district]++;
  }
  EXPECT_EQ(above1, 606u) << "constraint: elderly above 1";
  EXPECT_EQ(one, 246u) << "constraint: elderly exactly 1";
  EXPECT_EQ(zero, 2111u) << "constraint: elderly 0";
  const std::map<std::string, std::pair<std::size_t, std::uint64_t>> expect_towns = {
      {"anamizu", {3334, 7985}}, {"nanao", {20792, 51847}}, {"noto", {6499, 15709}},
      {"shika", {7551, 18905}},  {"suzu", {5565, 12918}},   {"wajima", {9941, 24080}}};
  EXPECT_EQ(towns, expect_towns) << "constraint: rows and persons per town";
  EXPECT_EQ(per_district.size(), 566u) << "constraint: every settlement has rows";
  std::size_t lo = SIZE_MAX, hi = 0;
  std::string largest;
  for (const auto& [d, c] : per_district) {
    lo = std::min(lo, c);
    // Strictly greater, so when districts tie the first in map order stays as the largest.
    if (c > hi) {
      hi = c;
      largest = d;
    }
  }
  EXPECT_EQ(lo, 1u) << "constraint: districts hold 1 to 2,237 rows";
  EXPECT_EQ(hi, 2237u) << "constraint: districts hold 1 to 2,237 rows";
  EXPECT_EQ(largest, "wajima:門前町") << "constraint: the largest district";
}

}  // namespace
}  // namespace quelta

// ============================================================================================
// noto against the map: the GSHHG shoreline of the area and the municipalities' territories
// (tests/fixtures, written by tools/scenario-gen/fixtures.js).

namespace quelta {
namespace {

using Ring = std::vector<Pair>;

// "> name" starts a piece, then one "lat lon" line per point.
std::vector<std::pair<std::string, Ring>> read_pieces(const std::string& file) {
  // Reads a fixture from the directory given by QUELTA_TEST_FIXTURES. A missing file yields no
  // pieces, and points that come before the first header are dropped.
  std::vector<std::pair<std::string, Ring>> out;
  std::ifstream in(std::string(QUELTA_TEST_FIXTURES) + "/" + file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (line[0] == '>') {
      // The name is the text after the first two characters, "> ".
      out.push_back({line.substr(2), {}});
      continue;
    }
    std::istringstream ls(line);
    Pair p{};
    // Latitude first, then longitude, the same order as Pair elsewhere. A line that does not parse
    // leaves zeros.
    ls >> p[0] >> p[1];
    if (!out.empty()) out.back().second.push_back(p);
  }
  return out;
}

// Flat metres around the peninsula; distances of a few kilometres are good to a fraction of a
// metre.
struct Flat {
  // East (x) and north (y) in metres from 37.2 N, 137.0 E.
  double x, y;
};
// Equirectangular projection with the cosine fixed at 37.2 degrees, so east-west scale is exact
// only at that latitude. For example, 0.01 degrees of longitude becomes about 1111.95 × 0.7965 ≈
// 885.7 m.
Flat flat(const Pair& p) {
  const double r = 6371008.8 * M_PI / 180;
  return {(p[1] - 137.0) * r * std::cos(37.2 * M_PI / 180), (p[0] - 37.2) * r};
}

struct Shore {
  // Every straight piece of every shoreline piece, already projected to metres.
  std::vector<std::array<Flat, 2>> segs;

  // A ray due north crosses the shoreline an odd number of times from a point on land.
  bool on_land(const Pair& p) const {
    // The half-open test on x counts a shared vertex once. It also leaves out vertical segments,
    // so the division never sees b.x == a.x.
    const Flat q = flat(p);
    bool inside = false;
    for (const auto& [a, b] : segs)
      if ((a.x > q.x) != (b.x > q.x) && a.y + (q.x - a.x) * (b.y - a.y) / (b.x - a.x) > q.y)
        inside = !inside;
    return inside;
  }
  // Distance in metres to the nearest point on any segment. The projection is clamped to the
  // segment ends, and a zero-length segment is measured from its single point. With no segments
  // the result is 1e18.
  double coast(const Pair& p) const {
    const Flat q = flat(p);
    double best = 1e18;
    for (const auto& [a, b] : segs) {
      const double dx = b.x - a.x, dy = b.y - a.y, l2 = dx * dx + dy * dy;
      // t is the position along the segment of the foot of the perpendicular from q, as a fraction
      // of its length: 0 at a, 1 at b.
      double t = l2 > 0 ? ((q.x - a.x) * dx + (q.y - a.y) * dy) / l2 : 0;
      t = std::clamp(t, 0.0, 1.0);
      best = std::min(best, std::hypot(q.x - a.x - t * dx, q.y - a.y - t * dy));
    }
    return best;
  }
  // How far a point lies out at sea (0 on land).
  double offshore(const Pair& p) const { return on_land(p) ? 0 : coast(p); }
};

// Built once from the shoreline fixture. Each consecutive pair of points in a piece becomes a
// segment, and pieces are not joined to one another, so a closed ring must repeat its first point
// at the end.
const Shore& shore() {
  static const Shore s = [] {
    Shore out;
    for (const auto& [name, ring] : read_pieces("noto_shoreline.txt"))
      for (std::size_t i = 1; i < ring.size(); ++i)
        out.segs.push_back({flat(ring[i - 1]), flat(ring[i])});
    return out;
  }();
  return s;
}

// Even-odd ray test on raw degrees, casting a ray towards larger longitude. j starts at the last
// point, so the edge from last to first closes the ring. An empty ring runs no iterations and
// returns false.
bool in_polygon(const Ring& poly, const Pair& p) {
  bool inside = false;
  for (std::size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
    const Pair &a = poly[i], &b = poly[j];
    if ((a[0] > p[0]) != (b[0] > p[0]) &&
        p[1] < a[1] + (p[0] - a[0]) * (b[1] - a[1]) / (b[0] - a[0]))
      inside = !inside;
  }
  return inside;
}

TEST(BuiltinDataMap, FixturesHoldTheArea) {
  // Guards against an unreadable or truncated fixture, which would otherwise make every point
  // count as at sea.
  ASSERT_GT(shore().segs.size(), 2000u) << "the shoreline fixture is read";
  ASSERT_EQ(read_pieces("noto_towns.txt").size(), 6u) << "the territories fixture is read";
  // Known points: the town halls on land, the open sea off the north coast and in Nanao bay.
  EXPECT_TRUE(shore().on_land({37.3889338, 136.9041352}));
  EXPECT_TRUE(shore().on_land({37.2309986, 136.9123697}));
  EXPECT_FALSE(shore().on_land({37.45, 136.95}));
  EXPECT_FALSE(shore().on_land({37.06, 137.0}));
}

// What each scenario keeps from its published figures against the shoreline.
struct MapCase {
  const char* id;
  const char* table;
  // Published positions that the shoreline puts at sea (the fire stations of central Nanao by
  // the harbour), and how many rows stand on a published bound beyond the shoreline (noto's
  // easternmost household).
  std::set<std::string> sites_offshore;
  std::size_t rows_offshore;
  // Published rows that keep their published coast_m.
  std::set<std::string> published_rows;
  // The published farthest distance from the coast: a row on a published bound that stands
  // farther is written at it (shelter's westernmost household in 小屋).
  double farthest_m;
  // Published sections drawn straight.
  std::set<std::string> straight;
};

// Built once. shelter excuses no site or row, while noto excuses two fire stations, one row on a
// bound and two straight sections.
const std::vector<MapCase>& map_cases() {
  static const std::vector<MapCase> cases = {
      {"shelter",
       "shelter_households.csv",
       {},
       0,
       {"37.382082,137.236538,3,0.655,suzu:宝立町,3.0,75"},
       4998,
       {}},
      {"noto",
       "noto_households.csv",
       {"F16", "F23"},
       1,
       {"36.94638,136.799371,3,0.0,shika:坪野,87.5,3187",
        "37.306876,137.135913,81,0.988,noto:藤波,88.3,1139",
        "37.128756,136.896304,2,12.941,nanao:中島町,2.7,30"},
       9786,
       {"n1548-n1514", "n4270-n4265"}},
  };
  return cases;
}

// Settlements must stand strictly on land. Sites and road nodes may stand up to the tolerance
// offshore, and household rows up to 5 m. Only as many rows as the case allows may be offshore at
// all.
TEST(BuiltinDataMap, NothingInTheSea) {
  for (const MapCase& m : map_cases()) {
    SCOPED_TRACE(m.id);
    const ScenarioSpec& s = scenario(m.id);
    const double tolerance = 30;  // the shoreline's own accuracy
    for (const auto& st : s.settlements)
      EXPECT_EQ(shore().offshore(st.pos), 0) << "district at sea: " << st.id;
    for (const auto& st : s.sites) {
      if (!m.sites_offshore.count(st.id)) {
        EXPECT_LE(shore().offshore(st.pos), tolerance) << "site at sea: " << st.id;
      }
    }
    for (const auto& n : s.road_nodes)
      EXPECT_LE(shore().offshore(n.pos), tolerance) << "road node at sea: " << n.id;
    std::size_t rows_at_sea = 0;
    for (const Row& r : rows_of(m.table)) {
      const double off = shore().offshore({r.r.lat, r.r.lon});
      rows_at_sea += off > 0;
      EXPECT_LE(off, 5) << "household at sea: " << r.line;
    }
    EXPECT_LE(rows_at_sea, m.rows_offshore) << "only rows on a published bound";
    // Roads cross open water only on the bridge: no stretch of a course runs 30 m over the sea.
    for (const auto& r : s.roads) {
      if (r.name == "能登島大橋") continue;
      // wet is the length of the current run of samples at sea, reset at each sample on land.
      // worst keeps the longest run found along the section.
      double wet = 0, worst = 0;
      for (std::size_t i = 1; i < r.geom.size(); ++i) {
        const double d = haversine(r.geom[i - 1], r.geom[i]);
        // Samples at most every 10 m. For example, a 25 m piece gets n = 3 steps of 8.33 m and
        // four samples, k = 0 to 3.
        const int n = std::max(1, static_cast<int>(std::ceil(d / 10)));
        for (int k = 0; k <= n; ++k) {
          const double t = static_cast<double>(k) / n;
          const Pair p{r.geom[i - 1][0] + (r.geom[i][0] - r.geom[i - 1][0]) * t,
                       r.geom[i - 1][1] + (r.geom[i][1] - r.geom[i - 1][1]) * t};
          // Each sample at sea adds one step length to the run. The run carries over from one
          // piece to the next at their shared point.
          wet = shore().on_land(p) ? 0 : wet + d / n;
          worst = std::max(worst, wet);
        }
      }
      EXPECT_LE(worst, tolerance) << "section over water: " << r.a << "-" << r.b << " " << r.name;
    }
  }
}

// Every row not listed as published must carry a coast_m within 2 m of its rounded distance to the
// shoreline, floored at 15 m. A row written at the farthest bound while standing farther away is
// counted, and at most one may be.
TEST(BuiltinDataMap, CoastDistanceFromTheShoreline) {
  for (const MapCase& m : map_cases()) {
    SCOPED_TRACE(m.id);
    std::size_t capped = 0;
    for (const Row& r : rows_of(m.table)) {
      if (m.published_rows.count(r.line)) continue;
      const double c = shore().coast({r.r.lat, r.r.lon});
      if (r.r.coast_m == m.farthest_m && c > m.farthest_m) {
        ++capped;
        continue;
      }
      // For example, a row measured 9.6 m from the shoreline rounds to 10, which is raised to 15,
      // so its coast_m must lie between 13 and 17.
      EXPECT_NEAR(r.r.coast_m, std::max(15.0, std::round(c)), 2) << "coast_m: " << r.line;
    }
    EXPECT_LE(capped, 1u) << "only the row on the published bound stands beyond the farthest";
  }
}

TEST(BuiltinDataMap, NotoDistrictsWhereTheyAre) {
  const ScenarioSpec& s = scenario("noto");
  std::map<std::string, Ring> towns;
  // towns[st.zone] for a zone without a territory reads an empty ring, which contains no point, so
  // such a district fails the check below.
  for (auto& [zone, poly] : read_pieces("noto_towns.txt")) towns[zone] = poly;
  // Notojima: the one closed shoreline around its centre.
  Ring island;
  // The island is a closed piece of more than 100 points that contains (37.12, 137.0). If several
  // pieces qualify, the last one read wins.
  for (const auto& [name, ring] : read_pieces("noto_shoreline.txt"))
    if (ring.size() > 100 && ring.front() == ring.back() && in_polygon(ring, {37.12, 137.0}))
      island = ring;
  ASSERT_FALSE(island.empty()) << "Notojima in the shoreline";
  std::map<std::string, const SettlementSpec*> by_id;
  for (const auto& st : s.settlements) {
    by_id[st.id] = &st;
    EXPECT_TRUE(in_polygon(towns[st.zone], st.pos)) << "district outside its town: " << st.id;
    // rfind at position 0 tests whether the name starts with 能登島. Being on the island must match
    // that prefix both ways.
    EXPECT_EQ(in_polygon(island, st.pos), st.name.rfind("能登島", 0) == 0)
        << "能登島… districts and only they lie on the island: " << st.id;
  }
  std::map<std::string, const SiteSpec*> sites;
  for (const auto& st : s.sites) sites[st.id] = &st;
  // Published sites that carry a district's name, and how near the district's centre must be.
  const struct {
    const char *site, *district;
    double within_m;
  } named[] = {{"S194", "suzu:鈴内", 1500},        {"S221", "wajima:町野町", 1500},
               {"F35", "wajima:町野町", 1500},     {"S227", "shika:西海久喜", 1500},
               {"S153", "shika:米浜", 1500},       {"S154", "shika:倉垣", 1500},
               {"F34", "noto:柳田", 1500},         {"F17", "nanao:中島町", 1500},
               {"F18", "nanao:和倉町", 1500},      {"F21", "nanao:田鶴浜町", 1500},
               {"S74", "nanao:田鶴浜町", 1500},    {"F31", "suzu:大谷町", 1500},
               {"S234", "suzu:大谷町", 1500},      {"F37", "wajima:門前町", 1500},
               {"F123", "shika:富来領家町", 1500}, {"S192", "nanao:能登島野崎町", 1500},
               {"S104", "anamizu:由比ケ丘", 1500}, {"HQ_wajima", "wajima:河井町", 1500},
               {"HQ_suzu", "suzu:飯田町", 1500},   {"HQ_noto", "noto:宇出津", 1500},
               {"SIG1", "anamizu:大町", 4000},     {"SIG2", "nanao:中島町", 4000},
               {"SIG3", "nanao:石崎町", 4000},     {"SIG4", "noto:宇出津新", 4000},
               {"SIG5", "noto:松波", 4000},        {"SIG6", "shika:高浜町", 4000},
               {"SIG7", "shika:富来領家町", 4000}, {"SIG8", "suzu:宝立町", 4000},
               {"SIG9", "suzu:三崎町", 4000},      {"SIG10", "wajima:門前町", 4000}};
  // ASSERT first, because the indexing that follows would otherwise insert null pointers.
  for (const auto& n : named) {
    ASSERT_TRUE(sites.count(n.site) && by_id.count(n.district)) << n.site << " " << n.district;
    EXPECT_LE(haversine(sites[n.site]->pos, by_id[n.district]->pos), n.within_m)
        << n.district << " far from " << n.site;
  }
  // The towns are the large districts, and most people live near the sea.
  for (const char* town :
       {"wajima:門前町", "wajima:輪島崎町", "suzu:飯田町", "noto:宇出津", "noto:松波", "noto:小木",
        "anamizu:川島", "shika:富来領家町", "shika:高浜町", "nanao:田鶴浜町"})
    EXPECT_GE(by_id.at(town)->pop, 400u) << "town centre " << town;
}

// Each drawn piece between two consecutive points of every section may be at most 700 m long,
// unless its "a-b" key is listed as straight for that scenario.
TEST(BuiltinDataMap, RoadsBendWithTheLand) {
  // No drawn piece runs straight beyond a few hundred metres, but for the bridge and the
  // published two-point tunnel section.
  for (const MapCase& m : map_cases()) {
    SCOPED_TRACE(m.id);
    for (const auto& r : scenario(m.id).roads) {
      if (m.straight.count(r.a + "-" + r.b)) continue;
      for (std::size_t i = 1; i < r.geom.size(); ++i)
        EXPECT_LE(haversine(r.geom[i - 1], r.geom[i]), 700)
            << "straight piece of " << r.a << "-" << r.b << " " << r.name;
    }
  }
}

// Each named route is one road: its sections, whatever their speeds, join into one piece. A road
// that another route took over in the middle would come apart here.
TEST(BuiltinDataMap, NamedRoutesInOnePiece) {
  // For each route name a separate union-find over only the nodes that route's sections touch.
  // Each route must end as a single group of connected nodes.
  for (const char* id : {"shelter", "noto"}) {
    const ScenarioSpec& s = scenario(id);
    std::map<std::string, std::map<std::string, std::string>> parent;  // per name
    auto find = [](std::map<std::string, std::string>& p, std::string x) {
      while (p[x] != x) x = p[x] = p[p[x]];
      return x;
    };
    for (const auto& r : s.roads) {
      if (r.name.empty()) continue;
      auto& p = parent[r.name];
      // Every end is entered before the union, so find never meets a key that is not in the map.
      for (const std::string& v : {r.a, r.b})
        if (!p.count(v)) p[v] = v;
      p[find(p, r.a)] = find(p, r.b);
    }
    EXPECT_FALSE(parent.empty()) << id;
    for (auto& [name, p] : parent) {
      std::set<std::string> roots;
      // find rewrites only the values of keys already present during path halving, so iterating
      // over p while calling it stays valid.
      for (const auto& [v, up] : p) roots.insert(find(p, v));
      EXPECT_EQ(roots.size(), 1u) << id << ": " << name << " comes in pieces";
    }
  }
}

}  // namespace
}  // namespace quelta
