/*
 * Runs shelter reports to zone headquarters. Each due shelter is rescheduled, then checked for an
 * internet link or staff phones with data or voice. A full link sends every board item
 * headquarters lacks. A satellite phone or voice call sends the four most urgent, and marks the
 * shelter reported once it has a roster.
 */
#include "comms/shelter_reports.h"

#include <algorithm>

namespace quelta {
namespace {

constexpr float kReportEveryMin = 120.0f;  // plus a uniform share of another 120
constexpr std::size_t kThinLinkItems = 4;

// Whether a roster of the site exists; the rosters created since the last look are indexed.
bool roster_exists(Sim& w, std::uint32_t site) {
  CommScratch& s = w.comm_scratch;
  // New sites enter the table unmarked.
  if (s.has_roster.size() < w.sites.size()) s.has_roster.resize(w.sites.size(), 0);
  // The scan resumes where the last one stopped, so each message is examined once over all calls.
  // Rosters naming a site past the table are passed over.
  for (; s.rosters_upto < w.messages.size(); ++s.rosters_upto) {
    const Message& m = w.messages[s.rosters_upto];
    if (m.kind == MsgKind::roster && m.site < w.sites.size()) s.has_roster[m.site] = 1;
  }
  return s.has_roster[site] != 0;
}

}  // namespace

void sort_by_priority_order(const Sim& w, std::vector<std::uint32_t>& msgs) {
  std::sort(msgs.begin(), msgs.end(), [&](std::uint32_t a, std::uint32_t b) {
    const std::uint8_t pa = priority_of(w.messages[a].kind);
    const std::uint8_t pb = priority_of(w.messages[b].kind);
    // For example, items 5 and 9 of equal priority come out as 9, then 5.
    return pa != pb ? pa > pb : a > b;
  });
}

void run_shelter_reports(Sim& w, CommStep& step) {
  const float t = w.t;
  std::vector<std::uint32_t>& items = w.comm_scratch.list;
  for (std::uint32_t s = 0; s < w.sites.size(); ++s) {
    Site& site = w.sites[s];
    if (site.kind != SiteKind::shelter || site.present < 1 || site.next_report > t) continue;
    const std::uint16_t z = site.zone;
    if (z >= w.zones.size() || w.zones[z].hq_site == kNone) continue;
    // For example, a draw of 0.5 at t = 600 sets the next report to 780.
    site.next_report = t + kReportEveryMin + kReportEveryMin * w.rng.u24();

    const bool internet = t >= site.starlink_from || t >= site.fixed_from;
    bool staff_data = false;
    bool staff_voice = false;
    for (std::uint32_t member : site.staff) {
      const People& people = w.people;
      if (people.site[member] != s || !people.has_phone[member] || people.battery[member] <= 0.0f ||
          people.state[member] == 2) {
        continue;
      }
      if (w.serving_tower(member) == kNone) continue;
      // Both draws are taken for every eligible member, even once a flag is set. The generator
      // then advances the same whatever the outcomes.
      const float u1 = w.rng.u24();
      const float u2 = w.rng.u24();
      staff_data = staff_data || u1 < step.data_rate;
      staff_voice = staff_voice || u2 < step.voice_rate;
    }

    w.zones[z].hq_known.missing_from(site.board, nullptr, items);
    if (internet || staff_data) {
      for (std::uint32_t m : items) w.reach_hq(z, m);
    } else if (t >= site.satphone_from || staff_voice) {
      sort_by_priority_order(w, items);
      // For example, six lacking items send four.
      const std::size_t n = std::min(items.size(), kThinLinkItems);
      for (std::size_t k = 0; k < n; ++k) w.reach_hq(z, items[k]);
      // On the call the staff name their shelter: once it has a roster, the headquarters knows
      // it exists, whichever items the call carried.
      if (roster_exists(w, s)) w.sites[s].hq_reported = true;
    }
  }
}

}  // namespace quelta
