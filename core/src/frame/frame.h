// The person frame: the raw bytes the map redraws from at every poll. Little-endian: f32 clock,
// u32 person count, then per person f32 x, f32 y (metres) and a u32 word of flags.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/world.h"

namespace quelta {

// Flag bits of a person's word; the role takes bits 8 to 11 and bits 17 to 31 stay clear.
namespace frame_flag {
inline constexpr std::uint32_t phone = 1u << 0;
inline constexpr std::uint32_t app = 1u << 1;
inline constexpr std::uint32_t online = 1u << 2;
inline constexpr std::uint32_t anpi = 1u << 3;
inline constexpr std::uint32_t focus = 1u << 4;
inline constexpr std::uint32_t trapped = 1u << 5;
inline constexpr std::uint32_t dead = 1u << 6;
inline constexpr std::uint32_t sheltered = 1u << 7;
inline constexpr int role_shift = 8;
inline constexpr std::uint32_t role_mask = 0xFu << role_shift;
inline constexpr std::uint32_t trip = 1u << 12;
inline constexpr std::uint32_t offmap = 1u << 13;
inline constexpr std::uint32_t atrisk = 1u << 14;
inline constexpr std::uint32_t meshed = 1u << 15;
inline constexpr std::uint32_t nav = 1u << 16;
}  // namespace frame_flag

inline constexpr std::size_t kFrameHeaderBytes = 8;
inline constexpr std::size_t kFramePersonBytes = 12;

// Trips at or above this speed (metres per minute) are driven; walking is slower.
inline constexpr float kDrivingSpeed = 200.0f;

// Whether the person's car navigation unit is running: driving, or a free person sitting in a
// vehicle (responders, and evacuees who settled in their car). Inline: the grids ask it of
// everybody at every step, and almost everybody fails the first test.
inline bool carnav_active(const Sim& w, std::uint32_t i) {
  const People& people = w.people;
  if (!people.has_carnav[i] || people.state[i] != 0 || people.exited[i] != kNoExit) return false;
  if (people.doing[i] == Activity::Kind::Trip) {
    return people[i].activity.trip.speed >= kDrivingSpeed;
  }
  return people.role[i] >= AgentKind::rescue ||
         (people[i].shelter_mode == 2 && people.settled[i] && people.site[i] == kNone);
}

namespace plain {
// The flags of person i at the world's clock, as `encode_frame` writes them for everybody.
std::uint32_t frame_flags(const Sim& world, std::uint32_t i);
}  // namespace plain

// Exactly 8 + 12n bytes, built in one pass with one allocation.
std::vector<std::uint8_t> encode_frame(const Sim& world);
// No world, no bytes.
std::vector<std::uint8_t> encode_frame(const Sim* world);
std::vector<std::uint8_t> encode_frame(const std::optional<Sim>& world);

}  // namespace quelta
