/*
 * Builds the byte frame of every person: a header of clock and count, then position and a flags
 * word each. `FocusTest` resolves the world's optional focus once per frame into either a kind's
 * message set or one message's word and bit. `flags_of` then tests each person's known set against
 * it and packs the other conditions into bits. `encode_frame` fills one preallocated buffer in
 * person order, and `plain::frame_flags` computes a single person's word the same way.
 */
#include "frame/frame.h"

#include <bit>

namespace quelta {
namespace {

// The meshed bit holds while the last mesh contact is at most this many minutes before the clock,
// both ends included.
constexpr float kMeshRecentMinutes = 10.0f;

// Bytes are written by shifting, so the output is little-endian whatever the host's byte order.
void put_u32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

void put_f32(std::uint8_t* p, float v) { put_u32(p, std::bit_cast<std::uint32_t>(v)); }

// The focus resolved once per frame into what each person's known set is tested against.
struct FocusTest {
  const BitSet* kind_set = nullptr;  // kind focus with at least one message of the kind
  std::size_t word = 0;              // message focus: the word and bit of the message
  std::uint64_t bit = 0;             // 0 when there is no message focus

  explicit FocusTest(const Sim& w) {
    // With no focus, `kind_set` stays null and `bit` stays 0, so the test below is false for
    // everyone.
    if (!w.focus) return;
    const Focus& f = *w.focus;
    if (f.type == Focus::Type::kind) {
      const auto k = static_cast<std::size_t>(f.kind);
      // A kind out of range, or one with no messages, also leaves `bit` 0, so nobody is flagged.
      if (k < w.by_kind.size() && w.by_kind[k].count > 0) kind_set = &w.by_kind[k];
    } else {
      // Example: message 70 gives word 1 and bit 1 << 6.
      word = f.message / 64;
      bit = std::uint64_t{1} << (f.message % 64);
    }
  }

  bool operator()(const BitSet& known) const {
    if (kind_set) return known.intersects(*kind_set);
    return (known.word(word) & bit) != 0;
  }
};

// Conditions become bits by shifting 0 or 1, so the only branches left are the site lookup and
// the focus test.
std::uint32_t flags_of(const Sim& w, const FocusTest& focus, std::uint32_t i) {
  const People& people = w.people;
  const Person& p = people[i];
  const std::uint32_t site = people.site[i];
  const bool alive = people.state[i] != 2;
  const bool sheltered = site < w.sites.size() && w.sites[site].kind == SiteKind::shelter;
  // A person beyond the known-set table counts as not knowing.
  const bool knows = i < w.known.size() && focus(w.known[i]);
  // A phone counts only when present, charged and its owner alive. The mask keeps a role above 15
  // from spilling into the trip bit.
  return std::uint32_t{people.has_phone[i] && people.battery[i] > 0.0f && alive} |
         std::uint32_t{people.has_app[i]} << 1 | std::uint32_t{people.online[i]} << 2 |
         std::uint32_t{w.t >= p.anpi_family_t} << 3 | std::uint32_t{knows} << 4 |
         std::uint32_t{people.state[i] == 1} << 5 | std::uint32_t{!alive} << 6 |
         std::uint32_t{sheltered} << 7 |
         (static_cast<std::uint32_t>(people.role[i]) << frame_flag::role_shift &
          frame_flag::role_mask) |
         std::uint32_t{people.doing[i] == Activity::Kind::Trip} << 12 |
         std::uint32_t{people.exited[i] != kNoExit} << 13 |
         std::uint32_t{people.tsunami_risk[i] && !people.evacuated[i]} << 14 |
         std::uint32_t{w.t - p.last_mesh_t <= kMeshRecentMinutes} << 15 |
         std::uint32_t{carnav_active(w, i)} << 16;
}

}  // namespace

namespace plain {

std::uint32_t frame_flags(const Sim& world, std::uint32_t i) {
  return flags_of(world, FocusTest(world), i);
}

}  // namespace plain

std::vector<std::uint8_t> encode_frame(const Sim& world) {
  const auto n = static_cast<std::uint32_t>(world.people.size());
  // Example: 3 persons give 8 + 36 = 44 bytes.
  std::vector<std::uint8_t> out(kFrameHeaderBytes + kFramePersonBytes * n);
  std::uint8_t* p = out.data();
  put_f32(p, world.t);
  put_u32(p + 4, n);
  p += kFrameHeaderBytes;
  const FocusTest focus(world);
  for (std::uint32_t i = 0; i < n; ++i, p += kFramePersonBytes) {
    const Vec2 pos = world.people.pos[i];
    put_f32(p, pos.x);
    put_f32(p + 4, pos.y);
    put_u32(p + 8, flags_of(world, focus, i));
  }
  return out;
}

// A missing world yields an empty vector, not a header with a zero count.
std::vector<std::uint8_t> encode_frame(const Sim* world) {
  return world ? encode_frame(*world) : std::vector<std::uint8_t>{};
}

std::vector<std::uint8_t> encode_frame(const std::optional<Sim>& world) {
  return world ? encode_frame(*world) : std::vector<std::uint8_t>{};
}

}  // namespace quelta
