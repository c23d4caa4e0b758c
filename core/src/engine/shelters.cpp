// Shelters: who is present, stocks running down, shortage episodes and their alerts, and the
// staff's reports of needs, surpluses and rosters, which start on the shelter's own board.
#include "engine/shelters.h"

// SSE2 is part of the x86-64 baseline; other targets use the plain per-person test.
#if defined(__SSE2__)
#define QUELTA_PRESENCE_SSE2 1
#include <emmintrin.h>
#else
#define QUELTA_PRESENCE_SSE2 0
#endif

#include <algorithm>
#include <bit>
#include <string>

#include "engine/boards.h"
#include "util/fatal.h"
#include "util/number_format.h"

namespace quelta {
namespace {

constexpr float kAlertAfter = 720.0f;  // an outage this old raises its alert
constexpr float kReportAge = 720.0f;   // a standing need report this old is repeated
constexpr float kRosterEvery = 1440.0f;

#if QUELTA_PRESENCE_SSE2
// Whether each of the 16 persons from `i` counts as present, one bit a person: at a site, not
// dead, inside the area and an inhabitant.
std::uint32_t counted_mask(const People& people, std::uint32_t i) {
  auto load = [](const void* at) { return _mm_loadu_si128(static_cast<const __m128i*>(at)); };
  const __m128i state = load(people.state.data() + i);
  const __m128i role = load(people.role.data() + i);
  const __m128i no_exit = _mm_set1_epi16(static_cast<std::int16_t>(kNoExit));
  const __m128i inside =
      _mm_packs_epi16(_mm_cmpeq_epi16(load(people.exited.data() + i), no_exit),
                      _mm_cmpeq_epi16(load(people.exited.data() + i + 8), no_exit));
  const __m128i none = _mm_set1_epi32(static_cast<std::int32_t>(kNone));
  const std::uint32_t* site = people.site.data() + i;
  const __m128i nowhere = _mm_packs_epi16(
      _mm_packs_epi32(_mm_cmpeq_epi32(load(site), none), _mm_cmpeq_epi32(load(site + 4), none)),
      _mm_packs_epi32(_mm_cmpeq_epi32(load(site + 8), none),
                      _mm_cmpeq_epi32(load(site + 12), none)));
  const __m128i dead = _mm_cmpeq_epi8(state, _mm_set1_epi8(2));
  const auto last_inhabitant = static_cast<char>(AgentKind::staff);
  const __m128i inhabitant =
      _mm_cmpeq_epi8(_mm_min_epu8(role, _mm_set1_epi8(last_inhabitant)), role);
  const __m128i counted =
      _mm_andnot_si128(_mm_or_si128(nowhere, dead), _mm_and_si128(inside, inhabitant));
  return static_cast<std::uint32_t>(_mm_movemask_epi8(counted));
}
#endif

// Lists who is present at each site, in person order. Most runs of 16 persons hold some who count
// and some who do not, with no pattern a branch predictor could follow, so the tests are made for
// 16 persons at once and only those who count are visited.
void count_presence(Sim& w) {
  for (Site& s : w.sites) s.occupants.clear();
  const People& people = w.people;
  const std::uint32_t* site = people.site.data();
  const auto persons = static_cast<std::uint32_t>(people.size());
  const auto sites = static_cast<std::uint32_t>(w.sites.size());
  auto file = [&](std::uint32_t i) {
    if (site[i] >= sites) [[unlikely]] {
      index_out_of_range("site", site[i]);
    }
    w.sites[site[i]].occupants.push_back(i);
  };
  std::uint32_t i = 0;
#if QUELTA_PRESENCE_SSE2
  for (; i + 16 <= persons; i += 16) {
    for (std::uint32_t m = counted_mask(people, i); m != 0; m &= m - 1) {
      file(i + static_cast<std::uint32_t>(std::countr_zero(m)));
    }
  }
#endif
  for (; i < persons; ++i) {
    if (site[i] != kNone && people.state[i] != 2 && people.exited[i] == kNoExit &&
        is_inhabitant(people.role[i])) {
      file(i);
    }
  }
  for (Site& s : w.sites) s.present = static_cast<std::uint32_t>(s.occupants.size());
}

std::uint32_t dry_shelters(const Sim& w) {
  std::uint32_t n = 0;
  for (const Site& s : w.sites) {
    if (s.kind == SiteKind::shelter && s.present > 0 && s.water <= 0) ++n;
  }
  return n;
}

std::string named(const Site& s, const char* what) { return s.name + what; }

std::string with_people(const Site& s, const char* what, std::uint32_t people) {
  return s.name + what + std::to_string(people) + "人）";
}

bool old_report(const Sim& w, std::uint32_t msg) {
  return msg == kNone || w.t - w.messages[msg].t_created >= kReportAge;
}

void run_shelter(Sim& w, std::uint32_t index, std::uint32_t dry) {
  Site& s = w.sites[index];
  s.peak = std::max(s.peak, s.present);
  if (s.present == 0) return;  // an empty shelter stands still until people return
  const SupplySpec& supply = w.spec.supply;
  const float t = w.t;
  const std::uint32_t present = s.present;
  const double need_water = present * supply.water_l_per_person_day;
  const double need_food = present * supply.food_per_person_day;

  s.water = std::max(s.water - need_water * w.dt / 1440.0, 0.0);
  s.food = std::max(s.food - need_food * w.dt / 1440.0, 0.0);

  if (s.water <= 0 && s.water_out_since == kInf) {
    s.water_out_since = t;
  } else if (s.water > 0 && s.water_out_since != kInf) {
    s.water_out_hours += (t - s.water_out_since) / 60.0f;
    s.water_out_since = kInf;
    s.water_alerted = false;
  }
  if (s.food > 0) {
    s.food_out_since = kInf;
    s.food_alerted = false;
  } else if (s.food_out_since == kInf) {
    s.food_out_since = t;
  }

  if (t - kAlertAfter >= s.water_out_since && !s.water_alerted) {
    s.water_alerted = true;
    w.raise_event(EventKind::water_shortage, s.pos,
                  with_people(s, ": 水が12時間以上尽きている（", present), present);
  }
  if (t - kAlertAfter >= s.food_out_since && !s.food_alerted) {
    s.food_alerted = true;
    w.raise_event(EventKind::food_shortage, s.pos,
                  with_people(s, ": 食料が12時間以上尽きている（", present), present);
  }

  if (s.water < need_water && old_report(w, s.need_water_msg)) {
    s.need_water_msg =
        w.staff_report(index, MsgKind::need_water, with_people(s, ": 水が不足（", present));
    s.surplus_msg = kNone;
  } else if (s.water > 2 * need_water && s.need_water_msg != kNone) {
    s.need_water_msg = kNone;
  }
  if (s.food < need_food && old_report(w, s.need_food_msg)) {
    s.need_food_msg =
        w.staff_report(index, MsgKind::need_food, with_people(s, ": 食料が不足（", present));
  } else if (s.food > 2 * need_food && s.need_food_msg != kNone) {
    s.need_food_msg = kNone;
  }
  if (s.water > supply.surplus_days * need_water && s.surplus_msg == kNone && s.deliveries > 0) {
    s.surplus_msg = w.staff_report(index, MsgKind::surplus, named(s, ": 水・物資が余っている"));
  } else if (s.water < 2 * need_water) {
    s.surplus_msg = kNone;
  }

  if (present > 2 && t - s.last_roster_t >= kRosterEvery && t >= s.open_t + 60.0f) {
    s.last_roster_t = t;
    std::vector<std::uint32_t> members = s.occupants;
    members.insert(members.end(), s.pending_roster.begin(), s.pending_roster.end());
    s.pending_roster.clear();
    std::sort(members.begin(), members.end());
    members.erase(std::unique(members.begin(), members.end()), members.end());
    const std::string text = s.name + ": 避難者" + std::to_string(present) + "人の名簿";
    const std::uint32_t roster = w.staff_report(index, MsgKind::roster, text);
    w.messages[roster].members = std::move(members);
  }

  // Water piling up here just after a delivery while other shelters are dry. Without any daily
  // need there are no days of stock to tell, and so no alert.
  if (need_water > 0 && s.water > need_water * supply.surplus_days * 1.5 && s.deliveries > 0 &&
      dry > 0 && t - s.last_concentration_t > 1440.0f && t - s.last_delivery_t < 60.0f) {
    s.last_concentration_t = t;
    ++w.counters.concentration_events;
    std::string text = s.name + ": 水が";
    append_fixed(text, s.water / need_water, 1);
    text += "日分に積み上がる一方、" + std::to_string(dry) + "か所の避難所で水が尽きている";
    w.raise_event(EventKind::supply_concentration, s.pos, std::move(text), dry);
  }
}

}  // namespace

void run_shelters(Sim& w) {
  count_presence(w);
  const std::uint32_t dry = dry_shelters(w);
  for (std::uint32_t i = 0; i < w.sites.size(); ++i) {
    if (w.sites[i].kind == SiteKind::shelter) run_shelter(w, i, dry);
  }
}

std::uint32_t Sim::staff_report(std::uint32_t site, MsgKind kind, std::string text) {
  const Site& s = checked_at(sites, site, "site");
  const std::uint32_t m = new_message(kind, s.pos, s.zone, std::move(text));
  messages[m].site = site;
  messages[m].value = static_cast<float>(s.present);
  pin_on_board(sites[site], m);
  for (std::uint32_t member : s.staff) {
    if (people.site[member] == site) deliver(member, m, Channel::seen);
  }
  return m;
}

}  // namespace quelta
