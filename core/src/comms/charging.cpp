// The charging pass: every phone charges or drains once a step, the phone holders with charge at
// each site are counted, and the usable phones with a sync or call due are listed for the turns.
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <string>

#include "comms/phones.h"
#include "util/fatal.h"
#include "util/parallel.h"

// AVX2 and AVX-512 are not part of the x86-64 baseline: the passes over eight and sixteen persons
// at a time are built for them alone and taken only where the processor reports them.
#if defined(__x86_64__) && defined(__GNUC__)
#define QUELTA_CHARGE_AVX2 1
#include <immintrin.h>
#else
#define QUELTA_CHARGE_AVX2 0
#endif

namespace quelta {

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

namespace {

// What the charging pass reads and writes, every column as a plain pointer.
struct ChargeColumns {
  const std::uint8_t* has_phone;
  const std::uint8_t* state;
  const std::uint8_t* has_app;
  const std::uint8_t* driver;
  const std::uint16_t* exited;
  const std::uint16_t* zone;
  const std::uint32_t* site_of;
  const Activity::Kind* doing;
  const Vec2* pos;
  const Vec2* home;
  const float* power_draw;
  const float* next_sync;
  const float* next_call;
  float* battery;
  std::uint8_t* online;
  const float* power_out;
  std::size_t zones;
  SitePower* site_power;
  std::uint32_t sites;
  float t;
  float charge;
  float drain;
  float app_drain;
  float car_charge;
};

// Charges persons [begin, end), counting phone holders with charge at each site into `users` (one
// more entry for those at none) and writing the due phones to `due`, which has room for one more
// than the persons; returns how many are due. A function of its own: inlined into the caller, its
// columns and constants outnumbered the registers and the loop read them back from the stack.
[[gnu::noinline]] std::uint32_t charge_range(const ChargeColumns& columns, std::uint32_t begin,
                                             std::uint32_t end, std::uint32_t* due,
                                             std::uint32_t* users) {
  const std::uint8_t* const has_phone = columns.has_phone;
  const std::uint8_t* const state = columns.state;
  const std::uint8_t* const has_app = columns.has_app;
  const std::uint8_t* const driver = columns.driver;
  const std::uint16_t* const exited = columns.exited;
  const std::uint16_t* const zone = columns.zone;
  const std::uint32_t* const site_of = columns.site_of;
  const Activity::Kind* const doing = columns.doing;
  const Vec2* const pos = columns.pos;
  const Vec2* const home = columns.home;
  const float* const power_draw = columns.power_draw;
  const float* const next_sync = columns.next_sync;
  const float* const next_call = columns.next_call;
  float* const battery = columns.battery;
  std::uint8_t* const online = columns.online;
  const float* const power_out = columns.power_out;
  const std::size_t zones = columns.zones;
  const SitePower* const site_power = columns.site_power;
  const std::uint32_t sites = columns.sites;
  const float t = columns.t;
  const float charge = columns.charge;
  const float drain = columns.drain;
  const float app_drain = columns.app_drain;
  const float car_charge = columns.car_charge;
  std::uint32_t* out = due;
  for (std::uint32_t i = begin; i < end; ++i) {
    if (!has_phone[i] || state[i] == 2) {
      online[i] = 0;
      continue;
    }
    const std::uint32_t site = site_of[i];
    const float level = battery[i];
    // Whether the phone charges, as `update_battery` decides with `Sim::has_power`, by the same
    // rules of power.
    bool charging = false;
    if (exited[i] == kNoExit) {
      if (site != kNone && site >= sites) [[unlikely]] {
        index_out_of_range("site", site);
      }
      const std::uint32_t at = site == kNone ? sites : site;
      const SitePower& sp = site_power[at];
      // A site's users are its phone holders with charge before this step's charging.
      users[at] += level > 0.0f;
      if (state[i] == 0) {
        if (zone[i] >= zones) [[unlikely]] {
          index_out_of_range("zone", zone[i]);
        }
        const float power = power_out[zone[i]];
        charging = site == kNone ? home_has_power(doing[i] == Activity::Kind::Trip,
                                                  dist2(pos[i], home[i]), power_draw[i], power)
                                 : site_has_power(sp.code, sp.draw, power);
      }
    } else {
      charging = state[i] == 0;
    }
    // A free driver who can charge in the car does so on any trip, walking included.
    charging |= (state[i] == 0) & (driver[i] != 0) & (car_charge > power_draw[i]) &
                (doing[i] == Activity::Kind::Trip);
    const float charged = level + charge;
    const float drained = level - (has_app[i] ? app_drain : drain);
    float next = charging ? (charged < 1.0f ? charged : 1.0f) : (level > 0.0f ? drained : level);
    const bool flat = next <= 0.0f;
    next = flat ? 0.0f : next;
    battery[i] = next;
    online[i] = flat ? 0 : online[i];
    // Due as the turn loop has it: a sync, or a call not yet ahead. Written always, kept when due:
    // whether a phone is due follows no pattern a branch could learn.
    const bool sync_due = (has_app[i] != 0) & (t >= next_sync[i]);
    const bool wanted = sync_due | !(t < next_call[i]);
    *out = i;
    out += !flat & wanted;
  }
  return static_cast<std::uint32_t>(out - due);
}

#if QUELTA_CHARGE_AVX2

// Eight persons' entries of a column, a lane each.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i bytes_of(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(v)));
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i halves_of(const std::uint16_t* p) {
  return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i words_of(const std::uint32_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// All ones in the lanes of `a` equal to `b`.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i equal(__m256i a, std::uint32_t b) {
  return _mm256_cmpeq_epi32(a, _mm256_set1_epi32(static_cast<int>(b)));
}

// One bit per lane, of the lanes all ones.
[[gnu::target("avx2"), gnu::always_inline]] inline int lanes_of(__m256i mask) {
  return _mm256_movemask_ps(_mm256_castsi256_ps(mask));
}

// Per mask of eight lanes, the bytes of the lanes set all ones: keeps the flags of those lanes.
constexpr std::array<std::uint64_t, 256> kByteMasks = [] {
  std::array<std::uint64_t, 256> masks{};
  for (std::size_t m = 0; m < 256; ++m) {
    for (std::size_t b = 0; b < 8; ++b) {
      if ((m >> b) & 1) masks[m] |= std::uint64_t{0xff} << (8 * b);
    }
  }
  return masks;
}();

// How many persons ahead the eight-at-a-time pass asks for its columns: 128 and 512 measured
// slower than this.
constexpr std::uint32_t kChargeAhead = 256;

// Fifteen columns streamed side by side are more than the processor's own prefetching keeps
// ahead of: each is asked for a fixed distance ahead, once per group of `lanes` persons (positions
// take two lines for sixteen). Asking once per line of each column instead measured slower. Always
// inlined: GCC drops calls to a function that only prefetches.
[[gnu::always_inline]] inline void ask_for_columns(const ChargeColumns& c, std::uint32_t a,
                                                   std::uint32_t lanes) {
  __builtin_prefetch(c.pos + a);
  __builtin_prefetch(c.home + a);
  if (lanes > 8) {
    __builtin_prefetch(c.pos + a + 8);
    __builtin_prefetch(c.home + a + 8);
  }
  __builtin_prefetch(c.site_of + a);
  __builtin_prefetch(c.battery + a, 1);
  __builtin_prefetch(c.power_draw + a);
  __builtin_prefetch(c.next_sync + a);
  __builtin_prefetch(c.next_call + a);
  __builtin_prefetch(c.zone + a);
  __builtin_prefetch(c.exited + a);
  __builtin_prefetch(c.state + a);
  __builtin_prefetch(c.has_phone + a);
  __builtin_prefetch(c.has_app + a);
  __builtin_prefetch(c.driver + a);
  __builtin_prefetch(c.doing + a);
  __builtin_prefetch(c.online + a, 1);
}

// `charge_range` eight persons at a time, each lane as the plain loop takes one person: the same
// tests and the same float operations on each, so every battery comes out bit for bit. A group
// with a site or zone index out of range goes to the plain loop, which reports it.
[[gnu::target("avx2"), gnu::noinline]] std::uint32_t charge_range_avx2(const ChargeColumns& columns,
                                                                       std::uint32_t begin,
                                                                       std::uint32_t end,
                                                                       std::uint32_t* due,
                                                                       std::uint32_t* users) {
  const ChargeColumns& c = columns;
  const __m256i none = _mm256_set1_epi32(-1);
  const __m256i sites = _mm256_set1_epi32(static_cast<int>(c.sites));
  const __m256i zones = _mm256_set1_epi32(static_cast<int>(c.zones));
  const __m256 zero = _mm256_setzero_ps();
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 near_home = _mm256_set1_ps(400.0f);
  const __m256 t = _mm256_set1_ps(c.t);
  const __m256 charge = _mm256_set1_ps(c.charge);
  const __m256 drain = _mm256_set1_ps(c.drain);
  const __m256 app_drain = _mm256_set1_ps(c.app_drain);
  const __m256 car_charge = _mm256_set1_ps(c.car_charge);
  const auto* site_code = reinterpret_cast<const int*>(c.site_power);
  const auto* site_draw = reinterpret_cast<const float*>(
      reinterpret_cast<const char*>(c.site_power) + offsetof(SitePower, draw));
  static_assert(sizeof(SitePower) == 8 && offsetof(SitePower, code) == 0);
  std::uint32_t* out = due;
  std::uint32_t i = begin;
  for (; i + 8 <= end; i += 8) {
    if (const std::uint32_t a = i + kChargeAhead; a < end) ask_for_columns(c, a, 8);
    const __m256i state = bytes_of(c.state + i);
    const __m256i free = equal(state, 0);
    const __m256i active = _mm256_andnot_si256(
        _mm256_or_si256(equal(bytes_of(c.has_phone + i), 0), equal(state, 2)), none);
    const __m256i inside = _mm256_and_si256(active, equal(halves_of(c.exited + i), kNoExit));
    const __m256i site = words_of(c.site_of + i);
    const __m256i at_none = equal(site, kNone);
    const __m256i at_site = _mm256_andnot_si256(at_none, inside);
    const __m256i powered_here = _mm256_and_si256(inside, free);
    const __m256i zone = halves_of(c.zone + i);
    // Unsigned, site >= sites exactly where the larger of the two is the site.
    const __m256i bad_zone =
        _mm256_and_si256(powered_here, _mm256_cmpeq_epi32(_mm256_max_epu32(zone, zones), zone));
    const __m256i bad_site =
        _mm256_and_si256(at_site, _mm256_cmpeq_epi32(_mm256_max_epu32(site, sites), site));
    if (!_mm256_testz_si256(_mm256_or_si256(bad_site, bad_zone), none)) [[unlikely]] {
      out += charge_range(columns, i, i + 8, out, users);
      continue;
    }
    const __m256i at = _mm256_blendv_epi8(sites, site, at_site);
    const __m256 level = _mm256_loadu_ps(c.battery + i);
    const __m256 has_charge = _mm256_cmp_ps(level, zero, _CMP_GT_OQ);
    // A site's users are its phone holders with charge before this step's charging.
    const __m256i counted = _mm256_and_si256(inside, _mm256_castps_si256(has_charge));
    for (int m = lanes_of(_mm256_and_si256(counted, at_site)); m != 0; m &= m - 1) {
      ++users[c.site_of[i +
                        static_cast<std::uint32_t>(std::countr_zero(static_cast<unsigned>(m)))]];
    }
    users[c.sites] += static_cast<std::uint32_t>(
        std::popcount(static_cast<unsigned>(lanes_of(_mm256_and_si256(counted, at_none)))));

    const __m256 power =
        _mm256_mask_i32gather_ps(zero, c.power_out, zone, _mm256_castsi256_ps(powered_here), 4);
    const __m256i code = _mm256_and_si256(
        _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), site_code, at, at_site, 8),
        _mm256_set1_epi32(0xff));
    const __m256 draw =
        _mm256_mask_i32gather_ps(zero, site_draw, at, _mm256_castsi256_ps(at_site), 8);
    const __m256i on_trip = equal(bytes_of(reinterpret_cast<const std::uint8_t*>(c.doing) + i),
                                  static_cast<std::uint32_t>(Activity::Kind::Trip));
    const __m256 power_draw = _mm256_loadu_ps(c.power_draw + i);
    // dist2 of each person's position and home: the squares of a person side by side, summed
    // pairwise, which puts the persons' sums in the order 0 1 4 5 2 3 6 7.
    const __m256 pos0 = _mm256_loadu_ps(reinterpret_cast<const float*>(c.pos + i));
    const __m256 pos1 = _mm256_loadu_ps(reinterpret_cast<const float*>(c.pos + i + 4));
    const __m256 home0 = _mm256_loadu_ps(reinterpret_cast<const float*>(c.home + i));
    const __m256 home1 = _mm256_loadu_ps(reinterpret_cast<const float*>(c.home + i + 4));
    const __m256 d0 = _mm256_sub_ps(pos0, home0);
    const __m256 d1 = _mm256_sub_ps(pos1, home1);
    const __m256 paired = _mm256_hadd_ps(_mm256_mul_ps(d0, d0), _mm256_mul_ps(d1, d1));
    const __m256 dist2 =
        _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(paired), _MM_SHUFFLE(3, 1, 2, 0)));
    const __m256i at_home = _mm256_andnot_si256(
        on_trip, _mm256_castps_si256(_mm256_and_ps(_mm256_cmp_ps(dist2, near_home, _CMP_NGE_UQ),
                                                   _mm256_cmp_ps(power_draw, power, _CMP_GE_OQ))));
    const __m256i site_lit = _mm256_or_si256(
        equal(code, kSitePowered),
        _mm256_and_si256(equal(code, kSiteByDraw),
                         _mm256_castps_si256(_mm256_cmp_ps(power, draw, _CMP_LE_OQ))));
    const __m256i placed_charge = _mm256_blendv_epi8(site_lit, at_home, at_none);
    // Inside the area a free phone charges where there is power, outside wherever it is free.
    const __m256i charging_inside = _mm256_and_si256(powered_here, placed_charge);
    const __m256i charging_outside = _mm256_andnot_si256(inside, free);
    // A free driver who can charge in the car does so on any trip, walking included.
    const __m256i in_car = _mm256_and_si256(
        _mm256_and_si256(free, on_trip),
        _mm256_andnot_si256(
            equal(bytes_of(c.driver + i), 0),
            _mm256_castps_si256(_mm256_cmp_ps(car_charge, power_draw, _CMP_GT_OQ))));
    const __m256 charging = _mm256_castsi256_ps(
        _mm256_or_si256(_mm256_or_si256(charging_inside, charging_outside), in_car));

    const __m256i app = _mm256_andnot_si256(equal(bytes_of(c.has_app + i), 0), none);
    const __m256 charged = _mm256_min_ps(_mm256_add_ps(level, charge), one);
    const __m256 drained =
        _mm256_sub_ps(level, _mm256_blendv_ps(drain, app_drain, _mm256_castsi256_ps(app)));
    __m256 next = _mm256_blendv_ps(_mm256_blendv_ps(level, drained, has_charge), charged, charging);
    const __m256 flat = _mm256_cmp_ps(next, zero, _CMP_LE_OQ);
    next = _mm256_andnot_ps(flat, next);
    _mm256_storeu_ps(c.battery + i, _mm256_blendv_ps(level, next, _mm256_castsi256_ps(active)));
    const __m256i usable = _mm256_andnot_si256(_mm256_castps_si256(flat), active);
    const int usable_lanes = lanes_of(usable);
    std::uint64_t online;
    std::memcpy(&online, c.online + i, sizeof online);
    online &= kByteMasks[static_cast<std::size_t>(usable_lanes)];
    std::memcpy(c.online + i, &online, sizeof online);
    // Due as the turn loop has it: a sync, or a call not yet ahead.
    const __m256 sync_due = _mm256_and_ps(
        _mm256_castsi256_ps(app), _mm256_cmp_ps(t, _mm256_loadu_ps(c.next_sync + i), _CMP_GE_OQ));
    const __m256 wanted =
        _mm256_or_ps(sync_due, _mm256_cmp_ps(t, _mm256_loadu_ps(c.next_call + i), _CMP_NLT_UQ));
    for (int m = usable_lanes & _mm256_movemask_ps(wanted); m != 0; m &= m - 1) {
      *out++ = i + static_cast<std::uint32_t>(std::countr_zero(static_cast<unsigned>(m)));
    }
  }
  out += charge_range(columns, i, end, out, users);
  return static_cast<std::uint32_t>(out - due);
}

// Sixteen persons' entries of a byte column.
[[gnu::target("avx512f,avx512bw,avx512vl"), gnu::always_inline]] inline __m128i sixteen_bytes(
    const void* p) {
  return _mm_loadu_si128(static_cast<const __m128i*>(p));
}

// The lanes of sixteen persons' bytes equal to `b`, one bit a person.
[[gnu::target("avx512f,avx512bw,avx512vl"), gnu::always_inline]] inline __mmask16 bytes_equal(
    const void* p, std::uint8_t b) {
  return _mm_cmpeq_epi8_mask(sixteen_bytes(p), _mm_set1_epi8(static_cast<char>(b)));
}

// `charge_range` sixteen persons at a time, each lane as the plain loop takes one person: the
// same tests and the same float operations on each, so every battery comes out bit for bit. The
// tests end in masks of one bit a person, which take neither vectors nor blends. A group with a
// site or zone index out of range goes to the plain loop, which reports it.
[[gnu::target("avx512f,avx512bw,avx512vl"), gnu::noinline]] std::uint32_t charge_range_avx512(
    const ChargeColumns& columns, std::uint32_t begin, std::uint32_t end, std::uint32_t* due,
    std::uint32_t* users) {
  const ChargeColumns& c = columns;
  // Every lane, for the forms that take a mask: the plain ones leave their unused input
  // undefined, which the compiler takes for a read of an unset value.
  constexpr __mmask16 kAllLanes = 0xffff;
  constexpr __mmask8 kEightLanes = 0xff;
  const __m512i sites = _mm512_set1_epi32(static_cast<int>(c.sites));
  const __m512i zones = _mm512_set1_epi32(static_cast<int>(c.zones));
  const __m512i none = _mm512_set1_epi32(static_cast<int>(kNone));
  const __m512i code_byte = _mm512_set1_epi32(0xff);
  const __m512i powered = _mm512_set1_epi32(kSitePowered);
  const __m512i by_draw = _mm512_set1_epi32(kSiteByDraw);
  const __m256i no_exit = _mm256_set1_epi16(static_cast<short>(kNoExit));
  const __m512 zero = _mm512_setzero_ps();
  const __m512 one = _mm512_set1_ps(1.0f);
  const __m512 near_home = _mm512_set1_ps(400.0f);
  const __m512 t = _mm512_set1_ps(c.t);
  const __m512 charge = _mm512_set1_ps(c.charge);
  const __m512 drain = _mm512_set1_ps(c.drain);
  const __m512 app_drain = _mm512_set1_ps(c.app_drain);
  const __m512 car_charge = _mm512_set1_ps(c.car_charge);
  // The x and the y of sixteen positions held as two vectors of eight persons each.
  const __m512i xs = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  const __m512i ys = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
  const __m512i lane = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  // A site's entry: its code in the low byte of the first half, its draw the second half.
  static_assert(sizeof(SitePower) == 8 && offsetof(SitePower, code) == 0 &&
                offsetof(SitePower, draw) == 4);
  const bool few_zones = c.zones <= 16;
  const __m512 zone_power =
      few_zones ? _mm512_maskz_loadu_ps(static_cast<__mmask16>((1u << c.zones) - 1), c.power_out)
                : zero;
  std::uint32_t* out = due;
  std::uint32_t i = begin;
  for (; i + 16 <= end; i += 16) {
    if (const std::uint32_t a = i + kChargeAhead; a < end) ask_for_columns(c, a, 16);
    const __m128i state = sixteen_bytes(c.state + i);
    const __mmask16 free = _mm_cmpeq_epi8_mask(state, _mm_setzero_si128());
    const __mmask16 active = static_cast<__mmask16>(
        ~(bytes_equal(c.has_phone + i, 0) | _mm_cmpeq_epi8_mask(state, _mm_set1_epi8(2))));
    const __mmask16 inside =
        active & _mm256_cmpeq_epi16_mask(
                     _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.exited + i)), no_exit);
    const __m512i site = _mm512_loadu_si512(c.site_of + i);
    const __mmask16 at_none = _mm512_cmpeq_epi32_mask(site, none);
    const __mmask16 at_site = inside & static_cast<__mmask16>(~at_none);
    const __mmask16 powered_here = inside & free;
    const __m512i zone = _mm512_maskz_cvtepu16_epi32(
        kAllLanes, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.zone + i)));
    const __mmask16 bad = (powered_here & _mm512_cmpge_epu32_mask(zone, zones)) |
                          (at_site & _mm512_cmpge_epu32_mask(site, sites));
    if (bad != 0) [[unlikely]] {
      out += charge_range(columns, i, i + 16, out, users);
      continue;
    }
    const __m512 level = _mm512_loadu_ps(c.battery + i);
    const __mmask16 has_charge = _mm512_cmp_ps_mask(level, zero, _CMP_GT_OQ);
    // A site's users are its phone holders with charge before this step's charging.
    const __mmask16 counted = inside & has_charge;
    for (unsigned m = counted & at_site; m != 0; m &= m - 1) {
      ++users[c.site_of[i + static_cast<std::uint32_t>(std::countr_zero(m))]];
    }
    users[c.sites] +=
        static_cast<std::uint32_t>(std::popcount(static_cast<unsigned>(counted & at_none)));

    // A zone's power from the register that holds them all where there are few zones: a group's
    // zones lie in range once it got here.
    const __m512 power = few_zones
                             ? _mm512_maskz_permutexvar_ps(powered_here, zone, zone_power)
                             : _mm512_mask_i32gather_ps(zero, powered_here, zone, c.power_out, 4);
    // Each site's code and draw in one read of its entry, eight persons a gather, then parted.
    const __m512i entries0 = _mm512_mask_i32gather_epi64(
        _mm512_setzero_si512(), static_cast<__mmask8>(at_site),
        _mm512_maskz_extracti64x4_epi64(kEightLanes, site, 0), c.site_power, 8);
    const __m512i entries1 = _mm512_mask_i32gather_epi64(
        _mm512_setzero_si512(), static_cast<__mmask8>(at_site >> 8),
        _mm512_maskz_extracti64x4_epi64(kEightLanes, site, 1), c.site_power, 8);
    const __m512i code =
        _mm512_and_si512(_mm512_permutex2var_epi32(entries0, xs, entries1), code_byte);
    const __m512 draw = _mm512_castsi512_ps(_mm512_permutex2var_epi32(entries0, ys, entries1));
    const __mmask16 on_trip =
        bytes_equal(c.doing + i, static_cast<std::uint8_t>(Activity::Kind::Trip));
    const __m512 power_draw = _mm512_loadu_ps(c.power_draw + i);
    // dist2 of each person's position and home: the x squares plus the y squares.
    const auto* pos = reinterpret_cast<const float*>(c.pos + i);
    const auto* home = reinterpret_cast<const float*>(c.home + i);
    const __m512 d0 = _mm512_sub_ps(_mm512_loadu_ps(pos), _mm512_loadu_ps(home));
    const __m512 d1 = _mm512_sub_ps(_mm512_loadu_ps(pos + 16), _mm512_loadu_ps(home + 16));
    const __m512 sq0 = _mm512_mul_ps(d0, d0);
    const __m512 sq1 = _mm512_mul_ps(d1, d1);
    const __m512 dist2 =
        _mm512_add_ps(_mm512_permutex2var_ps(sq0, xs, sq1), _mm512_permutex2var_ps(sq0, ys, sq1));
    const __mmask16 at_home = static_cast<__mmask16>(~on_trip) &
                              _mm512_cmp_ps_mask(dist2, near_home, _CMP_NGE_UQ) &
                              _mm512_cmp_ps_mask(power_draw, power, _CMP_GE_OQ);
    const __mmask16 site_lit =
        _mm512_cmpeq_epi32_mask(code, powered) |
        _mm512_mask_cmp_ps_mask(_mm512_cmpeq_epi32_mask(code, by_draw), power, draw, _CMP_LE_OQ);
    const __mmask16 placed_charge = (at_none & at_home) | (~at_none & site_lit);
    // Inside the area a free phone charges where there is power, outside wherever it is free.
    const __mmask16 charging_inside = powered_here & placed_charge;
    const __mmask16 charging_outside = free & static_cast<__mmask16>(~inside);
    // A free driver who can charge in the car does so on any trip, walking included.
    const __mmask16 in_car = free & on_trip &
                             static_cast<__mmask16>(~bytes_equal(c.driver + i, 0)) &
                             _mm512_cmp_ps_mask(car_charge, power_draw, _CMP_GT_OQ);
    const __mmask16 charging = charging_inside | charging_outside | in_car;

    const __mmask16 app = static_cast<__mmask16>(~bytes_equal(c.has_app + i, 0));
    const __m512 charged = _mm512_maskz_min_ps(kAllLanes, _mm512_add_ps(level, charge), one);
    const __m512 drained = _mm512_sub_ps(level, _mm512_mask_blend_ps(app, drain, app_drain));
    __m512 next =
        _mm512_mask_blend_ps(charging, _mm512_mask_blend_ps(has_charge, level, drained), charged);
    const __mmask16 flat = _mm512_cmp_ps_mask(next, zero, _CMP_LE_OQ);
    next = _mm512_mask_blend_ps(flat, next, zero);
    _mm512_mask_storeu_ps(c.battery + i, active, next);
    const __mmask16 usable = active & static_cast<__mmask16>(~flat);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(c.online + i),
                     _mm_maskz_mov_epi8(usable, sixteen_bytes(c.online + i)));
    // Due as the turn loop has it: a sync, or a call not yet ahead. The due persons' indices are
    // packed to the front of a vector stored whole: the list has room for every person of the
    // range and one more, so the lanes past the due ones land where later entries go.
    const __mmask16 sync_due =
        _mm512_mask_cmp_ps_mask(app, t, _mm512_loadu_ps(c.next_sync + i), _CMP_GE_OQ);
    const __mmask16 wanted =
        sync_due | _mm512_cmp_ps_mask(t, _mm512_loadu_ps(c.next_call + i), _CMP_NLT_UQ);
    const __mmask16 listed = usable & wanted;
    _mm512_storeu_si512(
        out, _mm512_maskz_compress_epi32(
                 listed, _mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(i)), lane)));
    out += std::popcount(static_cast<unsigned>(listed));
  }
  out += charge_range(columns, i, end, out, users);
  return static_cast<std::uint32_t>(out - due);
}

#endif

using ChargeKernel = std::uint32_t (*)(const ChargeColumns&, std::uint32_t, std::uint32_t,
                                       std::uint32_t*, std::uint32_t*);

// The pass for persons `lanes` at a time.
ChargeKernel charge_kernel(std::uint32_t lanes) {
#if QUELTA_CHARGE_AVX2
  if (lanes == 16) return charge_range_avx512;
  if (lanes == 8) return charge_range_avx2;
#endif
  if (lanes != 1) fatal("no charging pass takes " + std::to_string(lanes) + " persons at a time");
  return charge_range;
}

}  // namespace

bool charges_by_eights() {
#if QUELTA_CHARGE_AVX2
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
#else
  return false;
#endif
}

bool charges_by_sixteens() {
#if QUELTA_CHARGE_AVX2
  static const bool avx512 = __builtin_cpu_supports("avx512f") &&
                             __builtin_cpu_supports("avx512bw") &&
                             __builtin_cpu_supports("avx512vl");
  return avx512;
#else
  return false;
#endif
}

void charge_phones(Sim& w) {
  charge_phones_by(w, charges_by_sixteens() ? 16 : charges_by_eights() ? 8 : 1);
}

void charge_phones_by(Sim& w, std::uint32_t lanes) {
  CommScratch& s = w.comm_scratch;
  // Site power as `Sim::has_power` reads it, once per site instead of once per person there.
  // One more, dark entry for persons at no site, so the pass reads the table for everybody.
  s.site_power.assign(w.sites.size() + 1, SitePower{});
  for (std::size_t k = 0; k < w.sites.size(); ++k) s.site_power[k] = site_power(w.sites[k], w.t);

  People& people = w.people;
  const BehaviorSpec& b = w.spec.behavior;
  const float dt = w.dt;
  ChargeColumns columns{};
  columns.has_phone = people.has_phone.data();
  columns.state = people.state.data();
  columns.has_app = people.has_app.data();
  columns.driver = people.driver.data();
  columns.exited = people.exited.data();
  columns.zone = people.zone.data();
  columns.site_of = people.site.data();
  columns.doing = people.doing.data();
  columns.pos = people.pos.data();
  columns.home = people.home.data();
  columns.power_draw = people.power_draw.data();
  columns.next_sync = people.next_sync.data();
  columns.next_call = people.next_call.data();
  columns.battery = people.battery.data();
  columns.online = people.online.data();
  columns.power_out = w.power_out_now.data();
  columns.zones = w.power_out_now.size();
  columns.site_power = s.site_power.data();
  columns.sites = static_cast<std::uint32_t>(w.sites.size());
  columns.t = w.t;
  // The rates as update_battery computes them, in the same float operations.
  columns.charge = static_cast<float>(b.charge_per_h) * dt / 60.0f;
  columns.drain = static_cast<float>(b.drain_per_h) * dt / 60.0f;
  columns.app_drain = columns.drain + static_cast<float>(b.mesh_drain_per_h) * dt / 60.0f;
  columns.car_charge = static_cast<float>(b.car_charge);

  // Each person's phone depends on nothing of anybody else, so chunks of persons charge at once.
  // The due list is the chunks' lists in chunk order, which is person order, and a site's users
  // are an integer sum over the chunks: neither depends on where the chunks are cut.
  const std::size_t n = people.size();
  const std::size_t sites = w.sites.size();
  const std::size_t chunk = chunk_for(n, w.step_threads);
  const std::size_t chunks = chunk_count(n, chunk);
  const std::size_t stride = (sites + 1 + 15) / 16 * 16;
  if (s.due_of_chunk.size() < chunks) s.due_of_chunk.resize(chunks);
  s.due_count_of_chunk.assign(chunks, 0);
  s.users_of_chunk.assign(chunks * stride, 0);
  const ChargeKernel kernel = charge_kernel(lanes);
  for_each_chunk(w.step_threads, n, chunk, [&](std::size_t c, std::size_t begin, std::size_t end) {
    std::vector<std::uint32_t>& part = s.due_of_chunk[c];
    // Room for every person of the chunk and the one write past the last due.
    if (part.size() < end - begin + 1) part.resize(end - begin + 1);
    s.due_count_of_chunk[c] =
        kernel(columns, static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end),
               part.data(), s.users_of_chunk.data() + c * stride);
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
