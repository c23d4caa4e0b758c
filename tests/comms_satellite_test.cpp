// Starlink terminals at sites and direct-to-phone satellite messaging.
#include <gtest/gtest.h>

#include <cmath>

#include "comms/satellite.h"
#include "comms_fixture.h"

namespace quelta {
namespace {

using testing::bare_world;

// Two sites with terminals from the start; 100 users demand 100 * 0.3 * 500 / 1000 = 15 Mbps.
Sim starlink_world() {
  Sim w = bare_world(
      R"("sites":[{"id":"A","name":"A","kind":"shelter","zone":"z","pos":[37,137],"starlink_from_h":0},)"
      R"({"id":"B","name":"B","kind":"shelter","zone":"z","pos":[37,137],"starlink_from_h":0},)"
      R"({"id":"C","name":"C","kind":"shelter","zone":"z","pos":[37,137],"starlink_from_h":5}],)"
      R"("starlink":{"terminal_mbps":7.5,"cell_capacity_mbps":100,"user_kbps":500,"wifi_radius_m":60})");
  // Time is in minutes, so minute 60 is hour 1: sites A and B have terminals, while C gets its
  // terminal only from hour 5.
  w.t = 60;
  return w;
}

TEST(Starlink, SiteFactorFollowsTheWorseOfTerminalAndCell) {
  Sim w = starlink_world();
  CommStep step;
  w.sites[0].users = 100;   // twice its terminal's rate
  w.sites[2].users = 1000;  // no terminal yet: counts for nothing
  update_starlink(w, step);
  // A's 15 Mbps of demand against its 7.5 Mbps terminal gives 7.5 / 15 = 0.5; B has no users and
  // keeps full service.
  EXPECT_FLOAT_EQ(w.sites[0].sat_factor, 0.5f);
  EXPECT_FLOAT_EQ(w.sites[1].sat_factor, 1.0f);
  EXPECT_FLOAT_EQ(w.sites[2].sat_factor, 1.0f);
  // The cell load is A's 15 Mbps over the 100 Mbps cell; C's 1000 users add nothing because C has
  // no terminal yet.
  EXPECT_FLOAT_EQ(w.starlink_load, 0.15f);
  EXPECT_TRUE(w.events.empty());
}

TEST(Starlink, OneEventPerEpisodeOfCongestion) {
  struct Case {
    std::vector<double> loads;
    std::size_t events;
  };
  // A load of 0.9 keeps an open episode going, while 0.7 ends it, so the second 1.3 raises a new
  // event; a load of 0.99 never starts one.
  const Case cases[] = {{{1.2, 0.9, 1.3}, 1}, {{1.2, 0.7, 1.3}, 2}, {{0.5, 0.99}, 0}};
  for (const Case& c : cases) {
    Sim w = starlink_world();
    // A terminal this large never limits a site, so only the shared cell decides congestion.
    w.spec.starlink.terminal_mbps = 1e9;
    CommStep step;
    for (double load : c.loads) {
      // users * 0.15 Mbps over a 100 Mbps cell
      w.sites[0].users = static_cast<std::uint32_t>(std::lround(load * 100 / 0.15));
      update_starlink(w, step);
    }
    ASSERT_EQ(w.events.size(), c.events);
    if (c.events > 0) {
      EXPECT_EQ(w.events[0].kind, EventKind::starlink_congestion);
      EXPECT_EQ(w.events[0].label, "Starlinkが輻輳");
      // The event text reports the load that opened the episode, which is 1.2 in every case that
      // raises one.
      EXPECT_EQ(w.events[0].text, "Starlinkの衛星セルが混雑（需要が容量の120%）");
      EXPECT_NEAR(w.events[0].lat, 37.0, 1e-5);
      EXPECT_NEAR(w.events[0].lon, 137.0, 1e-5);
    }
  }
}

TEST(Starlink, ZeroRatesAndCapacitiesStayFinite) {
  struct Case {
    double terminal, cell, factor;
    std::uint32_t users;
    float sat_factor;
  };
  const Case cases[] = {
      {0, 100, 1, 100, 0.0f},  // a terminal without capacity serves nobody
      {0, 100, 1, 0, 1.0f},    // ... and nobody asks
      {7.5, 0, 1, 100, 0.0f},  // a cell without capacity: very loaded, never infinite
      {7.5, 100, 0, 0, 1.0f},
  };
  for (const Case& c : cases) {
    Sim w = starlink_world();
    w.spec.starlink.terminal_mbps = c.terminal;
    w.spec.starlink.cell_capacity_mbps = c.cell;
    w.params.starlink_capacity_factor = c.factor;
    w.sites[0].users = c.users;
    CommStep step;
    update_starlink(w, step);
    EXPECT_TRUE(std::isfinite(w.starlink_load));
    EXPECT_TRUE(std::isfinite(w.sites[0].sat_factor));
    EXPECT_NEAR(w.sites[0].sat_factor, c.sat_factor, 1e-6);
  }
}

TEST(DirectSatellite, SuccessRestsOnThePreviousStepsDemand) {
  SimParams params;
  params.starlink_direct = true;
  Sim w = bare_world("", params);
  w.spec.starlink_direct.beam_msgs_per_min = 10;
  // Capacity is beam_msgs_per_min times dt: 10 * 2 = 20 messages.
  w.dt = 2;  // capacity 20
  CommStep step;
  open_direct_capacity(w, step);
  EXPECT_EQ(step.direct_capacity, 20.0);
  EXPECT_EQ(step.direct_success, 1.0f);  // the first step succeeds whatever the demand
  // The whole step uses the success rate fixed at open, so all 80 attempts get through even though
  // demand reaches 400% of capacity.
  for (int k = 0; k < 80; ++k) EXPECT_TRUE(direct_attempt(w, step));
  close_direct_capacity(w, step);
  ASSERT_EQ(w.events.size(), 1u);
  EXPECT_EQ(w.events[0].kind, EventKind::direct_congestion);
  EXPECT_EQ(w.events[0].count, 80u);
  EXPECT_EQ(w.events[0].text, "Starlink Directのビームが混雑（送信要求が容量の400%）");
  EXPECT_EQ(w.sd_demand, 80.0);
  EXPECT_EQ(w.sd_capacity, 20.0);

  open_direct_capacity(w, step);
  // This step's success rate comes from the last step's capacity over its demand: 20 / 80 = 0.25.
  // Opening also resets the attempt count.
  EXPECT_EQ(step.direct_success, 0.25f);
  EXPECT_EQ(step.direct_attempts, 0.0);
  for (int k = 0; k < 10; ++k) direct_attempt(w, step);
  close_direct_capacity(w, step);  // 10 < 0.8 * 20: the latch clears
  EXPECT_FALSE(w.direct_congested);
  open_direct_capacity(w, step);
  // A demand of 10 against a capacity of 20 restores full success for the next step.
  EXPECT_EQ(step.direct_success, 1.0f);

  w.params.starlink_direct = false;  // no beam: nothing can congest
  open_direct_capacity(w, step);
  EXPECT_EQ(step.direct_capacity, 0.0);
  close_direct_capacity(w, step);
  // The single event is still the one from the first step.
  EXPECT_EQ(w.events.size(), 1u);
}

}  // namespace
}  // namespace quelta
