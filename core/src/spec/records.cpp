/*
 * Gives the text name of each enumerator and the default value of each scenario section whose key
 * is absent. Each name function indexes a fixed table by the enumerator's underlying value, so
 * table order must match the enumeration order in records.h. Each section_default starts from the
 * record's member initialisers and overwrites only chosen fields.
 */
#include "spec/records.h"

namespace quelta {

// The index is the enumerator value: SiteKind::depot is 6, so it names "depot".
const char* site_kind_name(SiteKind k) {
  static const char* const names[kSiteKindCount] = {"shelter",  "hq",          "fire",
                                                    "hospital", "building",    "open",
                                                    "depot",    "signal_spot", "high_ground"};
  return names[static_cast<int>(k)];
}

const char* broadcast_kind_name(BroadcastKind k) {
  static const char* const names[kBroadcastKindCount] = {"tsunami_warning", "tsunami_update",
                                                         "official"};
  return names[static_cast<int>(k)];
}

const char* broadcast_channel_name(BroadcastChannel c) {
  static const char* const names[kBroadcastChannelCount] = {"tv", "radio", "musen",
                                                            "cell_broadcast", "internet"};
  return names[static_cast<int>(c)];
}

// extra stays empty and battery_h keeps {3, 24} from the member initialisers.
TowerGen TowerGen::section_default() {
  TowerGen t;
  t.radius_m = 3000;
  t.people_per_tower = 1500;
  return t;
}

// Aggregate order follows member order: terminal_mbps 100, cell_capacity_mbps 2000, user_kbps 500,
// wifi_radius_m 60. Reordering the members changes which value lands where.
StarlinkSpec StarlinkSpec::section_default() { return {100, 2000, 500, 60}; }

// The same rule applies here: beam_msgs_per_min 120, visibility 0.9, indoor_factor 0.1,
// device_share 0.6, attempts_per_h 2.
DirectSpec DirectSpec::section_default() { return {120, 0.9, 0.1, 0.6, 2}; }

RescueSpec RescueSpec::section_default() {
  RescueSpec r;
  r.teams = {{0, 5}};
  r.local_teams = 2;
  r.duration_h = {1, 4};
  r.search_find_per_h = 0.1;
  r.search_from_h = 24;
  r.survival = {{0, 1}, {24, 0.75}, {48, 0.45}, {72, 0.25}, {96, 0.1}, {168, 0.02}};
  r.light_share = 0.7;
  r.neighbor_rescue_h = 2;
  r.trapped_per_person_collapsed = 0.1;
  return r;
}

// depot stays empty, and liaisons_per_zone and liaison_from_h keep their initialisers 2 and 6.
SupplySpec SupplySpec::section_default() {
  SupplySpec s;
  s.water_l_per_h = {{0, 0}};
  s.food_per_h = {{0, 0}};
  s.trucks = {{0, 0}};
  s.truck_water_l = 2000;
  s.truck_food = 2000;
  s.water_l_per_person_day = 3;
  s.food_per_person_day = 3;
  s.surplus_days = 4;
  s.plan_every_h = 6;
  return s;
}

BehaviorSpec BehaviorSpec::section_default() {
  BehaviorSpec b;
  b.evac_delay_h = 1;
  b.self_evac_tsunami = 0.6;
  b.warned_evac_tsunami = 0.85;
  b.talk_per_h = 2;
  b.talk_items = 2;
  b.trips_per_day = 0.5;
  b.signal_trip_share = 0.2;
  b.leave_per_day = 0.01;
  b.phone_by_age = {0.4, 0.95, 0.7};
  b.family_outside = 0.8;
  b.phone_tries_per_h = 2;
  b.drain_per_h = 0.03;
  b.mesh_drain_per_h = 0.008;
  b.charge_per_h = 0.4;
  b.car_charge = 0.3;
  b.sns_post = 0.2;
  b.broadcast_per_h = 0.5;
  b.radio_without_power = 0.3;
  b.board_read_h = 6;
  b.report_in_person = 0.5;
  b.household_size = 2.3;
  b.staff_ratio = 0.02;
  return b;
}

}  // namespace quelta
