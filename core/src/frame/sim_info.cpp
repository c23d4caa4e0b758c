/*
 * Builds a SimInfo from a world and its scenario spec, then writes it as JSON for the create_sim
 * reply. Positions held as world coordinates are turned into latitude and longitude through the
 * world's projection. World times in minutes become hours, with +infinity treated as absent. Spec
 * data such as site notes and road geometry is paired with world entries by index. sim_info_json
 * builds the whole record first, then reserves an estimated buffer and writes it in one pass.
 */
#include "frame/sim_info.h"

#include <algorithm>
#include <cmath>

#include "util/fatal.h"

namespace quelta {
namespace {

// Hours of an optional world time; +infinity (never) and NaN have none.
std::optional<float> opt_hours(float minutes) {
  // NaN is checked on its own because it compares unequal to everything. For example, 90 minutes
  // becomes 1.5 hours.
  if (std::isnan(minutes) || minutes == kInf) return std::nullopt;
  return minutes / 60.0f;
}

// Drawn road points need no more than metre precision; halves go away from zero.
double round5(double v) { return std::round(v * 100000.0) / 100000.0; }

Pair lat_lon(const Projection& proj, Vec2 p) { return {proj.lat_of(p), proj.lon_of(p)}; }

Pair node_lat_lon(const Sim& w, std::uint32_t node) {
  // Checks the index before use, so a bad road end stops the program with a message giving the
  // index and the node count, instead of reading past node_pos.
  if (node >= w.node_pos.size()) {
    fatal("road node " + std::to_string(node) + " outside the " +
          std::to_string(w.node_pos.size()) + " road nodes");
  }
  return lat_lon(w.proj, w.node_pos[node]);
}

// An upper estimate of the reply's length, so that a large world's reply is written without
// regrowing its buffer: a bound per row for the fixed keys and numbers plus the texts.
std::size_t estimated_size(const SimInfo& s) {
  // The estimate only sizes the reservation: if it falls short the string simply grows, and the
  // output is the same. Each row adds a fixed allowance for its keys and numbers plus the lengths
  // of its texts, and each road point adds 40 bytes.
  std::size_t n = 4096 + s.name.size() + s.description.size() + s.start.size();
  for (const SiteInfo& r : s.sites) {
    n += 320 + r.id.size() + r.name.size() + (r.note ? r.note->size() : 0);
  }
  for (const SettlementInfo& r : s.settlements) n += 96 + r.name.size();
  for (const RoadInfo& r : s.roads) n += 200 + r.name.size() + r.cause.size() + 40 * r.geom.size();
  for (const TowerInfo& r : s.towers) n += 160 + r.name.size();
  for (const NamedRef& r : s.carriers) n += 24 + r.id.size() + r.name.size();
  for (const NamedRef& r : s.zones) n += 24 + r.id.size() + r.name.size();
  for (const MsgKindRow& r : s.msg_kinds) n += 64 + r.label.size();
  for (const SourceRef& r : s.sources) n += 24 + r.label.size() + r.url.size();
  for (const std::string& t : s.notes) n += 4 + t.size();
  return n;
}

}  // namespace

SimInfo sim_info(const Sim& w) {
  const ScenarioSpec& spec = w.spec;
  SimInfo info;
  info.id = spec.id;
  info.name = spec.name;
  info.description = spec.description;
  info.start = spec.start;
  info.duration_h = spec.duration_h;
  info.view = spec.view;
  info.projection = w.proj;
  info.params = w.params;

  // World sites and spec sites are matched by index, since each note comes from spec.sites[i].
  // Taking the smaller count keeps both reads in range and leaves out any extra entries of the
  // longer list.
  const std::size_t site_count = std::min(w.sites.size(), spec.sites.size());
  info.sites.reserve(site_count);
  for (std::size_t i = 0; i < site_count; ++i) {
    const Site& s = w.sites[i];
    SiteInfo& r = info.sites.emplace_back();
    r.id = s.id;
    r.name = s.name;
    r.kind = s.kind;
    r.lat = w.proj.lat_of(s.pos);
    r.lon = w.proj.lon_of(s.pos);
    r.radius = s.radius_m;
    // floor stays absent, and is written as null, unless the world site has one.
    if (s.has_floor) r.floor = std::array<float, 2>{s.floor.x, s.floor.y};
    r.capacity = s.capacity;
    r.designated = s.designated;
    r.peak_observed = s.peak_observed;
    // A site whose starlink_from is +infinity gets no hour here, and the field is written as null.
    r.starlink_from_h = opt_hours(s.starlink_from);
    r.note = spec.sites[i].note;
  }

  info.settlements.reserve(w.settlements.size());
  for (const Settlement& s : w.settlements) {
    info.settlements.push_back(
        {s.name, w.proj.lat_of(s.pos), w.proj.lon_of(s.pos), s.population, s.radius_m});
  }

  // Roads use the same index pairing as sites: the drawn geometry comes from the spec road, the
  // rest from the world road.
  const std::size_t road_count = std::min(w.roads.size(), spec.roads.size());
  info.roads.reserve(road_count);
  for (std::size_t i = 0; i < road_count; ++i) {
    const Road& road = w.roads[i];
    RoadInfo& r = info.roads.emplace_back();
    const std::vector<Pair>& geom = spec.roads[i].geom;
    r.geom.reserve(geom.size());
    for (const Pair& p : geom) r.geom.push_back({round5(p[0]), round5(p[1])});
    r.name = road.name;
    // Each endpoint is found through the road node list, which node_lat_lon checks first.
    r.a = node_lat_lon(w, road.a);
    r.b = node_lat_lon(w, road.b);
    r.cut_from_h = opt_hours(road.cut_from);
    r.cut_until_h = opt_hours(road.cut_until);
    r.foot_ok = road.foot_ok;
    r.cause = road.cause;
  }

  info.towers.reserve(w.towers.size());
  for (const Tower& t : w.towers) {
    TowerInfo& r = info.towers.emplace_back();
    r.lat = w.proj.lat_of(t.pos);
    r.lon = w.proj.lon_of(t.pos);
    // carrier stays absent for movable stations, and temporary copies that same movable flag.
    if (!t.movable) r.carrier = t.carrier;
    r.radius = t.radius_m;
    r.temporary = t.movable;
    r.name = t.name;
    // from_h is not optional, so a non-finite start time is still converted, and f32 then writes
    // it as null.
    r.from_h = t.from / 60.0f;
    r.until_h = opt_hours(t.until);
  }

  info.carriers.reserve(spec.carriers.size());
  for (const CarrierSpec& c : spec.carriers) info.carriers.push_back({c.id, c.name});
  info.zones.reserve(w.zones.size());
  for (const Zone& z : w.zones) info.zones.push_back({z.id, z.name});

  info.msg_kinds.reserve(kMsgKindCount);
  // Adds one row per kind index, from 0 to kMsgKindCount - 1, in that order.
  for (int k = 0; k < kMsgKindCount; ++k) {
    const MsgKindInfo& e = msg_kind_info(static_cast<MsgKind>(k));
    info.msg_kinds.push_back({static_cast<MsgKind>(k), e.label, e.priority});
  }

  info.sources = spec.sources;
  info.notes = spec.notes;
  // victims is the length of the world's trapped list.
  info.victims = static_cast<std::uint32_t>(w.trapped.size());
  return info;
}

void write_json(JsonWriter& w, const Projection& p) {
  w.begin_object();
  w.field("lat0", p.lat0);
  w.field("lon0", p.lon0);
  w.field("kx", p.kx);
  w.field("ky", p.ky);
  w.end_object();
}

void write_json(JsonWriter& w, const SiteInfo& s) {
  w.begin_object();
  w.field("id", s.id);
  w.field("name", s.name);
  // The kind goes out as its name string. The optional fields below are written as null when
  // absent.
  w.field("kind", site_kind_name(s.kind));
  w.field("lat", s.lat);
  w.field("lon", s.lon);
  w.field("radius", s.radius);
  w.field("floor", s.floor);
  w.field("capacity", s.capacity);
  w.field("designated", s.designated);
  w.field("peak_observed", s.peak_observed);
  w.field("starlink_from_h", s.starlink_from_h);
  w.field("note", s.note);
  w.end_object();
}

void write_json(JsonWriter& w, const SettlementInfo& s) {
  w.begin_object();
  w.field("name", s.name);
  w.field("lat", s.lat);
  w.field("lon", s.lon);
  w.field("pop", s.pop);
  w.field("radius", s.radius);
  w.end_object();
}

void write_json(JsonWriter& w, const RoadInfo& r) {
  w.begin_object();
  w.field("geom", r.geom);
  w.field("name", r.name);
  w.field("a", r.a);
  w.field("b", r.b);
  w.field("cut_from_h", r.cut_from_h);
  w.field("cut_until_h", r.cut_until_h);
  w.field("foot_ok", r.foot_ok);
  w.field("cause", r.cause);
  w.end_object();
}

void write_json(JsonWriter& w, const TowerInfo& t) {
  w.begin_object();
  w.field("lat", t.lat);
  w.field("lon", t.lon);
  w.field("carrier", t.carrier);
  w.field("radius", t.radius);
  w.field("temporary", t.temporary);
  w.field("name", t.name);
  w.field("from_h", t.from_h);
  w.field("until_h", t.until_h);
  w.end_object();
}

void write_json(JsonWriter& w, const NamedRef& r) {
  w.begin_object();
  w.field("id", r.id);
  w.field("name", r.name);
  w.end_object();
}

void write_json(JsonWriter& w, const MsgKindRow& k) {
  w.begin_object();
  // The row's kind is written as its text id from the message kind table.
  w.field("id", msg_kind_info(k.id).id);
  w.field("label", k.label);
  w.field("priority", k.priority);
  w.end_object();
}

void write_json(JsonWriter& w, const SimInfo& s) {
  // Nested records go through field: vectors of records call write_json once per entry, and plain
  // members go to the value overloads.
  w.begin_object();
  w.field("id", s.id);
  w.field("name", s.name);
  w.field("description", s.description);
  w.field("start", s.start);
  w.field("duration_h", s.duration_h);
  w.field("view", s.view);
  w.field("projection", s.projection);
  w.field("params", s.params);
  w.field("sites", s.sites);
  w.field("settlements", s.settlements);
  w.field("roads", s.roads);
  w.field("towers", s.towers);
  w.field("carriers", s.carriers);
  w.field("zones", s.zones);
  w.field("msg_kinds", s.msg_kinds);
  w.field("sources", s.sources);
  w.field("notes", s.notes);
  w.field("victims", s.victims);
  w.end_object();
}

std::string sim_info_json(const Sim& world) {
  const SimInfo info = sim_info(world);
  JsonWriter w;
  // Reserving before writing keeps a large world's reply from being reallocated as it grows.
  w.out.reserve(estimated_size(info));
  write_json(w, info);
  return std::move(w.out);
}

}  // namespace quelta
