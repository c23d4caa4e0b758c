// Small worlds of hand-placed persons for the communication tests.
#pragma once

#include <string>
#include <string_view>

#include "world_test_util.h"

namespace quelta::testing {

// A one-zone world without settlements, so that nobody exists until a test places them.
inline Sim bare_world(std::string_view extra = "", SimParams params = {}) {
  return world(extra, params);
}

// A free resident with a charged phone, outdoors at `pos`, idle, who is not an iOS phone.
inline std::uint32_t place(Sim& w, Vec2 pos, bool app = true) {
  const std::uint32_t i = w.add_person(pos, AgentKind::resident, 0, kNone, AgeClass::adult, false);
  Person& p = w.people[i];
  w.people.has_phone[i] = true;
  w.people.has_app[i] = app;
  w.people.battery[i] = 1.0f;
  w.people.ios[i] = false;
  w.people.indoor[i] = false;
  w.people.driver[i] = false;
  w.people.carrier[i] = 0;
  p.direct_capable = false;
  p.family_outside = false;
  return i;
}

// A message created at minute `at`, known to the listed persons.
inline std::uint32_t known_message(Sim& w, MsgKind kind, float at,
                                   std::initializer_list<std::uint32_t> knowers) {
  const float now = w.t;
  w.t = at;
  const std::uint32_t m = w.new_message(kind, {0, 0}, 0, "m");
  w.t = now;
  for (std::uint32_t p : knowers) w.deliver(p, m, Channel::seen);
  return m;
}

}  // namespace quelta::testing
