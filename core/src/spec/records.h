// Scenario description records: one plain record per JSON object shape of a description, with
// the field defaults as member initialisers. A record keeps no trace of which keys were present.
// Field order is the key order of the texts and the value order of the array form.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quelta {

// [latitude, longitude] in degrees, or any other pair of numbers.
using Pair = std::array<double, 2>;
using Triple = std::array<double, 3>;
// [hour, value] pairs in the order written.
using Schedule = std::vector<Pair>;

// Enumerator order is the index into site_kind_name's table, so a new kind needs kSiteKindCount
// and that table changed together.
enum class SiteKind : std::uint8_t {
  shelter,
  hq,
  fire,
  hospital,
  building,
  open,
  depot,
  signal_spot,
  high_ground,
};
// Sizes the name table and must equal the number of enumerators above.
inline constexpr int kSiteKindCount = 9;

// Order matches broadcast_kind_name's table, which is sized by kBroadcastKindCount.
enum class BroadcastKind : std::uint8_t { tsunami_warning, tsunami_update, official };
inline constexpr int kBroadcastKindCount = 3;

// Order matches broadcast_channel_name's table, which is sized by kBroadcastChannelCount.
enum class BroadcastChannel : std::uint8_t { tv, radio, musen, cell_broadcast, internet };
inline constexpr int kBroadcastChannelCount = 5;

// Each returns a pointer to a static string, so the caller owns nothing.
const char* site_kind_name(SiteKind k);
const char* broadcast_kind_name(BroadcastKind k);
const char* broadcast_channel_name(BroadcastChannel c);

// Each field is empty when its key is absent, so absence stays distinct from any number. The
// defaulted == compares presence as well as value.
struct ParamOverrides {
  std::optional<double> population_scale;
  std::optional<double> adoption;
  std::optional<double> adoption_students;
  std::optional<double> mesh_range_m;
  bool operator==(const ParamOverrides&) const = default;
};

// max_zoom is 18 when its key is absent, while zoom falls to 0.
struct View {
  Pair center{};
  double zoom = 0;
  double max_zoom = 18.0;
  bool operator==(const View&) const = default;
};

struct SourceRef {
  std::string label;
  std::string url;
  bool operator==(const SourceRef&) const = default;
};

// Absent keys leave outage_factor at 1.0 and direct_to_cell false, and roams_on stays empty.
struct CarrierSpec {
  std::string id;
  std::string name;
  double share = 0;
  std::optional<std::string> roams_on;
  double outage_factor = 1.0;
  bool direct_to_cell = false;
  bool operator==(const CarrierSpec&) const = default;
};

// Each Schedule holds [hour, value] pairs as written and is empty when its key is absent. musen_ok
// falls back to 0.5.
struct ZoneSpec {
  std::string id;
  std::string name;
  Schedule power_out;
  Schedule cell_out;
  Schedule fixed_out;
  Schedule water_out;
  double musen_ok = 0.5;
  bool operator==(const ZoneSpec&) const = default;
};

// Plain fields such as elderly (0.3) and evac_ratio (0.3) cannot tell an absent key from a written
// default. The optional ones stay empty when absent.
struct SettlementSpec {
  std::string id;
  std::string name;
  std::string zone;
  Pair pos{};
  std::uint32_t pop = 0;
  double radius_m = 0;
  double elderly = 0.3;
  double tsunami_zone = 0.0;
  std::optional<double> tsunami_arrival_h;
  double collapse = 0.0;
  double evac_ratio = 0.3;
  double car_ratio = 0.0;
  std::optional<std::string> node;
  std::vector<std::string> shelters;
  std::optional<double> tsunami_height_m;
  std::optional<double> tsunami_flee_m;
  std::optional<double> leaders_per_100;
  bool operator==(const SettlementSpec&) const = default;
};

// kind defaults to shelter and radius_m to 40. The optional hours, floor, count and note stay
// empty when their keys are absent.
struct SiteSpec {
  std::string id;
  std::string name;
  SiteKind kind = SiteKind::shelter;
  std::string zone;
  Pair pos{};
  double radius_m = 40.0;
  std::optional<Pair> floor;
  std::uint32_t capacity = 0;
  bool designated = false;
  std::optional<bool> known_to_hq;
  double stock_water_l = 0.0;
  double stock_food = 0.0;
  std::optional<double> power_from_h;
  std::optional<double> starlink_from_h;
  std::optional<double> fixed_from_h;
  std::optional<double> satphone_from_h;
  std::uint32_t occupancy = 0;
  double student_share = 0.0;
  double open_h = 0.0;
  std::optional<std::uint32_t> peak_observed;
  std::optional<std::string> note;
  bool operator==(const SiteSpec&) const = default;
};

struct RoadNodeSpec {
  std::string id;
  Pair pos{};
  bool operator==(const RoadNodeSpec&) const = default;
};

struct CutSpec {
  double from_h = 0;
  double until_h = 0;
  bool foot_ok = false;
  std::string cause;
  bool operator==(const CutSpec&) const = default;
};

struct RoadSpec {
  std::string a;
  std::string b;
  std::string name;
  double winding = 1.35;
  double speed_kmh = 35.0;
  // Empty when the road has no cut key. winding 1.35 and speed_kmh 35 are the other fallbacks.
  std::optional<CutSpec> cut;
  std::optional<double> length_m;
  std::vector<Pair> geom;
  bool operator==(const RoadSpec&) const = default;
};

struct ExitSpec {
  std::string id;
  std::string name;
  std::string node;
  Schedule travel_h;
  bool internet = true;
  bool operator==(const ExitSpec&) const = default;
};

// radius_m and people_per_tower have no member default. An absent towers section gets 3000 and
// 1500 from section_default, but a present section without those keys leaves them 0.
struct TowerGen {
  double radius_m = 0;
  double people_per_tower = 0;
  std::vector<Pair> extra;
  Pair battery_h{3.0, 24.0};
  bool operator==(const TowerGen&) const = default;
  static TowerGen section_default();
};

// There is no section_default, so an absent congestion section and an empty one give the same
// record.
struct Congestion {
  Schedule voice_success;
  Schedule data_success;
  double fire_lines_per_h = 40.0;
  bool operator==(const Congestion&) const = default;
};

// kind defaults to tsunami_warning, and expires_h stays empty when absent.
struct BroadcastSpec {
  double t_h = 0;
  BroadcastKind kind = BroadcastKind::tsunami_warning;
  std::string text;
  std::vector<std::string> zones;
  std::vector<BroadcastChannel> channels;
  std::optional<double> expires_h;
  bool operator==(const BroadcastSpec&) const = default;
};

struct ShipSpec {
  std::string name;
  Pair pos{};
  double from_h = 0;
  double until_h = 0;
  double radius_m = 0;
  std::vector<std::string> carriers;
  double capacity = 0;
  bool operator==(const ShipSpec&) const = default;
};

struct MobileBsSpec {
  std::string name;
  Pair pos{};
  double from_h = 0;
  double radius_m = 0;
  std::vector<std::string> carriers;
  bool satellite = false;
  bool operator==(const MobileBsSpec&) const = default;
};

// Every member defaults to 0, so a present starlink section must give each key it needs. Only an
// absent section gets section_default's values.
struct StarlinkSpec {
  double terminal_mbps = 0;
  double cell_capacity_mbps = 0;
  double user_kbps = 0;
  double wifi_radius_m = 0;
  bool operator==(const StarlinkSpec&) const = default;
  static StarlinkSpec section_default();
};

// This works like StarlinkSpec: zeros when the section is present, and section_default's values
// only when it is absent.
struct DirectSpec {
  double beam_msgs_per_min = 0;
  double visibility = 0;
  double indoor_factor = 0;
  double device_share = 0;
  double attempts_per_h = 0;
  bool operator==(const DirectSpec&) const = default;
  static DirectSpec section_default();
};

// Every member starts at 0 or empty here. section_default fills all but base and helicopters, so
// only an absent rescue section gets its 2 local teams and survival curve.
struct RescueSpec {
  std::optional<std::string> base;
  Schedule teams;
  std::uint32_t local_teams = 0;
  Pair duration_h{};
  double search_find_per_h = 0;
  double search_from_h = 0;
  Schedule survival;
  double light_share = 0;
  double neighbor_rescue_h = 0;
  double trapped_per_person_collapsed = 0;
  Schedule helicopters;
  bool operator==(const RescueSpec&) const = default;
  static RescueSpec section_default();
};

// liaisons_per_zone and liaison_from_h keep 2 and 6 whether or not the section is present. The
// other members fall to 0 or empty in a present section without their keys.
struct SupplySpec {
  std::optional<std::string> depot;
  Schedule water_l_per_h;
  Schedule food_per_h;
  Schedule trucks;
  double truck_water_l = 0;
  double truck_food = 0;
  double water_l_per_person_day = 0;
  double food_per_person_day = 0;
  double surplus_days = 0;
  double plan_every_h = 0;
  std::uint32_t liaisons_per_zone = 2;
  double liaison_from_h = 6.0;
  bool operator==(const SupplySpec&) const = default;
  static SupplySpec section_default();
};

// Only the last three members have initialisers. All others come from section_default and read as
// 0 in a present section without their keys.
struct BehaviorSpec {
  double evac_delay_h = 0;
  double self_evac_tsunami = 0;
  double warned_evac_tsunami = 0;
  double talk_per_h = 0;
  std::uint32_t talk_items = 0;
  double trips_per_day = 0;
  double signal_trip_share = 0;
  double leave_per_day = 0;
  Triple phone_by_age{};
  double family_outside = 0;
  double phone_tries_per_h = 0;
  double drain_per_h = 0;
  double mesh_drain_per_h = 0;
  double charge_per_h = 0;
  double car_charge = 0;
  double sns_post = 0;
  double broadcast_per_h = 0;
  double radio_without_power = 0;
  double board_read_h = 0;
  double report_in_person = 0;
  double household_size = 0;
  double staff_ratio = 0;
  double leaders_per_100 = 1.0;
  double rounds_h = 36.0;
  double report_safety_to_hq = 0.0;
  bool operator==(const BehaviorSpec&) const = default;
  static BehaviorSpec section_default();
};

struct FireSpec {
  std::string name;
  Pair pos{};
  double from_h = 0;
  bool operator==(const FireSpec&) const = default;
};

// fake_sns_rate is 0 and fires is empty when absent. There is no section_default.
struct HazardSpec {
  std::vector<FireSpec> fires;
  double fake_sns_rate = 0.0;
  bool operator==(const HazardSpec&) const = default;
};

// One whole scenario description. Member initialisers of the sections are the section defaults
// that apply when a section's key is absent; a present section is read from its own keys alone.
struct ScenarioSpec {
  std::string id;
  std::string name;
  std::string description;
  std::string start;
  double duration_h = 0;
  // Holds [hour, value] pairs in written order and is empty when absent.
  Schedule dt_schedule;
  Pair origin{};
  View view;
  ParamOverrides defaults;
  std::vector<CarrierSpec> carriers;
  std::vector<ZoneSpec> zones;
  std::vector<SettlementSpec> settlements;
  std::optional<std::string> households;
  std::vector<SiteSpec> sites;
  std::vector<RoadNodeSpec> road_nodes;
  std::vector<RoadSpec> roads;
  std::vector<ExitSpec> exits;
  TowerGen towers = TowerGen::section_default();
  Congestion congestion;
  std::vector<BroadcastSpec> broadcasts;
  std::vector<ShipSpec> ships;
  std::vector<MobileBsSpec> mobile_bs;
  StarlinkSpec starlink = StarlinkSpec::section_default();
  DirectSpec starlink_direct = DirectSpec::section_default();
  RescueSpec rescue = RescueSpec::section_default();
  SupplySpec supply = SupplySpec::section_default();
  BehaviorSpec behavior = BehaviorSpec::section_default();
  HazardSpec hazards;
  std::vector<SourceRef> sources;
  std::vector<std::string> notes;
  // The defaulted comparison covers every member, including each section and the presence of each
  // optional.
  bool operator==(const ScenarioSpec&) const = default;
};

}  // namespace quelta
