/*
 * Writes compact JSON text into the one string owned by a JsonWriter, placing commas from a single
 * flag that each call reads and updates. Strings are escaped by scanning eight bytes at a time and
 * dropping to single bytes only near a byte that needs an escape. The write_json overloads emit
 * each reply record as one object with its keys in a fixed order. Nested records go through
 * JsonWriter::field, which calls back into these overloads for any type the writer's value
 * overloads do not take. scenario_list_json is the only function here that creates a writer; the
 * others append to one the caller passes in.
 */
#include "frame/json.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "util/number_format.h"

namespace quelta {
namespace {

// What follows the backslash for each byte that must be escaped; 0 for bytes copied as they are.
constexpr std::array<char, 256> kEscape = [] {
  // Value-initialised to all zeros, so every byte not set below is copied unescaped, including
  // every byte from 0x20 upward other than the quote and the backslash.
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = 'u';
  t['\b'] = 'b';
  t['\t'] = 't';
  t['\n'] = 'n';
  t['\f'] = 'f';
  t['\r'] = 'r';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}();

// Multiplying kOnes by a byte repeats that byte in all eight lanes, so kOnes * '"' puts 0x22 in
// each lane. kHigh keeps only the top bit of each lane.
constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHigh = 0x8080808080808080ull;

// Whether any of eight bytes is below 0x20, '"' or '\\'. The borrow tricks can misreport a byte
// only above one that truly matches, so the answer for the word as a whole is exact.
bool word_needs_escape(std::uint64_t w) {
  // XOR with the repeated character turns exactly the matching lanes into zero, so the zero-byte
  // test below finds quotes and backslashes.
  const std::uint64_t quote = w ^ (kOnes * '"');
  const std::uint64_t backslash = w ^ (kOnes * '\\');
  // In each term a lane gets its top bit when the subtraction borrows through it while the lane's
  // own top bit was clear. For 0x0A, 0x0A - 0x20 wraps to 0xEA and ~0x0A has bit 7 set, which is a
  // hit. For 'A' (0x41) the difference is 0x21, so there is no hit. Bytes 0x80 and above are never
  // reported, because ~w clears their top bit.
  const std::uint64_t hits =
      ((w - kOnes * 0x20) & ~w) | ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash);
  return (hits & kHigh) != 0;
}

void append_escape(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char e = kEscape[c];
  if (e == 'u') {
    const char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
    out.append(u, sizeof u);
  } else {
    const char s[2] = {'\\', e};
    out.append(s, sizeof s);
  }
}

// Called before every value, key or opening bracket. It emits the comma owed to a previous
// sibling, then records that whatever follows this item will owe one.
void separate(JsonWriter& w) {
  if (w.need_comma) w.out += ',';
  w.need_comma = true;
}

}  // namespace

// The outer loop alternates between scanning a clean stretch and writing one escape. `run` marks
// the start of the bytes not yet copied, so clean text is appended in whole slices. For a"b, the
// slice a is copied, then \", then b after the loop. An empty view gives "".
void append_json_string(std::string& out, std::string_view s) {
  out += '"';
  const char* p = s.data();
  const char* const end = p + s.size();
  const char* run = p;
  for (;;) {
    // Text rarely needs escapes: skip clean words, then find the byte within the word.
    while (end - p >= 8) {
      std::uint64_t w;
      // memcpy reads the eight bytes with no alignment requirement on p.
      std::memcpy(&w, p, 8);
      if (word_needs_escape(w)) break;
      p += 8;
    }
    while (p < end && kEscape[static_cast<unsigned char>(*p)] == 0) ++p;
    // Reaching the end here means no escape remains, so the tail is copied after the loop.
    if (p == end) break;
    out.append(run, static_cast<std::size_t>(p - run));
    append_escape(out, static_cast<unsigned char>(*p));
    // Skips the escaped byte, so the next uncopied slice starts right after it.
    run = ++p;
  }
  out.append(run, static_cast<std::size_t>(end - run));
  out += '"';
}

void JsonWriter::begin_object() {
  // separate runs first because the object may itself follow a sibling. Clearing the flag
  // afterwards keeps a comma away from the first member.
  separate(*this);
  out += '{';
  need_comma = false;
}

void JsonWriter::end_object() {
  out += '}';
  // A closed container counts as a finished value, so its next sibling gets a comma.
  need_comma = true;
}

void JsonWriter::begin_array() {
  separate(*this);
  out += '[';
  need_comma = false;
}

void JsonWriter::end_array() {
  out += ']';
  need_comma = true;
}

// Clearing the flag after the colon puts the value right after it, and a later key then sees the
// flag that value set. Trace: begin_object, key "a", u64(1), key "b", boolean(true), end_object
// gives {"a":1,"b":true}.
void JsonWriter::key(std::string_view k) {
  separate(*this);
  append_json_string(out, k);
  out += ':';
  need_comma = false;
}

void JsonWriter::string(std::string_view s) {
  separate(*this);
  append_json_string(out, s);
}

void JsonWriter::u64(std::uint64_t v) {
  separate(*this);
  // Twenty characters hold the largest 64-bit value, 18446744073709551615, so to_chars cannot run
  // out of room and r.ptr marks the end of the digits.
  char buf[20];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void JsonWriter::boolean(bool v) {
  separate(*this);
  out += v ? "true" : "false";
}

void JsonWriter::f64(double v) {
  separate(*this);
  // JSON has no literal for NaN or the infinities, so those become null. Finite values go through
  // append_f64.
  if (std::isfinite(v)) {
    append_f64(out, v);
  } else {
    out += "null";
  }
}

void JsonWriter::f32(float v) {
  separate(*this);
  // Same rule as f64, but finite values are formatted by append_f32.
  if (std::isfinite(v)) {
    append_f32(out, v);
  } else {
    out += "null";
  }
}

void JsonWriter::null() {
  separate(*this);
  out += "null";
}

// Writes [a,b] as one value. begin_array pays the comma owed to any previous sibling, and the
// elements then place their own.
void JsonWriter::pair_f64(double a, double b) {
  begin_array();
  f64(a);
  f64(b);
  end_array();
}

void write_json(JsonWriter& w, const SimParams& p) {
  // Keys are written in the order listed here, so this list fixes the key order of the JSON
  // object.
  w.begin_object();
  w.field("seed", p.seed);
  w.field("adoption", p.adoption);
  w.field("adoption_students", p.adoption_students);
  w.field("elderly_adoption_factor", p.elderly_adoption_factor);
  w.field("staff_adoption", p.staff_adoption);
  w.field("population_scale", p.population_scale);
  w.field("mesh_range_m", p.mesh_range_m);
  w.field("mesh_range_indoor_m", p.mesh_range_indoor_m);
  w.field("ios_share", p.ios_share);
  w.field("discovery_s", p.discovery_s);
  w.field("discovery_ios_s", p.discovery_ios_s);
  w.field("discovery_ios_pair_s", p.discovery_ios_pair_s);
  w.field("mesh_contacts_per_min", p.mesh_contacts_per_min);
  w.field("mesh_kbps", p.mesh_kbps);
  w.field("mesh_setup_s", p.mesh_setup_s);
  w.field("carnav_adoption", p.carnav_adoption);
  w.field("carnav_range_m", p.carnav_range_m);
  w.field("carnav_connected", p.carnav_connected);
  w.field("starlink_fixed", p.starlink_fixed);
  w.field("starlink_direct", p.starlink_direct);
  w.field("starlink_direct_data", p.starlink_direct_data);
  w.field("ships", p.ships);
  w.field("mobile_bs", p.mobile_bs);
  w.field("hq_appview", p.hq_appview);
  w.field("roster_aggregation", p.roster_aggregation);
  w.field("priority", p.priority);
  w.field("starlink_capacity_factor", p.starlink_capacity_factor);
  w.field("rescue_capacity_factor", p.rescue_capacity_factor);
  w.end_object();
}

void write_json(JsonWriter& w, const ScenarioInfo& s) {
  w.begin_object();
  w.field("id", s.id);
  w.field("name", s.name);
  w.field("description", s.description);
  w.field("start", s.start);
  w.field("duration_h", s.duration_h);
  w.field("defaults", s.defaults);
  w.end_object();
}

void write_json(JsonWriter& w, const View& v) {
  w.begin_object();
  w.field("center", v.center);
  w.field("zoom", v.zoom);
  w.field("max_zoom", v.max_zoom);
  w.end_object();
}

void write_json(JsonWriter& w, const SourceRef& s) {
  w.begin_object();
  w.field("label", s.label);
  w.field("url", s.url);
  w.end_object();
}

void write_json(JsonWriter& w, const Counters& c) {
  w.begin_object();
  w.field("mesh_exchanges", c.mesh_exchanges);
  w.field("mesh_transfers", c.mesh_transfers);
  w.field("mesh_missed", c.mesh_missed);
  w.field("mesh_truncated", c.mesh_truncated);
  w.field("mesh_bytes", c.mesh_bytes);
  w.field("nav_exchanges", c.nav_exchanges);
  w.field("nav_uploads", c.nav_uploads);
  w.field("gateway_uploads", c.gateway_uploads);
  w.field("talks", c.talks);
  w.field("calls_ok", c.calls_ok);
  w.field("calls_failed", c.calls_failed);
  w.field("calls_119_ok", c.calls_119_ok);
  w.field("calls_119_busy", c.calls_119_busy);
  w.field("sd_sent", c.sd_sent);
  w.field("sd_dropped", c.sd_dropped);
  w.field("fake_dispatches", c.fake_dispatches);
  w.field("unknown_cut_hits", c.unknown_cut_hits);
  w.field("wasted_vehicle_min", c.wasted_vehicle_min);
  w.field("concentration_events", c.concentration_events);
  w.field("deliveries", c.deliveries);
  w.field("rescued_by_team", c.rescued_by_team);
  w.field("rescued_by_neighbors", c.rescued_by_neighbors);
  w.field("trapped_dead", c.trapped_dead);
  w.field("found_by_search", c.found_by_search);
  w.field("tsunami_exposed", c.tsunami_exposed);
  w.field("tsunami_exposed_unwarned", c.tsunami_exposed_unwarned);
  w.field("tsunami_population", c.tsunami_population);
  w.end_object();
}

void write_json(JsonWriter& w, const Event& e) {
  w.begin_object();
  w.field("t", e.t);
  // The kind is written as its text id from the event kind table, not as a number.
  w.field("kind", event_kind_info(e.kind).id);
  w.field("label", e.label);
  w.field("severity", e.severity);
  w.field("text", e.text);
  w.field("lat", e.lat);
  w.field("lon", e.lon);
  w.field("count", e.count);
  w.end_object();
}

void write_json(JsonWriter& w, const SeriesPoint& p) {
  w.begin_object();
  w.field("t_h", p.t_h);
  w.field("population", p.population);
  w.field("anpi_ratio", p.anpi_ratio);
  w.field("anpi_hq_ratio", p.anpi_hq_ratio);
  w.field("warned_ratio", p.warned_ratio);
  w.field("phones_alive", p.phones_alive);
  w.field("online_ratio", p.online_ratio);
  w.field("towers_up", p.towers_up);
  w.field("trapped_pending", p.trapped_pending);
  w.field("trapped_known_ops", p.trapped_known_ops);
  w.field("rescued", p.rescued);
  w.field("trapped_dead", p.trapped_dead);
  w.field("shelters_open", p.shelters_open);
  w.field("shelters_short", p.shelters_short);
  w.field("shelters_unknown", p.shelters_unknown);
  w.field("evacuees", p.evacuees);
  w.field("isolated_unknown", p.isolated_unknown);
  w.field("isolated_settlements", p.isolated_settlements);
  w.field("isolated_people", p.isolated_people);
  w.field("msgs", p.msgs);
  w.field("msgs_internet", p.msgs_internet);
  w.field("msgs_ops", p.msgs_ops);
  w.field("mesh_exchanges", p.mesh_exchanges);
  w.field("gateways", p.gateways);
  w.field("sd_load", p.sd_load);
  w.field("starlink_load", p.starlink_load);
  w.end_object();
}

void write_json(JsonWriter& w, const DelayStat& d) {
  w.begin_object();
  w.field("count", d.count);
  w.field("reached", d.reached);
  w.field("median_h", d.median_h);
  w.field("p90_h", d.p90_h);
  w.end_object();
}

void write_json(JsonWriter& w, const RunSummary& s) {
  w.begin_object();
  w.field("adoption", s.adoption);
  w.field("seed", s.seed);
  w.field("population", s.population);
  w.field("app_users", s.app_users);
  w.field("trapped", s.trapped);
  w.field("trapped_dead", s.trapped_dead);
  w.field("rescued_by_team", s.rescued_by_team);
  w.field("rescued_by_neighbors", s.rescued_by_neighbors);
  w.field("found_by_search", s.found_by_search);
  w.field("trapped_to_hq", s.trapped_to_hq);
  w.field("needs_to_ops", s.needs_to_ops);
  w.field("road_cut_to_ops", s.road_cut_to_ops);
  w.field("isolated_to_ops", s.isolated_to_ops);
  w.field("anpi_24h", s.anpi_24h);
  w.field("anpi_72h", s.anpi_72h);
  w.field("anpi_7d", s.anpi_7d);
  w.field("anpi_end", s.anpi_end);
  w.field("anpi_hq_24h", s.anpi_hq_24h);
  w.field("anpi_hq_72h", s.anpi_hq_72h);
  w.field("anpi_hq_end", s.anpi_hq_end);
  w.field("warned_at_arrival", s.warned_at_arrival);
  w.field("tsunami_exposed", s.tsunami_exposed);
  w.field("tsunami_exposed_unwarned", s.tsunami_exposed_unwarned);
  w.field("shortage_shelter_hours", s.shortage_shelter_hours);
  w.field("concentration_events", s.concentration_events);
  w.field("fake_dispatches", s.fake_dispatches);
  w.field("unknown_cut_hits", s.unknown_cut_hits);
  w.field("wasted_vehicle_hours", s.wasted_vehicle_hours);
  w.field("isolated_unknown_events", s.isolated_unknown_events);
  w.field("shelters_unknown_events", s.shelters_unknown_events);
  w.field("mesh_exchanges", s.mesh_exchanges);
  w.field("mesh_missed", s.mesh_missed);
  w.field("mesh_truncated", s.mesh_truncated);
  w.field("nav_exchanges", s.nav_exchanges);
  w.field("nav_uploads", s.nav_uploads);
  w.field("gateway_uploads", s.gateway_uploads);
  w.field("sd_dropped", s.sd_dropped);
  // events_by_kind is written as an array of [label, count] pairs, in the order of
  // s.events_by_kind, not as an object keyed by label.
  w.key("events_by_kind");
  w.begin_array();
  for (const auto& [label, count] : s.events_by_kind) {
    w.begin_array();
    w.string(label);
    w.u64(count);
    w.end_array();
  }
  w.end_array();
  w.end_object();
}

std::string scenario_list_json(const std::vector<ScenarioInfo>& list) {
  JsonWriter w;
  // A new writer starts with need_comma false, so the first entry gets no comma. An empty list
  // gives [].
  w.begin_array();
  for (const ScenarioInfo& s : list) write_json(w, s);
  w.end_array();
  // Moving the buffer out avoids copying the finished text.
  return std::move(w.out);
}

}  // namespace quelta
