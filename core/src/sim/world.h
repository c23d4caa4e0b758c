// The world of one run: clock, scenario and parameter copies, the generator, people with their
// parallel tables, the element lists, messages with their membership sets, events, counters, the
// hourly series and the focus. Elements refer to each other by index only and lists only grow,
// so an index stays valid for the life of the world. A Sim is a value: copying it copies a run.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "comms/scratch.h"
#include "metrics/series_point.h"
#include "ops/scratch.h"
#include "sim/geometry.h"
#include "sim/messages.h"
#include "spec/params.h"
#include "spec/records.h"
#include "util/bitset.h"
#include "util/fatal.h"
#include "util/inline_list.h"
#include "util/key_index.h"
#include "util/rng.h"

namespace quelta {

inline constexpr std::uint16_t kNoExit = 0xFFFF;
inline constexpr std::uint8_t kNoCarrier = 255;

enum class AgentKind : std::uint8_t {
  resident = 0,  // resident or worker
  student = 1,
  staff = 2,   // shelter staff
  rescue = 3,  // rescue team or helicopter
  truck = 4,   // supply truck
  liaison = 5,
};
inline bool is_inhabitant(AgentKind k) { return k <= AgentKind::staff; }

enum class AgeClass : std::uint8_t { child = 0, adult = 1, elderly = 2 };

enum class TripPurpose : std::uint8_t { Home, ToSite, ToExit, Task, Evacuate, Visit };

// A route in progress. Leg i runs from points[i] to points[i + 1] along leg_roads[i] (kNone for
// an off-road leg); the last point is the destination. Where along it the traveller is lives in
// the person table's `leg` column. A straight trip's two points and leg fit in the lists' own
// room; a trip along roads takes room from the heap.
struct Trip {
  InlineList<Vec2, 2> points;
  InlineList<std::uint32_t, 2> leg_roads;
  TripPurpose purpose = TripPurpose::Home;
  std::uint32_t target = kNone;  // site (ToSite), exit (ToExit) or household (Visit)
  float speed = 0;               // metres per minute
  float departed_t = 0;
  bool on_foot = true;
};

// The traveller's current leg, copied out of its trip on entering it so that a step along the
// leg reads no list of the trip: the trip's lists are read again only at the next leg.
struct TripLeg {
  Vec2 from;           // points[index]
  Vec2 to;             // points[index + 1]
  float length = 0;    // metres to walk: a road's own length, never below the straight line
  float placing = 0;   // the same over a straight line of at least 1 mm, to place the traveller
  float progress = 0;  // metres along the leg
  float speed = 0;     // the trip's
  std::uint32_t road = kNone;
  std::uint32_t index = 0;
  std::uint32_t last = 0;  // the index of the trip's last point
};

// What a person is doing: the kind is the person table's `doing` column; a trip's lists are
// freed on arrival.
struct Activity {
  enum class Kind : std::uint8_t { Idle, Trip, Stay };
  Trip trip;
  float until = 0;  // end of a stay
  std::uint8_t stay_kind = 0;
};

// What the passes over everybody do not test: read only for persons a pass has picked.
struct Person {
  std::vector<std::uint32_t> reported;  // trapped messages called in or given up on
  Activity activity;
  std::uint32_t settlement = kNone;
  std::uint32_t staff_site = kNone;
  std::uint32_t trapped_case = kNone;
  std::uint32_t agent = kNone;
  float anpi_family_t = kInf;
  float anpi_hq_t = kInf;
  float warned_t = kInf;
  float last_mesh_t = -kInf;
  bool direct_capable = false;
  bool family_outside = false;
  bool in_inundation = false;
  bool carnav_connected = false;
  bool leaving = false;
  AgeClass age_class = AgeClass::adult;
  std::uint8_t shelter_mode = 255;  // 255 not chosen, 0 home, 1 shelter, 2 car, 3 open space
};

// The person table. Every step several passes run over all persons, each testing a few fields:
// those fields live in one flat column apiece (indexed by person, the only copy of the field) so
// a pass streams just the columns it reads; the rest of a person is its record.
struct People {
  std::vector<Person> records;
  std::vector<Vec2> pos;
  std::vector<Vec2> home;
  std::vector<std::uint32_t> site;  // kNone when at no site
  std::vector<std::uint16_t> zone;
  std::vector<std::uint16_t> exited;  // the exit left by, kNoExit while inside the area
  std::vector<std::uint8_t> state;    // 0 free, 1 trapped, 2 dead
  std::vector<AgentKind> role;
  std::vector<Activity::Kind> doing;
  std::vector<TripLeg> leg;  // meaningful while on a trip
  std::vector<float> battery;
  std::vector<float> power_draw;  // personal draw: where power is patchy, the lowest lose it first
  std::vector<float> next_decision;
  std::vector<float> next_call;
  std::vector<float> next_sync;
  std::vector<float> signal;  // the phone's reception, a factor on every link
  std::vector<std::uint8_t> carrier;
  // Flags, one byte each.
  std::vector<std::uint8_t> has_phone;
  std::vector<std::uint8_t> has_app;
  std::vector<std::uint8_t> ios;
  std::vector<std::uint8_t> online;
  std::vector<std::uint8_t> anpi_queued;  // the own safety report is on a carried list
  std::vector<std::uint8_t> has_carnav;
  std::vector<std::uint8_t> driver;
  std::vector<std::uint8_t> indoor;
  std::vector<std::uint8_t> settled;
  std::vector<std::uint8_t> leader;
  std::vector<std::uint8_t> tsunami_risk;
  std::vector<std::uint8_t> evacuated;
  std::vector<std::uint8_t> tsunami_stage;  // chances to flee the tsunami taken so far

  std::size_t size() const { return records.size(); }
  std::size_t capacity() const { return records.capacity(); }
  bool empty() const { return records.empty(); }
  Person& operator[](std::size_t i) { return records[i]; }
  const Person& operator[](std::size_t i) const { return records[i]; }

  // Applies f to the record list and every column.
  template <class F>
  void for_each_list(F&& f) {
    f(records), f(pos), f(home), f(site), f(zone), f(exited), f(state), f(role), f(doing), f(leg),
        f(battery), f(power_draw), f(next_decision), f(next_call), f(next_sync), f(signal),
        f(carrier), f(has_phone), f(has_app), f(ios), f(online), f(anpi_queued), f(has_carnav),
        f(driver), f(indoor), f(settled), f(leader), f(tsunami_risk), f(evacuated),
        f(tsunami_stage);
  }
  void reserve(std::size_t n) {
    for_each_list([n](auto& list) { list.reserve(n); });
  }
  // Appends a person as `reset` leaves it; returns its index.
  std::uint32_t add();
  // Makes person i a default one: a free resident idle indoors at the origin, inside the area,
  // at no site, without a phone.
  void reset(std::uint32_t i);
  // Appends a copy of person i, record and columns; returns the new index.
  std::uint32_t add_copy_of(std::uint32_t i) {
    const auto n = static_cast<std::uint32_t>(size());
    for_each_list([i](auto& list) {
      auto copy = list[i];
      list.push_back(std::move(copy));
    });
    return n;
  }
};

struct VisitRecord {
  std::uint32_t visits = 0;
  std::vector<std::uint32_t> safe;  // household members found safe on the visits
};

enum class AgentState : std::uint32_t {
  idle = 0,
  rescue = 1,
  false_request = 2,
  search = 3,
  supply = 4,
  liaison_visit = 5,
  return_home = 6,
};

struct Agent {
  std::vector<float> visits;  // per site, when this liaison last visited it
  AgentState state = AgentState::idle;
  std::uint32_t target = 0;
  double water_l = 0;
  double food = 0;
  std::uint32_t person = 0;
  float timer = kInf;
  std::uint32_t home_site = 0;
  float next_plan_t = 0;
  std::uint16_t zone = kNoZone;
  bool air = false;
};

// Where and at what count a person last read a board in full.
struct BoardSeen {
  std::uint32_t site = kNone;
  std::uint32_t count = 0;
  bool operator==(const BoardSeen&) const = default;
};

// The readers a step drew at one board: those listed before `end` and after the previous run's.
struct BoardRun {
  std::uint32_t site = kNone;
  std::uint32_t end = 0;
};

// Where a person's last internet sync left the internet's log and the person's known count.
struct SyncSeen {
  std::uint32_t internet = kNone;
  std::uint32_t known = 0;
};

struct Site {
  std::string id;
  std::string name;
  std::vector<std::uint32_t> staff;
  // Per staff member, its known set's count when it last posted here; kNone before.
  std::vector<std::uint32_t> staff_posted;
  BitSet board;
  // Per block of the board's indices, the board's count once the last post into it was made,
  // and the posts counted so: posts past `pin_on_board` leave the two counts apart.
  std::vector<std::uint32_t> board_changed;
  std::uint32_t board_posts = 0;
  // Per block of the board's indices, the xor of the mix64 of the members posted into it, kept
  // with `board_changed`: a visitor lacking a whole block takes its part of the digest at once.
  std::vector<std::uint64_t> board_mixed;
  std::vector<std::uint32_t> occupants;
  std::vector<std::uint32_t> pending_roster;
  std::optional<std::uint32_t> peak_observed;
  Vec2 pos;
  double water = 0;
  double food = 0;
  double water_out_hours = 0;
  double water_delivered = 0;
  bool has_floor = false;
  Vec2 floor;  // east-west and north-south extent of the rectangle
  float radius_m = 0;
  std::uint32_t capacity = 0;
  float power_from = kInf;
  float starlink_from = kInf;
  float fixed_from = kInf;
  float satphone_from = kInf;
  float open_t = 0;
  std::uint32_t node = kNone;
  std::uint32_t present = 0;
  std::uint32_t peak = 0;
  float last_roster_t = -kInf;
  std::uint32_t need_water_msg = kNone;
  std::uint32_t need_food_msg = kNone;
  std::uint32_t surplus_msg = kNone;
  float water_out_since = kInf;
  float food_out_since = kInf;
  std::uint32_t deliveries = 0;
  float next_report = 0;
  std::uint32_t users = 0;
  float reported_people = -1;
  float last_delivery_t = 0;
  float last_concentration_t = -kInf;
  float sat_factor = 1.0f;
  std::uint16_t zone = 0;
  bool designated = false;
  bool known_to_hq = false;
  bool water_alerted = false;
  bool food_alerted = false;
  bool ops_known = false;
  bool hq_reported = false;
  bool need_reported = false;
  bool unknown_alerted = false;
  SiteKind kind = SiteKind::shelter;
};

struct Household {
  Vec2 pos;
  std::vector<std::uint32_t> members;
};

struct Settlement {
  std::vector<Household> households;
  std::string id;
  std::string name;
  std::vector<std::uint32_t> shelters;  // nearest first, or as the description lists them
  Vec2 pos;
  Vec2 evac_point;
  double collapse = 0;
  float radius_m = 0;
  std::uint32_t population = 0;
  std::uint32_t node = kNone;
  float tsunami_arrival = kInf;
  float isolated_from = kInf;
  std::uint32_t isolated_msg = kNone;
  float search_effort = 0;
  std::uint16_t zone = 0;
  bool tsunami_done = false;
  bool isolation_alerted = false;
};

struct Zone {
  std::string id;
  std::string name;
  BitSet hq_known;
  double line_budget = 0;
  double musen_ok = 0;
  std::uint32_t hq_site = kNone;
};

struct Road {
  std::string name;
  std::string cause;
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  float length_m = 0;
  float speed = 0;  // metres per minute
  float cut_from = kInf;
  float cut_until = kInf;
  std::uint32_t cut_msg = kNone;
  std::uint32_t open_msg = kNone;
  bool foot_ok = true;
};

struct Tower {
  std::string name;
  Vec2 pos;
  float radius_m = 0;
  float outage_draw = 1.0f;
  float from = 0;
  float until = kInf;
  float capacity = kInf;
  std::uint32_t carrier_mask = 0;
  std::uint32_t load = 0;
  std::uint32_t load_prev = 0;
  std::uint16_t zone = 0;
  bool up = true;
  bool movable = false;
  std::uint8_t carrier = kNoCarrier;
};

struct Exit {
  std::string id;
  std::string name;
  Schedule travel_h;
  std::uint32_t node = 0;
  bool internet = true;
};

// Who may still hear one issued broadcast: the persons looked at so far who were alive, in a
// concerned zone and did not know it, in index order. Knowledge only grows, death is final and a
// person's zone never changes, so nobody who leaves the list can return to it.
struct BroadcastAudience {
  std::vector<std::uint32_t> waiting;
  // Per listed person: its known set's count when the set was last seen without the message.
  // Sets only grow, so while the count is the same the person still does not know it.
  std::vector<std::uint32_t> counts;
  std::uint32_t people_seen = 0;  // persons from this index on are looked at on the next pass
  std::uint32_t known_seen = 0;   // the message's `known_count` when `waiting` was last exact
};

// Whom the decisions phase looks at. A person whose next_decision has passed is due, and listed,
// until it is set anew; the others wait in a heap by that time. Once the phase has run, every
// write of next_decision goes through Sim::set_next_decision, which keeps the lists exact.
// Persons from `tracked` on are not listed yet: the phase takes them in from their columns.
// A due person the phase cannot decide for until its activity changes (travelling, not free, no
// inhabitant, settled staff, or in a stay not ended) is set aside: left out of `due` until
// Sim::set_doing, the only writer of the activity once the phase has run, wakes it, its stay's
// end comes, or it is set anew. Most due persons late in a run are such.
struct DecisionSchedule {
  struct Entry {
    float t;  // the next_decision the entry was made for; stale once that changed
    std::uint32_t person;
  };
  // Per tracked person in `is_due`.
  enum : std::uint8_t {
    kWaiting = 0,   // in the heap, or about to join it from `settings`
    kListed = 1,    // due and in `due`
    kSetAside = 2,  // due, out of `due`
    kWoken = 3,     // set aside, then woken: listed again when the phase next runs
  };
  std::vector<Entry> waiting;          // a min-heap by t
  std::vector<Entry> settings;         // made since the phase last ran, to join the heap
  std::vector<Entry> stays;            // a min-heap by t: persons set aside in a stay, by its end
  std::vector<std::uint32_t> woken;    // since the phase last ran
  std::vector<std::uint32_t> due;      // ascending; may hold persons set anew or aside since
  std::vector<std::uint8_t> is_due;    // per tracked person, as above
  std::vector<std::uint32_t> flight;   // at risk with a chance to flee left; ascending
  std::vector<std::uint32_t> leaders;  // ascending
  std::vector<std::uint32_t> fleeing;  // work storage
  std::vector<std::uint32_t> candidates;
  std::uint32_t tracked = 0;
};

struct TrappedCase {
  std::uint32_t person = 0;
  float death_t = kInf;
  float notice_t = kInf;
  std::uint32_t msg = kNone;
  float neighbor_t = kInf;
  std::uint32_t team = kNone;
  float end_t = kInf;
  std::uint32_t settlement = 0;
  std::uint32_t helper = kNone;
  std::uint8_t outcome = 0;  // 0 pending, 1 neighbours, 2 rescue team, 3 died
  bool heavy = false;
};

// Square cells keyed by their integer coordinates, each listing element indices in the order
// they were added with a tag each, and when built with the elements' positions, the extent of
// those of each cell. Lookups read flat tables: over the cells' bounding box when it is not much
// larger than the occupied cells, else over the occupied cells by key.
struct CellGrid {
  struct Entry {
    std::int32_t cx = 0;
    std::int32_t cy = 0;
    std::uint32_t element = 0;
    // Bits a search may want: an element whose tag shares none of them can be passed over
    // without reading it.
    std::uint32_t tag = 0xFFFFFFFFu;
  };
  struct Range {
    const std::uint32_t* first = nullptr;
    const std::uint32_t* last = nullptr;
    const std::uint32_t* begin() const { return first; }
    const std::uint32_t* end() const { return last; }
    bool empty() const { return first == last; }
    std::size_t size() const { return static_cast<std::size_t>(last - first); }
  };
  // Least and greatest x and y of the positions in a cell; infinite when one is not finite.
  struct Extent {
    Vec2 low;
    Vec2 high;
  };
  struct Cell {
    Range elements;
    const std::uint32_t* tags = nullptr;  // one per element
    const Extent* extent = nullptr;       // none without positions
  };

  std::vector<Entry> placed;            // in the order added
  std::vector<std::uint32_t> elements;  // by cell, in the order added within a cell
  std::vector<std::uint32_t> tags;      // alongside the elements
  // Bounding box table: per cell, column by column, where its elements start, and one more
  // entry closing the last; empty when the box is too large.
  std::int32_t x0 = 0;
  std::int32_t y0 = 0;
  std::uint32_t cols = 0;
  std::uint32_t rows = 0;
  std::vector<std::uint32_t> box_first;
  // Otherwise the occupied cells' keys ascending, with where their elements start.
  std::vector<std::uint64_t> keys;
  std::vector<std::uint32_t> key_first;
  std::vector<Extent> extents;  // per cell of the table in use, given positions

  // A grid of the entries, listed within each cell in the order given; `positions`, when not
  // empty, holds every element's position.
  static CellGrid of(std::vector<Entry> entries, const std::vector<Vec2>& positions = {});
  // Adds one element to a cell, rebuilding the tables without positions: for small grids.
  void add(std::int32_t cx, std::int32_t cy, std::uint32_t element,
           std::uint32_t tag = 0xFFFFFFFFu);
  // Inline for the box table: spatial lookups ask for many cells each.
  Cell cell(std::int32_t cx, std::int32_t cy) const {
    if (box_first.empty()) return cell_by_key(cx, cy);
    const std::int64_t dx = std::int64_t{cx} - x0;
    const std::int64_t dy = std::int64_t{cy} - y0;
    if (dx < 0 || dy < 0 || dx >= cols || dy >= rows) return {};
    const auto c = static_cast<std::size_t>(dx) * rows + static_cast<std::size_t>(dy);
    return slot(box_first, c);
  }
  Cell cell_by_key(std::int32_t cx, std::int32_t cy) const;
  Cell slot(const std::vector<std::uint32_t>& first, std::size_t c) const {
    return {{elements.data() + first[c], elements.data() + first[c + 1]},
            tags.data() + first[c],
            extents.empty() ? nullptr : &extents[c]};
  }
  Range at(std::int32_t cx, std::int32_t cy) const { return cell(cx, cy).elements; }
};

// Work arrays of the road search, kept between searches so that a search touches only the
// nodes it reaches: a node's cost and predecessor count only when its stamp is the current
// search's number, and a road is closed to the search only when it carries that number.
struct RouteScratch {
  struct HeapEntry {
    float cost;
    std::uint32_t node;
  };
  // The road graph as flat arrays, so that a search reads neighbours and costs without the
  // road records. Roads change only where a cut or reopening message is created, so the copy is
  // renewed when such a message is new or the graph's size changed, and when the clock has moved
  // if it differs from the roads then.
  struct Edge {
    std::uint32_t next;
    std::uint32_t road;
  };
  struct RoadCost {
    float length_m;
    float speed;
    std::uint32_t cut_msg;
    std::uint32_t open_msg;
    bool foot_ok;
  };
  std::vector<std::uint32_t> edge_begin;  // per node its first edge, then the end of the last
  std::vector<Edge> edges;
  // Per edge, the minutes a driver and a walker take on its road where it is open to them,
  // infinite where their rate is not positive: only a known cut changes a road's rate, and only
  // to none.
  std::vector<float> drive_minutes;
  std::vector<float> walk_minutes;
  // The least minutes per metre of straight line over the roads of each mode, 0 when there is no
  // such bound: a lower bound of the minutes left from any node to the goal.
  double drive_per_metre = 0;
  double walk_per_metre = 0;
  // Per node, its minutes by car from each of a few landmarks with no road closed (kLandmarks a
  // node, infinite out of reach): a path from a landmark bounds what is left from below too.
  static constexpr std::size_t kLandmarks = 8;
  std::vector<float> drive_from_landmarks;
  std::vector<RoadCost> road_costs;
  bool graph_ready = false;
  float graph_t = 0;
  std::size_t graph_messages = 0;
  std::vector<std::uint32_t> cut_roads;  // roads with a cut message, ascending
  std::vector<std::uint32_t> renewed;    // roads named by the road messages new since
  // Per road: the value `cut_serial` took when the road last joined `cut_roads`, 0 while it is
  // not one of them. A search made at serial s saw as cut roads exactly those joined at or
  // before s that are still cut roads.
  std::vector<std::uint32_t> cut_joined;
  std::uint32_t cut_serial = 0;
  std::vector<std::array<std::uint32_t, 2>> cut_joins;  // (road, serial) in the order they joined
  // Per entry of `cut_joins`: the least cut message of it and of those after it, 0 for a road
  // whose cut message does not name it. The last serial at which a cut road's message did not
  // name the road, or a cut road's message changed.
  std::vector<std::uint32_t> join_floor;
  std::uint32_t odd_join_serial = 0;
  // false: a stored search is always checked by walking the cut roads that joined since, never
  // by the person's known cut messages.
  bool cuts_by_known = true;
  std::uint64_t known_cut_checks = 0;  // stored searches checked by the known cut messages
  // Per road: 0 for a road outside `cut_roads`; for a cut road 1, or, once a search has looked at
  // it, 2 * that search's stamp, plus 1 when closed to the person.
  std::vector<std::uint32_t> cut_mark;
  std::vector<std::uint32_t> examined;  // cut roads a search looked at, with repeats
  // Searches done before. A search's result depends only on its two ends, on whether the person
  // drives and on which of the roads it looked at are closed to the person, so a search that
  // would look at the same roads and find them closed or open as before is answered from here.
  // Emptied when it has grown past a bound or a road's length or speed changed.
  // A check of a stored search mostly ends at one of the first cut roads it looks at, so the
  // first few sit in the record itself, one cache line with the rest of it: those closed to the
  // searcher first, as a person who heard of other cuts differs there most often.
  static constexpr std::size_t kInlineCuts = 11;
  struct alignas(64) KnownPath {
    // In `path_store`: its examined cut roads past those held here, its nodes, then its roads.
    std::uint32_t at = 0;
    // How many cut roads it looked at, each stored as 2 * road, plus 1 when it was closed; those
    // closed first, each part ascending.
    std::uint32_t cuts = 0;
    std::uint32_t nodes = 0;     // how many nodes, none when the goal was out of reach
    std::uint32_t next = kNone;  // the path found before with the same ends
    std::uint32_t serial = 0;    // `cut_serial` at the search
    std::array<std::uint32_t, kInlineCuts> first_cuts{};  // the first of its cut roads
  };
  KeyIndex path_index;  // ends: latest path
  std::vector<KnownPath> paths;
  std::vector<std::uint32_t> path_store;
  std::vector<std::uint32_t> closed;  // ascending
  struct NodeState {
    float best;
    std::uint32_t stamp;
  };
  std::vector<NodeState> node;
  std::vector<std::array<std::uint32_t, 2>> pred;  // (node, road)
  std::vector<std::uint32_t> closed_in;            // per road
  std::vector<HeapEntry> heap;
  // The goal-directed walk's heap: by cost so far plus the bound of what is left.
  struct GuidedEntry {
    double key;
    float cost;
    std::uint32_t node;
  };
  std::vector<GuidedEntry> guided_heap;
  std::vector<std::uint32_t> guided_reached;  // nodes a goal-directed walk gave a cost
  bool guided = true;                         // false: every search walks by cost alone
  // Per node, the stamp of the walk from the goal that reached it; and that walk's stack.
  std::vector<std::uint32_t> side_seen;
  std::vector<std::uint32_t> side_stack;
  bool goal_side = true;           // false: no walk looks from its goal whether it is cut off
  std::uint64_t cut_offs = 0;      // searches answered so, their goals out of reach
  std::uint64_t guided_walks = 0;  // walks tried goal-directed
  std::uint64_t guided_ties = 0;   // of those, given up on a tie and walked by cost alone
  std::vector<std::uint32_t> nodes;
  std::vector<std::uint32_t> roads;
  std::uint32_t search = 0;
  // Bumped whenever a road's length or speed changed, which is all besides the closed roads that
  // decides what a road walk reaches.
  std::uint64_t costs_epoch = 0;
  // Road walks done before: what `mark_road_reach`, asked about no goals, found from a start
  // node, in a mode, with those roads closed; a walk from the same node in the same mode knowing
  // the same cuts is answered from here instead of walking the whole network again.
  struct KnownReach {
    std::uint32_t start = kNone;
    bool drives = false;
    std::uint64_t epoch = 0;
    std::vector<std::uint32_t> closed;  // ascending
    std::vector<std::uint8_t> reached;  // per road node
  };
  std::vector<KnownReach> reaches;
  std::size_t next_reach = 0;        // the slot a new walk takes once all are used
  std::uint64_t routes = 0;          // calls of route and walk_route so far
  std::uint64_t graph_searches = 0;  // of those, searches over the road graph
};

struct Sim {
  float t = 0;
  float end_t = 0;
  float dt = 1.0f;
  float start_hour = 12.0f;
  float next_check = 0;
  float next_series = 0;
  float next_plan = 0;
  std::uint32_t recent_floor = 0;
  ScenarioSpec spec;
  SimParams params;
  Projection proj;
  Rng rng;
  Counters counters;
  People people;
  std::vector<BitSet> known;
  std::vector<std::vector<std::uint32_t>> carry_list;
  std::vector<std::uint8_t> uploaded;
  // Per person: the site whose board the person last read in full and the board's count then.
  // Sets only grow, so while the count is the same the board holds nothing new for the person.
  std::vector<BoardSeen> board_seen;
  // Per person: the length of `internet_log` and the person's known count after its last internet
  // sync (`internet` kNone before the first).
  std::vector<SyncSeen> sync_seen;
  std::vector<std::array<std::uint32_t, 2>> household_of;  // (settlement, household)
  std::vector<Site> sites;
  std::vector<Settlement> settlements;
  std::vector<Zone> zones;
  std::vector<Tower> towers;
  std::vector<Vec2> node_pos;
  std::vector<Road> roads;
  std::vector<std::vector<std::array<std::uint32_t, 2>>> adj;  // per node: (road, neighbour)
  std::vector<Exit> exits;
  std::vector<std::uint8_t> roam_host;
  std::vector<Message> messages;
  // What deliveries count, in dense columns beside the records: a step delivers to scattered
  // messages hundreds of thousands of times, and a count is all most deliveries write. Entries
  // may lag records added other than by `new_message`; read through `known_count` and its
  // siblings, write after `fit_tallies`.
  MessageTallies tallies;
  // Per message: 1 while learning it may still set off more than its counts (`act_on`), else 0.
  // Learning reads this small table rather than the scattered records and trapped cases: most
  // messages never set anything off, and a trapped one stops once its case has a notice time.
  std::vector<std::uint8_t> learning_open;
  std::array<BitSet, kMsgKindCount> by_kind;
  std::array<BitSet, 6> by_priority;
  BitSet active_msgs;
  BitSet public_msgs;
  // The public messages a visitor pins up (`visitor_posts`): a visit filters by this one set,
  // without fetching the scattered records for their kinds.
  BitSet postable_msgs;
  BitSet internet_msgs;
  std::vector<std::uint32_t> internet_log;  // members of internet_msgs in the order they came
  BitSet sns_msgs;
  BitSet ops_msgs;
  std::vector<std::uint32_t> broadcast_msgs;
  std::vector<BroadcastAudience> broadcast_audience;  // one per issued broadcast
  std::vector<float> broadcast_chance;                // reception's work storage: per listed person
  DecisionSchedule decision_schedule;
  std::uint64_t fire_cursor = 0;
  std::vector<TrappedCase> trapped;
  std::vector<Agent> agents;
  std::vector<std::uint32_t> fake_dispatched;
  std::vector<Event> events;
  std::vector<SeriesPoint> series;
  std::vector<float> power_out_now;
  std::vector<std::uint32_t> scratch;
  std::vector<std::uint32_t> board_scratch;  // a board visit's second list
  std::vector<BoardRun> board_runs;          // the boards' readers of a step, board by board
  OpsScratch ops_scratch;
  CellGrid tower_grid;  // 5000-metre cells
  CellGrid node_grid;   // 2000-metre cells
  // 500-metre cells, to find the nearest node among few; empty when a node has no finite place.
  CellGrid node_fine_grid;
  bool nearest_node_by_fine_cells = true;  // false: every lookup searches the coarse cells
  // Per 500-metre cell, the nodes that can be the nearest to a point in it (nearest_node_lists);
  // a cell without a list leaves the lookup to the cells above.
  CellGrid node_lists;
  std::unordered_map<std::uint32_t, VisitRecord> visit_lists;
  RouteScratch route_scratch;
  // Room lent to the lists of routes longer than a straight line (set_trip), allocated and touched
  // at the build: the quake's first steps set tens of thousands of people off at once, and each
  // such route would otherwise take two allocations. Carved in order and never handed back; once
  // it is used up, trips take heap room.
  struct TripRoom {
    std::vector<Vec2> points;
    std::vector<std::uint32_t> roads;
    std::size_t points_used = 0;
    std::size_t roads_used = 0;
  } trip_room;
  std::vector<std::uint32_t> travellers;  // movement's list of who moves this step
  std::optional<Focus> focus = Focus{};
  double sd_demand_prev = 0;
  double depot_water = 0;
  double depot_food = 0;
  double sd_capacity = 0;
  double sd_demand = 0;
  std::uint32_t depot_site = kNone;
  float starlink_load = 0;
  std::uint32_t teams_spawned = 0;
  std::uint32_t trucks_spawned = 0;
  std::uint32_t helicopters_spawned = 0;
  bool starlink_congested = false;
  bool direct_congested = false;
  bool liaisons_spawned = false;
  bool long_check_done = false;
  CommScratch comm_scratch;  // work storage of the communication phase
  // Threads the passes that split may use (util/parallel.h); no result depends on it.
  std::uint32_t step_threads = 1;

  // Builds a complete world, deterministically for the parameters' seed. Inconsistent built-in
  // data (an id that does not resolve, an unknown household table) is a fatal error.
  static Sim create(const ScenarioSpec& spec, const SimParams& params);

  // Advances the world by one step: every phase once, in its fixed order, at the current time,
  // then the clock and the series mark. It does not look at `end_t`; callers do.
  void step();

  // Appends one person with its parallel entries and draws its personal traits.
  std::uint32_t add_person(Vec2 pos, AgentKind role, std::uint16_t zone, std::uint32_t settlement,
                           AgeClass age, bool student);

  // What deliveries counted of a message (0, 0 and kInf for a record without entries yet).
  std::uint32_t known_count(std::uint32_t message) const {
    return message < tallies.known.size() ? tallies.known[message] : 0;
  }
  std::uint32_t via_mesh(std::uint32_t message) const {
    return message < tallies.via_mesh.size() ? tallies.via_mesh[message] : 0;
  }
  float t_mesh(std::uint32_t message) const {
    return message < tallies.t_mesh.size() ? tallies.t_mesh[message] : kInf;
  }
  // `tallies` brought up to every message, for writing.
  MessageTallies& fit_tallies();

  // Message services: the only ways messages are created and move.
  std::uint32_t new_message(MsgKind kind, Vec2 pos, std::uint16_t source, std::string text);
  bool deliver(std::uint32_t person, std::uint32_t message, Channel channel);
  // `deliver` of each message of an ascending list in turn, with one pass over the person's
  // set; keeps in `list` those the person did not know before.
  void deliver_ascending(std::uint32_t person, std::vector<std::uint32_t>& list, Channel channel);
  // Learning: what follows a person's coming to know a message it did not know (it is in the
  // person's set already): the message's counts, then what knowing it sets off (`act_on`).
  void learn(std::uint32_t person, std::uint32_t message, Channel channel);
  // `learn` of each message of a list the person has just taken in, in order.
  void learn_all(std::uint32_t person, std::span<const std::uint32_t> list, Channel channel);
  // Whether learning the message may still set off more than its counts (`act_on`); once it
  // cannot, its entry of `learning_open` is closed for good.
  bool may_act_on(std::uint32_t message);
  // What a person newly knowing a message sets off beyond the known set and the message's
  // counts; for callers that insert and count in bulk.
  void act_on(std::uint32_t person, const Message& m);
  void reach_hq(std::uint16_t zone, std::uint32_t message);
  void reach_ops(std::uint32_t message);
  void reach_internet(std::uint32_t message);
  // Records a notable event of the kind at the current time and place, with its fixed label and
  // severity.
  void raise_event(EventKind kind, Vec2 pos, std::string text, std::uint32_t count);

  // Spatial lookups.
  std::uint32_t nearest_node(Vec2 p) const;
  Vec2 random_point_in_site(std::uint32_t site);

  // Road routing: gives the person a trip to the target, or returns false and changes nothing.
  bool route(std::uint32_t person, Vec2 target, std::uint32_t target_node, TripPurpose purpose,
             std::uint32_t purpose_target = kNone);
  bool walk_route(std::uint32_t person, Vec2 target);
  // Marks in `reached` (one entry per road node) the nodes the search of `route` can reach from
  // the person's nearest node with what the person knows, so that a caller with several far
  // targets can skip those `route` would fail on without a whole search each; `stack` is
  // scratch.
  // With `goals` (road nodes) given, the walk stops once each of them is decided: `reached` is then
  // right at the goals, and elsewhere only where it is 1.
  void mark_road_reach(std::uint32_t person, std::vector<std::uint8_t>& reached,
                       std::vector<std::uint32_t>& stack,
                       std::span<const std::uint32_t> goals = {});
  // Whether `route` would give the person, standing where it stood for `mark_road_reach`, a
  // trip to the target.
  bool route_reaches(std::uint32_t person, Vec2 target, std::uint32_t target_node,
                     const std::vector<std::uint8_t>& reached) const;

  // Services of the step's phases, used across phases.
  // Whether the place where the person is has electricity now.
  bool has_power(std::uint32_t person) const;
  // Appends one responder of the role at the site.
  void add_agent(AgentKind role, std::uint32_t site, bool zone_bound, bool air);
  // Puts the traveller on leg `index` of its trip, `progress` metres along it; the trip's lists
  // must be whole.
  void enter_leg(std::uint32_t person, std::uint32_t index, float progress);
  // The way to change a person's next_decision once the world runs.
  void set_next_decision(std::uint32_t person, float t);
  // The way to change a person's activity (the `doing` column, and with a stay its end) once the
  // world runs.
  void set_doing(std::uint32_t person, Activity::Kind kind);
  // Lists a person set aside by the decisions phase again; out of line, as the activity's writers
  // lie in hot loops.
  void wake_decision(std::uint32_t person);
  // Starts a trip to a shelter; false when none was started.
  bool plan_trip(std::uint32_t person);
  // The person reports at the headquarters site.
  void report_at_hq(std::uint32_t person, std::uint32_t site);
  // The person reads, and posts to, the site's board.
  void visit_board(std::uint32_t person, std::uint32_t site);
  // Creates a site's report message, posts it and tells the site's staff; returns its index.
  std::uint32_t staff_report(std::uint32_t site, MsgKind kind, std::string text);
  // The tower serving the person's phone, or kNone.
  std::uint32_t serving_tower(std::uint32_t person) const;
  // The person's device exchanges what it knows and carries with the internet.
  void internet_sync(std::uint32_t person);
  // One direction of a face-to-face talk: up to `limit` messages from sender to receiver;
  // `items` is reusable scratch.
  void talk_exchange(std::uint32_t sender, std::uint32_t receiver, std::uint32_t limit,
                     std::vector<std::uint32_t>& items);
  // The responder learns every message operations know.
  void brief_agent(std::uint32_t person);
};

// Inline, as movement sets the activity of every arrival.
inline void Sim::set_doing(std::uint32_t person, Activity::Kind kind) {
  people.doing[person] = kind;
  const DecisionSchedule& s = decision_schedule;
  if (person < s.tracked && s.is_due[person] == DecisionSchedule::kSetAside) wake_decision(person);
}

// The rules of electricity at a person's place, each stated once here. `site_power` settles a
// site's power at a time; the charging pass tabulates it once a step. The two templates decide,
// while `out` of the zone's homes are without power, whether a place has it. They are written with
// the operators of bool, int and float: `Sim::has_power` uses them for one person, and the
// charging kernel, unchanged, for a vector of persons, whose lane types give the same operators
// lane by lane. Always inlined, so that those operators are called from code built for the
// kernel's instruction set.

// Which sites have power at time t, and a building's draw.
inline SitePower site_power(const Site& s, float t) {
  if (t >= s.power_from) return {kSitePowered, 0.0f};
  if (s.kind != SiteKind::building) return {kSiteDark, 0.0f};
  // A fixed draw per building from its position.
  const float v = std::fabs(s.pos.x) * 0.001f;
  return {kSiteByDraw, v - std::floor(v)};
}

// Whether a site with `code` and `draw` from `site_power` has power.
template <class Int, class Float>
[[gnu::always_inline]] inline auto site_has_power(const Int& code, const Float& draw,
                                                  const Float& out) {
  return code == kSitePowered || (code == kSiteByDraw && out <= draw);
}

// Whether a person at no site has power: at home (not on a trip, and within 20 m of it), where
// the lowest personal draws lose it first.
template <class Mask, class Float>
[[gnu::always_inline]] inline auto home_has_power(const Mask& on_trip, const Float& dist2_home,
                                                  const Float& power_draw, const Float& out) {
  return !on_trip && !(dist2_home >= 400.0f) && power_draw >= out;
}

// Inline, since the broadcast pass asks it of most persons at every step.
inline bool Sim::has_power(std::uint32_t person) const {
  if (people.exited[person] != kNoExit) return true;
  const float out = checked_at(power_out_now, people.zone[person], "zone");
  const std::uint32_t site = people.site[person];
  if (site == kNone) {
    return home_has_power(people.doing[person] == Activity::Kind::Trip,
                          dist2(people.pos[person], people.home[person]), people.power_draw[person],
                          out);
  }
  const SitePower p = site_power(checked_at(sites, site, "site"), t);
  return site_has_power(p.code, p.draw, out);
}

// Fills the road search's tables from the built roads, so that the first step finds them ready.
void prepare_routes(Sim& w);
// The road nodes in 500-metre cells for Sim::nearest_node; empty when a node has no finite place.
CellGrid fine_node_grid(const std::vector<Vec2>& node_pos);
// Per cell of the fine grid's box, every node that may be nearest to a point in the cell; none
// where the nearest may lie beyond a few cells.
CellGrid nearest_node_lists(const std::vector<Vec2>& node_pos, const CellGrid& fine);
// The zone of the settlement or site nearest to p (settlements first on ties); zone 0 when
// there are neither.
std::uint16_t nearest_zone(const std::vector<Settlement>& settlements,
                           const std::vector<Site>& sites, Vec2 p);

// Hour of day of minute 0 from a scenario start text such as "2024-01-01T16:10:00+09:00";
// 12 when it cannot be read.
float start_hour_of(std::string_view start);

}  // namespace quelta
