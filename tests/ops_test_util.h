// Small worlds for the intake and operations phases: one zone with a headquarters, a depot, a
// fire station and two shelters on a small road network, and helpers that set up responders,
// trapped people and arrivals directly.
#pragma once

#include <string>

#include "world_test_util.h"

namespace quelta::testing {

// Sites: 0 headquarters H, 1 depot D, 2 fire station F (all at the origin), 3 shelter S1 5.5 km
// north, 4 shelter S2 4.4 km east. Road nodes: 0 at the origin, 1 at S1, 2 at S2, and 3 far
// west that no road reaches. Roads: 0 origin to S1, 1 origin to S2. Settlement 0 of 20 people
// beside S1.
inline constexpr std::uint32_t kHq = 0;
inline constexpr std::uint32_t kDepot = 1;
inline constexpr std::uint32_t kFire = 2;
inline constexpr std::uint32_t kS1 = 3;
inline constexpr std::uint32_t kS2 = 4;

inline Sim ops_world(SimParams params = {}) {
  return world(
      R"("sites":[{"id":"H","name":"本部","kind":"hq","zone":"z","pos":[37,137]},)"
      R"({"id":"D","name":"倉庫","kind":"depot","zone":"z","pos":[37,137]},)"
      R"({"id":"F","name":"消防","kind":"fire","zone":"z","pos":[37,137]},)"
      R"({"id":"S1","name":"北","kind":"shelter","zone":"z","pos":[37.05,137],"capacity":100,)"
      R"("designated":true},)"
      R"({"id":"S2","name":"東","kind":"shelter","zone":"z","pos":[37,137.05],"capacity":100,)"
      R"("designated":true}],)"
      R"("road_nodes":[{"id":"n0","pos":[37,137]},{"id":"n1","pos":[37.05,137]},)"
      R"({"id":"n2","pos":[37,137.05]},{"id":"x","pos":[37,136.9]}],)"
      R"("roads":[{"a":"n0","b":"n1","name":"北道"},{"a":"n0","b":"n2","name":"東道"}],)"
      R"("settlements":[{"id":"a","name":"北村","zone":"z","pos":[37.05,137.001],"pop":20,)"
      R"("radius_m":50}])",
      params);
}

// Appends a responder at the site; returns its agent index.
inline std::uint32_t add_responder(Sim& w, AgentKind role, std::uint32_t site,
                                   bool zone_bound = false, bool air = false) {
  w.add_agent(role, site, zone_bound, air);
  return static_cast<std::uint32_t>(w.agents.size() - 1);
}

// Ends the person's trip at its destination, as movement does for a responder.
inline void arrive(Sim& w, std::uint32_t person) {
  Person& p = w.people[person];
  const Trip& trip = p.activity.trip;
  w.people.pos[person] = trip.points.back();
  if (trip.purpose == TripPurpose::ToSite) w.people.site[person] = trip.target;
  w.people.doing[person] = Activity::Kind::Idle;
}

inline bool travelling(const Sim& w, std::uint32_t person) {
  return w.people.doing[person] == Activity::Kind::Trip;
}

// Traps the person where it stands, with the case's request message as the trapped-people
// phase makes it; returns the case index.
inline std::uint32_t trap(Sim& w, std::uint32_t person, bool heavy, float death_t = kInf) {
  const auto index = static_cast<std::uint32_t>(w.trapped.size());
  Person& p = w.people[person];
  w.people.state[person] = 1;
  p.trapped_case = index;
  TrappedCase c;
  c.person = person;
  c.death_t = death_t;
  c.heavy = heavy;
  c.settlement = p.settlement == kNone ? 0 : p.settlement;
  c.msg = w.new_message(MsgKind::trapped, w.people.pos[person], w.people.zone[person], "閉じ込め");
  w.messages[c.msg].trapped_case = index;
  w.messages[c.msg].settlement = c.settlement;
  w.trapped.push_back(c);
  w.deliver(person, w.trapped[index].msg, Channel::seen);
  return index;
}

}  // namespace quelta::testing
