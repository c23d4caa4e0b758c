// The status snapshot the page polls: the clock and its text, the current indicators, counters,
// the live state of every base station, road and site, the events and series points newer than
// the page's cursors, the most recent messages, and the satellite and depot figures. A plain
// record that owns copies of everything, and its JSON form.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frame/json.h"
#include "metrics/series_point.h"
#include "sim/messages.h"
#include "sim/world.h"

namespace quelta {

struct SiteState {
  std::uint32_t present = 0;
  std::uint32_t peak = 0;
  float water_days = -1.0f;  // -1 when nobody is present
  float food_days = -1.0f;
  bool internet = false;
  bool starlink = false;
  bool known = false;
  bool short_ = false;  // written as "short"
  bool need = false;
  bool surplus = false;
  std::uint32_t board = 0;
  bool operator==(const SiteState&) const = default;
};

struct MessageView {
  std::uint32_t id = 0;
  MsgKind kind = MsgKind::official;
  std::string label;
  std::string text;
  float created_h = 0;
  // Hours at which the message reached each stage; +infinity (written null) while it has not.
  float internet_h = kInf;
  float hq_h = kInf;
  float ops_h = kInf;
  float sns_h = kInf;
  float mesh_h = kInf;
  std::uint32_t reach = 0;
  std::uint32_t via_mesh = 0;
  double lat = 0;
  double lon = 0;
  bool fake = false;
  bool operator==(const MessageView&) const = default;
};

struct Status {
  float t = 0;
  std::string label;
  bool done = false;
  SeriesPoint now;
  Counters counters;
  std::vector<bool> towers_up;
  std::vector<std::array<bool, 2>> roads;  // [cut, known]
  std::vector<SiteState> sites;
  std::vector<Event> events;
  std::uint64_t events_total = 0;
  std::vector<SeriesPoint> series;
  std::uint64_t series_total = 0;
  std::vector<MessageView> messages;
  std::uint64_t messages_total = 0;
  double sd_demand = 0;
  double sd_capacity = 0;
  double depot_water = 0;
};

// At most this many recent messages travel with each status.
inline constexpr std::size_t kRecentMessages = 60;

// The clock text "{days}日 {hh}:{mm}" of a time in minutes, computed in f32.
std::string clock_label(float t);

std::vector<SiteState> site_states(const Sim& world);
std::vector<std::array<bool, 2>> road_states(const Sim& world);
// Message i as the page sees it.
MessageView message_view(const Sim& world, std::uint32_t i);
// The newest messages first, at most kRecentMessages.
std::vector<MessageView> recent_messages(const Sim& world);

// Reads the world and changes nothing. Cursors at or beyond a list's length give an empty part.
Status status_snapshot(const Sim& world, std::uint64_t events_from, std::uint64_t series_from);

void write_json(JsonWriter& w, const SiteState& s);
void write_json(JsonWriter& w, const MessageView& m);
void write_json(JsonWriter& w, const Status& s);

std::string status_json(const Status& s);

}  // namespace quelta
