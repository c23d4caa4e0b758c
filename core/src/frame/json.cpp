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

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHigh = 0x8080808080808080ull;

// Whether any of eight bytes is below 0x20, '"' or '\\'. The borrow tricks can misreport a byte
// only above one that truly matches, so the answer for the word as a whole is exact.
bool word_needs_escape(std::uint64_t w) {
  const std::uint64_t quote = w ^ (kOnes * '"');
  const std::uint64_t backslash = w ^ (kOnes * '\\');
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

void separate(JsonWriter& w) {
  if (w.need_comma) w.out += ',';
  w.need_comma = true;
}

}  // namespace

void append_json_string(std::string& out, std::string_view s) {
  out += '"';
  const char* p = s.data();
  const char* const end = p + s.size();
  const char* run = p;
  for (;;) {
    // Text rarely needs escapes: skip clean words, then find the byte within the word.
    while (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      if (word_needs_escape(w)) break;
      p += 8;
    }
    while (p < end && kEscape[static_cast<unsigned char>(*p)] == 0) ++p;
    if (p == end) break;
    out.append(run, static_cast<std::size_t>(p - run));
    append_escape(out, static_cast<unsigned char>(*p));
    run = ++p;
  }
  out.append(run, static_cast<std::size_t>(end - run));
  out += '"';
}

void JsonWriter::begin_object() {
  separate(*this);
  out += '{';
  need_comma = false;
}

void JsonWriter::end_object() {
  out += '}';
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
  if (std::isfinite(v)) {
    append_f64(out, v);
  } else {
    out += "null";
  }
}

void JsonWriter::f32(float v) {
  separate(*this);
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

void JsonWriter::pair_f64(double a, double b) {
  begin_array();
  f64(a);
  f64(b);
  end_array();
}

void write_json(JsonWriter& w, const SimParams& p) {
  w.begin_object();
  w.key("seed");
  w.u64(p.seed);
  w.key("adoption");
  w.f64(p.adoption);
  w.key("adoption_students");
  w.f64(p.adoption_students);
  w.key("elderly_adoption_factor");
  w.f64(p.elderly_adoption_factor);
  w.key("staff_adoption");
  w.f64(p.staff_adoption);
  w.key("population_scale");
  w.f64(p.population_scale);
  w.key("mesh_range_m");
  w.f64(p.mesh_range_m);
  w.key("mesh_range_indoor_m");
  w.f64(p.mesh_range_indoor_m);
  w.key("ios_share");
  w.f64(p.ios_share);
  w.key("discovery_s");
  w.f64(p.discovery_s);
  w.key("discovery_ios_s");
  w.f64(p.discovery_ios_s);
  w.key("discovery_ios_pair_s");
  w.f64(p.discovery_ios_pair_s);
  w.key("mesh_contacts_per_min");
  w.f64(p.mesh_contacts_per_min);
  w.key("mesh_kbps");
  w.f64(p.mesh_kbps);
  w.key("mesh_setup_s");
  w.f64(p.mesh_setup_s);
  w.key("carnav_adoption");
  w.f64(p.carnav_adoption);
  w.key("carnav_range_m");
  w.f64(p.carnav_range_m);
  w.key("carnav_connected");
  w.f64(p.carnav_connected);
  w.key("starlink_fixed");
  w.boolean(p.starlink_fixed);
  w.key("starlink_direct");
  w.boolean(p.starlink_direct);
  w.key("starlink_direct_data");
  w.boolean(p.starlink_direct_data);
  w.key("ships");
  w.boolean(p.ships);
  w.key("mobile_bs");
  w.boolean(p.mobile_bs);
  w.key("hq_appview");
  w.boolean(p.hq_appview);
  w.key("roster_aggregation");
  w.boolean(p.roster_aggregation);
  w.key("priority");
  w.boolean(p.priority);
  w.key("starlink_capacity_factor");
  w.f64(p.starlink_capacity_factor);
  w.key("rescue_capacity_factor");
  w.f64(p.rescue_capacity_factor);
  w.end_object();
}

void write_json(JsonWriter& w, const ScenarioInfo& s) {
  w.begin_object();
  w.key("id");
  w.string(s.id);
  w.key("name");
  w.string(s.name);
  w.key("description");
  w.string(s.description);
  w.key("start");
  w.string(s.start);
  w.key("duration_h");
  w.f64(s.duration_h);
  w.key("defaults");
  write_json(w, s.defaults);
  w.end_object();
}

void write_json(JsonWriter& w, const View& v) {
  w.begin_object();
  w.key("center");
  w.pair_f64(v.center[0], v.center[1]);
  w.key("zoom");
  w.f64(v.zoom);
  w.key("max_zoom");
  w.f64(v.max_zoom);
  w.end_object();
}

void write_json(JsonWriter& w, const SourceRef& s) {
  w.begin_object();
  w.key("label");
  w.string(s.label);
  w.key("url");
  w.string(s.url);
  w.end_object();
}

std::string scenario_list_json(const std::vector<ScenarioInfo>& list) {
  JsonWriter w;
  w.begin_array();
  for (const ScenarioInfo& s : list) write_json(w, s);
  w.end_array();
  return std::move(w.out);
}

}  // namespace quelta
