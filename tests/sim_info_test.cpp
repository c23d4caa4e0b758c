// The world description: the golden reply of kawauchi, the JSON form of each row, and how rows
// are built from a world.
//
// tests/fixtures/kawauchi_sim_info.json was written by sim_info_json once and then checked by
// hand, pretty-printed and compared against scenarios/kawauchi.json:
// - the 18 top-level keys and the keys of every row are in the documented order; the text is
//   compact (re-serialising the parsed reply without spaces reproduces it byte for byte);
// - id, name, description, start, sources and notes equal the description's; duration_h 168.0;
//   view [38.259,140.856], 16.0, 20.0; projection lat0/lon0 = origin, ky 110574.0, kx =
//   cos(38.2595 deg) * 111320 = 87410.05258341142; params are the base defaults with the
//   scenario's adoption 0.2 and mesh_range_m 25.0;
// - every site, road end and mobile-station lat/lon equals the description's coordinate taken to
//   f32 metres and back (differences about 1e-11 degrees), not the description's digits;
// - 18 sites: floor [45.0,35.0] on GYM_SHELTER and [40.0,30.0] on KATAHIRA_ES, null elsewhere;
//   peak_observed and starlink_from_h null everywhere (no site has either); note only on
//   GYM_SHELTER; capacities 400 and 600, KATAHIRA_ES designated;
// - no settlements; 6 roads, all with geom [], cut times null, foot_ok true, cause "";
// - 50 towers: 16 per carrier (13 occupied buildings and 3 extra points, the extra points at
//   their exact projected positions) with carrier 0, 1, 2, radius 800.0, temporary false, name
//   "", from_h 0.0, until_h null; then the two mobile stations with carrier null, temporary
//   true, radii 1200.0 and 1500.0, from_h 60.0 and 54.0, until_h null;
// - carriers docomo, au, softbank; zone sendai; the 12 message kinds with their labels and
//   priorities; victims 0.
#include "frame/sim_info.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "spec/catalogue.h"
#include "util/fatal.h"
#include "world_test_util.h"

namespace quelta {
namespace {

using testing::world;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot open " << path;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

template <class T>
std::string json_of(const T& record) {
  JsonWriter w;
  write_json(w, record);
  return w.out;
}

Sim kawauchi() {
  const ScenarioSpec spec = std::get<ScenarioSpec>(find_scenario("kawauchi"));
  return Sim::create(spec, default_params(spec.defaults));
}

TEST(SimInfo, KawauchiMatchesGolden) {
  const std::string golden = read_file(QUELTA_TEST_FIXTURES "/kawauchi_sim_info.json");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(sim_info_json(kawauchi()), golden);
}

TEST(SimInfo, SameWorldDescribedTwiceIsIdentical) {
  const Sim w = kawauchi();
  EXPECT_EQ(sim_info(w), sim_info(w));
  EXPECT_EQ(sim_info_json(w), sim_info_json(w));
}

// Rows written alone pin their key order and where null goes.
TEST(SimInfo, RowJsonForms) {
  SiteInfo full{
      "S",  "避難所", SiteKind::shelter, 37.5, 137.25, 40.0f, std::array{45.0f, 35.0f}, 400, true,
      120u, 1.5f,     "memo \"x\""};
  SiteInfo bare{"D",          "Depot", SiteKind::depot, 37.0,         137.0,        25.5f,
                std::nullopt, 0,       false,           std::nullopt, std::nullopt, std::nullopt};
  RoadInfo uncut{{}, "R", {37.0, 137.0}, {37.5, 137.5}, std::nullopt, std::nullopt, true, ""};
  RoadInfo cut{{{37.1, 137.2}, {37.3, 137.4}},
               "C",
               {37.0, 137.0},
               {37.5, 137.5},
               2.5f,
               std::nullopt,
               false,
               "土砂崩れ"};
  TowerInfo generated{37.25, 137.75, std::uint8_t{2}, 800.0f, false, "", 0.0f, std::nullopt};
  TowerInfo ship{37.25, 137.75, std::nullopt, 5000.0f, true, "船", 36.0f, 120.0f};

  const std::vector<std::pair<std::string, std::string>> cases = {
      {json_of(full),
       R"({"id":"S","name":"避難所","kind":"shelter","lat":37.5,"lon":137.25,"radius":40.0,)"
       R"("floor":[45.0,35.0],"capacity":400,"designated":true,"peak_observed":120,)"
       R"("starlink_from_h":1.5,"note":"memo \"x\""})"},
      {json_of(bare),
       R"({"id":"D","name":"Depot","kind":"depot","lat":37.0,"lon":137.0,"radius":25.5,)"
       R"("floor":null,"capacity":0,"designated":false,"peak_observed":null,)"
       R"("starlink_from_h":null,"note":null})"},
      {json_of(SettlementInfo{"村", 37.5, 137.0, 1200, 350.0f}),
       R"({"name":"村","lat":37.5,"lon":137.0,"pop":1200,"radius":350.0})"},
      {json_of(uncut),
       R"({"geom":[],"name":"R","a":[37.0,137.0],"b":[37.5,137.5],"cut_from_h":null,)"
       R"("cut_until_h":null,"foot_ok":true,"cause":""})"},
      {json_of(cut),
       R"({"geom":[[37.1,137.2],[37.3,137.4]],"name":"C","a":[37.0,137.0],"b":[37.5,137.5],)"
       R"("cut_from_h":2.5,"cut_until_h":null,"foot_ok":false,"cause":"土砂崩れ"})"},
      {json_of(generated),
       R"({"lat":37.25,"lon":137.75,"carrier":2,"radius":800.0,"temporary":false,"name":"",)"
       R"("from_h":0.0,"until_h":null})"},
      {json_of(ship),
       R"({"lat":37.25,"lon":137.75,"carrier":null,"radius":5000.0,"temporary":true,)"
       R"("name":"船","from_h":36.0,"until_h":120.0})"},
      {json_of(NamedRef{"z", "Z"}), R"({"id":"z","name":"Z"})"},
      {json_of(MsgKindRow{MsgKind::roster, "避難者名簿(集約安否)", 0}),
       R"x({"id":"roster","label":"避難者名簿(集約安否)","priority":0})x"},
      {json_of(Projection{37.4, 137.2, 88536.25, 110574.0}),
       R"({"lat0":37.4,"lon0":137.2,"kx":88536.25,"ky":110574.0})"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

// An empty world still carries every key, empty lists as [] and the twelve message kinds.
TEST(SimInfo, EmptyWorldHasEveryKey) {
  const Sim w = world(R"("carriers":[],"zones":[])");
  const std::string json = sim_info_json(w);
  for (const char* part :
       {R"("sites":[],"settlements":[],"roads":[],"towers":[],"carriers":[],"zones":[],)",
        R"("sources":[],"notes":[],"victims":0})"}) {
    EXPECT_NE(json.find(part), std::string::npos) << part << "\n  in " << json;
  }
  const SimInfo info = sim_info(w);
  ASSERT_EQ(info.msg_kinds.size(), 12u);
  EXPECT_EQ(info.msg_kinds[0], (MsgKindRow{MsgKind::tsunami_warning, "津波警報", 5}));
  EXPECT_EQ(info.msg_kinds[11], (MsgKindRow{MsgKind::fire, "火災", 4}));
}

// Three roads between two nodes: one with drawn points and a cut that ends, one uncut without
// points, one whose cut is made endless below.
Sim road_world() {
  return world(
      R"("road_nodes":[{"id":"n0","pos":[37,137]},{"id":"n1","pos":[37.01,137.02]}],)"
      R"("roads":[{"a":"n0","b":"n1","name":"drawn",)"
      R"("geom":[[37.123456,137.000004],[1.000005,-1.000005],[0.000025,-0.000005]],)"
      R"("cut":{"from_h":2,"until_h":5,"foot_ok":false,"cause":"slide"}},)"
      R"({"a":"n1","b":"n0","name":"plain"},)"
      R"({"a":"n0","b":"n1","name":"endless","cut":{"from_h":1,"until_h":9,"cause":"x"}}])");
}

TEST(SimInfo, RoadRows) {
  Sim w = road_world();
  w.roads[2].cut_until = kInf;
  const SimInfo info = sim_info(w);
  ASSERT_EQ(info.roads.size(), 3u);

  // Halves go away from zero: 1.000005 and 0.000025 are exact halves at the fifth decimal.
  const std::vector<Pair> geom = {{37.12346, 137.0}, {1.00001, -1.00001}, {0.00003, -0.00001}};
  EXPECT_EQ(info.roads[0].geom, geom);
  EXPECT_EQ(info.roads[0].cut_from_h, 2.0f);
  EXPECT_EQ(info.roads[0].cut_until_h, 5.0f);
  EXPECT_FALSE(info.roads[0].foot_ok);
  EXPECT_EQ(info.roads[0].cause, "slide");
  const std::string json = json_of(info.roads[0]);
  EXPECT_TRUE(json.starts_with(
      R"({"geom":[[37.12346,137.0],[1.00001,-1.00001],[0.00003,-0.00001]],"name":"drawn",)"))
      << json;

  EXPECT_EQ(info.roads[1], (RoadInfo{{},
                                     "plain",
                                     {w.proj.lat_of(w.node_pos[1]), w.proj.lon_of(w.node_pos[1])},
                                     {w.proj.lat_of(w.node_pos[0]), w.proj.lon_of(w.node_pos[0])},
                                     std::nullopt,
                                     std::nullopt,
                                     true,
                                     ""}));
  EXPECT_NEAR(info.roads[1].a[0], 37.01, 1e-7);
  EXPECT_NEAR(info.roads[1].a[1], 137.02, 1e-7);

  EXPECT_EQ(info.roads[2].cut_from_h, 1.0f);
  EXPECT_EQ(info.roads[2].cut_until_h, std::nullopt);
}

TEST(SimInfo, NonFiniteOrNeverTimesAreAbsent) {
  Sim w = road_world();
  w.roads[0].cut_from = std::numeric_limits<float>::quiet_NaN();
  w.roads[0].cut_until = 90.0f;
  const RoadInfo r = sim_info(w).roads[0];
  EXPECT_EQ(r.cut_from_h, std::nullopt);
  EXPECT_EQ(r.cut_until_h, 1.5f);
}

TEST(SimInfo, RoadEndOutsideTheNodeListIsFatal) {
  Sim w = road_world();
  w.roads[1].b = 2;
  EXPECT_THROW(sim_info(w), FatalError);
}

// One generated station at an extra point, one ship and one mobile station.
constexpr const char* kStations =
    R"("towers":{"radius_m":700,"people_per_tower":100,"extra":[[37.01,137.01]]},)"
    R"("ships":[{"name":"ship","pos":[37.02,137.03],"from_h":12,"until_h":96,"radius_m":5000,)"
    R"("carriers":["c"],"capacity":50}],)"
    R"("mobile_bs":[{"name":"car","pos":[36.99,137],"from_h":30,"radius_m":1500,"carriers":["c"]}])";

TEST(SimInfo, TowerRows) {
  const Sim w = world(kStations);
  const SimInfo info = sim_info(w);
  ASSERT_EQ(info.towers.size(), 3u);
  struct Case {
    double lat, lon;
    TowerInfo want;  // lat and lon checked against the description's coordinates
  };
  const std::vector<Case> cases = {
      {37.01, 137.01, {0, 0, std::uint8_t{0}, 700.0f, false, "", 0.0f, std::nullopt}},
      {37.02, 137.03, {0, 0, std::nullopt, 5000.0f, true, "ship", 12.0f, 96.0f}},
      {36.99, 137.0, {0, 0, std::nullopt, 1500.0f, true, "car", 30.0f, std::nullopt}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    TowerInfo got = info.towers[i];
    EXPECT_NEAR(got.lat, cases[i].lat, 1e-7) << i;
    EXPECT_NEAR(got.lon, cases[i].lon, 1e-7) << i;
    EXPECT_EQ(got.lat, w.proj.lat_of(w.towers[i].pos)) << i;
    got.lat = got.lon = 0;
    EXPECT_EQ(got, cases[i].want) << i;
  }
}

TEST(SimInfo, MovableStationHasNoCarrierWhateverItsByte) {
  Sim w = world(kStations);
  w.towers[2].carrier = 0;
  w.towers[0].carrier = 3;
  const SimInfo info = sim_info(w);
  EXPECT_EQ(info.towers[0].carrier, std::uint8_t{3});
  EXPECT_EQ(info.towers[2].carrier, std::nullopt);
}

TEST(SimInfo, SiteRows) {
  const Sim w = world(
      R"("sites":[{"id":"S","name":"School","kind":"shelter","zone":"z","pos":[37.001,137.002],)"
      R"("radius_m":60,"floor":[40,30],"capacity":300,"designated":true,"peak_observed":250,)"
      R"("starlink_from_h":6.5,"note":"roof"},)"
      R"({"id":"H","name":"HQ","kind":"hq","zone":"z","pos":[37,137]}])");
  const SimInfo info = sim_info(w);
  ASSERT_EQ(info.sites.size(), 2u);
  SiteInfo s = info.sites[0];
  EXPECT_NEAR(s.lat, 37.001, 1e-7);
  EXPECT_NEAR(s.lon, 137.002, 1e-7);
  s.lat = s.lon = 0;
  EXPECT_EQ(s, (SiteInfo{"S", "School", SiteKind::shelter, 0, 0, 60.0f, std::array{40.0f, 30.0f},
                         300, true, 250u, 6.5f, "roof"}));
  // Defaults of the description: radius 40, nothing optional.
  EXPECT_EQ(info.sites[1], (SiteInfo{"H", "HQ", SiteKind::hq, 37.0, 137.0, 40.0f, std::nullopt, 0,
                                     false, std::nullopt, std::nullopt, std::nullopt}));

  SimParams no_terminals;
  no_terminals.starlink_fixed = false;
  const Sim v = Sim::create(w.spec, no_terminals);
  EXPECT_EQ(sim_info(v).sites[0].starlink_from_h, std::nullopt);
}

TEST(SimInfo, SettlementsZonesCarriersAndVictims) {
  Sim w =
      world(R"("carriers":[{"id":"a","name":"A","share":0.5},{"id":"b","name":"B","share":0.5}],)"
            R"("zones":[{"id":"z","name":"Z","power_out":[],"cell_out":[],"fixed_out":[]},)"
            R"({"id":"y","name":"Y","power_out":[],"cell_out":[],"fixed_out":[]}],)"
            R"("settlements":[{"id":"s","name":"S","zone":"y","pos":[37.002,137.001],"pop":7,)"
            R"("radius_m":120}])");
  w.trapped.resize(2);
  const SimInfo info = sim_info(w);
  EXPECT_EQ(info.carriers, (std::vector<NamedRef>{{"a", "A"}, {"b", "B"}}));
  EXPECT_EQ(info.zones, (std::vector<NamedRef>{{"z", "Z"}, {"y", "Y"}}));
  ASSERT_EQ(info.settlements.size(), 1u);
  EXPECT_EQ(info.settlements[0].name, "S");
  EXPECT_EQ(info.settlements[0].pop, 7u);
  EXPECT_EQ(info.settlements[0].radius, 120.0f);
  EXPECT_NEAR(info.settlements[0].lat, 37.002, 1e-7);
  EXPECT_NEAR(info.settlements[0].lon, 137.001, 1e-7);
  EXPECT_EQ(info.victims, 2u);
}

}  // namespace
}  // namespace quelta
