// A small town for the tests of people's decisions, movement, shelters and boards: one
// settlement at the origin with two shelters to the north, a signal spot, an open space, a
// building, a headquarters and one exit 1 km north. Nobody lives there until a test adds them.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "world_test_util.h"

namespace quelta::testing {

// [latitude, longitude] of the point x metres east and y metres north of the test origin.
inline std::string at_m(double x, double y) {
  const Projection proj = Projection::at(37, 137);
  char buf[64];
  std::snprintf(buf, sizeof buf, "[%.10f,%.10f]", 37.0 + y / proj.ky, 137.0 + x / proj.kx);
  return buf;
}

// Site indices of the town.
enum TownSite : std::uint32_t { kShelter1, kShelter2, kSignal, kOpen, kBuilding, kHq };

inline std::string town_text(std::string_view extra = "") {
  std::string s =
      R"("sites":[)"
      R"({"id":"S1","name":"第一避難所","kind":"shelter","zone":"z","capacity":10,"radius_m":20,"pos":)" +
      at_m(0, 300) +
      R"(},{"id":"S2","name":"第二避難所","kind":"shelter","zone":"z","capacity":100,"radius_m":20,"pos":)" +
      at_m(0, 600) +
      R"(},{"id":"SP","name":"電波","kind":"signal_spot","zone":"z","radius_m":10,"pos":)" +
      at_m(300, 0) + R"(},{"id":"O","name":"広場","kind":"open","zone":"z","radius_m":10,"pos":)" +
      at_m(0, -300) +
      R"(},{"id":"B","name":"ビル","kind":"building","zone":"z","radius_m":10,"pos":)" +
      at_m(-300, 0) + R"(},{"id":"H","name":"本部","kind":"hq","zone":"z","radius_m":10,"pos":)" +
      at_m(-300, 300) +
      R"(}],)"
      R"("road_nodes":[{"id":"n0","pos":)" +
      at_m(0, 1000) +
      R"(}],"exits":[{"id":"e","name":"E","node":"n0","travel_h":[[0,2]]}],)"
      R"("settlements":[{"id":"s","name":"町","zone":"z","pos":[37,137],"pop":0,"radius_m":50,)"
      R"("shelters":["S1","S2"]}])";
  if (!extra.empty()) s += "," + std::string(extra);
  return s;
}

// The town with the scenario's default behaviour, except that nobody drives off for a signal or
// leaves the area unless a test asks for it.
inline Sim town(std::string_view extra = "", SimParams params = {}) {
  Sim w = world(town_text(extra), params);
  w.spec.behavior.signal_trip_share = 0;
  w.spec.behavior.leave_per_day = 0;
  return w;
}

// A free adult resident of the town's settlement, idle at `pos` (also home), not a driver.
inline std::uint32_t resident(Sim& w, Vec2 pos, AgeClass age = AgeClass::adult) {
  const std::uint32_t i = w.add_person(pos, AgentKind::resident, 0, 0, age, false);
  w.people.home[i] = pos;
  w.people.driver[i] = false;
  w.people.leader[i] = false;
  w.people.tsunami_risk[i] = false;
  w.people.has_phone[i] = false;
  w.people.has_app[i] = false;
  return i;
}

// Adds a household at `pos` with the given members to the town's settlement.
inline std::uint32_t household(Sim& w, Vec2 pos, std::vector<std::uint32_t> members) {
  auto& list = w.settlements[0].households;
  list.push_back(Household{pos, std::move(members)});
  return static_cast<std::uint32_t>(list.size() - 1);
}

// Whether two generators stand at the same point of their stream.
inline bool same_stream(const Rng& a, const Rng& b) {
  return a.counter == b.counter && a.index == b.index && a.key == b.key;
}

inline bool on_trip(const Sim& w, std::uint32_t i) {
  return w.people.doing[i] == Activity::Kind::Trip;
}

}  // namespace quelta::testing
