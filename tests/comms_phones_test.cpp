// Batteries, coverage and the link attempt.
#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "comms/phones.h"
#include "comms_fixture.h"
#include "engine/infrastructure.h"
#include "spec/catalogue.h"
#include "util/fatal.h"
#include "util/parallel.h"

namespace quelta {
namespace {

using testing::bare_world;
using testing::place;

// One tower of carrier 0 at the origin with a 1000 m radius.
Tower tower_at(Vec2 pos, std::uint32_t mask = 1, float capacity = kInf) {
  Tower t;
  t.pos = pos;
  t.radius_m = 1000;
  t.carrier_mask = mask;
  t.capacity = capacity;
  return t;
}

void add_tower(Sim& w, const Tower& t) {
  w.towers.push_back(t);
  w.tower_grid.add(0, 0, static_cast<std::uint32_t>(w.towers.size() - 1));
  w.tower_grid.add(-1, 0, static_cast<std::uint32_t>(w.towers.size() - 1));
}

// While it lives, the charging pass takes the instruction set `take` names, one of
// `charge_targets()`; then the processor's best again.
struct ChargeTargetChoice {
  ChargeTargetChoice() = default;
  ChargeTargetChoice(const ChargeTargetChoice&) = delete;
  ChargeTargetChoice& operator=(const ChargeTargetChoice&) = delete;
  ~ChargeTargetChoice() { hwy::SetSupportedTargetsForTest(0); }
  void take(std::int64_t target) {
    hwy::SetSupportedTargetsForTest(target);
    EXPECT_EQ(charge_target(), target) << hwy::TargetName(target);
  }
};

TEST(Battery, ChargesOrDrains) {
  struct Case {
    const char* what;
    float battery;
    std::uint8_t state;
    bool power, driver, trip, app;
    float expected;
    bool usable;
  };
  // charge 0.6/h, drain 0.06/h, app 0.012/h, 10-minute step; `power`: the home has power.
  const Case cases[] = {
      {"at home without power: drains", 0.5f, 0, false, false, false, false, 0.49f, true},
      {"at home with power: charges", 0.5f, 0, true, false, false, false, 0.6f, true},
      {"trapped at home: drains", 0.5f, 1, true, false, false, false, 0.49f, true},
      {"with the app: drains more", 0.5f, 0, false, false, false, true, 0.488f, true},
      {"free driver on a trip charges in the car", 0.5f, 0, false, true, true, false, 0.6f, true},
      {"trapped driver never charges", 0.5f, 1, true, true, true, false, 0.49f, true},
      {"charge is capped at full", 0.95f, 0, true, false, false, false, 1.0f, true},
      {"drained to nothing goes offline", 0.005f, 0, false, false, false, false, 0.0f, false},
      {"a flat phone charges again at home with power", 0.0f, 0, true, false, false, false, 0.1f,
       true},
      {"a flat phone without power stays flat", 0.0f, 0, false, false, false, false, 0.0f, false},
  };
  for (const Case& c : cases) {
    Sim w = bare_world();
    w.spec.behavior.charge_per_h = 0.6;
    w.spec.behavior.drain_per_h = 0.06;
    w.spec.behavior.mesh_drain_per_h = 0.012;
    w.spec.behavior.car_charge = 0.5;
    w.dt = 10;
    w.spec.zones[0].power_out = {{0, c.power ? 0.0 : 1.0}};
    update_power(w);
    const std::uint32_t i = place(w, {0, 0}, c.app);
    w.people.battery[i] = c.battery;
    w.people.state[i] = c.state;
    w.people.driver[i] = c.driver;
    w.people.power_draw[i] = 0.2f;
    w.people.online[i] = true;
    if (c.trip) w.people.doing[i] = Activity::Kind::Trip;
    // Copies with other charge levels, enough for the pass to take the persons eight at a time
    // and a few more on their own, each group mixing the case with others.
    for (std::uint32_t k = 1; k < 19; ++k) {
      const std::uint32_t j = w.people.add_copy_of(i);
      if (k % 3 != 0) w.people.battery[j] = static_cast<float>(k) * 0.05f;
      if (k % 4 == 1) w.people.has_app[j] = !w.people.has_app[j];
    }
    const Sim before = w;
    EXPECT_EQ(plain::update_battery(w, i), c.usable) << c.what;
    EXPECT_NEAR(w.people.battery[i], c.expected, 1e-6) << c.what;
    EXPECT_EQ(w.people.online[i], c.usable) << c.what;
    for (std::uint32_t j = i + 1; j < w.people.size(); ++j) plain::update_battery(w, j);
    // The pass over everybody does the same to every phone, whichever way it takes them.
    Sim twin = before;
    charge_phones(twin);
    EXPECT_EQ(twin.people.battery, w.people.battery) << c.what;
    EXPECT_EQ(twin.people.online, w.people.online) << c.what;
    ChargeTargetChoice choice;
    for (const std::int64_t target : charge_targets()) {
      choice.take(target);
      twin = before;
      charge_phones(twin);
      EXPECT_EQ(twin.people.battery, w.people.battery)
          << c.what << " on " << hwy::TargetName(target);
      EXPECT_EQ(twin.people.online, w.people.online) << c.what << " on " << hwy::TargetName(target);
    }
  }
}

// The charging pass against `update_battery` person by person, and its count of site users
// against a plain count, at every step of whole runs of the small scenarios and the first hours
// of noto: every kind of place, trip, site power and outage they go through; with one thread
// and with the persons cut into chunks charged on several; on every instruction set the pass is
// built for that this processor has.
TEST(Battery, ThePassMatchesChargingEachPhoneAtEveryStep) {
  // The pass takes the best instruction set of the processor, and only those it has.
  const std::vector<std::int64_t> targets = charge_targets();
  ASSERT_FALSE(targets.empty());
  EXPECT_EQ(charge_target(), targets.front());
#if defined(__x86_64__) && defined(__GNUC__)
  const auto built_for = [&](std::int64_t target) {
    return std::find(targets.begin(), targets.end(), target) != targets.end();
  };
  EXPECT_EQ(built_for(HWY_AVX2), __builtin_cpu_supports("avx2") != 0);
  EXPECT_EQ(built_for(HWY_AVX3),
            __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw"));
#endif
  // The sanitized build checks the same paths on the first hours, at each step on one of the
  // instruction sets in turn, on each scenario once: on one thread or on several.
#ifdef __SANITIZE_ADDRESS__
  constexpr float kHours = 6;
  constexpr bool kSanitized = true;
#else
  constexpr float kHours = 0;
  constexpr bool kSanitized = false;
#endif
  struct Run {
    const char* name;
    std::uint32_t threads;
    float hours;     // 0 for the whole run
    bool sanitized;  // also in the sanitized build
  };
  for (const auto& [name, threads, hours, sanitized] :
       {Run{"kawauchi", 1, kHours, false}, Run{"shelter", 1, kHours, true},
        Run{"kawauchi", 3, kHours, true}, Run{"shelter", 4, kHours, false},
        Run{"noto", 1, 2, false}, Run{"noto", 3, 2, true}}) {
    if (kSanitized && !sanitized) continue;
    const ScenarioSpec spec = std::get<ScenarioSpec>(find_scenario(name));
    Sim w = Sim::create(spec, default_params(spec.defaults));
    w.step_threads = threads;
    ASSERT_GT(chunk_count(w.people.size(), chunk_for(w.people.size(), threads)), threads - 1)
        << name << "/" << threads << ": a chunk for every thread at least";
    const float end = hours > 0 ? hours * 60.0f : w.end_t;
    w.step();  // the zones' power comes with the first step
    std::size_t compared = 0;
    std::size_t due_seen = 0;
    std::size_t site_users = 0;
    while (w.t < end) {
      const std::vector<float> battery = w.people.battery;
      const std::vector<std::uint8_t> online = w.people.online;
      // Phone holders with charge at each site, counted before any phone charges.
      std::vector<std::uint32_t> users(w.sites.size(), 0);
      for (std::uint32_t i = 0; i < w.people.size(); ++i) {
        const std::uint32_t site = w.people.site[i];
        if (site != kNone && w.people.has_phone[i] && w.people.battery[i] > 0.0f &&
            w.people.state[i] != 2 && w.people.exited[i] == kNoExit) {
          ++users[site];
        }
      }
      std::vector<std::uint32_t> due;
      for (std::uint32_t i = 0; i < w.people.size(); ++i) {
        if (!plain::update_battery(w, i)) continue;
        if ((w.people.has_app[i] && w.t >= w.people.next_sync[i]) ||
            !(w.t < w.people.next_call[i])) {
          due.push_back(i);
        }
      }
      const std::vector<float> charged = w.people.battery;
      const std::vector<std::uint8_t> now_online = w.people.online;
      // The pass on every instruction set this processor has; at every fourth step also with
      // more zones than one register holds (the extra ones empty), which it gathers.
      const std::size_t zones = w.power_out_now.size();
      ChargeTargetChoice choice;
      for (std::size_t k = 0; k < targets.size(); ++k) {
        if (kSanitized && k != compared % targets.size()) continue;
        const std::int64_t target = targets[k];
        for (const bool many_zones : {false, true}) {
          if (many_zones && compared % 4 != 0) continue;
          w.people.battery = battery;
          w.people.online = online;
          for (Site& s : w.sites) s.users = kNone;
          if (many_zones) w.power_out_now.resize(zones + 17, 0.5f);
          choice.take(target);
          charge_phones(w);
          w.power_out_now.resize(zones);
          const auto where = [&] {
            return ::testing::Message()
                   << name << "/" << threads << " on " << hwy::TargetName(target)
                   << (many_zones ? " with many zones" : "") << " at minute " << w.t;
          };
          ASSERT_EQ(w.people.battery, charged) << where();
          ASSERT_EQ(w.people.online, now_online) << where();
          ASSERT_EQ(w.comm_scratch.due_phones, due) << where();
          for (std::size_t k = 0; k < w.sites.size(); ++k) {
            ASSERT_EQ(w.sites[k].users, users[k]) << where() << " site " << k;
          }
        }
      }
      for (const std::uint32_t n : users) site_users += n;
      ++compared;
      due_seen += due.size();
      w.people.battery = battery;
      w.people.online = online;
      w.step();
    }
    EXPECT_GT(compared, 100u) << name;
    EXPECT_GT(due_seen, compared) << name;
    EXPECT_GT(site_users, compared) << name;
  }
}

// A site or zone index past the tables is a corrupt world, which every way of the pass reports,
// wherever the person falls in the groups it takes at once (first, in the middle, in the tail).
TEST(Battery, EveryPassReportsASiteOrZoneOutOfRange) {
  Sim w = bare_world();
  w.dt = 10;
  update_power(w);
  for (std::uint32_t k = 0; k < 40; ++k) place(w, {static_cast<float>(k), 0});
  ChargeTargetChoice choice;
  for (const std::int64_t target : charge_targets()) {
    choice.take(target);
    const char* on = hwy::TargetName(target);
    Sim clean = w;
    EXPECT_NO_THROW(charge_phones(clean)) << on;
    for (const std::uint32_t person : {0u, 21u, 39u}) {
      Sim bad_site = w;
      bad_site.people.site[person] = static_cast<std::uint32_t>(w.sites.size());
      EXPECT_THROW(charge_phones(bad_site), FatalError) << on << " " << person;
      Sim bad_zone = w;
      bad_zone.people.zone[person] = static_cast<std::uint16_t>(w.power_out_now.size());
      EXPECT_THROW(charge_phones(bad_zone), FatalError) << on << " " << person;
    }
  }
}

TEST(Coverage, TheFirstListedUsableTowerInReachServes) {
  Sim w = bare_world();
  w.roam_host = {0, 0, 1};                 // carrier 2 roams on carrier 1
  add_tower(w, tower_at({0, 0}, 2));       // carrier 1
  add_tower(w, tower_at({100, 0}, 1, 5));  // carrier 0, loaded
  add_tower(w, tower_at({50, 0}, 1));      // carrier 0
  Tower far = tower_at({3000, 0}, 1);
  add_tower(w, far);
  const std::uint32_t p = place(w, {10, 0});
  EXPECT_EQ(w.serving_tower(p), 1u);  // the first of its carrier, however loaded
  w.towers[1].up = false;
  EXPECT_EQ(w.serving_tower(p), 2u);
  w.people.carrier[p] = 2;  // roams on carrier 1's towers
  EXPECT_EQ(w.serving_tower(p), 0u);
  w.people.carrier[p] = 0;
  w.people.pos[p] = {2500, 0};  // only the far tower reaches, and it is listed
  EXPECT_EQ(w.serving_tower(p), 3u);
  w.people.pos[p] = {-4000, 0};  // nothing reaches
  EXPECT_EQ(w.serving_tower(p), kNone);
  w.people.pos[p] = {20000, 20000};  // a cell without towers
  EXPECT_EQ(w.serving_tower(p), kNone);
  w.people.pos[p] = {10, 0};
  w.people.exited[p] = 0;
  EXPECT_EQ(w.serving_tower(p), kNone);
}

TEST(LinkAttempt, TowerCapacityWifiAndExits) {
  CommStep rates;
  rates.voice_rate = 1;
  rates.data_rate = 1;
  {
    // A full-signal phone under an unlimited tower always gets through and loads it.
    Sim w = bare_world();
    add_tower(w, tower_at({0, 0}));
    const std::uint32_t p = place(w, {0, 0});
    w.people.signal[p] = 1;
    const LinkOutcome out = plain::attempt_link(w, rates, p);
    EXPECT_TRUE(out.voice && out.data && !out.satellite);
    EXPECT_TRUE(w.people.online[p]);
    EXPECT_EQ(w.towers[0].load, 1u);
  }
  {
    // A tower without capacity carries nothing; one that served nobody divides by 1.
    Sim w = bare_world();
    add_tower(w, tower_at({0, 0}, 1, 0));
    add_tower(w, tower_at({0, 0}, 2, 1));
    const std::uint32_t a = place(w, {0, 0});
    const std::uint32_t b = place(w, {0, 0});
    w.people.signal[a] = w.people.signal[b] = 1;
    w.people.carrier[b] = 1;
    w.roam_host = {0, 1};
    const LinkOutcome none = plain::attempt_link(w, rates, a);
    EXPECT_FALSE(none.voice || none.data);
    const LinkOutcome full = plain::attempt_link(w, rates, b);
    EXPECT_TRUE(full.voice && full.data);
  }
  {
    // A fixed line within Wi-Fi reach gives data, still drawing; voice needs a tower.
    Sim w =
        bare_world(R"("sites":[{"id":"S","name":"S","kind":"shelter","zone":"z","pos":[37,137],)"
                   R"("radius_m":30,"fixed_from_h":0}])");
    const std::uint32_t p = place(w, {5, 5});
    w.people.site[p] = 0;
    const Rng before = w.rng;
    const LinkOutcome out = plain::attempt_link(w, rates, p);
    EXPECT_TRUE(out.data);
    EXPECT_FALSE(out.voice);
    EXPECT_NE(w.rng.index, before.index);
  }
  {
    // Beyond an exit with internet: voice and data without a draw.
    Sim w = bare_world(
        R"("road_nodes":[{"id":"n","pos":[37,137]}],)"
        R"("exits":[{"id":"e","name":"E","node":"n","travel_h":[[0,1]],"internet":true},)"
        R"({"id":"f","name":"F","node":"n","travel_h":[[0,1]],"internet":false}])");
    const std::uint32_t p = place(w, {0, 0});
    w.people.exited[p] = 0;
    const Rng before = w.rng;
    const LinkOutcome out = plain::attempt_link(w, rates, p);
    EXPECT_TRUE(out.voice && out.data);
    EXPECT_EQ(w.rng.index, before.index);
    // Beyond one without it, success falls with the zone's outage: all out, nothing works.
    w.people.exited[p] = 1;
    w.spec.zones[0].cell_out = {{0, 1}};
    const LinkOutcome cut_off = plain::attempt_link(w, rates, p);
    EXPECT_FALSE(cut_off.voice || cut_off.data);
    EXPECT_NE(w.rng.index, before.index);
  }
}

TEST(PersonLoop, OnlyDuePhonesAttemptAndOthersKeepTheirState) {
  Sim w = bare_world();
  add_tower(w, tower_at({0, 0}));
  w.t = 50;
  const std::uint32_t idle = place(w, {0, 0});
  const std::uint32_t due = place(w, {0, 0}, false);
  w.people.next_sync[idle] = 60;
  w.people.next_call[idle] = 60;
  w.people.online[idle] = true;
  w.people.next_call[due] = 50;
  w.people.signal[due] = 1;
  CommStep rates;
  rates.voice_rate = rates.data_rate = 1;
  update_power(w);
  charge_phones(w);
  run_phones(w, rates);
  EXPECT_TRUE(w.people.online[idle]);  // no attempt: last step's value stays
  EXPECT_EQ(w.towers[0].load, 1u);
  EXPECT_GT(w.people.next_call[due], 50.0f);
}

// The coverage memo against the plain lookup: after every step of the small scenarios and of
// noto's first hours, over the persons inside the area (every eleventh in noto). The memo is
// filled at each step and read at the next, after towers went down or came back and persons
// moved, so a stale memo would answer with a tower the lookup no longer gives.
TEST(Coverage, TheMemoAnswersAsTheLookupAfterEveryStep) {
  struct Case {
    const char* scenario;
    float hours;  // 0: the whole run
    std::uint32_t every;
  };
#ifdef __SANITIZE_ADDRESS__
  const Case cases[] = {{"kawauchi", 6, 1}, {"shelter", 6, 1}};
#else
  const Case cases[] = {{"kawauchi", 0, 1}, {"shelter", 0, 1}, {"noto", 2, 11}};
#endif
  for (const Case& c : cases) {
    const ScenarioSpec spec = std::get<ScenarioSpec>(find_scenario(c.scenario));
    Sim w = Sim::create(spec, default_params(spec.defaults));
    const float end = c.hours > 0 ? c.hours * 60.0f : w.end_t;
    std::size_t served = 0;
    std::size_t flips = 0;
    std::vector<std::uint8_t> up;
    while (w.t < end) {
      w.step();
      std::vector<std::uint8_t> now;
      for (const Tower& t : w.towers) now.push_back(t.up);
      if (!up.empty() && now != up) ++flips;
      up = now;
      CoverageMemo& memo = w.comm_scratch.coverage;
      refresh_coverage(w, memo);
      for (std::uint32_t i = 0; i < w.people.size(); i += c.every) {
        if (w.people.exited[i] != kNoExit) continue;
        const std::uint32_t plain = w.serving_tower(i);
        ASSERT_EQ(memo_serving_tower(w, memo, i), plain)
            << c.scenario << " person " << i << " at minute " << w.t;
        served += plain != kNone;
      }
    }
    EXPECT_GT(served, 0u) << c.scenario;
    if (std::string_view(c.scenario) == "noto") {
      EXPECT_GT(flips, 0u);
    }
  }
}

}  // namespace
}  // namespace quelta
