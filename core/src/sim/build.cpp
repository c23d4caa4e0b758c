// World construction: map, sites, zones, settlements, exits, carriers and stations, then the
// population, car navigation units, trapped cases and the first step length. The order of the
// random draws is part of the behaviour: it decides every run.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "comms/communication.h"
#include "engine/decisions.h"
#include "sim/world.h"
#include "spec/households.h"
#include "util/convert.h"
#include "util/curves.h"
#include "util/fatal.h"
#include "util/number_format.h"

namespace quelta {
namespace {

// The float closest to two pi; it turns a uniform draw in [0, 1) into an angle, as in the tower
// and household placements below.
constexpr float kTwoPi = 6.2831855f;

// Id to index; a repeated id maps to its later element.
using IdMap = std::unordered_map<std::string_view, std::uint32_t>;

// The keys are views into the `id` strings held by `items`, so the map may be used only while
// `items` stays unchanged; create builds every map from the copy kept in `w.spec` for this reason.
template <class T>
IdMap id_map(const std::vector<T>& items) {
  IdMap m;
  m.reserve(items.size());
  for (std::uint32_t i = 0; i < items.size(); ++i) m[items[i].id] = i;
  return m;
}

// An unknown id goes to `fatal` with `failure` followed by the id, e.g. "unknown zone " and the
// missing zone's id.
std::uint32_t lookup(const IdMap& m, const std::string& id, const char* failure) {
  auto it = m.find(id);
  if (it == m.end()) fatal(failure + id);
  return it->second;
}

// Linear scan: the strictly nearest node, the lowest index on ties; none without nodes.
std::uint32_t nearest_node_linear(const std::vector<Vec2>& nodes, Vec2 p) {
  std::uint32_t best = kNone;
  float best_d = 0;
  for (std::uint32_t i = 0; i < nodes.size(); ++i) {
    const float d = dist2(nodes[i], p);
    // Comparing squared distances picks the same node as comparing distances, and saves a square
    // root for each node.
    if (best == kNone || d < best_d) {
      best = i;
      best_d = d;
    }
  }
  return best;
}

// Floor rather than truncation, so that points just left of or below zero fall in cell -1 rather
// than sharing cell 0: with size 2000, v = -1 gives -1 and v = 1999 gives 0. Values too large for
// 32 bits saturate.
std::int32_t cell_of(float v, float size) {
  return saturating_cast<std::int32_t>(std::floor(v / size));
}

// Hours to minutes, the clock's unit: 1.5 hours gives 90. An absent time becomes kInf, which no
// clock time reaches.
float minutes(double hours) { return to_f32(hours * 60.0); }
float minutes_or_never(const std::optional<double>& hours) {
  return hours ? minutes(*hours) : kInf;
}

// Where generated towers go: settlements and occupied sites.
struct PopulationPoint {
  // The centre of the place. `radius` spreads its towers, `count` is the people the towers are
  // sized for, and `zone` is given to each tower.
  Vec2 pos;
  float radius;
  std::uint32_t count;
  std::uint16_t zone;
};

std::string format_number(double v) {
  std::string s;
  append_f64(s, v);
  return s;
}

// Towers per place: people / `people_per_tower` rounded up, at least one; a negative or undefined
// quotient counts as none, so as one. Only a density that asks for unboundedly many (zero, or so
// small that the quotient overflows, with people) cannot be built, nor a count beyond the 32-bit
// tower index.
std::uint32_t towers_for(std::uint32_t count, double people_per_tower) {
  // Example: 1500 people at 500 per tower gives 3; 1501 gives 4; 0 people gives 0, raised to 1
  // below. A positive count divided by a zero density is infinite and stops the build here.
  const double n = std::ceil(static_cast<double>(count) / people_per_tower);
  if (n == std::numeric_limits<double>::infinity()) {
    fatal("invalid people_per_tower " + format_number(people_per_tower) + ": " +
          std::to_string(count) + " people would need unboundedly many base stations");
  }
  // This keeps every count below kNone, the value that stands for no index elsewhere in this file.
  if (n >= static_cast<double>(kNone)) {
    fatal("too many base stations: " + std::to_string(count) + " people at people_per_tower " +
          format_number(people_per_tower) + " would need " + format_number(n));
  }
  return std::max<std::uint32_t>(1, saturating_cast<std::uint32_t>(n));
}

// A household member's age class from one uniform draw and the household's elderly share.
AgeClass age_from(double u, double elderly) {
  // The draw is split into three bands. Below `elderly` it is elderly, then a band of 0.11 for
  // children, then adult. With elderly = 0.3, u = 0.35 gives a child and u = 0.5 an adult; a share
  // of 1 or more makes everyone elderly.
  if (u < elderly) return AgeClass::elderly;
  if (u < elderly + 0.11) return AgeClass::child;
  return AgeClass::adult;
}

// Persons present at sites and the designated shelters' staff, counted as they are made below.
std::uint64_t site_persons(const ScenarioSpec& s, const SimParams& prm) {
  // This must use the same rounding as the site-occupant and staff loops in create. The result
  // only sizes the reservation, so a mismatch costs room, not correctness.
  std::uint64_t n = 0;
  for (const SiteSpec& ss : s.sites) {
    n += round_saturating<std::uint32_t>(static_cast<double>(ss.occupancy) * prm.population_scale);
    if (ss.kind == SiteKind::shelter && ss.designated) {
      n += std::max<std::uint32_t>(
          1, round_saturating<std::uint32_t>(static_cast<double>(ss.capacity) *
                                             s.behavior.staff_ratio * prm.population_scale));
    }
  }
  return n;
}

// Room for the persons about to be made: growing the per-person lists one person at a time moves
// every person made so far at each doubling and touches fresh memory each time, which cost the
// noto build more than all its other work.
//
// Responders join during the run: room for the most their schedules call for, so that the first
// step does not move the whole person table to add a few of them.
double schedule_peak(const Schedule& curve) {
  // The largest count each point of the schedule asks for. An empty schedule gives 0, and fmax
  // skips a NaN count.
  double peak = 0;
  for (const Pair& point : curve) peak = std::fmax(peak, point[1]);
  return peak;
}

std::uint64_t responder_room(const ScenarioSpec& s, const SimParams& prm) {
  // The scale is floored at 0.05, so a run at a tiny population scale still reserves room for some
  // responders.
  const double scale = std::max(prm.population_scale, 0.05);
  // Example: a team peak of 10 at scale 0.5 and capacity factor 2 gives 10. A helicopter peak of 4
  // gives 2, a truck peak of 6 gives 3, and 5 zones with 2 liaisons each give 10. The total is 25,
  // and the return below is 29.
  const double count = schedule_peak(s.rescue.teams) * scale * prm.rescue_capacity_factor +
                       schedule_peak(s.rescue.helicopters) * scale +
                       schedule_peak(s.supply.trucks) * scale +
                       static_cast<double>(s.zones.size()) * s.supply.liaisons_per_zone;
  // A few more for the rounding of each kind's count; a count beyond reason gets no room.
  constexpr double kMostRoom = 1 << 20;
  // A NaN or negative total fails `count >= 0.0`; the ceiling is 1048576 persons.
  if (!(count >= 0.0) || count > kMostRoom) return 0;
  return static_cast<std::uint64_t>(std::ceil(count)) + 4;
}

void reserve_persons(Sim& w, std::uint64_t n) {
  const std::uint64_t room = responder_room(w.spec, w.params);
  // When adding the room would overflow 64 bits, n is kept as it is.
  n = n > std::numeric_limits<std::uint64_t>::max() - room ? n : n + room;
  // Capped at max_size, so that the reserve calls are never asked for more than a vector can hold.
  const auto want =
      static_cast<std::size_t>(std::min<std::uint64_t>(n, w.people.records.max_size()));
  w.people.reserve(want);
  // These five lists grow alongside `people` in add_person, so they are reserved to the same size.
  w.known.reserve(want);
  w.carry_list.reserve(want);
  w.uploaded.reserve(want);
  w.board_seen.reserve(want);
  w.sync_seen.reserve(want);
}
}  // namespace

float start_hour_of(std::string_view start) {
  const std::size_t t = start.find('T');
  // Noon is the fallback whenever the text has no 'T', no colon after it, or unreadable digits.
  if (t == std::string_view::npos) return 12.0f;
  std::string_view rest = start.substr(t + 1);
  // Only the text between the first 'T' and any later 'T' is read.
  rest = rest.substr(0, rest.find('T'));
  const std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return 12.0f;
  const std::string_view hour_text = rest.substr(0, colon);
  std::string_view second = rest.substr(colon + 1);
  // The minute field ends at the next colon, and only its first two characters are read. For a
  // time part "16:10:00+09:00", the hour text is "16" and the minute text "10", giving 16 + 10/60,
  // about 16.17.
  second = second.substr(0, second.find(':'));
  if (second.size() < 2) return 12.0f;
  const std::string_view minute_text = second.substr(0, 2);
  auto read = [](std::string_view s, std::uint32_t& out) {
    if (s.empty()) return false;
    // A leading '+' is dropped, since from_chars does not accept a sign for an unsigned target.
    // The whole text must be digits; "1a" fails, and the function returns noon.
    if (s[0] == '+') s.remove_prefix(1);
    auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
  };
  std::uint32_t hour = 0, minute = 0;
  if (!read(hour_text, hour) || !read(minute_text, minute)) return 12.0f;
  return static_cast<float>(hour) + static_cast<float>(minute) / 60.0f;
}

std::uint32_t People::add() {
  // The new index is the old size. Every list gets one default element before reset gives it its
  // start values, so all lists stay the same length.
  const auto i = static_cast<std::uint32_t>(size());
  for_each_list([](auto& list) { list.emplace_back(); });
  reset(i);
  return i;
}

// The values a fresh person starts with: no site, no exit, a resident, indoors (the one flag that
// starts at 1), and zero for everything else.
void People::reset(std::uint32_t i) {
  records[i] = Person{};
  pos[i] = {};
  home[i] = {};
  site[i] = kNone;
  zone[i] = 0;
  exited[i] = kNoExit;
  state[i] = 0;
  role[i] = AgentKind::resident;
  doing[i] = Activity::Kind::Idle;
  leg[i] = {};
  battery[i] = 0;
  power_draw[i] = 0;
  next_decision[i] = 0;
  next_call[i] = 0;
  next_sync[i] = 0;
  signal[i] = 0;
  carrier[i] = 0;
  has_phone[i] = 0;
  has_app[i] = 0;
  ios[i] = 0;
  online[i] = 0;
  anpi_queued[i] = 0;
  has_carnav[i] = 0;
  driver[i] = 0;
  indoor[i] = 1;
  settled[i] = 0;
  leader[i] = 0;
  tsunami_risk[i] = 0;
  evacuated[i] = 0;
  tsunami_stage[i] = 0;
}

// The order and number of random draws here shape every later draw of the run. Some draws are
// skipped by role, age or phone, so changing a condition shifts the whole sequence.
std::uint32_t Sim::add_person(Vec2 pos, AgentKind role, std::uint16_t zone,
                              std::uint32_t settlement, AgeClass age, bool student) {
  const BehaviorSpec& b = spec.behavior;
  const std::uint32_t id = people.add();
  Person& p = people[id];
  people.pos[id] = pos;
  people.home[id] = pos;
  people.role[id] = role;
  people.zone[id] = zone;
  p.settlement = settlement;
  p.age_class = age;
  const bool staff = role == AgentKind::staff;

  // Staff always have a phone, and by the short-circuit they take no draw for it.
  people.has_phone[id] = staff || rng.u53() < b.phone_by_age[static_cast<int>(age)];

  // One draw walks the cumulative carrier shares. With shares 0.5, 0.3 and 0.2 and u = 0.7, the
  // first share fails, u becomes 0.2, and carrier 1 is chosen. A draw beyond the sum of the shares
  // leaves carrier 0.
  double u = rng.u53();
  people.carrier[id] = 0;
  for (std::size_t c = 0; c < spec.carriers.size(); ++c) {
    if (u < spec.carriers[c].share) {
      people.carrier[id] = static_cast<std::uint8_t>(c);
      break;
    }
    u -= spec.carriers[c].share;
  }

  // Student adoption wins over staff adoption, which wins over the elderly factor; only the
  // elderly case scales the base rate.
  double adoption = params.adoption;
  if (student) {
    adoption = params.adoption_students;
  } else if (staff) {
    adoption = params.staff_adoption;
  } else if (age == AgeClass::elderly) {
    adoption *= params.elderly_adoption_factor;
  }
  // The app and direct-to-cell draws are taken only with a phone. The carrier check covers a
  // scenario with no carriers, where carrier 0 indexes nothing.
  if (people.has_phone[id]) {
    people.has_app[id] = rng.u53() < adoption;
    if (people.carrier[id] < spec.carriers.size() &&
        spec.carriers[people.carrier[id]].direct_to_cell) {
      p.direct_capable = rng.u53() < spec.starlink_direct.device_share;
    }
  }
  // Staff get a fixed 0.9 battery and take no draw for it; the driver draw below is taken only by
  // adults.
  people.battery[id] = staff ? 0.9f : rng.range_f32(0.25f, 1.0f);
  people.ios[id] = rng.u53() < params.ios_share;
  if (age == AgeClass::adult) people.driver[id] = rng.u53() < 0.8;
  people.power_draw[id] = rng.u24();
  people.signal[id] = rng.range_f32(0.15f, 1.0f);
  p.family_outside = rng.u53() < b.family_outside;
  people.next_call[id] = rng.range_f32(1.0f, 20.0f);

  // The per-person lists kept outside `people` grow in step here, so `id` indexes each of them.
  known.emplace_back();
  carry_list.emplace_back();
  uploaded.push_back(0);
  board_seen.emplace_back();
  sync_seen.emplace_back();
  return id;
}

Sim Sim::create(const ScenarioSpec& scenario, const SimParams& run_params) {
  // Maps and references below point into these copies, not into `scenario`. The id maps hold views
  // into `w.spec`'s strings, which stay in place for the whole build.
  Sim w;
  w.spec = scenario;
  w.params = run_params;
  const ScenarioSpec& s = w.spec;
  const SimParams& prm = w.params;

  // Map and generator.
  w.proj = Projection::at(s.origin[0], s.origin[1]);
  auto local = [&](const Pair& latlon) { return w.proj.to_local(latlon[0], latlon[1]); };
  // One generator for the build. Every draw below is taken in the order the code runs.
  w.rng = Rng::from_seed(prm.seed);

  // Zone indices are cast to 16 bits below and must stay below kNoZone.
  if (s.zones.size() >= kNoZone) fatal("too many zones: " + std::to_string(s.zones.size()));
  const IdMap zone_map = id_map(s.zones);
  auto zone_of = [&](const std::string& id) {
    return static_cast<std::uint16_t>(lookup(zone_map, id, "unknown zone "));
  };

  // Road graph.
  const IdMap node_map = id_map(s.road_nodes);
  w.node_pos.reserve(s.road_nodes.size());
  for (const RoadNodeSpec& n : s.road_nodes) w.node_pos.push_back(local(n.pos));
  w.adj.resize(s.road_nodes.size());
  w.roads.reserve(s.roads.size());
  for (std::uint32_t r = 0; r < s.roads.size(); ++r) {
    const RoadSpec& rs = s.roads[r];
    Road road;
    // Road ends are resolved by id; an unknown node id stops the build.
    road.a = lookup(node_map, rs.a, "unknown road node ");
    road.b = lookup(node_map, rs.b, "unknown road node ");
    if (rs.length_m) {
      road.length_m = to_f32(*rs.length_m);
    } else {
      // Without a given length, the road is its winding factor times the straight distance between
      // its ends: nodes 1000 m apart with winding 1.2 give 1200 m.
      road.length_m = to_f32(rs.winding) * std::sqrt(dist2(w.node_pos[road.a], w.node_pos[road.b]));
    }
    // km/h to metres per minute: 60 km/h gives 1000.
    road.speed = to_f32(rs.speed_kmh * 1000.0 / 60.0);
    if (rs.cut) {
      road.cut_from = minutes(rs.cut->from_h);
      road.cut_until = minutes(rs.cut->until_h);
      road.foot_ok = rs.cut->foot_ok;
      road.cause = rs.cut->cause;
    }
    road.name = rs.name;
    // Each road is listed at both of its ends, so every road can be travelled either way from the
    // adjacency lists.
    w.adj[road.a].push_back({r, road.b});
    w.adj[road.b].push_back({r, road.a});
    w.roads.push_back(std::move(road));
  }

  // Sites.
  w.sites.reserve(s.sites.size());
  for (const SiteSpec& ss : s.sites) {
    Site site;
    site.id = ss.id;
    site.name = ss.name;
    site.peak_observed = ss.peak_observed;
    site.pos = local(ss.pos);
    site.water = ss.stock_water_l;
    site.food = ss.stock_food;
    if (ss.floor) {
      site.has_floor = true;
      site.floor = {to_f32((*ss.floor)[0]), to_f32((*ss.floor)[1])};
    }
    site.radius_m = to_f32(ss.radius_m);
    site.capacity = ss.capacity;
    site.power_from = minutes_or_never(ss.power_from_h);
    // Fixed Starlink at a site exists only when the run turns it on; otherwise it never comes.
    site.starlink_from = prm.starlink_fixed ? minutes_or_never(ss.starlink_from_h) : kInf;
    site.fixed_from = minutes_or_never(ss.fixed_from_h);
    site.satphone_from = minutes_or_never(ss.satphone_from_h);
    site.open_t = minutes(ss.open_h);
    // The nearest road node by straight distance, kNone on a map without nodes.
    site.node = nearest_node_linear(w.node_pos, site.pos);
    site.zone = zone_of(ss.zone);
    site.designated = ss.designated;
    // Unless the spec says otherwise, headquarters know designated shelters and every site that is
    // not a shelter. Undesignated shelters start unknown to them.
    site.known_to_hq =
        ss.known_to_hq ? *ss.known_to_hq : (ss.designated || ss.kind != SiteKind::shelter);
    site.kind = ss.kind;
    w.sites.push_back(std::move(site));
  }
  const IdMap site_map = id_map(s.sites);

  // Zones; each zone's headquarters is its first `hq` site.
  w.zones.reserve(s.zones.size());
  for (const ZoneSpec& zs : s.zones) {
    Zone z;
    z.id = zs.id;
    z.name = zs.name;
    z.musen_ok = zs.musen_ok;
    w.zones.push_back(std::move(z));
  }
  for (std::uint32_t i = 0; i < w.sites.size(); ++i) {
    const Site& site = w.sites[i];
    // hq_site is set only while it still reads kNone, so the first hq site in site order wins.
    if (site.kind == SiteKind::hq && w.zones[site.zone].hq_site == kNone) {
      w.zones[site.zone].hq_site = i;
    }
  }

  // Settlements.
  w.settlements.reserve(s.settlements.size());
  // Scratch list, reused for each settlement's shelter choice and again for the leader draw.
  std::vector<std::uint32_t> candidates;
  for (const SettlementSpec& ss : s.settlements) {
    Settlement st;
    st.id = ss.id;
    st.name = ss.name;
    st.pos = local(ss.pos);
    st.zone = zone_of(ss.zone);
    // Explicit shelters are used as given. Otherwise the settlement gets up to four nearest
    // shelters of its own zone, and stable_sort keeps site order between equal distances.
    if (!ss.shelters.empty()) {
      for (const std::string& id : ss.shelters) {
        st.shelters.push_back(lookup(site_map, id, "unknown shelter "));
      }
    } else {
      candidates.clear();
      for (std::uint32_t i = 0; i < w.sites.size(); ++i) {
        if (w.sites[i].kind == SiteKind::shelter && w.sites[i].zone == st.zone) {
          candidates.push_back(i);
        }
      }
      std::stable_sort(candidates.begin(), candidates.end(), [&](std::uint32_t a, std::uint32_t b) {
        return dist2(w.sites[a].pos, st.pos) < dist2(w.sites[b].pos, st.pos);
      });
      const std::size_t n = std::min<std::size_t>(4, candidates.size());
      st.shelters.assign(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(n));
    }
    // The evacuation point is the nearest high ground of the zone, else the first shelter, else
    // the settlement itself.
    std::uint32_t high = kNone;
    float high_d = 0;
    for (std::uint32_t i = 0; i < w.sites.size(); ++i) {
      const Site& site = w.sites[i];
      if (site.kind != SiteKind::high_ground || site.zone != st.zone) continue;
      const float d = dist2(site.pos, st.pos);
      if (high == kNone || d < high_d) {
        high = i;
        high_d = d;
      }
    }
    if (high != kNone) {
      st.evac_point = w.sites[high].pos;
    } else if (!st.shelters.empty()) {
      st.evac_point = w.sites[st.shelters[0]].pos;
    } else {
      st.evac_point = st.pos;
    }
    st.node = ss.node ? lookup(node_map, *ss.node, "unknown road node ")
                      : nearest_node_linear(w.node_pos, st.pos);
    st.collapse = ss.collapse;
    st.radius_m = to_f32(ss.radius_m);
    st.population = ss.pop;
    st.tsunami_arrival = minutes_or_never(ss.tsunami_arrival_h);
    w.settlements.push_back(std::move(st));
  }

  // Exits.
  for (const ExitSpec& es : s.exits) {
    Exit e;
    e.id = es.id;
    e.name = es.name;
    e.travel_h = es.travel_h;
    e.node = lookup(node_map, es.node, "unknown exit node ");
    e.internet = es.internet;
    w.exits.push_back(std::move(e));
  }

  // Carriers: a station serves a set of carriers held as 32 bits.
  if (s.carriers.size() > 32) {
    fatal("too many carriers: " + std::to_string(s.carriers.size()) + " (at most 32)");
  }
  const IdMap carrier_map = id_map(s.carriers);
  w.roam_host.resize(s.carriers.size());
  for (std::uint32_t c = 0; c < s.carriers.size(); ++c) {
    // Each carrier hosts itself, unless `roams_on` names a known carrier; an unknown name is
    // ignored.
    w.roam_host[c] = static_cast<std::uint8_t>(c);
    if (s.carriers[c].roams_on) {
      auto it = carrier_map.find(*s.carriers[c].roams_on);
      if (it != carrier_map.end()) w.roam_host[c] = static_cast<std::uint8_t>(it->second);
    }
  }
  // Carrier ids that name no carrier are dropped from the mask.
  auto mask_of = [&](const std::vector<std::string>& ids) {
    std::uint32_t mask = 0;
    for (const std::string& id : ids) {
      auto it = carrier_map.find(id);
      if (it != carrier_map.end()) mask |= std::uint32_t{1} << it->second;
    }
    return mask;
  };

  // Generated towers around where people are.
  std::vector<PopulationPoint> points;
  points.reserve(w.settlements.size());
  for (const Settlement& st : w.settlements) {
    points.push_back({st.pos, st.radius_m, st.population, st.zone});
  }
  for (const SiteSpec& ss : s.sites) {
    if (ss.occupancy > 0) {
      points.push_back({local(ss.pos), to_f32(ss.radius_m), ss.occupancy, zone_of(ss.zone)});
    }
  }
  const float tower_radius = to_f32(s.towers.radius_m);
  for (std::uint32_t c = 0; c < s.carriers.size(); ++c) {
    // Roaming carriers get no towers of their own.
    if (s.carriers[c].roams_on) continue;
    const std::uint32_t mask = std::uint32_t{1} << c;
    auto add_tower = [&](Vec2 pos, std::uint16_t zone, float outage) {
      Tower t;
      t.pos = pos;
      t.radius_m = tower_radius;
      t.outage_draw = outage;
      t.carrier_mask = mask;
      t.zone = zone;
      t.carrier = static_cast<std::uint8_t>(c);
      w.towers.push_back(std::move(t));
    };
    for (const PopulationPoint& p : points) {
      const std::uint32_t n = towers_for(p.count, s.towers.people_per_tower);
      for (std::uint32_t k = 0; k < n; ++k) {
        // Three draws per tower, always in this order: angle, distance, outage.
        const float a = w.rng.u24();
        const float d = w.rng.u24();
        const float o = w.rng.u24();
        // The square root spreads towers evenly over the disc, whose radius is 0.6 of the place's.
        // With radius 1000 and d = 0.25, r = 0.5 × 600 = 300 m.
        const float r = std::sqrt(d) * (0.6f * p.radius);
        const float theta = kTwoPi * a;
        add_tower({p.pos.x + r * std::cos(theta), p.pos.y + r * std::sin(theta)}, p.zone, o);
      }
    }
    for (const Pair& e : s.towers.extra) {
      const Vec2 pos = local(e);
      const std::uint16_t zone = nearest_zone(w.settlements, w.sites, pos);
      // An extra tower takes only its outage draw.
      add_tower(pos, zone, w.rng.u24());
    }
  }
  // Ships and mobile stations take no draws. They start down with an outage draw of 1.0 and
  // capacity unbounded unless given. Mobile stations stay until never.
  auto add_station = [&](const std::string& name, const Pair& pos, double from_h,
                         std::optional<double> until_h, double radius_m,
                         const std::vector<std::string>& carriers, std::optional<double> capacity) {
    Tower t;
    t.name = name;
    t.pos = local(pos);
    t.zone = nearest_zone(w.settlements, w.sites, t.pos);
    t.radius_m = to_f32(radius_m);
    t.outage_draw = 1.0f;
    t.from = minutes(from_h);
    t.until = minutes_or_never(until_h);
    t.capacity = capacity ? to_f32(*capacity) : kInf;
    t.carrier_mask = mask_of(carriers);
    t.up = false;
    t.movable = true;
    t.carrier = kNoCarrier;
    w.towers.push_back(std::move(t));
  };
  if (prm.ships) {
    for (const ShipSpec& sh : s.ships) {
      add_station(sh.name, sh.pos, sh.from_h, sh.until_h, sh.radius_m, sh.carriers, sh.capacity);
    }
  }
  if (prm.mobile_bs) {
    for (const MobileBsSpec& m : s.mobile_bs) {
      add_station(m.name, m.pos, m.from_h, std::nullopt, m.radius_m, m.carriers, std::nullopt);
    }
  }
  // Each tower in every cell its disc reaches into, tagged with its carriers.
  std::vector<CellGrid::Entry> tower_cells;
  for (std::uint32_t i = 0; i < w.towers.size(); ++i) {
    const Tower& t = w.towers[i];
    const std::int32_t x0 = cell_of(t.pos.x - t.radius_m, 5000.0f);
    const std::int32_t x1 = cell_of(t.pos.x + t.radius_m, 5000.0f);
    const std::int32_t y0 = cell_of(t.pos.y - t.radius_m, 5000.0f);
    const std::int32_t y1 = cell_of(t.pos.y + t.radius_m, 5000.0f);
    // 64-bit counters, so that the increment past a saturated INT32_MAX edge cannot overflow.
    for (std::int64_t cx = x0; cx <= x1; ++cx) {
      for (std::int64_t cy = y0; cy <= y1; ++cy) {
        tower_cells.push_back(
            {static_cast<std::int32_t>(cx), static_cast<std::int32_t>(cy), i, t.carrier_mask});
      }
    }
  }
  w.tower_grid = CellGrid::of(std::move(tower_cells));

  if (s.supply.depot) {
    auto it = site_map.find(*s.supply.depot);
    // An unknown depot id leaves depot_site as it was.
    if (it != site_map.end()) w.depot_site = it->second;
  }
  std::vector<CellGrid::Entry> node_cells;
  for (std::uint32_t i = 0; i < w.node_pos.size(); ++i) {
    // Road nodes go into 2000 m cells, each node in the one cell holding it.
    node_cells.push_back({cell_of(w.node_pos[i].x, 2000.0f), cell_of(w.node_pos[i].y, 2000.0f), i});
  }
  w.node_grid = CellGrid::of(std::move(node_cells), w.node_pos);
  w.node_fine_grid = fine_node_grid(w.node_pos);
  w.node_lists = nearest_node_lists(w.node_pos, w.node_fine_grid);

  w.start_hour = start_hour_of(s.start);
  w.t = 0;
  w.end_t = minutes(s.duration_h);
  // A placeholder step length; the schedule's value replaces it once the world is built.
  w.dt = 1.0f;

  // Households, from the scenario's table or generated from the settlements.
  std::uint32_t& tsunami_population = w.counters.tsunami_population;
  if (s.households) {
    const auto table = household_table(*s.households);
    if (!table) fatal("unknown household file " + *s.households);
    // With a household table, settlement populations are recounted from the rows kept.
    for (Settlement& st : w.settlements) st.population = 0;
    const IdMap settlement_map = id_map(s.settlements);
    const double scale = prm.population_scale;
    // Every row kept, at most.
    std::uint64_t residents = 0;
    // The people of every row, read from its third field, are counted before sampling. This bounds
    // what is kept, at the cost of over-reserving when the scale is below 1.
    for_each_row_line(*table,
                      [&](const std::string_view* f) { residents += parse_table_count(f[2], 1); });
    reserve_persons(w, residents + site_persons(s, prm));
    read_household_rows(
        *table, [&] { return scale >= 1.0 || w.rng.u53() < scale; },
        [&](const HouseholdRow& row) {
          auto it = settlement_map.find(row.district);
          // A row whose district names no settlement is dropped after its keep draw.
          if (it == settlement_map.end()) return;
          const std::uint32_t si = it->second;
          const SettlementSpec& ss = s.settlements[si];
          // Inundation means within 800 m of the coast and no higher than the settlement's tsunami
          // height; fleeing means within 1000 m and no higher than its flee height. A missing
          // height counts as 0. At 900 m, elevation 2 and flee height 5, a person is at risk but
          // not inundated.
          const bool inundation =
              row.coast_m <= 800 && row.elev_m <= ss.tsunami_height_m.value_or(0.0);
          const bool flee = row.coast_m <= 1000 && row.elev_m <= ss.tsunami_flee_m.value_or(0.0);
          Household h;
          h.pos = w.proj.to_local(row.lat, row.lon);
          for (std::uint32_t m = 0; m < row.people; ++m) {
            const AgeClass age = age_from(w.rng.u53(), row.elderly);
            const float dx = w.rng.range_f32(-3.0f, 3.0f);
            const float dy = w.rng.range_f32(-3.0f, 3.0f);
            const std::uint32_t id = w.add_person({h.pos.x + dx, h.pos.y + dy}, AgentKind::resident,
                                                  w.settlements[si].zone, si, age, false);
            w.people.tsunami_risk[id] = inundation || flee;
            w.people[id].in_inundation = inundation;
            // Only inundated persons count toward tsunami_population.
            if (inundation) ++tsunami_population;
            h.members.push_back(id);
          }
          w.settlements[si].population += row.people;
          w.settlements[si].households.push_back(std::move(h));
        });
  } else {
    // The factor is at least 1.
    const double size_factor = s.behavior.household_size > 1 ? s.behavior.household_size : 1.0;
    std::uint64_t residents = 0;
    for (const SettlementSpec& ss : s.settlements) {
      residents +=
          round_saturating<std::uint32_t>(static_cast<double>(ss.pop) * prm.population_scale);
    }
    reserve_persons(w, residents + site_persons(s, prm));
    for (std::uint32_t si = 0; si < w.settlements.size(); ++si) {
      Settlement& st = w.settlements[si];
      const SettlementSpec& ss = s.settlements[si];
      const std::uint32_t n =
          round_saturating<std::uint32_t>(static_cast<double>(ss.pop) * prm.population_scale);
      std::uint32_t made = 0;
      while (made < n) {
        // Size is round(u × 2 × factor), clamped to 1..6 and to the people still to make. With
        // factor 2.5 and u = 0.6, the size is 3.
        std::uint32_t size = round_saturating<std::uint32_t>(w.rng.u53() * 2.0 * size_factor);
        size = std::min(std::max<std::uint32_t>(size, 1), 6u);
        size = std::min(size, n - made);
        const float a = w.rng.u24();
        const float d = w.rng.u24();
        // The square root spreads households evenly over the settlement's disc.
        const float r = std::sqrt(d) * st.radius_m;
        Household h;
        h.pos = {st.pos.x + r * std::cos(kTwoPi * a), st.pos.y + r * std::sin(kTwoPi * a)};
        for (std::uint32_t m = 0; m < size; ++m) {
          const AgeClass age = age_from(w.rng.u53(), ss.elderly);
          const float dx = w.rng.range_f32(-4.0f, 4.0f);
          const float dy = w.rng.range_f32(-4.0f, 4.0f);
          const std::uint32_t id = w.add_person({h.pos.x + dx, h.pos.y + dy}, AgentKind::resident,
                                                st.zone, si, age, false);
          // One draw per person for the tsunami zone.
          if (w.rng.u53() < ss.tsunami_zone) {
            w.people.tsunami_risk[id] = true;
            w.people[id].in_inundation = true;
            ++tsunami_population;
          }
          h.members.push_back(id);
        }
        made += size;
        st.households.push_back(std::move(h));
      }
    }
  }

  // Community leaders among the grown-ups of each settlement.
  for (std::uint32_t si = 0; si < w.settlements.size(); ++si) {
    // A settlement's own leader share overrides the behaviour default.
    const double share = s.settlements[si].leaders_per_100.value_or(s.behavior.leaders_per_100);
    candidates.clear();
    for (const Household& h : w.settlements[si].households) {
      for (std::uint32_t m : h.members) {
        if (w.people[m].age_class != AgeClass::child && w.people.state[m] == 0) {
          candidates.push_back(m);
        }
      }
    }
    const auto c = static_cast<std::uint32_t>(candidates.size());
    if (c == 0) continue;
    // Example: 40 candidates at 5 per 100 gives 2. A positive share always yields at least one
    // leader.
    std::uint32_t k = round_saturating<std::uint32_t>(static_cast<double>(c) * share / 100.0);
    if (k == 0 && share > 0) k = 1;
    k = std::min(k, c);
    for (std::uint32_t i = 0; i < k; ++i) {
      // Picks are drawn with replacement, so a person can be drawn twice and fewer than k leaders
      // may result.
      w.people.leader[candidates[w.rng.range_u64(c)]] = true;
    }
  }

  // People present at sites when the disaster strikes.
  for (std::uint32_t i = 0; i < s.sites.size(); ++i) {
    const SiteSpec& ss = s.sites[i];
    const std::uint32_t n =
        round_saturating<std::uint32_t>(static_cast<double>(ss.occupancy) * prm.population_scale);
    for (std::uint32_t k = 0; k < n; ++k) {
      const Vec2 at = w.random_point_in_site(i);
      // The elderly draw is taken only by non-students; occupants belong to no settlement.
      const bool student = w.rng.u53() < ss.student_share;
      AgeClass age = AgeClass::adult;
      if (!student && w.rng.u53() < 0.1) age = AgeClass::elderly;
      const std::uint32_t id = w.add_person(at, student ? AgentKind::student : AgentKind::resident,
                                            w.sites[i].zone, kNone, age, student);
      w.people.site[id] = i;
      // Students never drive, though add_person already took their driver draw.
      if (student) w.people.driver[id] = false;
    }
  }

  // Staff of the designated shelters, waiting for their site to open.
  for (std::uint32_t i = 0; i < w.sites.size(); ++i) {
    Site& site = w.sites[i];
    if (site.kind != SiteKind::shelter || !site.designated) continue;
    // At least one staff member per designated shelter. Capacity 200 at ratio 0.02 and scale 1
    // gives 4.
    const std::uint32_t n = std::max<std::uint32_t>(
        1, round_saturating<std::uint32_t>(static_cast<double>(site.capacity) *
                                           s.behavior.staff_ratio * prm.population_scale));
    for (std::uint32_t k = 0; k < n; ++k) {
      const Vec2 at = w.random_point_in_site(i);
      const std::uint32_t id =
          w.add_person(at, AgentKind::staff, w.sites[i].zone, kNone, AgeClass::adult, false);
      Person& p = w.people[id];
      p.staff_site = i;
      w.people.site[id] = i;
      w.people.settled[id] = true;
      w.set_doing(id, Activity::Kind::Stay);
      // Staff stay put until their site opens.
      p.activity.until = w.sites[i].open_t;
      p.activity.stay_kind = 0;
      w.sites[i].staff.push_back(id);
    }
  }

  // The first steps take several megabytes of small allocations at once (trips' lists, the
  // known sets' first own blocks, the phones' and talks' lists), each page of them first touched
  // within a step. Room taken and touched here and handed back once the world is built lies
  // below what the rest of the build allocates, so the heap keeps it, touched, for those.
  constexpr std::size_t kFirstStepsChunk = std::size_t{1} << 16;
  constexpr std::size_t kFirstStepsBytesPerPerson = 96;
  // 96 bytes per person in 64 KiB chunks. For 100000 persons that is 9.6 MB, or 147 chunks.
  std::vector<std::unique_ptr<char[]>> first_steps_room(
      (w.people.size() * kFirstStepsBytesPerPerson + kFirstStepsChunk - 1) / kFirstStepsChunk);
  for (std::unique_ptr<char[]>& chunk : first_steps_room) {
    chunk.reset(new char[kFirstStepsChunk]);
    // Writing through a volatile pointer keeps the writes, so every 4096-byte page is touched.
    volatile char* const bytes = chunk.get();
    for (std::size_t k = 0; k < kFirstStepsChunk; k += 4096) bytes[k] = 0;
  }

  // (settlement, household index) for each person. Site occupants and staff keep (kNone, kNone).
  w.household_of.assign(w.people.size(), {kNone, kNone});
  for (std::uint32_t si = 0; si < w.settlements.size(); ++si) {
    const auto& households = w.settlements[si].households;
    for (std::uint32_t h = 0; h < households.size(); ++h) {
      for (std::uint32_t m : households[h].members) w.household_of[m] = {si, h};
    }
  }

  // Car navigation units come from a generator of their own, so that their parameters change
  // nothing else in the world.
  Rng nav = Rng::from_seed(prm.seed ^ 0x6E617669u);
  for (const Settlement& st : w.settlements) {
    for (const Household& h : st.households) {
      std::uint32_t driver = kNone;
      // The household's first driver in member order gets the unit.
      for (std::uint32_t m : h.members) {
        if (w.people.driver[m]) {
          driver = m;
          break;
        }
      }
      // Both draws are taken for every household, driver or not, so each household's pair stays
      // the same whoever drives.
      const double a = nav.u53();
      const double b = nav.u53();
      if (driver != kNone) {
        const bool has_carnav = a < prm.carnav_adoption;
        w.people.has_carnav[driver] = has_carnav;
        w.people[driver].carnav_connected = has_carnav && b < prm.carnav_connected;
      }
    }
  }

  // People trapped in collapsed houses, with their time of death.
  std::vector<std::vector<std::uint32_t>> residents(w.settlements.size());
  // Only residents of a settlement can be trapped; site occupants and students cannot.
  for (std::uint32_t i = 0; i < w.people.size(); ++i) {
    const std::uint32_t settlement = w.people[i].settlement;
    if (w.people.role[i] == AgentKind::resident && settlement != kNone) {
      residents[settlement].push_back(i);
    }
  }
  const RescueSpec& rescue = s.rescue;
  for (std::uint32_t si = 0; si < w.settlements.size(); ++si) {
    const auto r = static_cast<std::uint32_t>(residents[si].size());
    // The expected count v is rounded up with probability equal to its fraction. v = 10.4 gives
    // 10, or 11 with probability 0.4; it is capped at the settlement's residents.
    const double v =
        static_cast<double>(r) * w.settlements[si].collapse * rescue.trapped_per_person_collapsed;
    const double whole = std::floor(v);
    std::uint64_t k = saturating_cast<std::uint32_t>(whole);
    if (w.rng.u53() < v - whole) ++k;
    k = std::min<std::uint64_t>(k, r);
    for (std::uint64_t i = 0; i < k; ++i) {
      // Picks are with replacement. A person already trapped is skipped, and their two case draws
      // are not taken.
      const std::uint32_t person = residents[si][w.rng.range_u64(r)];
      if (w.people.state[person] != 0) continue;
      const double h = w.rng.u53();
      const double q = w.rng.u53();
      TrappedCase c;
      c.person = person;
      // A case is heavy when its draw reaches light_share.
      c.heavy = h >= rescue.light_share;
      const double hours = inverse_survival(rescue.survival, q);
      // A light case lasts four times as long: a survival time of 2 hours gives 120 minutes if
      // heavy and 480 if light.
      c.death_t = to_f32(c.heavy ? hours * 60.0 : hours * 4.0 * 60.0);
      c.settlement = si;
      w.people[person].trapped_case = static_cast<std::uint32_t>(w.trapped.size());
      w.people.state[person] = 1;
      w.people.settled[person] = true;
      // Trapped persons are settled and no longer at tsunami risk.
      w.people.tsunami_risk[person] = false;
      w.trapped.push_back(c);
    }
  }

  w.dt = to_f32(schedule_at(s.dt_schedule, 0.0));
  // The first hours give nearly everybody the same few messages (the broadcasts, then what
  // spreads of them), whose ids come after the quake's calls, one per trapped case, and about as
  // many reports again. Each set would otherwise lengthen its directory in the step of the first
  // broadcast and take a further block in the step of a later one: a hundred thousand small
  // allocations of fresh memory in one step. Their room is made here, where the pages are
  // touched as the world is built.
  const std::size_t first_ids = 2 * (w.trapped.size() + s.broadcasts.size());
  const std::size_t first_entries = BitSet::block_of(first_ids) + 1;
  for (BitSet& k : w.known) k.reserve(first_entries, 3);
  // Here rather than in the first step, which has enough to do.
  prepare_communication(w);
  prepare_routes(w);
  prepare_decisions(w);
  // Freed only after the prepare steps, so the touched chunks stay in the heap for the first
  // steps.
  first_steps_room.clear();
  return w;
}

}  // namespace quelta
