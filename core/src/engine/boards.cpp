// Site boards: the staff post what they know and read what others posted, and the people present
// read the board now and then. This is how news reaches those sheltering without phones.
#include "engine/boards.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <span>

#include "comms/sessions.h"
#include "util/convert.h"
#include "util/prefetch.h"

namespace quelta {
namespace {

bool staff_present(const Sim& w, const Site& s, std::uint32_t site) {
  for (std::uint32_t member : s.staff) {
    if (w.people.site[member] == site) return true;
  }
  return false;
}

// With nobody of the staff at the shelter, the first free adult resident present runs the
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

constexpr std::size_t kBlocksAhead = 4;

// Whether the reader's last full read at `seen` tells which of the board's blocks changed since.
bool marks_tell(const Site& s, std::uint32_t site, BoardSeen seen) {
  return seen.site == site && seen.count <= s.board.count && s.board_posts == s.board.count;
}

// The person takes in what it lacks of the board and learns it, as `deliver_ascending` of the
// board's news would, taking the board's full and pooled blocks it lacks whole by reference. The
// digests of the news come from the table the internet syncs keep of every message's, as far as
// it reaches. While the counts are held, the news is counted as it is taken, as `learn_all` would
// after, and only what may set something off is listed: learning reads no known set and no held
// count, so taking it all first changes nothing.
void read_board(Sim& w, const Site& s, std::uint32_t site, std::uint32_t person,
                std::vector<std::uint32_t>& items) {
  CommScratch& c = w.comm_scratch;
  std::vector<std::uint32_t>& blocks = c.news_blocks;
  news_blocks(s, site, w.board_seen[person], blocks);
  items.clear();
  const TakenDigests digests{c.message_mix};
  if (!c.online_counts_held) {
    exchange(w.known[person], s.board, ListedBlocks{blocks}, OtherBlocks{}, digests,
             ListTaken{items});
    w.learn_all(person, items, Channel::board);
    return;
  }
  std::array<std::uint32_t, 2> span;
  exchange(w.known[person], s.board, ListedBlocks{blocks}, OtherBlocks{}, digests,
           held_count_output(w, items, span));
  end_held_count(w, person, items, span);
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
    const BoardSeen seen = w.board_seen[member];
    const bool board_seen = seen == BoardSeen{site, s.board.count};
    if (s.staff_posted[k] != w.known[member].count) {
      s.board.missing_from(w.known[member], &w.public_msgs, items);
      pin_on_board_ascending(s, items);
    }
    if (!board_seen) read_board(w, s, site, member, items);
    s.staff_posted[k] = w.known[member].count;
    w.board_seen[member] = {site, s.board.count};
  }
}

// A reader's mark and known set are scattered over memory. The mark and the set's record, whose
// places need no load, are prefetched far ahead; the directory's entry of the board's newest block
// and the set's own blocks, which need the record, nearer; the words of the next reader's first
// changed blocks, which need its mark and directory, last.
constexpr std::size_t kRecordsAhead = 8;
constexpr std::size_t kReadersAhead = 3;

[[gnu::always_inline]] inline void prefetch_record(const Sim& w, std::uint32_t person) {
  prefetch_read(&w.board_seen[person]);
  prefetch_read(&w.known[person]);
}

[[gnu::always_inline]] inline void prefetch_set(const BitSet& set, std::size_t newest) {
  set.prefetch_entries(newest, newest + 1);
  set.prefetch_own_blocks();
}

// The words of the reader's first changed blocks it holds in part, which the reader's exchange
// reads before it prefetches any ahead itself; the reader's mark and directory were prefetched
// before.
[[gnu::always_inline]] inline void prefetch_first_news(const Site& s, std::uint32_t site,
                                                       BoardSeen seen, const BitSet& known) {
  if (!marks_tell(s, site, seen)) return;
  const std::uint32_t* changed = s.board_changed.data();
  const std::size_t blocks = s.board_changed.size();
  std::size_t prefetched = 0;
  for (std::size_t b = 0; b < blocks && prefetched < kBlocksAhead; ++b) {
    if (changed[b] <= seen.count) continue;
    ++prefetched;
    known.prefetch_block(b);
  }
}

// The block last marked changed: readers lacking anything mostly lack it.
std::size_t newest_block(const Site& s) {
  std::size_t newest = 0;
  for (std::size_t b = 0; b < s.board_changed.size(); ++b) {
    if (s.board_changed[b] >= s.board_changed[newest]) newest = b;
  }
  return newest;
}

// Whether everybody at a site is free or dead. Occupants are listed from the site column in the
// step, without the dead, so then all of them draw: one pass over the state column, sixteen
// persons at a time, spares reading each occupant's.
bool occupants_all_free(const People& people) {
  const std::uint8_t* state = people.state.data();
  const std::uint32_t* site = people.site.data();
  const std::size_t n = people.size();
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i free = _mm_setzero_si128();
  const __m128i dead = _mm_set1_epi8(2);
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + i));
    const auto either = static_cast<std::uint32_t>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, free), _mm_cmpeq_epi8(x, dead))));
    for (std::uint32_t m = ~either & 0xFFFFu; m != 0; m &= m - 1) {
      if (site[i + static_cast<std::size_t>(std::countr_zero(m))] != kNone) return false;
    }
  }
#endif
  for (; i < n; ++i) {
    if (state[i] != 0 && state[i] != 2 && site[i] != kNone) return false;
  }
  return true;
}

// Called for each member newly posted, once; inlined into both posting loops.
[[gnu::always_inline]] inline void mark_changed(Site& s, std::uint32_t m) {
  const std::size_t b = BitSet::block_of(m);
  if (b >= s.board_changed.size()) {
    s.board_changed.resize(b + 1, 0);
    s.board_mixed.resize(b + 1, 0);
  }
  s.board_changed[b] = s.board.count;
  s.board_mixed[b] ^= mix64(m);
}

}  // namespace

bool pin_on_board(Site& s, std::uint32_t m) {
  if (!s.board.insert(m)) return false;
  mark_changed(s, m);
  ++s.board_posts;
  return true;
}

void pin_on_board_ascending(Site& s, std::vector<std::uint32_t>& items) {
  s.board.insert_ascending(items);
  // Marking the whole list with the final count only makes blocks look changed a little later.
  for (const std::uint32_t m : items) mark_changed(s, m);
  s.board_posts += static_cast<std::uint32_t>(items.size());
}

void news_blocks(const Site& s, std::uint32_t site, BoardSeen seen,
                 std::vector<std::uint32_t>& out) {
  out.clear();
  if (!marks_tell(s, site, seen)) {
    for (std::size_t b = 0; b < s.board.block_count(); ++b) {
      if (s.board.block(b) != nullptr) out.push_back(static_cast<std::uint32_t>(b));
    }
    return;
  }
  for (std::size_t b = 0; b < s.board_changed.size(); ++b) {
    if (s.board_changed[b] > seen.count) out.push_back(static_cast<std::uint32_t>(b));
  }
}

void draw_board_readers(Sim& w, std::uint32_t below, std::vector<std::uint32_t>& drawn,
                        std::vector<BoardRun>& runs) {
  // The buffered outputs are tested all at once after each refill, and the loop only steps
  // through them; where every occupant is free, it visits only the passing ones.
  RngCursor<U24Below> draws(w.rng, U24Below{below});
  const std::uint8_t* state = w.people.state.data();
  const bool all_free = occupants_all_free(w.people);
  runs.clear();
  std::size_t total = 0;
  for (std::uint32_t i = 0; i < w.sites.size(); ++i) {
    const Site& s = w.sites[i];
    if (s.kind != SiteKind::shelter || s.board.count == 0) continue;
    if (drawn.size() < total + s.occupants.size()) drawn.resize(total + s.occupants.size());
    std::uint32_t* into = drawn.data() + total;
    std::size_t n = 0;
    if (all_free) {
      draws.draw_passing(s.occupants.size(), [&](std::size_t k) { into[n++] = s.occupants[k]; });
    } else {
      for (const std::uint32_t person : s.occupants) {
        if (state[person] != 0) continue;
        into[n] = person;
        n += draws.next_passes() ? 1 : 0;
      }
    }
    // Most shelters draw no reader in a step: their marks of changed blocks stay untouched then.
    if (n == 0) continue;
    total += n;
    runs.push_back({i, static_cast<std::uint32_t>(total)});
  }
  draws.finish();
  drawn.resize(total);
}

namespace plain {

void draw_board_readers(Sim& w, float chance, std::vector<std::uint32_t>& drawn,
                        std::vector<BoardRun>& runs) {
  drawn.clear();
  runs.clear();
  for (std::uint32_t i = 0; i < w.sites.size(); ++i) {
    const Site& s = w.sites[i];
    if (s.kind != SiteKind::shelter || s.board.count == 0) continue;
    const std::size_t before = drawn.size();
    for (const std::uint32_t p : s.occupants) {
      if (w.people.state[p] == 0 && w.rng.u24() < chance) drawn.push_back(p);
    }
    if (drawn.size() > before) runs.push_back({i, static_cast<std::uint32_t>(drawn.size())});
  }
}

}  // namespace plain

void update_boards(Sim& w) {
  // No reader reads a message's count of knowers.
  hold_online_counts(w);
  const float p_read = std::fmin(w.dt / (to_f32(w.spec.behavior.board_read_h) * 60.0f), 1.0f);
  std::vector<std::uint32_t> items = std::move(w.scratch);
  for (std::uint32_t i = 0; i < w.sites.size(); ++i) {
    const Site& s = w.sites[i];
    if (s.kind != SiteKind::shelter || s.present == 0) continue;
    recruit_staff(w, i);
    tend_board(w, i, items);
  }
  // Reading draws nothing and changes neither who is free nor the boards, so every board's
  // draws come first and the readers after, in the same order, with their marks and known sets
  // prefetched across boards: a board mostly draws a few readers, too few to prefetch within.
  // Reading changes only the reader's own mark, so a drawn person's mark is compared with the
  // board's count when the loop reaches it: those who read the board at this count are passed
  // over then.
  std::vector<std::uint32_t> drawn = std::move(w.board_scratch);
  std::vector<BoardRun>& runs = w.board_runs;
  draw_board_readers(w, u24_bound(p_read), drawn, runs);
  const std::size_t total = drawn.size();
  // `run` is the board of reader k, `ahead` that of reader k + kReadersAhead, whose newest
  // block is `newest`.
  std::size_t run = 0;
  std::size_t ahead = 0;
  std::size_t newest = total > 0 ? newest_block(w.sites[runs[0].site]) : 0;
  for (std::size_t k = 0; k < total; ++k) {
    if (k + kRecordsAhead < total) prefetch_record(w, drawn[k + kRecordsAhead]);
    if (k + kReadersAhead < total) {
      const std::size_t was = ahead;
      while (runs[ahead].end <= k + kReadersAhead) ++ahead;
      if (ahead != was) newest = newest_block(w.sites[runs[ahead].site]);
      prefetch_set(w.known[drawn[k + kReadersAhead]], newest);
    }
    while (runs[run].end <= k) ++run;
    if (k + 1 < total) {
      const std::size_t next = runs[run].end <= k + 1 ? run + 1 : run;
      const std::uint32_t p = drawn[k + 1];
      prefetch_first_news(w.sites[runs[next].site], runs[next].site, w.board_seen[p], w.known[p]);
    }
    const std::uint32_t site = runs[run].site;
    const Site& s = w.sites[site];
    const BoardSeen now{site, s.board.count};
    const std::uint32_t person = drawn[k];
    if (w.board_seen[person] == now) continue;
    read_board(w, s, site, person, items);
    w.board_seen[person] = now;
  }
  w.board_scratch = std::move(drawn);
  w.scratch = std::move(items);
  enter_online_counts(w);
}

}  // namespace quelta
