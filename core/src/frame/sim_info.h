// The world description sent once when a world is created: identity, view, projection,
// parameters and the fixed attributes of every site, settlement, road and base station, as plain
// records that own their data, and their JSON form.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frame/json.h"
#include "sim/geometry.h"
#include "sim/world.h"
#include "spec/params.h"
#include "spec/records.h"

namespace quelta {

struct SiteInfo {
  std::string id;
  std::string name;
  SiteKind kind = SiteKind::shelter;
  double lat = 0;
  double lon = 0;
  float radius = 0;
  std::optional<std::array<float, 2>> floor;  // east-west and north-south extent, metres
  std::uint32_t capacity = 0;
  bool designated = false;
  std::optional<std::uint32_t> peak_observed;
  std::optional<float> starlink_from_h;
  std::optional<std::string> note;
  bool operator==(const SiteInfo&) const = default;
};

struct SettlementInfo {
  std::string name;
  double lat = 0;
  double lon = 0;
  std::uint32_t pop = 0;
  float radius = 0;
  bool operator==(const SettlementInfo&) const = default;
};

struct RoadInfo {
  std::vector<Pair> geom;  // [latitude, longitude], rounded to 5 decimals
  std::string name;
  Pair a{};
  Pair b{};
  std::optional<float> cut_from_h;
  std::optional<float> cut_until_h;
  bool foot_ok = true;
  std::string cause;
  bool operator==(const RoadInfo&) const = default;
};

struct TowerInfo {
  double lat = 0;
  double lon = 0;
  std::optional<std::uint8_t> carrier;  // absent for ship-borne and mobile stations
  float radius = 0;
  bool temporary = false;
  std::string name;
  float from_h = 0;
  std::optional<float> until_h;
  bool operator==(const TowerInfo&) const = default;
};

// A carrier or a zone.
struct NamedRef {
  std::string id;
  std::string name;
  bool operator==(const NamedRef&) const = default;
};

// One message kind as the page lists it (the engine's own table entry is MsgKindInfo).
struct MsgKindRow {
  MsgKind id = MsgKind::tsunami_warning;
  std::string label;
  std::uint8_t priority = 0;
  bool operator==(const MsgKindRow&) const = default;
};

struct SimInfo {
  std::string id;
  std::string name;
  std::string description;
  std::string start;
  double duration_h = 0;
  View view;
  Projection projection;
  SimParams params;
  std::vector<SiteInfo> sites;
  std::vector<SettlementInfo> settlements;
  std::vector<RoadInfo> roads;
  std::vector<TowerInfo> towers;
  std::vector<NamedRef> carriers;
  std::vector<NamedRef> zones;
  std::vector<MsgKindRow> msg_kinds;
  std::vector<SourceRef> sources;
  std::vector<std::string> notes;
  std::uint32_t victims = 0;
  bool operator==(const SimInfo&) const = default;
};

// Reads the world and changes nothing. A road whose end node is not in the world's node list is
// a fatal error.
SimInfo sim_info(const Sim& world);

void write_json(JsonWriter& w, const Projection& p);
void write_json(JsonWriter& w, const SiteInfo& s);
void write_json(JsonWriter& w, const SettlementInfo& s);
void write_json(JsonWriter& w, const RoadInfo& r);
void write_json(JsonWriter& w, const TowerInfo& t);
void write_json(JsonWriter& w, const NamedRef& r);
void write_json(JsonWriter& w, const MsgKindRow& k);
void write_json(JsonWriter& w, const SimInfo& info);

// The create_sim reply: the description of the world as one JSON text.
std::string sim_info_json(const Sim& world);

}  // namespace quelta
