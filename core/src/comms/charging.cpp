// The charging pass: every phone charges or drains once a step, the phone holders with charge at
// each site are counted, and the usable phones with a sync or call due are listed for the turns.
// Its kernel is written once over Highway's vectors of any width and compiled for each instruction
// set Highway builds for here; the best one the processor has is chosen at the first call. This
// file is compiled once per instruction set, by way of hwy/foreach_target.h.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "comms/phones.h"
#include "util/fatal.h"
#include "util/parallel.h"
#include "util/prefetch.h"

// The lane types below hold Highway's vectors as members, which the scalable vectors of SVE and
// RISC-V cannot be: this kernel leaves those targets out, and such processors take NEON's or the
// portable one.
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS (HWY_SVE | HWY_SVE2 | HWY_SVE_256 | HWY_SVE2_128 | HWY_RVV)
#endif
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "comms/charging.cpp"
#include <hwy/foreach_target.h>  // before highway.h
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace quelta {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// A condition, a float and an int per person of a vector of `D`'s lanes. The rules of power
// (sim/world.h) and of due phones (comms/phones.h) are written with the operators of bool, float
// and int, which these give lane by lane.
template <class D>
struct Flags {
  hn::Mask<D> m;
};
template <class D>
struct Floats {
  hn::Vec<D> v;
};
template <class D>
struct Ints {
  hn::Vec<hn::RebindToSigned<D>> v;
};

template <class D>
Flags<D> operator!(Flags<D> a) {
  return {hn::Not(a.m)};
}
template <class D>
Flags<D> operator&&(Flags<D> a, Flags<D> b) {
  return {hn::And(a.m, b.m)};
}
template <class D>
Flags<D> operator||(Flags<D> a, Flags<D> b) {
  return {hn::Or(a.m, b.m)};
}
template <class D>
Flags<D> operator<=(Floats<D> a, Floats<D> b) {
  return {a.v <= b.v};
}
template <class D>
Flags<D> operator>=(Floats<D> a, Floats<D> b) {
  return {a.v >= b.v};
}
template <class D>
Flags<D> operator<(Floats<D> a, Floats<D> b) {
  return {a.v < b.v};
}
template <class D>
Flags<D> operator>=(Floats<D> a, float b) {
  return {a.v >= hn::Set(D(), b)};
}
template <class D>
Flags<D> operator==(Ints<D> a, std::int32_t b) {
  return {hn::RebindMask(D(), a.v == hn::Set(hn::RebindToSigned<D>(), b))};
}

// The people's columns and the step's tables and rates, as plain pointers and values.
struct Columns {
  const std::uint8_t* has_phone;
  const std::uint8_t* state;
  const std::uint8_t* has_app;
  const std::uint8_t* driver;
  const std::uint8_t* doing;
  const std::uint16_t* exited;
  const std::uint16_t* zone;
  const std::int32_t* site;  // kNone reads as -1
  const float* pos;          // x and y of each person in turn
  const float* home;
  const float* power_draw;
  const float* next_sync;
  const float* next_call;
  float* battery;
  std::uint8_t* online;
  const float* power_out;  // per zone
  std::int32_t zones;
  // Where every zone fits in a register, the zones' entries of `power_out` in one.
  HWY_ALIGN float few_zones[HWY_LANES(float)];
  const SitePower* site_power;  // per site, and one more, dark, for persons at none
  std::int32_t sites;
  float t;
  float charge;
  float drain;
  float app_drain;
  float car_charge;
};

// A table's entries at the lanes' indices. Highway's gathers read a whole register's lanes
// whatever the vector's, so one lane reads its entry alone.
template <class D, class T>
HWY_INLINE hn::Vec<hn::Rebind<T, D>> entries_at(D d, const T* table,
                                                hn::Vec<hn::RebindToSigned<D>> index) {
  const hn::Rebind<T, D> dt;
  if constexpr (hn::MaxLanes(d) == 1) {
    return hn::Set(dt, table[hn::GetLane(index)]);
  } else {
    return hn::GatherIndex(dt, table, index);
  }
}

// Each lane's site entry, its code and draw.
template <class D>
struct SiteLanes {
  Ints<D> code;
  Floats<D> draw;
};

// A vector's lanes read code and draw together as one 64-bit word, in two gathers of half the lanes
// each: half the reads of gathering code and draw apart. (Highway's one-lane target has no halves.)
template <class D>
HWY_INLINE SiteLanes<D> site_entries(D d, const SitePower* table,
                                     hn::Vec<hn::RebindToSigned<D>> index) {
  const hn::RebindToSigned<D> di;
#if HWY_TARGET != HWY_SCALAR
  if constexpr (hn::MaxLanes(d) > 1) {
    static_assert(sizeof(SitePower) == 8 && offsetof(SitePower, code) == 0 &&
                  offsetof(SitePower, draw) == 4);
    const hn::Half<decltype(di)> dh;
    const hn::Rebind<std::int64_t, decltype(dh)> d64;
    const hn::RebindToUnsigned<decltype(d64)> du64;
    const auto* words = reinterpret_cast<const std::uint64_t*>(table);
    const auto low =
        hn::BitCast(di, hn::GatherIndex(du64, words, hn::PromoteTo(d64, hn::LowerHalf(dh, index))));
    const auto high =
        hn::BitCast(di, hn::GatherIndex(du64, words, hn::PromoteTo(d64, hn::UpperHalf(dh, index))));
    return {{hn::ConcatEven(di, high, low)}, {hn::BitCast(d, hn::ConcatOdd(di, high, low))}};
  }
#endif
  const SitePower& entry = table[hn::GetLane(index)];
  return {{hn::Set(di, entry.code)}, {hn::Set(d, entry.draw)}};
}

// Each lane's zone's share of homes without power: from the one register that holds every zone's
// where they fit, else from the list.
template <class D>
HWY_INLINE hn::Vec<D> zone_shares(D d, const Columns& c, hn::Vec<hn::RebindToSigned<D>> zone) {
  if (hn::MaxLanes(d) > 1 && c.zones <= static_cast<std::int32_t>(hn::Lanes(d))) {
    return hn::TableLookupLanes(hn::Load(d, c.few_zones), hn::IndicesFromVec(d, zone));
  }
  return entries_at(d, c.power_out, zone);
}

// Each lane's `dist2` of the person's position and home. A person's x and y lie side by side, so
// the differences are squared where they lie, then parted and summed: fewer shuffles than parting
// the positions first, and the same float operations.
template <class D>
HWY_INLINE hn::Vec<D> dist2_from_home(D d, const Columns& c, std::uint32_t i) {
  const float* pos = c.pos + 2 * std::size_t{i};
  const float* home = c.home + 2 * std::size_t{i};
#if HWY_TARGET != HWY_SCALAR
  if constexpr (hn::MaxLanes(d) > 1) {
    const std::size_t lanes = hn::Lanes(d);
    const hn::Vec<D> low = hn::LoadU(d, pos) - hn::LoadU(d, home);
    const hn::Vec<D> high = hn::LoadU(d, pos + lanes) - hn::LoadU(d, home + lanes);
    const hn::Vec<D> low_squares = low * low;
    const hn::Vec<D> high_squares = high * high;
    return hn::ConcatEven(d, high_squares, low_squares) +
           hn::ConcatOdd(d, high_squares, low_squares);
  }
#endif
  return hn::Set(d, dist2(Vec2{pos[0], pos[1]}, Vec2{home[0], home[1]}));
}

// Whether an index is at or past the end of a table of `size` entries, as unsigned numbers.
template <class D>
HWY_INLINE Flags<D> at_or_past(D d, Ints<D> index, std::int32_t size) {
  const hn::RebindToUnsigned<D> du;
  return {hn::RebindMask(d, hn::Not(hn::BitCast(du, hn::Set(hn::RebindToSigned<D>(), size)) >
                                    hn::BitCast(du, index.v)))};
}

// Persons i to i + Lanes(d) as `plain::update_battery` takes each, and as `charge_phones` counts
// and lists them; returns the due list's new end. A group with a site or zone index out of range
// is taken a person at a time, which reports the first.
template <class D>
HWY_INLINE std::uint32_t* charge_group(D d, const Columns& c, std::uint32_t i, std::uint32_t* out,
                                       std::uint32_t* users) {
  using Flag = Flags<D>;
  using Float = Floats<D>;
  using Int = Ints<D>;
  using DI = hn::RebindToSigned<D>;
  const DI di;
  const hn::Rebind<std::uint8_t, D> d8;
  const hn::Rebind<std::uint16_t, D> d16;
  const auto bytes = [&](const std::uint8_t* column) {
    return Int{hn::PromoteTo(di, hn::LoadU(d8, column + i))};
  };
  const auto halves = [&](const std::uint16_t* column) {
    return Int{hn::PromoteTo(di, hn::LoadU(d16, column + i))};
  };
  const auto floats = [&](const float* column) { return Float{hn::LoadU(d, column + i)}; };

  const Int state = bytes(c.state);
  const Flag free = state == 0;
  const Flag active = !(bytes(c.has_phone) == 0 || state == 2);
  const Flag outside = !(halves(c.exited) == kNoExit);
  const Int site{hn::LoadU(di, c.site + i)};
  const Flag at_none = site == -1;
  const Flag at_site = active && !outside && !at_none;
  // The zone's outage matters to a free phone inside the area.
  const Flag zoned = active && !outside && free;
  const Int zone = halves(c.zone);
  const Flag bad_site = at_site && at_or_past(d, site, c.sites);
  const Flag bad_zone = zoned && at_or_past(d, zone, c.zones);
  if (!hn::AllFalse(d, (bad_site || bad_zone).m)) [[unlikely]] {
    if constexpr (hn::MaxLanes(d) > 1) {
      for (std::uint32_t k = 0; k < hn::Lanes(d); ++k) {
        out = charge_group(hn::CappedTag<float, 1>(), c, i + k, out, users);
      }
      return out;
    }
    if (!hn::AllFalse(d, bad_site.m)) {
      index_out_of_range("site", static_cast<std::uint32_t>(hn::GetLane(site.v)));
    }
    index_out_of_range("zone", static_cast<std::uint32_t>(hn::GetLane(zone.v)));
  }

  const Float level = floats(c.battery);
  const Flag has_charge{level.v > hn::Zero(d)};
  // A site's users are its phone holders with charge before this step's charging.
  const Flag counted = active && !outside && has_charge;
  std::uint8_t bits[8] = {};
  hn::StoreMaskBits(d, (counted && at_site).m, bits);
  for (std::uint64_t m = std::bit_cast<std::uint64_t>(bits); m != 0; m &= m - 1) {
    ++users[c.site[i + static_cast<std::uint32_t>(std::countr_zero(m))]];
  }
  users[c.sites] += static_cast<std::uint32_t>(hn::CountTrue(d, (counted && at_none).m));

  // Whether the phone's place has power, by the rules of sim/world.h as `Sim::has_power` takes
  // them.
  const hn::Vec<DI> zone_index = hn::IfThenElseZero(hn::RebindMask(di, zoned.m), zone.v);
  const Float out_share{zone_shares(d, c, zone_index)};
  const hn::Vec<DI> at =
      hn::IfThenElse(hn::RebindMask(di, at_site.m), site.v, hn::Set(di, c.sites));
  const SiteLanes<D> site_power = site_entries(d, c.site_power, at);
  const Float dist2_home{dist2_from_home(d, c, i)};
  const Flag on_trip = bytes(c.doing) == static_cast<std::int32_t>(Activity::Kind::Trip);
  const Float power_draw = floats(c.power_draw);
  const Flag has_power = outside ||
                         (at_none && home_has_power(on_trip, dist2_home, power_draw, out_share)) ||
                         (!at_none && site_has_power(site_power.code, site_power.draw, out_share));
  // A free driver who can charge in the car does so on any trip, walking included.
  const Flag in_car =
      !(bytes(c.driver) == 0) && Flag{hn::Set(d, c.car_charge) > power_draw.v} && on_trip;
  const Flag charging = free && (has_power || in_car);

  // A flat phone charges too where there is power; it takes part again once it has charge.
  const Flag app = !(bytes(c.has_app) == 0);
  // Capped as `charged < 1 ? charged : 1` caps it, which is how every target's Min takes a NaN.
  const hn::Vec<D> charged = hn::Min(level.v + hn::Set(d, c.charge), hn::Set(d, 1.0f));
  const hn::Vec<D> drained =
      level.v - hn::IfThenElse(app.m, hn::Set(d, c.app_drain), hn::Set(d, c.drain));
  hn::Vec<D> next =
      hn::IfThenElse(charging.m, charged, hn::IfThenElse(has_charge.m, drained, level.v));
  const hn::Mask<D> flat = next <= hn::Zero(d);
  next = hn::IfThenZeroElse(flat, next);
  hn::StoreU(hn::IfThenElse(active.m, next, level.v), d, c.battery + i);
  const Flag usable = active && !Flag{flat};
  const hn::Vec<DI> online = hn::PromoteTo(di, hn::LoadU(d8, c.online + i));
  hn::StoreU(hn::DemoteTo(d8, hn::IfThenElseZero(hn::RebindMask(di, usable.m), online)), d8,
             c.online + i);

  // Listed when due for a turn by the turn loop's own rules. The due list has room for every person
  // of the range, so a group's indices are stored whole, the due ones first, where later entries
  // go.
  const Float t{hn::Set(d, c.t)};
  const Flag listed =
      usable && (sync_due(app, t, floats(c.next_sync)) || call_due(t, floats(c.next_call)));
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
  // AVX-512 packs the due ones' indices in one instruction. (Iota(du, i) would build the indices
  // in memory lane by lane.)
  const hn::RebindToUnsigned<D> du;
  const auto indices = hn::Add(hn::Set(du, i), hn::Iota(du, 0));
  hn::StoreU(hn::Compress(indices, hn::RebindMask(du, listed.m)), du, out);
  return out + hn::CountTrue(d, listed.m);
#else
  // Elsewhere Highway's Compress reads a table that GCC copies to the stack at every call: each
  // lane's index is written instead, and kept when due, without a branch.
  hn::StoreMaskBits(d, listed.m, bits);
  const std::uint64_t m = std::bit_cast<std::uint64_t>(bits);
  for (std::uint32_t k = 0; k < hn::Lanes(d); ++k) {
    *out = i + k;
    out += (m >> k) & 1;
  }
  return out;
#endif
}

// How many persons ahead the columns are prefetched: 128 and 512 measured slower than this.
constexpr std::uint32_t kPrefetchAhead = 256;

// Fifteen columns streamed side by side are more than the processor's own prefetching keeps
// ahead of: each is prefetched a fixed distance ahead, once per group (positions take two lines
// for sixteen persons). Once per line of each column instead measured slower.
HWY_INLINE void prefetch_columns(const Columns& c, std::uint32_t a, std::size_t lanes) {
  prefetch_read(c.pos + 2 * std::size_t{a});
  prefetch_read(c.home + 2 * std::size_t{a});
  if (lanes > 8) {
    prefetch_read(c.pos + 2 * std::size_t{a} + 16);
    prefetch_read(c.home + 2 * std::size_t{a} + 16);
  }
  prefetch_read(c.site + a);
  prefetch_write(c.battery + a);
  prefetch_read(c.power_draw + a);
  prefetch_read(c.next_sync + a);
  prefetch_read(c.next_call + a);
  prefetch_read(c.zone + a);
  prefetch_read(c.exited + a);
  prefetch_read(c.state + a);
  prefetch_read(c.has_phone + a);
  prefetch_read(c.has_app + a);
  prefetch_read(c.driver + a);
  prefetch_read(c.doing + a);
  prefetch_write(c.online + a);
}

// Charges persons [begin, end), counting phone holders with charge at each site into `users` (one
// more entry for those at none) and writing the due phones to `due`, which has room for every
// person of the range; returns how many are due.
std::uint32_t charge_range(Sim& w, std::uint32_t begin, std::uint32_t end, std::uint32_t* due,
                           std::uint32_t* users) {
  const People& people = w.people;
  const CommScratch& s = w.comm_scratch;
  const BehaviorSpec& b = w.spec.behavior;
  const hn::ScalableTag<float> d;
  // Every lane reads its zone's entry, entry 0 where the zone does not matter: an empty zone list
  // reads as one zone without outage.
  static const float kNoZones[1] = {0.0f};
  Columns c{};
  c.has_phone = people.has_phone.data();
  c.state = people.state.data();
  c.has_app = people.has_app.data();
  c.driver = people.driver.data();
  c.doing = reinterpret_cast<const std::uint8_t*>(people.doing.data());
  c.exited = people.exited.data();
  c.zone = people.zone.data();
  c.site = reinterpret_cast<const std::int32_t*>(people.site.data());
  c.pos = reinterpret_cast<const float*>(people.pos.data());
  c.home = reinterpret_cast<const float*>(people.home.data());
  c.power_draw = people.power_draw.data();
  c.next_sync = people.next_sync.data();
  c.next_call = people.next_call.data();
  c.battery = w.people.battery.data();
  c.online = w.people.online.data();
  c.power_out = w.power_out_now.empty() ? kNoZones : w.power_out_now.data();
  c.zones = static_cast<std::int32_t>(w.power_out_now.size());
  if (w.power_out_now.size() <= hn::Lanes(d)) {
    std::memcpy(c.few_zones, w.power_out_now.data(), w.power_out_now.size() * sizeof(float));
  }
  c.site_power = s.site_power.data();
  c.sites = static_cast<std::int32_t>(w.sites.size());
  c.t = w.t;
  // The rates as plain::update_battery computes them, in the same float operations.
  const float dt = w.dt;
  c.charge = static_cast<float>(b.charge_per_h) * dt / 60.0f;
  c.drain = static_cast<float>(b.drain_per_h) * dt / 60.0f;
  c.app_drain = c.drain + static_cast<float>(b.mesh_drain_per_h) * dt / 60.0f;
  c.car_charge = static_cast<float>(b.car_charge);

  const std::size_t lanes = hn::Lanes(d);
  std::uint32_t* out = due;
  std::uint32_t i = begin;
  for (; i + lanes <= end; i += static_cast<std::uint32_t>(lanes)) {
    if (const std::uint32_t a = i + kPrefetchAhead; a < end) prefetch_columns(c, a, lanes);
    out = charge_group(d, c, i, out, users);
  }
  for (; i < end; ++i) out = charge_group(hn::CappedTag<float, 1>(), c, i, out, users);
  return static_cast<std::uint32_t>(out - due);
}

// The instruction set this copy of the kernel is built for.
std::int64_t kernel_target() { return HWY_TARGET; }

}  // namespace HWY_NAMESPACE
}  // namespace quelta
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace quelta {

HWY_EXPORT(charge_range);
HWY_EXPORT(kernel_target);

void charge_and_count_users(Sim& w, CommStep&) { charge_phones(w); }

namespace plain {

bool update_battery(Sim& w, std::uint32_t person) {
  People& people = w.people;
  if (!people.has_phone[person] || people.state[person] == 2) {
    people.online[person] = false;
    return false;
  }
  const BehaviorSpec& b = w.spec.behavior;
  bool charge;
  if (people.driver[person] && static_cast<float>(b.car_charge) > people.power_draw[person]) {
    // A free driver who can charge in the car does so on any trip, walking included.
    charge = people.state[person] == 0 &&
             (w.has_power(person) || people.doing[person] == Activity::Kind::Trip);
  } else {
    charge = people.state[person] == 0 && w.has_power(person);
  }
  const float dt = w.dt;
  float& battery = people.battery[person];
  if (charge) {
    // A flat phone charges too where there is power; it takes part again once it has charge.
    // Capped as std::fmin(charged, 1) caps it, without its library call.
    const float charged = battery + static_cast<float>(b.charge_per_h) * dt / 60.0f;
    battery = charged < 1.0f ? charged : 1.0f;
  } else if (battery > 0.0f) {
    float drain = static_cast<float>(b.drain_per_h) * dt / 60.0f;
    if (people.has_app[person]) drain += static_cast<float>(b.mesh_drain_per_h) * dt / 60.0f;
    battery -= drain;
  }
  if (battery <= 0.0f) {
    battery = 0.0f;
    people.online[person] = false;
    return false;
  }
  return true;
}

}  // namespace plain

std::vector<std::int64_t> charge_targets() {
  std::vector<std::int64_t> targets;
  for (std::int64_t left = hwy::SupportedTargets() & HWY_TARGETS; left != 0; left &= left - 1) {
    targets.push_back(left & -left);
  }
  return targets;
}

std::int64_t charge_target() { return HWY_DYNAMIC_DISPATCH(kernel_target)(); }

void charge_phones(Sim& w) {
  CommScratch& s = w.comm_scratch;
  // Site power as `Sim::has_power` reads it, once per site instead of once per person there.
  // One more, dark entry for persons at no site, so the pass reads the table for everybody.
  const std::size_t sites = w.sites.size();
  s.site_power.assign(sites + 1, SitePower{});
  for (std::size_t k = 0; k < sites; ++k) s.site_power[k] = site_power(w.sites[k], w.t);

  // Each person's phone depends on nothing of anybody else, so chunks of persons charge at once.
  // The due list is the chunks' lists in chunk order, which is person order, and a site's users
  // are an integer sum over the chunks: neither depends on where the chunks are cut.
  const std::size_t n = w.people.size();
  const std::size_t chunk = chunk_for(n, w.step_threads);
  const std::size_t chunks = chunk_count(n, chunk);
  const std::size_t stride = (sites + 1 + 15) / 16 * 16;
  if (s.due_of_chunk.size() < chunks) s.due_of_chunk.resize(chunks);
  s.due_count_of_chunk.assign(chunks, 0);
  s.users_of_chunk.assign(chunks * stride, 0);
  const auto kernel = HWY_DYNAMIC_DISPATCH(charge_range);
  for_each_chunk(w.step_threads, n, chunk, [&](std::size_t c, std::size_t begin, std::size_t end) {
    std::vector<std::uint32_t>& part = s.due_of_chunk[c];
    if (part.size() < end - begin) part.resize(end - begin);
    s.due_count_of_chunk[c] =
        kernel(w, static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end), part.data(),
               s.users_of_chunk.data() + c * stride);
  });
  std::vector<std::uint32_t>& due = s.due_phones;
  due.clear();
  for (std::size_t c = 0; c < chunks; ++c) {
    const std::uint32_t* part = s.due_of_chunk[c].data();
    due.insert(due.end(), part, part + s.due_count_of_chunk[c]);
  }
  for (std::size_t k = 0; k < sites; ++k) {
    std::uint32_t users = 0;
    for (std::size_t c = 0; c < chunks; ++c) users += s.users_of_chunk[c * stride + k];
    w.sites[k].users = users;
  }
}

}  // namespace quelta
#endif  // HWY_ONCE
