// The person frame: byte layout, and each flag on persons whose fields are set by hand.
#include "frame/frame.h"

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <optional>
#include <vector>

#include "spec/catalogue.h"
#include "world_test_util.h"

namespace quelta {
namespace {

using testing::world;

// Reads four bytes as a little-endian 32-bit word, lowest byte at `at`, so the result does not
// depend on the host's byte order; the caller must keep `at + 3` inside the vector. Bytes 00 00 48
// 41 give 0x41480000.
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}
// Reinterprets the word's bits as a float, so 0x41480000 reads back as 12.5 and the comparisons
// below are exact.
float f32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::bit_cast<float>(u32_at(b, at));
}

// Sites 0 shelter, 1 hq, 2 depot; a settlement of four people.
Sim site_world() {
  // The site order in the JSON gives the indices that the flag cases use. The settlement's pop of
  // 4 gives the four persons that FrameFocus::focused walks over.
  return world(
      R"("sites":[{"id":"S","name":"S","kind":"shelter","zone":"z","pos":[37,137]},)"
      R"({"id":"H","name":"H","kind":"hq","zone":"z","pos":[37,137]},)"
      R"({"id":"D","name":"D","kind":"depot","zone":"z","pos":[37,137]}],)"
      R"("settlements":[{"id":"s","name":"S","zone":"z","pos":[37,137],"pop":4,"radius_m":50}])");
}

TEST(Frame, LayoutIsLittleEndianHeaderThenTwelveBytesPerPerson) {
  Sim w = site_world();
  // 12.5 has two distinct non-zero bytes, so a header written in the wrong byte order would not
  // match.
  w.t = 12.5f;
  const auto n = static_cast<std::uint32_t>(w.people.size());
  ASSERT_GE(n, 2u);
  // The positions are negative, fractional and large, but each is exactly representable as a
  // float, so they must come back bit for bit.
  w.people.pos[0] = {-1234.5f, 0.25f};
  w.people.pos[1] = {3.0e6f, -7.0f};

  std::vector<std::uint8_t> bytes = encode_frame(w);
  // The header is eight bytes: the time as an f32, then the person count as a u32. With n = 4 the
  // frame is 8 + 48 = 56 bytes.
  ASSERT_EQ(bytes.size(), 8 + 12 * std::size_t{n});
  // 12.5 is 0x41480000: the low byte comes first.
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 4),
            (std::vector<std::uint8_t>{0x00, 0x00, 0x48, 0x41}));
  EXPECT_EQ(f32_at(bytes, 0), 12.5f);
  EXPECT_EQ(u32_at(bytes, 4), n);
  for (std::uint32_t i = 0; i < n; ++i) {
    // Person i starts at 8 + 12i, with x at +0, y at +4 and flags at +8. Person 1 therefore has x
    // at 20, y at 24 and flags at 28.
    EXPECT_EQ(f32_at(bytes, 8 + 12 * i), w.people.pos[i].x) << i;
    EXPECT_EQ(f32_at(bytes, 12 + 12 * i), w.people.pos[i].y) << i;
    // The encoded flags must equal plain::frame_flags for the same person, so FlagsOfOnePerson
    // below checks the encoder too.
    EXPECT_EQ(u32_at(bytes, 16 + 12 * i), plain::frame_flags(w, i)) << i;
  }

  // Responders count as persons from the moment they exist.
  w.add_person({5, 5}, AgentKind::rescue, 0, kNone, AgeClass::adult, false);
  // add_person appends a person, so the new responder is the last record, starting at 8 + 12n with
  // x = 5.
  bytes = encode_frame(w);
  ASSERT_EQ(bytes.size(), 8 + 12 * std::size_t{n + 1});
  EXPECT_EQ(u32_at(bytes, 4), n + 1);
  EXPECT_EQ(f32_at(bytes, 8 + 12 * n), 5.0f);
}

TEST(Frame, NoWorldNoBytes) {
  const Sim w = site_world();
  // A null pointer and an empty optional both give an empty vector. A non-empty pointer or
  // optional gives the same bytes as the reference form.
  EXPECT_TRUE(encode_frame(static_cast<const Sim*>(nullptr)).empty());
  EXPECT_TRUE(encode_frame(std::optional<Sim>{}).empty());
  EXPECT_EQ(encode_frame(&w), encode_frame(w));
  EXPECT_EQ(encode_frame(std::optional<Sim>{w}), encode_frame(w));
}

// `set` edits person 0 after that person has been reset. `flags` is the whole expected word, not a
// single bit.
struct FlagCase {
  const char* name;
  std::function<void(People&)> set;
  std::uint32_t flags;
};

// Each case sets person 0, who starts as a default person (no phone, free, resident, idle, never
// meshed, family not told) at t = 100, whose flags are 0.
TEST(Frame, FlagsOfOnePerson) {
  using Kind = Activity::Kind;
  // Speed matters only for the car-navigation bit 65536: 200 and 400 count as driving and 70 does
  // not.
  auto trip = [](People& p, float speed) {
    p.doing[0] = Kind::Trip;
    p[0].activity.trip.speed = speed;
  };
  // Bits seen in these cases: 1 phone with charge, 2 app, 4 online, 8 family told, 32 trapped, 64
  // dead, 128 at a shelter, 4096 trip, 8192 exited, 16384 at risk, 32768 meshed, 65536 car
  // navigation. The role sits in bits 8 to 11: student 1, staff 2, rescue 3, liaison 5. The family
  // bit holds when anpi_family_t is at or before t = 100, so 100.5 gives 0.
  const std::vector<FlagCase> cases = {
      {"default", [](People&) {}, 0},
      {"phone with charge",
       [](People& p) {
         // Bit 1 needs both a phone and a positive battery. "phone flat" relies on the reset
         // battery giving 0.
         p.has_phone[0] = true;
         p.battery[0] = 0.5f;
       },
       1},
      {"phone flat", [](People& p) { p.has_phone[0] = true; }, 0},
      {"charge without phone", [](People& p) { p.battery[0] = 0.5f; }, 0},
      {"dead with charge",
       [](People& p) {
         p.has_phone[0] = true;
         p.battery[0] = 0.5f;
         // State 2 clears bit 1 even with charge and sets 64.
         p.state[0] = 2;
       },
       64},
      {"dead keeps app and online",
       [](People& p) {
         // App and online bits survive death, unlike the phone bit.
         p.has_app[0] = true;
         p.online[0] = true;
         p.state[0] = 2;
       },
       2 | 4 | 64},
      {"trapped with phone",
       [](People& p) {
         p.has_phone[0] = true;
         p.battery[0] = 0.5f;
         // State 1 keeps the phone bit and adds 32.
         p.state[0] = 1;
       },
       1 | 32},
      {"family told now", [](People& p) { p[0].anpi_family_t = 100.0f; }, 8},
      {"family told earlier", [](People& p) { p[0].anpi_family_t = 0.0f; }, 8},
      {"family told later", [](People& p) { p[0].anpi_family_t = 100.5f; }, 0},
      {"at a shelter", [](People& p) { p.site[0] = 0; }, 128},
      {"at the hq", [](People& p) { p.site[0] = 1; }, 0},
      {"at the depot", [](People& p) { p.site[0] = 2; }, 0},
      {"staff at its shelter",
       [](People& p) {
         // Staff is role 2, so 2 × 256 = 512. The shelter bit comes from site index 0 alone; the
         // hq and depot cases give 0.
         p.role[0] = AgentKind::staff;
         p.site[0] = 0;
       },
       128 | 512},
      {"student", [](People& p) { p.role[0] = AgentKind::student; }, 256},
      {"liaison", [](People& p) { p.role[0] = AgentKind::liaison; }, 5 * 256},
      {"on a trip", [&](People& p) { trip(p, 70.0f); }, 4096},
      {"staying", [](People& p) { p.doing[0] = Kind::Stay; }, 0},
      {"left the map", [](People& p) { p.exited[0] = 0; }, 8192},
      {"at risk", [](People& p) { p.tsunami_risk[0] = true; }, 16384},
      {"at risk but evacuated",
       [](People& p) {
         p.tsunami_risk[0] = true;
         p.evacuated[0] = true;
       },
       0},
      {"meshed 10 minutes ago", [](People& p) { p[0].last_mesh_t = 90.0f; }, 32768},
      {"meshed 10.5 minutes ago", [](People& p) { p[0].last_mesh_t = 89.5f; }, 0},
      {"meshed just now", [](People& p) { p[0].last_mesh_t = 100.0f; }, 32768},
      {"never meshed", [](People& p) { p[0].last_mesh_t = -kInf; }, 0},
      // Car navigation.
      {"unit, walking trip",
       [&](People& p) {
         p.has_carnav[0] = true;
         // A unit on a trip at walking speed gets only the trip bit.
         trip(p, 70.0f);
       },
       4096},
      {"unit, driving",
       [&](People& p) {
         p.has_carnav[0] = true;
         trip(p, 400.0f);
       },
       4096 | 65536},
      {"unit, driving at the threshold",
       [&](People& p) {
         p.has_carnav[0] = true;
         // Exactly 200 still sets 65536, so the threshold is inclusive.
         trip(p, 200.0f);
       },
       4096 | 65536},
      {"no unit, driving", [&](People& p) { trip(p, 400.0f); }, 4096},
      {"unit, parked rescue vehicle",
       [](People& p) {
         p.has_carnav[0] = true;
         // A rescue vehicle with a unit gets 65536 while not on a trip. A trip at speed 70 drops
         // that bit.
         p.role[0] = AgentKind::rescue;
       },
       3 * 256 | 65536},
      {"unit, rescue vehicle walking a trip",
       [&](People& p) {
         p.has_carnav[0] = true;
         p.role[0] = AgentKind::rescue;
         trip(p, 70.0f);
       },
       3 * 256 | 4096},
      {"unit, settled in the car",
       [](People& p) {
         p.has_carnav[0] = true;
         p[0].shelter_mode = 2;
         // Car mode (shelter_mode 2) gives 65536 only when settled and away from a site. The three
         // cases that follow each break one of those conditions.
         p.settled[0] = true;
       },
       65536},
      {"unit, in the car but not settled",
       [](People& p) {
         p.has_carnav[0] = true;
         p[0].shelter_mode = 2;
       },
       0},
      {"unit, car mode at a site",
       [](People& p) {
         p.has_carnav[0] = true;
         p[0].shelter_mode = 2;
         p.settled[0] = true;
         p.site[0] = 1;
       },
       0},
      {"unit, settled at home",
       [](People& p) {
         p.has_carnav[0] = true;
         p[0].shelter_mode = 0;
         p.settled[0] = true;
       },
       0},
      {"unit, driving off the map",
       [&](People& p) {
         p.has_carnav[0] = true;
         trip(p, 400.0f);
         // Having exited clears the driving bit even at 400.
         p.exited[0] = 1;
       },
       4096 | 8192},
      {"unit, trapped rescue vehicle",
       [](People& p) {
         p.has_carnav[0] = true;
         p.role[0] = AgentKind::rescue;
         // Being trapped clears 65536, but role 3 and bit 32 stay.
         p.state[0] = 1;
       },
       32 | 3 * 256},
  };
  Sim w = site_world();
  // t = 100 puts the family and mesh cases on either side of their limits. Meshing at 90 is ten
  // minutes ago and inside the window; 89.5 is outside it.
  w.t = 100.0f;
  // Clearing the focus keeps the focus bit out of every expected word.
  w.focus.reset();
  for (const FlagCase& c : cases) {
    // Resetting person 0 before each case stops one case's fields from leaking into the next.
    w.people.reset(0);
    c.set(w.people);
    EXPECT_EQ(plain::frame_flags(w, 0), c.flags) << c.name;
    // The same word must also appear at offset 16 of an encoded frame, which is person 0's flags.
    EXPECT_EQ(u32_at(encode_frame(w), 16), c.flags) << c.name;
  }
}

TEST(Frame, FamilyToldAtMinute300FromThenOn) {
  Sim w = site_world();
  w.people.reset(0);
  w.people[0].anpi_family_t = 300.0f;
  // The family bit turns on from t >= 300 inclusive and stays on at 5000.
  for (const float t : {0.0f, 299.0f, 300.0f, 301.0f, 5000.0f}) {
    w.t = t;
    EXPECT_EQ((plain::frame_flags(w, 0) & frame_flag::anpi) != 0, t >= 300.0f) << t;
  }
}

// Every condition at once (trapped rather than dead): the role field holds 5 and nothing reaches
// bit 17 or above.
TEST(Frame, UpperBitsStayClear) {
  Sim w = site_world();
  w.t = 100.0f;
  w.people.reset(0);
  Person& p = w.people[0];
  w.people.has_phone[0] = true;
  w.people.battery[0] = 1;
  w.people.has_app[0] = w.people.online[0] = w.people.tsunami_risk[0] = w.people.has_carnav[0] =
      true;
  // State 1 rather than 2, so the expected word has 32 and not 64, and the phone bit survives.
  w.people.state[0] = 1;
  p.anpi_family_t = 0;
  w.people.site[0] = 0;
  w.people.role[0] = AgentKind::liaison;
  w.people.doing[0] = Activity::Kind::Trip;
  // Speed 1000 would count as driving, but exited = 0 keeps 65536 off, as in "unit, driving off
  // the map".
  p.activity.trip.speed = 1000;
  w.people.exited[0] = 0;
  // A mesh one minute before t = 100 is inside the ten-minute window.
  p.last_mesh_t = 99;
  const std::uint32_t flags = plain::frame_flags(w, 0);
  // The role field reads 5 (liaison), and 8 comes from anpi_family_t = 0.
  EXPECT_EQ(flags, 1u | 2 | 4 | 8 | 32 | 128 | 5 * 256 | 4096 | 8192 | 16384 | 32768);
  EXPECT_EQ(flags >> 17, 0u);
  EXPECT_EQ((flags >> 8) & 15, 5u);
}

// Persons 0 to 2 of a world with 65 road-cut messages (ids 0 to 64) and then two official ones
// (65, 66), so that a shared member can sit in the second word of the sets.
class FrameFocus : public ::testing::Test {
 protected:
  void SetUp() override {
    w = site_world();
    // Sixty-five road-cut messages take ids 0 to 64, so the official messages become 65 and 66.
    for (int i = 0; i < 65; ++i) w.new_message(MsgKind::road_cut, {0, 0}, 0, "cut");
    official = w.new_message(MsgKind::official, {0, 0}, 0, "official");
    other_official = w.new_message(MsgKind::official, {0, 0}, 0, "official 2");
    // Person 0 has seen 65, person 1 has seen road-cut 3, person 2 has seen road-cut 64 and
    // official 66, and person 3 has seen nothing.
    w.deliver(0, official, Channel::seen);
    w.deliver(1, 3, Channel::seen);
    w.deliver(2, 64, Channel::seen);
    w.deliver(2, other_official, Channel::seen);
  }
  // Gives the focus bit of persons 0 to 3, in order.
  std::vector<bool> focused() const {
    std::vector<bool> out;
    for (std::uint32_t i = 0; i < 4; ++i)
      out.push_back((plain::frame_flags(w, i) & frame_flag::focus) != 0);
    return out;
  }
  Sim w;
  std::uint32_t official = 0;
  std::uint32_t other_official = 0;
};

TEST_F(FrameFocus, WhoKnowsTheFocus) {
  struct Case {
    const char* name;
    std::optional<Focus> focus;
    std::vector<bool> want;
  };
  // Kind focus matches anyone who has seen any message of that kind, so official covers persons 0
  // and 2 and road_cut covers 1 and 2. Message focus matches by id, and its kind field plays no
  // part here.
  const std::vector<Case> cases = {
      {"none", std::nullopt, {false, false, false, false}},
      {"kind without messages",
       Focus{Focus::Type::kind, MsgKind::fire, 0},
       {false, false, false, false}},
      {"kind official", Focus{Focus::Type::kind, MsgKind::official, 0}, {true, false, true, false}},
      {"kind road_cut", Focus{Focus::Type::kind, MsgKind::road_cut, 0}, {false, true, true, false}},
      {"message 65",
       Focus{Focus::Type::message, MsgKind::tsunami_warning, official},
       {true, false, false, false}},
      {"message 3",
       Focus{Focus::Type::message, MsgKind::tsunami_warning, 3},
       {false, true, false, false}},
      {"message beyond every set",
       Focus{Focus::Type::message, MsgKind::tsunami_warning, 4000},
       {false, false, false, false}},
      {"unknown message in a known word",
       Focus{Focus::Type::message, MsgKind::tsunami_warning, 5},
       {false, false, false, false}},
  };
  for (const Case& c : cases) {
    // Each case overwrites the focus, so no reset is needed between cases.
    w.focus = c.focus;
    EXPECT_EQ(focused(), c.want) << c.name;
  }
}

// The campus at its start: the default focus (tsunami warnings) has no message yet, and only
// the twelve staff stand in a shelter.
TEST(Frame, KawauchiAtStart) {
  // std::get throws if find_scenario returns anything but a ScenarioSpec, which fails the test.
  const ScenarioSpec spec = std::get<ScenarioSpec>(find_scenario("kawauchi"));
  const Sim w = Sim::create(spec, default_params(spec.defaults));
  const std::vector<std::uint8_t> bytes = encode_frame(w);
  ASSERT_EQ(bytes.size(), 8 + 12 * w.people.size());
  std::uint32_t focus = 0, sheltered = 0, staff_sheltered = 0;
  for (std::size_t i = 0; i < w.people.size(); ++i) {
    const std::uint32_t flags = u32_at(bytes, 16 + 12 * i);
    focus += (flags & frame_flag::focus) != 0;
    sheltered += (flags & frame_flag::sheltered) != 0;
    // Counts persons whose sheltered bit and role bits together equal 128 | 512, which is
    // sheltered staff.
    staff_sheltered += (flags & (frame_flag::sheltered | frame_flag::role_mask)) == (128u | 512u);
    EXPECT_EQ(flags >> 17, 0u);
  }
  EXPECT_EQ(focus, 0u);
  EXPECT_EQ(sheltered, 12u);
  // With both counts at 12, every sheltered person is staff.
  EXPECT_EQ(staff_sheltered, 12u);
}

}  // namespace
}  // namespace quelta
