// Site boards: the staff post what they know and read what others posted, and the people present
// read the board now and then. This is how news reaches those sheltering without phones.
#include "engine/boards.h"

#include <cmath>

#include "util/convert.h"

namespace quelta {
namespace {

bool staff_present(const Sim& w, const Site& s, std::uint32_t site) {
  for (std::uint32_t member : s.staff) {
    if (w.people.site[member] == site) return true;
  }
  return false;
}

// With nobody of the staff at the shelter, the first free adult resident present takes over the
// board for good.
void recruit_staff(Sim& w, std::uint32_t site) {
  Site& s = w.sites[site];
  if (staff_present(w, s, site)) return;
  for (std::uint32_t i : s.occupants) {
    const Person& p = w.people[i];
    if (w.people.state[i] == 0 && p.age_class == AgeClass::adult &&
        w.people.role[i] == AgentKind::resident) {
      s.staff.push_back(i);
      return;
    }
  }
}

// After a member's turn the board holds every public message the member knows and the member
// everything on the board. Sets only grow, so a member whose set kept its count since posting
// has nothing new to post, and one who saw the board at its present count nothing to read (its
// own posts come from what it knows).
void tend_board(Sim& w, std::uint32_t site, std::vector<std::uint32_t>& items) {
  Site& s = w.sites[site];
  s.staff_posted.resize(s.staff.size(), kNone);
  for (std::size_t k = 0; k < s.staff.size(); ++k) {
    const std::uint32_t member = s.staff[k];
    if (w.people.site[member] != site) continue;
    const bool board_seen = w.board_seen[member] == BoardSeen{site, s.board.count};
    if (s.staff_posted[k] != w.known[member].count) {
      s.board.missing_from(w.known[member], &w.public_msgs, items);
      s.board.insert_ascending(items);
    }
    if (!board_seen) {
      w.known[member].missing_from(s.board, nullptr, items);
      w.deliver_ascending(member, items, Channel::board);
    }
    s.staff_posted[k] = w.known[member].count;
    w.board_seen[member] = {site, s.board.count};
  }
}

constexpr std::size_t kReadersAhead = 4;

// A reader's known set is scattered over memory: its record and the start of its directory and
// of its own blocks are asked for a few readers early.
void prefetch_set(const BitSet& set) {
  __builtin_prefetch(set.dir.data());
  __builtin_prefetch(set.blocks.data());
}

}  // namespace

void update_boards(Sim& w) {
  const float p_read = std::fmin(w.dt / (to_f32(w.spec.behavior.board_read_h) * 60.0f), 1.0f);
  std::vector<std::uint32_t> items = std::move(w.scratch);
  for (std::uint32_t i = 0; i < w.sites.size(); ++i) {
    const Site& s = w.sites[i];
    if (s.kind != SiteKind::shelter || s.present == 0) continue;
    recruit_staff(w, i);
    tend_board(w, i, items);
  }
  // Reading draws nothing and changes neither who is free nor the boards, so the draws of a
  // board's occupants come first, in their order, and the readers after, with their known sets
  // fetched ahead.
  std::vector<std::uint32_t> readers;
  for (std::uint32_t i = 0; i < w.sites.size(); ++i) {
    const Site& s = w.sites[i];
    if (s.kind != SiteKind::shelter || s.board.count == 0) continue;
    const BoardSeen now{i, s.board.count};
    readers.clear();
    for (std::uint32_t person : s.occupants) {
      if (w.people.state[person] != 0) continue;
      if (!(w.rng.u24() < p_read)) continue;
      if (w.board_seen[person] != now) readers.push_back(person);
    }
    for (std::size_t k = 0; k < readers.size(); ++k) {
      if (k + kReadersAhead < readers.size()) prefetch_set(w.known[readers[k + kReadersAhead]]);
      const std::uint32_t person = readers[k];
      w.known[person].missing_from(s.board, nullptr, items);
      w.deliver_ascending(person, items, Channel::board);
      w.board_seen[person] = now;
    }
  }
  w.scratch = std::move(items);
}

}  // namespace quelta
