// The top-level scenario record: required keys, section defaults against field defaults, both
// forms, and the built-in catalogue.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "spec/catalogue.h"
#include "spec/description.h"
#include "util/fatal.h"
#include "world_test_util.h"

namespace quelta {
namespace {

// An object of the required keys, without `skip`, followed by `extra` members.
std::string scenario_object(std::string_view extra = "", std::string_view skip = "") {
  // Builds the text with every required key, optionally drops the key named by skip, and appends
  // extra members.
  return testing::scenario_text(extra, skip);
}

// read_description yields either the spec or an error string. On error this records a failure and
// returns a default spec so the calling test goes on.
ScenarioSpec read_ok(std::string_view text) {
  auto r = read_description(text);
  if (auto* e = std::get_if<std::string>(&r)) {
    ADD_FAILURE() << *e << "\n  text: " << text;
    return {};
  }
  return std::get<ScenarioSpec>(r);
}

// A text that reads cleanly gives a placeholder that matches no expected message.
std::string read_error(std::string_view text) {
  auto r = read_description(text);
  if (auto* e = std::get_if<std::string>(&r)) return *e;
  return "(read without error)";
}

// Drops the position suffix so tests compare only the wording. A message without the suffix is
// kept whole, since find then gives npos.
std::string message_body(const std::string& e) { return e.substr(0, e.find(" at line ")); }

// With only the required keys, each optional section takes its section default. Examples are
// towers of 3000 m radius and 1500 people per tower, and rescue with 2 local teams, six survival
// points and 5 teams from hour 0.
TEST(ScenarioRecord, RequiredKeysOnlyGiveSectionDefaults) {
  const ScenarioSpec s = read_ok(scenario_object());
  EXPECT_TRUE(s.settlements.empty() && s.road_nodes.empty() && s.roads.empty() && s.exits.empty() &&
              s.broadcasts.empty() && s.ships.empty() && s.mobile_bs.empty() && s.sources.empty() &&
              s.notes.empty());
  EXPECT_FALSE(s.households.has_value());
  EXPECT_EQ(s.defaults, ParamOverrides{});
  EXPECT_EQ(s.towers, TowerGen::section_default());
  EXPECT_EQ(s.towers.radius_m, 3000.0);
  EXPECT_EQ(s.towers.people_per_tower, 1500.0);
  EXPECT_EQ(s.starlink, (StarlinkSpec{100, 2000, 500, 60}));
  EXPECT_EQ(s.starlink_direct, (DirectSpec{120, 0.9, 0.1, 0.6, 2}));
  EXPECT_EQ(s.rescue.local_teams, 2u);
  EXPECT_EQ(s.rescue.survival.size(), 6u);
  EXPECT_EQ(s.rescue.teams, (Schedule{{0, 5}}));
  EXPECT_EQ(s.supply.liaisons_per_zone, 2u);
  EXPECT_EQ(s.supply.plan_every_h, 6.0);
  EXPECT_EQ(s.behavior.board_read_h, 6.0);
  EXPECT_EQ(s.behavior.phone_by_age, (Triple{0.4, 0.95, 0.7}));
  EXPECT_EQ(s.hazards, HazardSpec{});
}

// A section that is written out fills its missing fields with field defaults, which can differ
// from the section default: local_teams is 0 inside a given rescue section but 2 when rescue is
// absent.
TEST(ScenarioRecord, PresentSectionsUseFieldDefaults) {
  const std::string rescue_without_local =
      R"("rescue":{"teams":[[0,5]],"duration_h":[1,4],"search_find_per_h":0.1,"search_from_h":24,)"
      R"("survival":[[0,1]],"light_share":0.7,"neighbor_rescue_h":2,"trapped_per_person_collapsed":0.1})";
  EXPECT_EQ(read_ok(scenario_object(rescue_without_local)).rescue.local_teams, 0u);
  EXPECT_EQ(read_ok(scenario_object()).rescue.local_teams, 2u);
  // A present section never falls back to its section default.
  EXPECT_EQ(message_body(read_error(scenario_object(R"("towers":{})"))),
            "missing field `radius_m`");
  // Empty hazards and defaults objects read like absent ones, since every field default there
  // agrees with its section default.
  EXPECT_EQ(read_ok(scenario_object(R"("hazards":{},"defaults":{})")), read_ok(scenario_object()));
}

// Null stands for absence only where the field is optional; elsewhere it is a type error.
TEST(ScenarioRecord, NullsAndRepeatedKeys) {
  EXPECT_EQ(read_ok(scenario_object(R"("households":null)")).households, std::nullopt);
  EXPECT_EQ(read_ok(scenario_object(R"("households":"noto_households.csv")")).households,
            "noto_households.csv");
  struct Case {
    std::string text;
    const char* body;
  } cases[] = {
      {scenario_object(R"("households":null,"notes":[],"households":"x")"),
       "duplicate field `households`"},
      {scenario_object(R"("towers":null)"), "invalid type: null, expected struct TowerGen"},
      {scenario_object(R"("notes":null)"), "invalid type: null, expected a sequence"},
      {scenario_object(R"("settlements":null)"), "invalid type: null, expected a sequence"},
      // `name` is the first missing key in declaration order.
      {scenario_object("", "name"), "missing field `name`"},
      // The repeated key is met before the end of the object.
      {scenario_object(R"("notes":[],"notes":[])", "sites"), "duplicate field `notes`"},
      // A key differing only in case is skipped.
      {scenario_object(R"("Name":"x")", "name"), "missing field `name`"},
      {"\"text\"", "invalid type: string \"text\", expected struct ScenarioSpec"},
      {"[]", "invalid length 0, expected struct ScenarioSpec with 30 elements"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(message_body(read_error(c.text)), c.body) << c.text;
  }
  // Missing both `name` and `sites`: `name` comes first.
  std::string both = scenario_object("", "name");
  // Removes the 11 characters of "sites":[], leaving both keys missing.
  both = both.replace(both.find(R"("sites":[],)"), 11, "");
  EXPECT_EQ(message_body(read_error(both)), "missing field `name`");
  // An unknown key such as Name is ignored and does not replace name, so the helper's "test"
  // stays.
  EXPECT_EQ(read_ok(scenario_object(R"("Name":"x")")).name, "test");
  // Anything after the object, even another object, is an error.
  EXPECT_EQ(message_body(read_error(scenario_object() + " {}")), "trailing characters");
  // Leading and trailing whitespace is allowed.
  EXPECT_EQ(read_ok("\n  " + scenario_object() + "  \n"), read_ok(scenario_object()));
}

TEST(ScenarioRecord, KeyOrderAndArrayForm) {
  // The reference record, with its extra members appended after the required keys.
  const ScenarioSpec a = read_ok(scenario_object(R"("settlements":[],"households":"h.csv")"));
  // `households` before `settlements`, and everything reversed.
  // The same members with `households` first and the required keys in reverse order.
  const std::string object = scenario_object();
  // Splits the object's top-level members at commas of bracket depth zero, from just after the
  // opening brace to just before the closing one. Depth ignores quotes, so the split relies on no
  // required string value holding a comma or bracket.
  std::vector<std::string> members;
  int depth = 0;
  std::size_t from = 1;
  for (std::size_t i = 1; i + 1 < object.size(); ++i) {
    const char c = object[i];
    if (c == '[' || c == '{') ++depth;
    if (c == ']' || c == '}') --depth;
    if (c == ',' && depth == 0) {
      members.push_back(object.substr(from, i - from));
      from = i + 1;
    }
  }
  members.push_back(object.substr(from, object.size() - 1 - from));
  // The required keys make 12 members.
  ASSERT_EQ(members.size(), 12u);
  std::string reversed = R"({"households":"h.csv","settlements":[])";
  for (auto it = members.rbegin(); it != members.rend(); ++it) reversed += "," + *it;
  reversed += "}";
  // Key order does not matter: the reversed object reads the same.
  EXPECT_EQ(read_ok(reversed), a);

  // The array form with the same values, positions 0 to 29.
  auto array_of = [](int n) {
    const std::string values[30] = {
        R"("t")",
        R"("test")",
        R"("")",
        R"("2024-01-01T16:10:00+09:00")",
        "24",
        "[[0,0.5],[6,1]]",
        "[37,137]",
        R"({"center":[37,137],"zoom":10})",
        "{}",
        R"([{"id":"c","name":"C","share":1}])",
        R"([{"id":"z","name":"Z","power_out":[],"cell_out":[],"fixed_out":[]}])",
        "[]",
        R"("h.csv")",
        "[]",
        "[]",
        "[]",
        "[]",
        "[3000,1500]",
        R"({"voice_success":[[0,1]],"data_success":[[0,1]]})",
        "[]",
        "[]",
        "[]",
        "[100,2000,500,60]",
        "[120,0.9,0.1,0.6,2]",
        R"([null,[[0,5]],2,[1,4],0.1,24,[[0,1],[24,0.75],[48,0.45],[72,0.25],[96,0.1],[168,0.02]],0.7,2,0.1])",
        R"([null,[[0,0]],[[0,0]],[[0,0]],2000,2000,3,3,4,6])",
        "[1,0.6,0.85,2,2,0.5,0.2,0.01,[0.4,0.95,0.7],0.8,2,0.03,0.008,0.4,0.3,0.2,0.5,0.3,6,0.5,"
        "2.3,0.02]",
        "[]",
        "[]",
        "[]"};
    std::string s = "[";
    for (int i = 0; i < n; ++i) s += (i ? "," : "") + (i < 30 ? values[i] : std::string("0"));
    return s + "]";
  };
  // All 30 positions give the same record as the object form.
  EXPECT_EQ(read_ok(array_of(30)), a);
  EXPECT_EQ(read_ok(array_of(19)), a);  // the rest take their defaults
  // The reported length is the position of the first missing element that has no default, not the
  // count given. 14 values leave positions 14 to 17 to their defaults and fail at 18, 11 values
  // fail at 13, and 8 fail at 9.
  const std::pair<int, const char*> lengths[] = {
      {18, "invalid length 18, expected struct ScenarioSpec with 30 elements"},
      {14, "invalid length 18, expected struct ScenarioSpec with 30 elements"},
      {11, "invalid length 13, expected struct ScenarioSpec with 30 elements"},
      {13, "invalid length 13, expected struct ScenarioSpec with 30 elements"},
      {10, "invalid length 10, expected struct ScenarioSpec with 30 elements"},
      {8, "invalid length 9, expected struct ScenarioSpec with 30 elements"},
      {5, "invalid length 5, expected struct ScenarioSpec with 30 elements"},
      {31, "trailing characters"},
  };
  for (auto [n, body] : lengths) {
    EXPECT_EQ(message_body(read_error(array_of(n))), body) << n << " values";
  }
}

TEST(ScenarioRecord, StartIsAnyText) {
  // start is kept as given, with no date check, and the empty string is accepted too.
  for (const char* start : {"", "2024-01-01T16:10:00+09:00", "not a date"}) {
    std::string text = scenario_object();
    // 27 is the length of the quoted timestamp: 25 characters and two quotes.
    text.replace(text.find("\"2024-01-01T16:10:00+09:00\""), 27, "\"" + std::string(start) + "\"");
    EXPECT_EQ(read_ok(text).start, start);
  }
}

// default_params starts from SimParams{} and copies over only the fields an override sets.
TEST(Params, DefaultParamsAppliesOverridesUnchanged) {
  const SimParams base = default_params({});
  EXPECT_EQ(base, SimParams{});
  EXPECT_EQ(base.seed, 1u);
  EXPECT_EQ(base.adoption, 0.3);
  EXPECT_TRUE(base.starlink_fixed);
  EXPECT_FALSE(base.starlink_direct);

  ParamOverrides mesh;
  mesh.mesh_range_m = 25;
  SimParams expected = base;
  expected.mesh_range_m = 25;
  EXPECT_EQ(default_params(mesh), expected);

  // An override of zero still counts as set and is applied.
  ParamOverrides zero;
  zero.population_scale = 0;
  zero.adoption = 0;
  EXPECT_EQ(default_params(zero).population_scale, 0.0);
  EXPECT_EQ(default_params(zero).adoption, 0.0);
}

// Ids must match exactly: a different case, a trailing space and the empty id all fail, and the
// message echoes the id.
TEST(Catalogue, FindsScenariosByExactId) {
  auto k = find_scenario("kawauchi");
  ASSERT_TRUE(std::holds_alternative<ScenarioSpec>(k));
  EXPECT_EQ(std::get<ScenarioSpec>(k).name, "川内キャンパス全体（東日本大震災）");
  for (const char* id : {"Noto", "noto ", "", "KAWAUCHI"}) {
    auto r = find_scenario(id);
    ASSERT_TRUE(std::holds_alternative<std::string>(r)) << id;
    EXPECT_EQ(std::get<std::string>(r), "unknown scenario " + std::string(id));
  }
}

// The catalogue lists three scenarios in this order, each with its duration, start and full
// parameters. kawauchi differs from SimParams{} only in adoption and mesh range.
TEST(Catalogue, ListGivesCompleteDefaults) {
  const auto list = scenario_list();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].id, "shelter");
  EXPECT_EQ(list[1].id, "kawauchi");
  EXPECT_EQ(list[2].id, "noto");
  EXPECT_EQ(list[0].duration_h, 240.0);
  EXPECT_EQ(list[1].duration_h, 168.0);
  EXPECT_EQ(list[2].duration_h, 504.0);
  SimParams kawauchi = SimParams{};
  kawauchi.adoption = 0.2;
  kawauchi.mesh_range_m = 25;
  EXPECT_EQ(list[1].defaults, kawauchi);
  EXPECT_EQ(list[0].defaults, SimParams{});
  EXPECT_EQ(list[2].defaults, SimParams{});
  EXPECT_EQ(list[1].start, "2011-03-11T14:46:00+09:00");
}

// Each call builds fresh records, so changing one result leaves the next call's 18 sites and name
// intact.
TEST(Catalogue, CallsReturnIndependentRecords) {
  auto first = builtin_scenarios();
  first[1].sites.clear();
  first[1].name = "changed";
  auto second = builtin_scenarios();
  EXPECT_EQ(second[1].sites.size(), 18u);
  EXPECT_EQ(second[1].name, "川内キャンパス全体（東日本大震災）");
}

// The sought id t lies in the good text, which is read first, yet the broken text still throws:
// every built-in text is read on each call.
TEST(Catalogue, ABrokenTextIsFatalForEveryCall) {
  const std::string good = scenario_object();
  const std::string broken = scenario_object("", "sites");
  const std::string_view texts[] = {good, broken};
  try {
    find_scenario_in(texts, "t");
    FAIL() << "expected a fatal error";
  } catch (const FatalError& e) {
    // rfind at position 0 checks that the message starts with this prefix; the column that follows
    // varies.
    EXPECT_EQ(std::string(e.what()).rfind(
                  "invalid built-in scenario: missing field `sites` at line 1 column ", 0),
              0u)
        << e.what();
  }
  // read_scenarios reads all the texts and fails the same way.
  EXPECT_THROW(read_scenarios(texts), FatalError);
}

// Any change to the kawauchi description's section counts or to the values pinned below fails
// here.
TEST(Catalogue, KawauchiHoldsItsDescription) {
  auto r = find_scenario("kawauchi");
  ASSERT_TRUE(std::holds_alternative<ScenarioSpec>(r));
  const ScenarioSpec& k = std::get<ScenarioSpec>(r);
  EXPECT_EQ(k.carriers.size(), 3u);
  EXPECT_EQ(k.zones.size(), 1u);
  EXPECT_TRUE(k.settlements.empty());
  EXPECT_EQ(k.sites.size(), 18u);
  EXPECT_EQ(k.road_nodes.size(), 6u);
  EXPECT_EQ(k.roads.size(), 6u);
  EXPECT_EQ(k.exits.size(), 2u);
  EXPECT_EQ(k.broadcasts.size(), 3u);
  EXPECT_TRUE(k.ships.empty());
  EXPECT_EQ(k.mobile_bs.size(), 2u);
  EXPECT_EQ(k.sources.size(), 4u);
  EXPECT_EQ(k.notes.size(), 6u);
  EXPECT_FALSE(k.households.has_value());
  EXPECT_FALSE(k.rescue.base.has_value());
  EXPECT_FALSE(k.supply.depot.has_value());
  EXPECT_TRUE(k.hazards.fires.empty());
  EXPECT_EQ(k.rescue.trapped_per_person_collapsed, 0.0);
  EXPECT_EQ(k.behavior.self_evac_tsunami, 0.0);
  EXPECT_EQ(k.behavior.warned_evac_tsunami, 0.0);
  EXPECT_EQ(k.behavior.leaders_per_100, 1.0);
  EXPECT_EQ(k.behavior.report_safety_to_hq, 0.02);
  EXPECT_EQ(k.dt_schedule, (Schedule{{0, 0.5}, {6, 1}, {48, 2}}));
  EXPECT_EQ(k.view.max_zoom, 20.0);
  EXPECT_EQ(k.towers.extra.size(), 3u);
  EXPECT_EQ(k.towers.battery_h, (Pair{3, 24}));
  EXPECT_EQ(k.congestion.fire_lines_per_h, 20.0);
  EXPECT_EQ(k.supply.liaisons_per_zone, 3u);
  EXPECT_EQ(k.carriers[2].outage_factor, 1.1);
  EXPECT_TRUE(k.carriers[1].direct_to_cell);

  // Occupancy is summed over building sites only, 1470 in all, and every building has a fixed line
  // from hour 47.4.
  std::uint32_t occupancy = 0;
  for (const SiteSpec& s : k.sites) {
    EXPECT_EQ(s.zone, "sendai");
    if (s.kind == SiteKind::building) {
      occupancy += s.occupancy;
      EXPECT_EQ(s.fixed_from_h, 47.4) << s.id;
    }
  }
  EXPECT_EQ(occupancy, 1470u);
  // Index 15 is the gym shelter, unknown to the headquarters; index 17 is the headquarters, with a
  // satellite phone from hour 1.
  const SiteSpec& gym = k.sites[15];
  EXPECT_EQ(gym.id, "GYM_SHELTER");
  EXPECT_EQ(gym.known_to_hq, false);
  EXPECT_EQ(gym.floor, (Pair{45, 35}));
  EXPECT_EQ(k.sites[17].kind, SiteKind::hq);
  EXPECT_EQ(k.sites[17].satphone_from_h, 1.0);
  // Every road gives no length, a speed of 20 km/h and a winding of 1.35.
  for (const RoadSpec& r : k.roads) {
    EXPECT_EQ(r.speed_kmh, 20.0);
    EXPECT_FALSE(r.length_m.has_value());
    EXPECT_EQ(r.winding, 1.35);
  }
  for (const ExitSpec& e : k.exits) EXPECT_FALSE(e.internet);
  EXPECT_EQ(k.broadcasts[2].channels,
            (std::vector<BroadcastChannel>{BroadcastChannel::radio, BroadcastChannel::internet}));
  EXPECT_EQ(k.broadcasts[0].expires_h, 48.0);
}

}  // namespace
}  // namespace quelta
