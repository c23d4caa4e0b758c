/*
 * Builds the end-of-run summary from the world's counters, trapped cases, messages, people, sites
 * and events, and turns it into the named metrics the sweep compares. Delays are gathered as
 * minute samples per kind of case and reduced by delay_stat to a count, a reached count, and a
 * median and 90th percentile in hours by rounded rank. Safety shares come from share_at, which
 * counts the selected people at fixed checkpoints and leaves a checkpoint beyond the clock absent.
 * metrics() turns absent values into NaN and divides by at least one, so an empty denominator
 * gives 0.
 */
#include "metrics/run_summary.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "sim/world.h"

namespace quelta {
namespace {

constexpr float kDay = 1440.0f;
constexpr float kThreeDays = 4320.0f;
constexpr float kWeek = 10080.0f;

float share(std::uint32_t part, std::uint32_t whole) {
  return whole == 0 ? 0.0f : static_cast<float>(part) / static_cast<float>(whole);
}

// Rank of a quantile among n sorted samples: round(q × (n − 1)) in f32, halves away from zero.
std::size_t rank(float q_times_n_minus_1) {
  // For four samples the median rank is 0.5 × 3 = 1.5, which rounds to 2, the third smallest, and
  // the 90th percentile rank 2.7 rounds to 3. With no samples the rank is round(−0.5) = −1, which
  // is clamped to 0 here, and hours_at then finds no sample.
  const float r = std::round(q_times_n_minus_1);
  return r < 0.0f ? 0 : static_cast<std::size_t>(r);
}

std::optional<float> hours_at(const std::vector<float>& sorted, std::size_t index) {
  if (index >= sorted.size()) return std::nullopt;
  return sorted[index] / 60.0f;
}

// The delays from creation to operations of every message of the kinds.
DelayStat to_ops(const Sim& w, std::initializer_list<MsgKind> kinds) {
  std::vector<float> samples;
  std::uint32_t count = 0;
  for (const Message& m : w.messages) {
    if (std::find(kinds.begin(), kinds.end(), m.kind) == kinds.end()) continue;
    // Every message of the kinds counts toward count, but only one that reached operations adds a
    // sample, so reached can be below count.
    ++count;
    if (m.t_ops != kInf) samples.push_back(m.t_ops - m.t_created);
  }
  return delay_stat(std::move(samples), count);
}

// Share of the people selected by `counts` whose time `of` is at or before `checkpoint`; absent
// when the checkpoint lies beyond the world's clock, which the run never reached.
template <class Counts, class Time>
std::optional<float> share_at(const Sim& w, float checkpoint, Counts counts, Time of) {
  if (checkpoint > w.t) return std::nullopt;
  std::uint32_t whole = 0, part = 0;
  const People& people = w.people;
  for (std::size_t i = 0; i < people.size(); ++i) {
    // Persons in state 2 are left out of both the whole and the part.
    if (people.state[i] == 2 || !counts(people, i)) continue;
    ++whole;
    part += of(people[i]) <= checkpoint;
  }
  return share(part, whole);
}

bool with_family_outside(const People& people, std::size_t i) {
  return is_inhabitant(people.role[i]) && people[i].family_outside;
}
bool resident_or_student(const People& people, std::size_t i) {
  return people.role[i] == AgentKind::resident || people.role[i] == AgentKind::student;
}
float family_t(const Person& p) { return p.anpi_family_t; }
float hq_t(const Person& p) { return p.anpi_hq_t; }

}  // namespace

DelayStat delay_stat(std::vector<float> samples_min, std::uint32_t count) {
  std::sort(samples_min.begin(), samples_min.end());
  const float n = static_cast<float>(samples_min.size());
  DelayStat d;
  d.count = count;
  d.reached = static_cast<std::uint32_t>(samples_min.size());
  d.median_h = hours_at(samples_min, rank(0.5f * (n - 1.0f)));
  d.p90_h = hours_at(samples_min, rank((n - 1.0f) * 0.9f));
  return d;
}

RunSummary run_summary(const Sim& w) {
  const float end = w.t;
  const Counters& c = w.counters;
  RunSummary s;
  s.adoption = w.params.adoption;
  s.seed = w.params.seed;
  // Counts every inhabitant, whatever the state; share_at and the series' population leave state 2
  // out.
  for (std::size_t i = 0; i < w.people.size(); ++i) {
    if (!is_inhabitant(w.people.role[i])) continue;
    ++s.population;
    s.app_users += w.people.has_app[i];
  }
  s.trapped = static_cast<std::uint32_t>(w.trapped.size());
  s.trapped_dead = c.trapped_dead;
  s.rescued_by_team = c.rescued_by_team;
  s.rescued_by_neighbors = c.rescued_by_neighbors;
  s.found_by_search = c.found_by_search;

  // Every rescue request is created at minute 0, so its arrival time is also its delay.
  std::vector<float> to_hq;
  for (const TrappedCase& tc : w.trapped) {
    if (tc.msg == kNone) continue;
    const Message& m = w.messages[tc.msg];
    // The earlier of reaching headquarters or operations is the arrival. A case with no message,
    // or one that reached neither, adds no sample but still counts among the s.trapped cases
    // passed as count.
    const float first = std::min(m.t_hq, m.t_ops);
    if (first != kInf) to_hq.push_back(first);
  }
  s.trapped_to_hq = delay_stat(std::move(to_hq), s.trapped);
  s.needs_to_ops = to_ops(w, {MsgKind::need_water, MsgKind::need_food});
  s.road_cut_to_ops = to_ops(w, {MsgKind::road_cut});
  s.isolated_to_ops = to_ops(w, {MsgKind::isolated});

  s.anpi_24h = share_at(w, kDay, with_family_outside, family_t);
  s.anpi_72h = share_at(w, kThreeDays, with_family_outside, family_t);
  s.anpi_7d = share_at(w, kWeek, with_family_outside, family_t);
  // The checkpoint here is the clock itself, so share_at never returns absent and the dereference
  // holds; the same is true at the headquarters share below.
  s.anpi_end = *share_at(w, end, with_family_outside, family_t);
  s.anpi_hq_24h = share_at(w, kDay, resident_or_student, hq_t);
  s.anpi_hq_72h = share_at(w, kThreeDays, resident_or_student, hq_t);
  s.anpi_hq_end = *share_at(w, end, resident_or_student, hq_t);

  s.tsunami_exposed = c.tsunami_exposed;
  s.tsunami_exposed_unwarned = c.tsunami_exposed_unwarned;
  // With nobody exposed this is 1. With 10 exposed and 3 of them unwarned it is 1 − 0.3 = 0.7.
  s.warned_at_arrival =
      c.tsunami_exposed > 0 ? 1.0f - share(c.tsunami_exposed_unwarned, c.tsunami_exposed) : 1.0f;

  for (const Site& site : w.sites) {
    // Closed spells are already summed in water_out_hours; a spell still open at the end adds the
    // time from its start, converted from minutes. A spell open since minute 3000 with the clock
    // at 3600 adds 10 hours.
    double hours = site.water_out_hours;
    if (site.water_out_since != kInf)
      hours += static_cast<double>((end - site.water_out_since) / 60.0f);
    s.shortage_shelter_hours += hours;
  }
  s.concentration_events = c.concentration_events;
  s.fake_dispatches = c.fake_dispatches;
  s.unknown_cut_hits = c.unknown_cut_hits;
  s.wasted_vehicle_hours = c.wasted_vehicle_min / 60.0;

  // Each kind's events are counted by indexing with the kind. Kinds with no event are left out of
  // events_by_kind, and the pairs are then sorted by label bytes, then by count.
  std::array<std::uint32_t, kEventKindCount> by_kind{};
  for (const Event& e : w.events) ++by_kind[static_cast<std::size_t>(e.kind)];
  s.isolated_unknown_events = by_kind[static_cast<std::size_t>(EventKind::isolated_unknown)];
  s.shelters_unknown_events = by_kind[static_cast<std::size_t>(EventKind::shelter_unknown)];
  for (std::size_t k = 0; k < by_kind.size(); ++k) {
    if (by_kind[k] == 0) continue;
    s.events_by_kind.emplace_back(event_kind_info(static_cast<EventKind>(k)).label, by_kind[k]);
  }
  std::sort(s.events_by_kind.begin(), s.events_by_kind.end());

  s.mesh_exchanges = c.mesh_exchanges;
  s.mesh_missed = c.mesh_missed;
  s.mesh_truncated = c.mesh_truncated;
  s.nav_exchanges = c.nav_exchanges;
  s.nav_uploads = c.nav_uploads;
  s.gateway_uploads = c.gateway_uploads;
  s.sd_dropped = c.sd_dropped;
  return s;
}

std::array<Metric, kMetricCount> RunSummary::metrics() const {
  constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();
  const auto opt = [](const std::optional<float>& v) {
    return v ? static_cast<double>(*v) : kMissing;
  };
  const auto u = [](std::uint64_t v) { return static_cast<double>(v); };
  // A contact is an exchange or a miss, so the missed share is misses over both, and 0 when there
  // were none.
  const std::uint64_t contacts = mesh_exchanges + mesh_missed;
  return {{
      {"trapped_dead", u(trapped_dead)},
      {"rescued_by_team", u(rescued_by_team)},
      {"trapped_to_hq_median_h", opt(trapped_to_hq.median_h)},
      {"trapped_reached_hq",
       u(trapped_to_hq.reached) / u(std::max<std::uint32_t>(trapped_to_hq.count, 1))},
      {"needs_to_ops_median_h", opt(needs_to_ops.median_h)},
      {"road_cut_to_ops_median_h", opt(road_cut_to_ops.median_h)},
      {"isolated_to_ops_median_h", opt(isolated_to_ops.median_h)},
      {"anpi_24h", opt(anpi_24h)},
      {"anpi_72h", opt(anpi_72h)},
      {"anpi_7d", opt(anpi_7d)},
      {"anpi_hq_24h", opt(anpi_hq_24h)},
      {"anpi_hq_72h", opt(anpi_hq_72h)},
      {"warned_at_arrival", warned_at_arrival},
      {"shortage_shelter_hours", shortage_shelter_hours},
      {"concentration_events", u(concentration_events)},
      {"fake_dispatches", u(fake_dispatches)},
      {"unknown_cut_hits", u(unknown_cut_hits)},
      {"isolated_unknown_events", u(isolated_unknown_events)},
      {"shelters_unknown_events", u(shelters_unknown_events)},
      {"mesh_exchanges", u(mesh_exchanges)},
      {"nav_exchanges", u(nav_exchanges)},
      {"mesh_missed_share", u(mesh_missed) / u(contacts == 0 ? 1 : contacts)},
  }};
}

}  // namespace quelta
