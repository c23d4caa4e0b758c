/*
 * Takes a snapshot of a running world at its current time and writes it as the status reply.
 * status_snapshot gathers per-site supply and reach flags, road cut flags, tower flags, the
 * current series point and the counters. It also takes events and series points from cursors the
 * caller gives, plus the latest messages from the highest index down. The total returned with each
 * list can be passed back as the next cursor, so a later reply carries only newer entries.
 * status_json then reserves a buffer sized from the list lengths and writes the whole record.
 */
#include "frame/status.h"

#include <cmath>
#include <cstdio>

#include "util/convert.h"

namespace quelta {
namespace {

// Days of a stock for p people at `per_person_day` each; -1 when nobody would use it.
float stock_days(double stock, std::uint32_t present, double per_person_day) {
  const double use = static_cast<double>(present) * per_person_day;
  // !(use > 0) is true for zero and for NaN, so an empty site or a zero ration gives -1 instead of
  // a division by zero. For example, 300 litres for 50 people at 3 litres a day gives 2 days.
  if (!(use > 0)) return -1.0f;
  return to_f32(stock / use);
}

// kNone marks a message id that has not been set.
bool is_set(std::uint32_t id) { return id != kNone; }

template <class T>
std::vector<T> from_cursor(const std::vector<T>& list, std::uint64_t from) {
  // A cursor at or past the end yields an empty list; otherwise the tail is copied. For example,
  // 10 entries with from 7 gives the last 3.
  if (from >= list.size()) return {};
  return std::vector<T>(list.begin() + static_cast<std::ptrdiff_t>(from), list.end());
}

}  // namespace

std::string clock_label(float t) {
  // t is in minutes: 1500 gives day 1, hour 1 and minute 0. The day count is printed before the
  // hours and minutes.
  const auto days = saturating_cast<std::int32_t>(std::floor(t / 1440.0f));
  const auto hours = saturating_cast<std::int32_t>(std::floor(std::fmod(t, 1440.0f) / 60.0f));
  const auto minutes = saturating_cast<std::int32_t>(std::floor(std::fmod(t, 60.0f)));
  char text[48];
  std::snprintf(text, sizeof text, "%d日 %02d:%02d", days, hours, minutes);
  return text;
}

std::vector<SiteState> site_states(const Sim& w) {
  const double water_per_day = w.spec.supply.water_l_per_person_day;
  const double food_per_day = w.spec.supply.food_per_person_day;
  std::vector<SiteState> out;
  out.reserve(w.sites.size());
  for (const Site& s : w.sites) {
    SiteState& r = out.emplace_back();
    r.present = s.present;
    r.peak = s.peak;
    r.water_days = stock_days(s.water, s.present, water_per_day);
    r.food_days = stock_days(s.food, s.present, food_per_day);
    // A start time of +infinity never compares at or below w.t, so a site without a link stays
    // false.
    r.starlink = s.starlink_from <= w.t;
    // A site has internet through either a fixed line or the satellite link.
    r.internet = s.fixed_from <= w.t || r.starlink;
    r.known = s.known_to_hq || s.hq_reported || s.ops_known;
    // A site counts as short only while people are present and either stock is at or below zero.
    r.short_ = s.present > 0 && (s.water <= 0 || s.food <= 0);
    r.need = is_set(s.need_water_msg) || is_set(s.need_food_msg);
    r.surplus = is_set(s.surplus_msg);
    r.board = s.board.count;
  }
  return out;
}

std::vector<std::array<bool, 2>> road_states(const Sim& w) {
  std::vector<std::array<bool, 2>> out;
  out.reserve(w.roads.size());
  for (const Road& r : w.roads) {
    // A road is cut over the half-open span from cut_from up to but not including cut_until. So at
    // exactly cut_until the road reads as open.
    const bool cut = r.cut_from <= w.t && w.t < r.cut_until;
    // The cut is known when its message has reached ops_msgs and no reopening message has reached
    // it yet.
    const bool known = is_set(r.cut_msg) && w.ops_msgs.contains(r.cut_msg) &&
                       (!is_set(r.open_msg) || !w.ops_msgs.contains(r.open_msg));
    out.push_back({cut, known});
  }
  return out;
}

MessageView message_view(const Sim& w, std::uint32_t i) {
  const Message& msg = w.messages[i];
  MessageView v;
  v.id = msg.id;
  v.kind = msg.kind;
  v.label = msg_kind_info(msg.kind).label;
  v.text = msg.text;
  v.created_h = msg.t_created / 60.0f;
  v.internet_h = msg.t_internet / 60.0f;
  v.hq_h = msg.t_hq / 60.0f;
  v.ops_h = msg.t_ops / 60.0f;
  v.sns_h = msg.t_sns / 60.0f;
  // Dividing by 60 keeps a time stored as +infinity infinite, and opt_f32 later writes it as null.
  v.mesh_h = w.t_mesh(i) / 60.0f;
  v.reach = w.known_count(i);
  v.via_mesh = w.via_mesh(i);
  v.lat = w.proj.lat_of(msg.pos);
  v.lon = w.proj.lon_of(msg.pos);
  v.fake = msg.fake;
  return v;
}

std::vector<MessageView> recent_messages(const Sim& w) {
  const std::size_t m = w.messages.size();
  // At most kRecentMessages messages are kept, those with the highest indexes.
  const std::size_t first = m > kRecentMessages ? m - kRecentMessages : 0;
  std::vector<MessageView> out;
  out.reserve(m - first);
  // Counting down with i-- > first visits m-1 first and stops after first without wrapping the
  // unsigned index, even when first is 0.
  for (std::size_t i = m; i-- > first;)
    out.push_back(message_view(w, static_cast<std::uint32_t>(i)));
  return out;
}

Status status_snapshot(const Sim& w, std::uint64_t events_from, std::uint64_t series_from) {
  Status s;
  s.t = w.t;
  s.label = clock_label(w.t);
  // The run is done once the clock has reached end_t.
  s.done = w.end_t <= w.t;
  s.now = series_point(w);
  s.counters = w.counters;
  s.towers_up.reserve(w.towers.size());
  for (const Tower& t : w.towers) s.towers_up.push_back(t.up);
  s.roads = road_states(w);
  s.sites = site_states(w);
  s.events = from_cursor(w.events, events_from);
  s.events_total = w.events.size();
  s.series = from_cursor(w.series, series_from);
  s.series_total = w.series.size();
  s.messages = recent_messages(w);
  s.messages_total = w.messages.size();
  s.sd_demand = w.sd_demand;
  s.sd_capacity = w.sd_capacity;
  s.depot_water = w.depot_water;
  return s;
}

void write_json(JsonWriter& w, const SiteState& s) {
  w.begin_object();
  w.field("present", s.present);
  w.field("peak", s.peak);
  w.field("water_days", s.water_days);
  w.field("food_days", s.food_days);
  w.field("internet", s.internet);
  w.field("starlink", s.starlink);
  w.field("known", s.known);
  w.field("short", s.short_);
  w.field("need", s.need);
  w.field("surplus", s.surplus);
  w.field("board", s.board);
  w.end_object();
}

void write_json(JsonWriter& w, const MessageView& m) {
  w.begin_object();
  w.field("id", m.id);
  w.field("kind", msg_kind_info(m.kind).id);
  w.field("label", m.label);
  w.field("text", m.text);
  w.field("created_h", m.created_h);
  // These times use opt_f32 instead of field because they store absence as a non-finite value
  // rather than as an optional.
  w.key("internet_h");
  w.opt_f32(m.internet_h);
  w.key("hq_h");
  w.opt_f32(m.hq_h);
  w.key("ops_h");
  w.opt_f32(m.ops_h);
  w.key("sns_h");
  w.opt_f32(m.sns_h);
  w.key("mesh_h");
  w.opt_f32(m.mesh_h);
  w.field("reach", m.reach);
  w.field("via_mesh", m.via_mesh);
  w.field("lat", m.lat);
  w.field("lon", m.lon);
  w.field("fake", m.fake);
  w.end_object();
}

void write_json(JsonWriter& w, const Status& s) {
  w.begin_object();
  w.field("t", s.t);
  w.field("label", s.label);
  w.field("done", s.done);
  w.field("now", s.now);
  w.field("counters", s.counters);
  // Tower flags are written as bare booleans in world tower order, and roads follow as [cut,
  // known] pairs.
  w.key("towers_up");
  w.begin_array();
  for (bool up : s.towers_up) w.boolean(up);
  w.end_array();
  w.key("roads");
  w.begin_array();
  for (const auto& r : s.roads) {
    w.begin_array();
    w.boolean(r[0]);
    w.boolean(r[1]);
    w.end_array();
  }
  w.end_array();
  w.field("sites", s.sites);
  w.field("events", s.events);
  w.field("events_total", s.events_total);
  w.field("series", s.series);
  w.field("series_total", s.series_total);
  w.field("messages", s.messages);
  w.field("messages_total", s.messages_total);
  w.field("sd_demand", s.sd_demand);
  w.field("sd_capacity", s.sd_capacity);
  w.field("depot_water", s.depot_water);
  w.end_object();
}

std::string status_json(const Status& s) {
  // Example: 100 sites, 70 roads and towers together, and 37 messages, events and series points
  // reserve 2048 + 16000 + 1120 + 14800 = 33968 bytes.
  JsonWriter w;
  // Sites and messages dominate; a bound per row avoids regrowing a large world's reply.
  w.out.reserve(2048 + 160 * s.sites.size() + 16 * (s.roads.size() + s.towers_up.size()) +
                400 * (s.messages.size() + s.events.size() + s.series.size()));
  write_json(w, s);
  return std::move(w.out);
}

}  // namespace quelta
