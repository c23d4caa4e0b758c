/*
 * Runs the hazards whose times are fixed in the spec. For each settlement whose tsunami arrival
 * time has passed, it does one count of the residents still exposed in the inundation area and how
 * many of them were not yet warned. The count is added to the counters and raises an event. Fires
 * start strictly in list order as their hour comes, and each becomes a message that people nearby
 * see.
 */
#include "engine/hazards.h"

#include <string>

#include "util/convert.h"
#include "util/fatal.h"

namespace quelta {

void tsunami_arrival(Sim& w) {
  for (std::uint32_t si = 0; si < w.settlements.size(); ++si) {
    Settlement& st = w.settlements[si];
    // `tsunami_done` makes each settlement counted only once. A settlement whose arrival compares
    // false against the clock is passed over.
    if (st.tsunami_done || !(st.tsunami_arrival <= w.t)) continue;
    st.tsunami_done = true;
    // A settlement's residents are the members of its households.
    std::uint32_t exposed = 0;
    std::uint32_t unwarned = 0;
    for (const Household& h : st.households) {
      for (std::uint32_t i : h.members) {
        const Person& p = checked_at(w.people, i, "person");
        if (p.settlement != si || !p.in_inundation || w.people.evacuated[i] ||
            w.people.state[i] == 2 || w.people.exited[i] != kNoExit) {
          continue;
        }
        ++exposed;
        // A warning time later than now counts as unwarned: warned_t 30 at t 25 is counted.
        if (w.t < p.warned_t) ++unwarned;
      }
    }
    // The settlement stays marked done even when nobody was exposed.
    if (exposed == 0) continue;
    w.counters.tsunami_exposed += exposed;
    w.counters.tsunami_exposed_unwarned += unwarned;
    w.raise_event(EventKind::tsunami_exposed, st.pos,
                  st.name + ": " + std::to_string(exposed) + "人が浸水域に残留（うち警報未受信 " +
                      std::to_string(unwarned) + "人）",
                  exposed);
  }
}

void start_fires(Sim& w) {
  const auto& fires = w.spec.hazards.fires;
  // Strictly in list order, like broadcasts.
  while (w.fire_cursor < fires.size()) {
    const FireSpec& f = fires[w.fire_cursor];
    // Hours become minutes: from_h 1.5 starts at t 90. Breaking holds every later fire back, even
    // one already due.
    if (w.t < to_f32(f.from_h * 60.0)) break;
    ++w.fire_cursor;
    const Vec2 at = w.proj.to_local(f.pos[0], f.pos[1]);
    const std::uint16_t zone = nearest_zone(w.settlements, w.sites, at);
    const std::uint32_t m = w.new_message(MsgKind::fire, at, zone, f.name + "で火災");
    // Seen only by those near it when it breaks out.
    for (std::uint32_t i = 0; i < w.people.size(); ++i) {
      if (w.people.state[i] != 0 || w.people.exited[i] != kNoExit ||
          !(dist2(w.people.pos[i], at) < 160000.0f)) {
        continue;
      }
      w.deliver(i, m, Channel::seen);
    }
  }
}

}  // namespace quelta
