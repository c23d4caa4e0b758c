/*
 * Reads scenario descriptions written as JSON into the record types through one recursive
 * template, read<T>. Each record type has a Record specialization that gives its name for messages
 * and a table of fields, and Reader::read_record walks that table. Each field entry holds its key,
 * whether it is required, and a function that reads the member with read<T> for the member's own
 * type. read<T> chooses by type among scalars, fixed-length number arrays, enums named by string,
 * optionals, lists and records. read_json_as wraps a whole text, requires the text to end after
 * the value, and turns a thrown reader::Failure into a message located in the text.
 */
#include "spec/description.h"

#include "spec/reader.h"

namespace quelta {
namespace {

using reader::FieldDef;
using reader::Reader;

// Lets read<T> tell lists from other types at compile time and take their element type from
// value_type.
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
// Lets read<T> tell optional members apart, so they can accept null.
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// Per record type: its name in messages and its fields in declaration order.
template <class R>
struct Record;

// True exactly when Record<T> has a fields table. The list branch uses it to send lists of records
// through the shared gathering buffer.
template <class T, class = void>
struct is_record : std::false_type {};
template <class T>
struct is_record<T, std::void_t<decltype(Record<T>::fields)>> : std::true_type {};

// Declared ahead of the tables because every QF lambda calls it; the definition comes after the
// name tables.
template <class T>
T read(Reader& rd);

// Passed as a field's kind: REQ marks a key that must be present, DEF one that may be left out.
constexpr bool REQ = true;
constexpr bool DEF = false;  // a default (or none for optional fields) when not given

// Builds one table entry. #field makes the JSON key the member's exact spelling, so renaming a
// member also renames its key. decltype(R::field) is the member's declared type, which picks the
// matching branch of read.
#define QF(R, field, kind)                                                           \
  FieldDef<R> {                                                                      \
#field, kind, [](Reader & rd, R & r) { r.field = read<decltype(R::field)>(rd); } \
  }

template <>
struct Record<ParamOverrides> {
  static constexpr const char* name = "ParamOverrides";
  // Every field here is DEF, so each of the four overrides may be left out.
  static constexpr FieldDef<ParamOverrides> fields[] = {
      QF(ParamOverrides, population_scale, DEF),
      QF(ParamOverrides, adoption, DEF),
      QF(ParamOverrides, adoption_students, DEF),
      QF(ParamOverrides, mesh_range_m, DEF),
  };
};

template <>
struct Record<View> {
  static constexpr const char* name = "View";
  // center and zoom must be given, while max_zoom may be left out.
  static constexpr FieldDef<View> fields[] = {
      QF(View, center, REQ),
      QF(View, zoom, REQ),
      QF(View, max_zoom, DEF),
  };
};

template <>
struct Record<SourceRef> {
  static constexpr const char* name = "SourceRef";
  static constexpr FieldDef<SourceRef> fields[] = {
      QF(SourceRef, label, REQ),
      QF(SourceRef, url, REQ),
  };
};

template <>
struct Record<CarrierSpec> {
  static constexpr const char* name = "CarrierSpec";
  static constexpr FieldDef<CarrierSpec> fields[] = {
      QF(CarrierSpec, id, REQ),
      QF(CarrierSpec, name, REQ),
      QF(CarrierSpec, share, REQ),
      QF(CarrierSpec, roams_on, DEF),
      QF(CarrierSpec, outage_factor, DEF),
      QF(CarrierSpec, direct_to_cell, DEF),
  };
};

template <>
struct Record<ZoneSpec> {
  static constexpr const char* name = "ZoneSpec";
  static constexpr FieldDef<ZoneSpec> fields[] = {
      QF(ZoneSpec, id, REQ),       QF(ZoneSpec, name, REQ),      QF(ZoneSpec, power_out, REQ),
      QF(ZoneSpec, cell_out, REQ), QF(ZoneSpec, fixed_out, REQ), QF(ZoneSpec, water_out, DEF),
      QF(ZoneSpec, musen_ok, DEF),
  };
};

template <>
struct Record<SettlementSpec> {
  static constexpr const char* name = "SettlementSpec";
  static constexpr FieldDef<SettlementSpec> fields[] = {
      QF(SettlementSpec, id, REQ),
      QF(SettlementSpec, name, REQ),
      QF(SettlementSpec, zone, REQ),
      QF(SettlementSpec, pos, REQ),
      QF(SettlementSpec, pop, REQ),
      QF(SettlementSpec, radius_m, REQ),
      QF(SettlementSpec, elderly, DEF),
      QF(SettlementSpec, tsunami_zone, DEF),
      QF(SettlementSpec, tsunami_arrival_h, DEF),
      QF(SettlementSpec, collapse, DEF),
      QF(SettlementSpec, evac_ratio, DEF),
      QF(SettlementSpec, car_ratio, DEF),
      QF(SettlementSpec, node, DEF),
      QF(SettlementSpec, shelters, DEF),
      QF(SettlementSpec, tsunami_height_m, DEF),
      QF(SettlementSpec, tsunami_flee_m, DEF),
      QF(SettlementSpec, leaders_per_100, DEF),
  };
};

template <>
struct Record<SiteSpec> {
  static constexpr const char* name = "SiteSpec";
  static constexpr FieldDef<SiteSpec> fields[] = {
      QF(SiteSpec, id, REQ),
      QF(SiteSpec, name, REQ),
      QF(SiteSpec, kind, REQ),
      QF(SiteSpec, zone, REQ),
      QF(SiteSpec, pos, REQ),
      QF(SiteSpec, radius_m, DEF),
      QF(SiteSpec, floor, DEF),
      QF(SiteSpec, capacity, DEF),
      QF(SiteSpec, designated, DEF),
      QF(SiteSpec, known_to_hq, DEF),
      QF(SiteSpec, stock_water_l, DEF),
      QF(SiteSpec, stock_food, DEF),
      QF(SiteSpec, power_from_h, DEF),
      QF(SiteSpec, starlink_from_h, DEF),
      QF(SiteSpec, fixed_from_h, DEF),
      QF(SiteSpec, satphone_from_h, DEF),
      QF(SiteSpec, occupancy, DEF),
      QF(SiteSpec, student_share, DEF),
      QF(SiteSpec, open_h, DEF),
      QF(SiteSpec, peak_observed, DEF),
      QF(SiteSpec, note, DEF),
  };
};

template <>
struct Record<RoadNodeSpec> {
  static constexpr const char* name = "RoadNodeSpec";
  static constexpr FieldDef<RoadNodeSpec> fields[] = {
      QF(RoadNodeSpec, id, REQ),
      QF(RoadNodeSpec, pos, REQ),
  };
};

template <>
struct Record<CutSpec> {
  static constexpr const char* name = "CutSpec";
  // from_h may be left out, but until_h is required.
  static constexpr FieldDef<CutSpec> fields[] = {
      QF(CutSpec, from_h, DEF),
      QF(CutSpec, until_h, REQ),
      QF(CutSpec, foot_ok, DEF),
      QF(CutSpec, cause, DEF),
  };
};

template <>
struct Record<RoadSpec> {
  static constexpr const char* name = "RoadSpec";
  static constexpr FieldDef<RoadSpec> fields[] = {
      QF(RoadSpec, a, REQ),        QF(RoadSpec, b, REQ),         QF(RoadSpec, name, DEF),
      QF(RoadSpec, winding, DEF),  QF(RoadSpec, speed_kmh, DEF), QF(RoadSpec, cut, DEF),
      QF(RoadSpec, length_m, DEF), QF(RoadSpec, geom, DEF),
  };
};

template <>
struct Record<ExitSpec> {
  static constexpr const char* name = "ExitSpec";
  static constexpr FieldDef<ExitSpec> fields[] = {
      QF(ExitSpec, id, REQ),       QF(ExitSpec, name, REQ),     QF(ExitSpec, node, REQ),
      QF(ExitSpec, travel_h, REQ), QF(ExitSpec, internet, DEF),
  };
};

template <>
struct Record<TowerGen> {
  static constexpr const char* name = "TowerGen";
  static constexpr FieldDef<TowerGen> fields[] = {
      QF(TowerGen, radius_m, REQ),
      QF(TowerGen, people_per_tower, REQ),
      QF(TowerGen, extra, DEF),
      QF(TowerGen, battery_h, DEF),
  };
};

template <>
struct Record<Congestion> {
  static constexpr const char* name = "Congestion";
  static constexpr FieldDef<Congestion> fields[] = {
      QF(Congestion, voice_success, REQ),
      QF(Congestion, data_success, REQ),
      QF(Congestion, fire_lines_per_h, DEF),
  };
};

template <>
struct Record<BroadcastSpec> {
  static constexpr const char* name = "BroadcastSpec";
  static constexpr FieldDef<BroadcastSpec> fields[] = {
      QF(BroadcastSpec, t_h, REQ),      QF(BroadcastSpec, kind, REQ),
      QF(BroadcastSpec, text, REQ),     QF(BroadcastSpec, zones, DEF),
      QF(BroadcastSpec, channels, REQ), QF(BroadcastSpec, expires_h, DEF),
  };
};

template <>
struct Record<ShipSpec> {
  static constexpr const char* name = "ShipSpec";
  static constexpr FieldDef<ShipSpec> fields[] = {
      QF(ShipSpec, name, REQ),     QF(ShipSpec, pos, REQ),      QF(ShipSpec, from_h, REQ),
      QF(ShipSpec, until_h, REQ),  QF(ShipSpec, radius_m, REQ), QF(ShipSpec, carriers, REQ),
      QF(ShipSpec, capacity, REQ),
  };
};

template <>
struct Record<MobileBsSpec> {
  static constexpr const char* name = "MobileBsSpec";
  static constexpr FieldDef<MobileBsSpec> fields[] = {
      QF(MobileBsSpec, name, REQ),     QF(MobileBsSpec, pos, REQ),
      QF(MobileBsSpec, from_h, REQ),   QF(MobileBsSpec, radius_m, REQ),
      QF(MobileBsSpec, carriers, REQ), QF(MobileBsSpec, satellite, DEF),
  };
};

template <>
struct Record<StarlinkSpec> {
  static constexpr const char* name = "StarlinkSpec";
  static constexpr FieldDef<StarlinkSpec> fields[] = {
      QF(StarlinkSpec, terminal_mbps, REQ),
      QF(StarlinkSpec, cell_capacity_mbps, REQ),
      QF(StarlinkSpec, user_kbps, REQ),
      QF(StarlinkSpec, wifi_radius_m, REQ),
  };
};

template <>
struct Record<DirectSpec> {
  static constexpr const char* name = "DirectSpec";
  static constexpr FieldDef<DirectSpec> fields[] = {
      QF(DirectSpec, beam_msgs_per_min, REQ), QF(DirectSpec, visibility, REQ),
      QF(DirectSpec, indoor_factor, REQ),     QF(DirectSpec, device_share, REQ),
      QF(DirectSpec, attempts_per_h, REQ),
  };
};

template <>
struct Record<RescueSpec> {
  static constexpr const char* name = "RescueSpec";
  static constexpr FieldDef<RescueSpec> fields[] = {
      QF(RescueSpec, base, DEF),
      QF(RescueSpec, teams, REQ),
      QF(RescueSpec, local_teams, DEF),
      QF(RescueSpec, duration_h, REQ),
      QF(RescueSpec, search_find_per_h, REQ),
      QF(RescueSpec, search_from_h, REQ),
      QF(RescueSpec, survival, REQ),
      QF(RescueSpec, light_share, REQ),
      QF(RescueSpec, neighbor_rescue_h, REQ),
      QF(RescueSpec, trapped_per_person_collapsed, REQ),
      QF(RescueSpec, helicopters, DEF),
  };
};

template <>
struct Record<SupplySpec> {
  static constexpr const char* name = "SupplySpec";
  static constexpr FieldDef<SupplySpec> fields[] = {
      QF(SupplySpec, depot, DEF),
      QF(SupplySpec, water_l_per_h, REQ),
      QF(SupplySpec, food_per_h, REQ),
      QF(SupplySpec, trucks, REQ),
      QF(SupplySpec, truck_water_l, REQ),
      QF(SupplySpec, truck_food, REQ),
      QF(SupplySpec, water_l_per_person_day, REQ),
      QF(SupplySpec, food_per_person_day, REQ),
      QF(SupplySpec, surplus_days, REQ),
      QF(SupplySpec, plan_every_h, REQ),
      QF(SupplySpec, liaisons_per_zone, DEF),
      QF(SupplySpec, liaison_from_h, DEF),
  };
};

template <>
struct Record<BehaviorSpec> {
  static constexpr const char* name = "BehaviorSpec";
  static constexpr FieldDef<BehaviorSpec> fields[] = {
      QF(BehaviorSpec, evac_delay_h, REQ),        QF(BehaviorSpec, self_evac_tsunami, REQ),
      QF(BehaviorSpec, warned_evac_tsunami, REQ), QF(BehaviorSpec, talk_per_h, REQ),
      QF(BehaviorSpec, talk_items, REQ),          QF(BehaviorSpec, trips_per_day, REQ),
      QF(BehaviorSpec, signal_trip_share, REQ),   QF(BehaviorSpec, leave_per_day, REQ),
      QF(BehaviorSpec, phone_by_age, REQ),        QF(BehaviorSpec, family_outside, REQ),
      QF(BehaviorSpec, phone_tries_per_h, REQ),   QF(BehaviorSpec, drain_per_h, REQ),
      QF(BehaviorSpec, mesh_drain_per_h, REQ),    QF(BehaviorSpec, charge_per_h, REQ),
      QF(BehaviorSpec, car_charge, REQ),          QF(BehaviorSpec, sns_post, REQ),
      QF(BehaviorSpec, broadcast_per_h, REQ),     QF(BehaviorSpec, radio_without_power, REQ),
      QF(BehaviorSpec, board_read_h, REQ),        QF(BehaviorSpec, report_in_person, REQ),
      QF(BehaviorSpec, household_size, REQ),      QF(BehaviorSpec, staff_ratio, REQ),
      QF(BehaviorSpec, leaders_per_100, DEF),     QF(BehaviorSpec, rounds_h, DEF),
      QF(BehaviorSpec, report_safety_to_hq, DEF),
  };
};

template <>
struct Record<FireSpec> {
  static constexpr const char* name = "FireSpec";
  static constexpr FieldDef<FireSpec> fields[] = {
      QF(FireSpec, name, REQ),
      QF(FireSpec, pos, REQ),
      QF(FireSpec, from_h, REQ),
  };
};

template <>
struct Record<HazardSpec> {
  static constexpr const char* name = "HazardSpec";
  static constexpr FieldDef<HazardSpec> fields[] = {
      QF(HazardSpec, fires, DEF),
      QF(HazardSpec, fake_sns_rate, DEF),
  };
};

template <>
struct Record<ScenarioSpec> {
  static constexpr const char* name = "ScenarioSpec";
  // The top-level record. Every field marked REQ here must appear in each description, or
  // read_description returns an error.
  static constexpr FieldDef<ScenarioSpec> fields[] = {
      QF(ScenarioSpec, id, REQ),          QF(ScenarioSpec, name, REQ),
      QF(ScenarioSpec, description, REQ), QF(ScenarioSpec, start, REQ),
      QF(ScenarioSpec, duration_h, REQ),  QF(ScenarioSpec, dt_schedule, REQ),
      QF(ScenarioSpec, origin, REQ),      QF(ScenarioSpec, view, REQ),
      QF(ScenarioSpec, defaults, DEF),    QF(ScenarioSpec, carriers, REQ),
      QF(ScenarioSpec, zones, REQ),       QF(ScenarioSpec, settlements, DEF),
      QF(ScenarioSpec, households, DEF),  QF(ScenarioSpec, sites, REQ),
      QF(ScenarioSpec, road_nodes, DEF),  QF(ScenarioSpec, roads, DEF),
      QF(ScenarioSpec, exits, DEF),       QF(ScenarioSpec, towers, DEF),
      QF(ScenarioSpec, congestion, REQ),  QF(ScenarioSpec, broadcasts, DEF),
      QF(ScenarioSpec, ships, DEF),       QF(ScenarioSpec, mobile_bs, DEF),
      QF(ScenarioSpec, starlink, DEF),    QF(ScenarioSpec, starlink_direct, DEF),
      QF(ScenarioSpec, rescue, DEF),      QF(ScenarioSpec, supply, DEF),
      QF(ScenarioSpec, behavior, DEF),    QF(ScenarioSpec, hazards, DEF),
      QF(ScenarioSpec, sources, DEF),     QF(ScenarioSpec, notes, DEF),
  };
};

#undef QF

// read_variant returns a position in this table, and that position is cast straight to SiteKind.
// Reordering or inserting names here without doing the same in the enum therefore changes which
// kind is read.
constexpr const char* kSiteKindNames[] = {
    "shelter", "hq", "fire", "hospital", "building", "open", "depot", "signal_spot", "high_ground"};
// Read the same way as the site kinds: the order of names must follow BroadcastKind.
constexpr const char* kBroadcastKindNames[] = {"tsunami_warning", "tsunami_update", "official"};
// Read the same way as the site kinds: the order of names must follow BroadcastChannel.
constexpr const char* kBroadcastChannelNames[] = {"tv", "radio", "musen", "cell_broadcast",
                                                  "internet"};

// The branches are tried in order. The scalars, Pair, Triple and the three enums are matched by
// exact type, then optional and vector by shape, and anything left over is treated as a record.
template <class T>
T read(Reader& rd) {
  if constexpr (std::is_same_v<T, double>) {
    return rd.read_f64();
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return rd.read_u32();
  } else if constexpr (std::is_same_v<T, bool>) {
    return rd.read_bool();
  } else if constexpr (std::is_same_v<T, std::string>) {
    return rd.read_string();
  } else if constexpr (std::is_same_v<T, Pair>) {
    // Pair is read as a list of exactly two numbers, and the text is what error messages say was
    // expected.
    return rd.read_numbers<2>("an array of length 2");
  } else if constexpr (std::is_same_v<T, Triple>) {
    return rd.read_numbers<3>("an array of length 3");
  } else if constexpr (std::is_same_v<T, SiteKind>) {
    return static_cast<SiteKind>(rd.read_variant("variant identifier", kSiteKindNames));
  } else if constexpr (std::is_same_v<T, BroadcastKind>) {
    return static_cast<BroadcastKind>(rd.read_variant("variant identifier", kBroadcastKindNames));
  } else if constexpr (std::is_same_v<T, BroadcastChannel>) {
    return static_cast<BroadcastChannel>(
        rd.read_variant("variant identifier", kBroadcastChannelNames));
  } else if constexpr (is_optional<T>::value) {
    // A null value gives an empty optional. Any other value is read as the inner type from the
    // same position.
    if (rd.read_null_or_not()) return std::nullopt;
    return read<typename T::value_type>(rd);
  } else if constexpr (is_vector<T>::value) {
    using E = typename T::value_type;
    // A negative peek means the text has ended, which is reported as EOF. Any other character that
    // is not '[' is reported as a wrong type.
    const int c = rd.peek_ws();
    if (c != '[') {
      if (c < 0) rd.fail_peek("EOF while parsing a value");
      rd.fail_invalid_type("a sequence");
    }
    rd.enter();
    // Steps past the '[' that was just checked.
    ++rd.p;
    // first starts true and is handed to next_element on every step.
    bool first = true;
    T out;
    if constexpr (is_record<E>::value) {
      // Long lists of records (thousands of roads) are gathered in a per-thread list that keeps
      // its room between readings, then moved once into a list of the exact size: no regrowth.
      thread_local std::vector<E> gathered;
      // Set while a list of records is being gathered. A list of records nested inside one of
      // those elements finds it set and skips this branch, taking the ordinary path below so the
      // shared buffer is never used twice at once.
      thread_local bool in_use = false;
      if (!in_use) {
        // Runs on a normal return and also when a read throws. It empties the buffer and clears
        // in_use so the next reading starts fresh, while clear() keeps the buffer's capacity.
        struct Release {
          ~Release() {
            gathered.clear();
            in_use = false;
          }
        } release;
        in_use = true;
        while (rd.next_element(first)) gathered.push_back(read<E>(rd));
        rd.close_array();
        rd.leave();
        // The result is built from the moved elements before Release runs, so it gets every
        // element first and only the moved-from shells are cleared. Building T from the range
        // gives a list of exactly the gathered size.
        return T(std::make_move_iterator(gathered.begin()),
                 std::make_move_iterator(gathered.end()));
      }
    } else {
      // Only reached by lists of non-records and by nested record lists. Only the first kind
      // reserves room.
      out.reserve(4);  // most point lists and schedules are short
    }
    while (rd.next_element(first)) out.push_back(read<E>(rd));
    rd.close_array();
    rd.leave();
    return out;
  } else {
    // Any other type must have a Record specialization, or the call fails to compile.
    return rd.read_record<T>(Record<T>::name, Record<T>::fields);
  }
}

}  // namespace

// Only the types instantiated at the end of this file can be used from other files, because the
// template is defined only here.
template <class T>
bool read_json_as(std::string_view text, T& out, std::string& error) {
  Reader rd(text);
  try {
    out = read<T>(rd);
    // Requires the text to end after the value, so trailing content fails. out has already been
    // assigned at this point, so when this check fails, out keeps the value that was read while
    // false is returned.
    rd.end_of_text();
    return true;
  } catch (const reader::Failure& f) {
    // place_message builds the message from the failure and the whole text, so it can point to
    // where the read stopped.
    error = reader::place_message(text, f);
    return false;
  }
}

// Returns the message as the string alternative and never throws reader::Failure to the caller.
std::variant<ScenarioSpec, std::string> read_description(std::string_view text) {
  ScenarioSpec spec;
  std::string error;
  if (!read_json_as(text, spec, error)) return error;
  return spec;
}

// Every type listed here can be read on its own from a complete text. A new record type needs a
// line here as well as a Record table above.
template bool read_json_as(std::string_view, ScenarioSpec&, std::string&);
template bool read_json_as(std::string_view, ParamOverrides&, std::string&);
template bool read_json_as(std::string_view, View&, std::string&);
template bool read_json_as(std::string_view, SourceRef&, std::string&);
template bool read_json_as(std::string_view, CarrierSpec&, std::string&);
template bool read_json_as(std::string_view, ZoneSpec&, std::string&);
template bool read_json_as(std::string_view, SettlementSpec&, std::string&);
template bool read_json_as(std::string_view, SiteSpec&, std::string&);
template bool read_json_as(std::string_view, RoadNodeSpec&, std::string&);
template bool read_json_as(std::string_view, RoadSpec&, std::string&);
template bool read_json_as(std::string_view, CutSpec&, std::string&);
template bool read_json_as(std::string_view, ExitSpec&, std::string&);
template bool read_json_as(std::string_view, TowerGen&, std::string&);
template bool read_json_as(std::string_view, Congestion&, std::string&);
template bool read_json_as(std::string_view, BroadcastSpec&, std::string&);
template bool read_json_as(std::string_view, ShipSpec&, std::string&);
template bool read_json_as(std::string_view, MobileBsSpec&, std::string&);
template bool read_json_as(std::string_view, StarlinkSpec&, std::string&);
template bool read_json_as(std::string_view, DirectSpec&, std::string&);
template bool read_json_as(std::string_view, RescueSpec&, std::string&);
template bool read_json_as(std::string_view, SupplySpec&, std::string&);
template bool read_json_as(std::string_view, BehaviorSpec&, std::string&);
template bool read_json_as(std::string_view, HazardSpec&, std::string&);
template bool read_json_as(std::string_view, FireSpec&, std::string&);
template bool read_json_as(std::string_view, SiteKind&, std::string&);
template bool read_json_as(std::string_view, BroadcastKind&, std::string&);
template bool read_json_as(std::string_view, BroadcastChannel&, std::string&);
template bool read_json_as(std::string_view, Pair&, std::string&);
template bool read_json_as(std::string_view, Triple&, std::string&);
template bool read_json_as(std::string_view, Schedule&, std::string&);
template bool read_json_as(std::string_view, std::uint32_t&, std::string&);
template bool read_json_as(std::string_view, double&, std::string&);
template bool read_json_as(std::string_view, bool&, std::string&);
template bool read_json_as(std::string_view, std::string&, std::string&);

}  // namespace quelta
