// Messages, their twelve kinds, events and their twelve kinds, the running counters and the
// focus of the information view.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "sim/geometry.h"

namespace quelta {

inline constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
inline constexpr std::uint16_t kNoZone = std::numeric_limits<std::uint16_t>::max();
inline constexpr float kInf = std::numeric_limits<float>::infinity();

enum class MsgKind : std::uint8_t {
  tsunami_warning,
  official,
  trapped,
  fake_rescue,
  road_cut,
  road_open,
  need_water,
  need_food,
  surplus,
  roster,
  isolated,
  fire,
};
inline constexpr int kMsgKindCount = 12;

struct MsgKindInfo {
  const char* id;
  const char* label;
  std::uint8_t priority;
};
const MsgKindInfo& msg_kind_info(MsgKind k);
inline std::uint8_t priority_of(MsgKind k) { return msg_kind_info(k).priority; }
// What a visitor pins up on a shelter's board: warnings and calls for help, not official
// notices, reopenings or the shelter's own supply reports and rosters.
constexpr bool visitor_posts(MsgKind k) {
  switch (k) {
    case MsgKind::tsunami_warning:
    case MsgKind::trapped:
    case MsgKind::fake_rescue:
    case MsgKind::road_cut:
    case MsgKind::need_water:
    case MsgKind::need_food:
    case MsgKind::isolated:
    case MsgKind::fire:
      return true;
    default:
      return false;
  }
}

// Delivery channels: how a person learnt a message.
enum class Channel : std::uint8_t {
  seen = 0,
  talk = 1,
  board = 2,
  device = 3,  // device-to-device link (app or car navigation)
  internet = 4,
  broadcast = 5,
  briefing = 6,
};

// What deliveries count of the messages (`Sim::tallies`), one column entry per message.
struct MessageTallies {
  std::vector<std::uint32_t> known;     // persons who know the message
  std::vector<std::uint32_t> via_mesh;  // of those, the ones who got it over a device link
  std::vector<float> t_mesh;            // when one first did; kInf before
};

struct Message {
  std::vector<std::uint32_t> members;  // persons listed by a roster
  std::string text;
  Vec2 pos;
  std::uint32_t id = 0;
  float t_created = 0;
  std::uint32_t site = kNone;
  std::uint32_t settlement = kNone;
  std::uint32_t road = kNone;
  std::uint32_t trapped_case = kNone;
  float value = 0;
  float expires = kInf;
  float t_internet = kInf;
  float t_sns = kInf;
  float t_hq = kInf;
  float t_ops = kInf;
  std::uint16_t source = 0;
  bool official = false;
  bool fake = false;
  bool active = true;
  MsgKind kind = MsgKind::official;
};

enum class EventKind : std::uint8_t {
  rescue_too_late,
  tsunami_exposed,
  water_shortage,
  food_shortage,
  supply_concentration,
  isolated_unknown,
  unknown_road_cut,
  fake_dispatch,
  starlink_congestion,
  direct_congestion,
  anpi_unknown_long,
  shelter_unknown,
};
inline constexpr int kEventKindCount = 12;

struct EventKindInfo {
  const char* id;
  const char* label;
  std::uint8_t severity;
};
const EventKindInfo& event_kind_info(EventKind k);

struct Event {
  float t = 0;
  EventKind kind = EventKind::rescue_too_late;
  std::string label;
  std::uint8_t severity = 1;
  std::string text;
  double lat = 0;
  double lon = 0;
  std::uint32_t count = 0;
};

struct Counters {
  std::uint64_t mesh_exchanges = 0;
  std::uint64_t mesh_transfers = 0;
  std::uint64_t mesh_missed = 0;
  std::uint64_t mesh_truncated = 0;
  std::uint64_t mesh_bytes = 0;
  std::uint64_t nav_exchanges = 0;
  std::uint64_t nav_uploads = 0;
  std::uint64_t gateway_uploads = 0;
  std::uint64_t talks = 0;
  std::uint64_t calls_ok = 0;
  std::uint64_t calls_failed = 0;
  std::uint64_t calls_119_ok = 0;
  std::uint64_t calls_119_busy = 0;
  std::uint64_t sd_sent = 0;
  std::uint64_t sd_dropped = 0;
  std::uint32_t fake_dispatches = 0;
  std::uint32_t unknown_cut_hits = 0;
  double wasted_vehicle_min = 0;
  std::uint32_t concentration_events = 0;
  std::uint32_t deliveries = 0;
  std::uint32_t rescued_by_team = 0;
  std::uint32_t rescued_by_neighbors = 0;
  std::uint32_t trapped_dead = 0;
  std::uint32_t found_by_search = 0;
  std::uint32_t tsunami_exposed = 0;
  std::uint32_t tsunami_exposed_unwarned = 0;
  std::uint32_t tsunami_population = 0;
  bool operator==(const Counters&) const = default;
};

// What the information view highlights: every message of a kind, or one message.
struct Focus {
  enum class Type : std::uint8_t { kind, message } type = Type::kind;
  MsgKind kind = MsgKind::tsunami_warning;
  std::uint32_t message = 0;
  bool operator==(const Focus&) const = default;
};

}  // namespace quelta
