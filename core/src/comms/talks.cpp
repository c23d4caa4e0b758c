#include "comms/talks.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "comms/sessions.h"
#include "util/parallel.h"
#include "util/popcount.h"
#include "util/prefetch.h"

namespace quelta {
namespace {

constexpr float kRecentMin = 2880.0f;  // 48 hours
constexpr float kDayFrom = 6.0f;       // local hours of full talk rate: [6, 23)
constexpr float kDayUntil = 23.0f;
constexpr float kNightFactor = 0.15f;
constexpr int kPartnerPicks = 3;
constexpr float kTalkReach2 = 100.0f;    // 10 m
constexpr float kNoticeReach2 = 400.0f;  // 20 m
constexpr float kNoticeMin = 30.0f;

// Brings the per-word copy of the by-priority sets up to the newest message.
const TalkLevels* talk_levels(Sim& w) {
  CommScratch& s = w.comm_scratch;
  if (s.talk_levels_upto < w.messages.size()) {
    const std::size_t words = (w.messages.size() + 63) / 64;
    s.talk_levels.resize((words + BitSet::kBlockWords - 1) / BitSet::kBlockWords);
    for (std::size_t k = s.talk_levels_upto / 64; k < words; ++k) {
      TalkLevels& l = s.talk_levels[k / BitSet::kBlockWords];
      const std::size_t at = k % BitSet::kBlockWords;
      l.at_least.back()[at] = 0;
      for (std::size_t level = l.level.size(); level-- > 0;) {
        l.level[level][at] = w.by_priority[level].word(k);
        l.at_least[level][at] = l.at_least[level + 1][at] | l.level[level][at];
        for (std::uint64_t m = l.level[level][at]; m != 0; m &= m - 1) {
          l.of[at * 64 + static_cast<std::size_t>(std::countr_zero(m))] =
              static_cast<std::uint8_t>(level);
        }
      }
    }
    s.talk_levels_upto = w.messages.size();
  }
  return s.talk_levels.data();
}

constexpr std::uint32_t kLevels = 6;  // priority levels of messages that pass by talk

// What one direction of a talk gives: up to `limit` messages the receiver lacks, the most urgent
// level first and the newest first within a level. The window is walked newest first, so a new
// find comes after every item kept of its level or higher and before those of lower levels. Once
// `limit` are kept, only levels above the last kept one can still enter: the words are masked to
// those, most finds are passed over by one mask, and none is wanted once the list is full of the
// most urgent level.
struct LevelPicks {
  std::uint64_t* kept;  // `limit` entries: level << 32 | message, in the order given
  std::uint32_t limit;
  std::uint32_t size = 0;
  std::uint32_t from;  // the lowest level still wanted; kLevels when none is

  LevelPicks(std::uint64_t* room, std::uint32_t n)
      : kept(room), limit(n), from(n == 0 ? kLevels : 0) {}

  // Picks what it still wants of `d`, members of window word `word` the receiver lacks and of
  // levels from `from` up; the word is word `slot` of the block whose levels are `lv`. Finds are
  // picked newest first whatever their level: each goes in after every kept item of its level or
  // higher, all of them newer, so the list is the same as picked level by level.
  void pick(std::uint64_t d, std::uint32_t word, const TalkLevels& lv, std::size_t slot) {
    const std::uint8_t* level_of = lv.of.data() + slot * 64;
    while (d != 0) {
      const int bit = 63 - std::countl_zero(d);
      d ^= std::uint64_t{1} << bit;
      const std::uint32_t l = level_of[bit];
      std::uint32_t at = size;
      while (at > 0 && (kept[at - 1] >> 32) < l) --at;
      if (size < limit) ++size;
      for (std::uint32_t k = size - 1; k > at; --k) kept[k] = kept[k - 1];
      kept[at] = std::uint64_t{l} << 32 | (word * 64 + static_cast<std::uint32_t>(bit));
      if (size == limit) {
        from = static_cast<std::uint32_t>(kept[size - 1] >> 32) + 1;
        d &= lv.at_least[from][slot];
      }
    }
  }

  bool done() const { return from == kLevels; }

  // Item k of those given, in order.
  std::uint32_t item(std::uint32_t k) const { return static_cast<std::uint32_t>(kept[k]); }

  // The items given, in order, into `items`.
  void list(std::vector<std::uint32_t>& items) const {
    items.resize(size);
    for (std::uint32_t k = 0; k < size; ++k) items[k] = item(k);
  }
};

// Room for both directions' picks of a talk in `room`.
inline std::uint64_t* picks_room(std::vector<std::uint64_t>& room, std::uint32_t limit) {
  if (room.size() < 2 * std::size_t{limit}) room.resize(2 * std::size_t{limit});
  return room.data();
}

// Both directions of a talk in one pass over the recent words, newest first: what only `a` holds
// into a_only, what only `b` holds into b_only. Words with nothing of any level give no item.
// A block is masked whole first: most blocks that differ hold no difference either list still
// wants, and are passed over by that alone.
void window_picks(const BitSet& a, const BitSet& b, std::size_t low, const TalkLevels* levels,
                  LevelPicks& a_only, LevelPicks& b_only) {
  constexpr std::size_t kWords = BitSet::kBlockWords;
  static_assert(kWords == 4, "a block is two pairs of words");
  alignas(16) static constexpr std::uint64_t kNoWords[kWords] = {};
  const std::uint32_t extent = std::max(a.extent, b.extent);
  for (std::size_t blk = extent == 0 ? 0 : (extent - 1) / kWords + 1; blk-- > low / kWords;) {
    const std::uint64_t* x = a.block(blk);
    const std::uint64_t* y = b.block(blk);
    // Both without the block or both holding all of it: the same pointer, nothing differs.
    if (x == y) continue;
    if (x == nullptr) x = kNoWords;
    if (y == nullptr) y = kNoWords;
    const TalkLevels& lv = levels[blk];
    // Past the highest member both sets' words are 0, so the block's last words need no bound;
    // the window's first block starts at `low`.
    alignas(16) std::uint64_t da[kWords], db[kWords];
#if defined(__SSE2__)
    const auto load = [](const std::uint64_t* p) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    };
    const std::uint64_t* ma = lv.at_least[a_only.from].data();
    const std::uint64_t* mb = lv.at_least[b_only.from].data();
    const __m128i x0 = load(x), x1 = load(x + 2), y0 = load(y), y1 = load(y + 2);
    const __m128i a0 = _mm_and_si128(_mm_andnot_si128(y0, x0), load(ma));
    const __m128i a1 = _mm_and_si128(_mm_andnot_si128(y1, x1), load(ma + 2));
    const __m128i b0 = _mm_and_si128(_mm_andnot_si128(x0, y0), load(mb));
    const __m128i b1 = _mm_and_si128(_mm_andnot_si128(x1, y1), load(mb + 2));
    const __m128i any = _mm_or_si128(_mm_or_si128(a0, a1), _mm_or_si128(b0, b1));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xFFFF) continue;
    _mm_store_si128(reinterpret_cast<__m128i*>(da), a0);
    _mm_store_si128(reinterpret_cast<__m128i*>(da + 2), a1);
    _mm_store_si128(reinterpret_cast<__m128i*>(db), b0);
    _mm_store_si128(reinterpret_cast<__m128i*>(db + 2), b1);
#else
    std::uint64_t any = 0;
    for (std::size_t k = 0; k < kWords; ++k) {
      da[k] = x[k] & ~y[k] & lv.at_least[a_only.from][k];
      db[k] = y[k] & ~x[k] & lv.at_least[b_only.from][k];
      any |= da[k] | db[k];
    }
    if (any == 0) continue;
#endif
    const std::size_t first = blk * kWords;
    for (std::size_t k = kWords; k-- > (first < low ? low - first : 0);) {
      // A pick may have raised a list's lowest wanted level since the block was masked.
      const auto w = static_cast<std::uint32_t>(first + k);
      if (const std::uint64_t d = da[k] & lv.at_least[a_only.from][k]; d != 0) {
        a_only.pick(d, w, lv, k);
      }
      if (const std::uint64_t d = db[k] & lv.at_least[b_only.from][k]; d != 0) {
        b_only.pick(d, w, lv, k);
      }
    }
    if (a_only.done() && b_only.done()) return;
  }
}

// Later talks' records, directories and blocks are prefetched while earlier ones are held, each
// stage once the one before has had time to arrive.
constexpr std::size_t kRecordsAhead = 12, kDirsAhead = 8, kBlocksAhead = 4;

// A talk's time goes to fetching the two scattered known sets; these prefetch a later talk's
// record, directory and blocks of the window. Only hints: nothing is changed.
[[gnu::always_inline]] inline void prefetch_record(const BitSet& s) {
  static_assert(sizeof(BitSet) <= 64 && alignof(BitSet) == 64, "a set's record is one line");
  prefetch_read(&s);
}

// The window's directory entries of one set.
[[gnu::always_inline]] inline void prefetch_window_dir(const BitSet& s, std::size_t low_block) {
  s.prefetch_entries(low_block, s.block_count());
}

}  // namespace

void Sim::talk_exchange(std::uint32_t sender, std::uint32_t receiver, std::uint32_t limit,
                        std::vector<std::uint32_t>& items) {
  const BitSet& from = known[sender];
  const BitSet& to = known[receiver];
  if (to.looks_alike(from)) return;
  const TalkLevels* levels = talk_levels(*this);
  LevelPicks given(picks_room(comm_scratch.talk_picks, limit), limit);
  LevelPicks back(nullptr, 0);
  window_picks(from, to, recent_floor / 64, levels, given, back);
  given.list(items);
  for (std::uint32_t m : items) deliver(receiver, m, Channel::talk);
}

// Both differences come from one pass before anything is delivered: what b receives from a, a holds
// already, so what b holds and a lacks is the same before and after.
void talk_both_ways(Sim& w, std::uint32_t a, std::uint32_t b, std::uint32_t limit) {
  const BitSet& sa = w.known[a];
  const BitSet& sb = w.known[b];
  if (sa.looks_alike(sb)) return;
  CommScratch& s = w.comm_scratch;
  std::uint64_t* room = picks_room(s.talk_picks, limit);
  LevelPicks to_b(room, limit), to_a(room + limit, limit);
  window_picks(sa, sb, w.recent_floor / 64, talk_levels(w), to_b, to_a);
  for (std::uint32_t k = 0; k < to_b.size; ++k) w.deliver(b, to_b.item(k), Channel::talk);
  for (std::uint32_t k = 0; k < to_a.size; ++k) w.deliver(a, to_a.item(k), Channel::talk);
}

void advance_recent_floor(Sim& w) {
  while (w.recent_floor < w.messages.size() &&
         w.messages[w.recent_floor].t_created < w.t - kRecentMin) {
    ++w.recent_floor;
  }
}

void notice_trapped(Sim& w) {
  const PersonGrids& g = w.comm_scratch.grids;
  const float chance = std::fmin(w.dt / kNoticeMin, 1.0f);
  for (TrappedCase& c : w.trapped) {
    if (c.outcome != 0 || !(c.notice_t > w.t)) continue;
    const Vec2 at = w.people.pos[c.person];
    std::int32_t cx, cy;
    g.cell_at(at, cx, cy);
    const std::uint32_t cell = g.find(cx, cy);
    if (cell == kNone) continue;
    std::uint32_t finder = kNone;
    for (std::uint32_t j : g.persons_in(cell)) {
      if (j == c.person || (g.flags[j] & grid_flag::free) == 0) continue;
      if (dist2(g.placed_at[j], at) < kNoticeReach2) {
        finder = j;
        break;
      }
    }
    if (finder == kNone) continue;
    if (w.rng.u24() < chance) {
      c.helper = finder;
      c.notice_t = w.t;
    }
  }
}

namespace {

// The persons who draw for a talk (free and on the map), walked in order: a cursor over a mask
// of 64 persons a word.
struct DrawingPersons {
  const std::uint64_t* words;
  std::size_t count;
  std::size_t word = 0;
  std::uint64_t bits;  // of `word`, those not yet passed over

  DrawingPersons(std::span<const std::uint64_t> mask)
      : words(mask.data()), count(mask.size()), bits(mask.empty() ? 0 : mask[0]) {}

  // True while a drawing person is left, moving to the word that holds the next.
  bool any() {
    while (bits == 0) {
      if (++word >= count) {
        word = count;
        return false;
      }
      bits = words[word];
    }
    return true;
  }

  // Passes over up to `k` drawing persons; returns how many there were.
  std::uint32_t pass_over(std::uint32_t k) {
    std::uint32_t passed = 0;
    while (passed < k && any()) {
      const auto here = static_cast<std::uint32_t>(popcount64(bits));
      if (here <= k - passed) {
        passed += here;
        bits = 0;
      } else {
        bits &= ~std::uint64_t{0} << nth_bit(bits, k - passed);
        passed = k;
      }
    }
    return passed;
  }

  // The next drawing person, passed over; any() must have been true.
  std::uint32_t next() {
    const auto i = static_cast<std::uint32_t>(word * 64 + std::countr_zero(bits));
    bits &= bits - 1;
    return i;
  }

  // Position of set bit r (from 0, lowest first) of x, which has more than r.
  static int nth_bit(std::uint64_t x, std::uint32_t r) {
    int pos = 0;
    for (const int width : {32, 16, 8}) {
      const auto low =
          static_cast<std::uint32_t>(popcount64(x & ((std::uint64_t{1} << width) - 1)));
      if (r >= low) {
        r -= low;
        x >>= width;
        pos += width;
      }
    }
    for (; r > 0; --r) x &= x - 1;
    return pos + std::countr_zero(x);
  }
};

// Marks, per 64 persons, the free ones on the map.
std::span<const std::uint64_t> drawing_persons(const std::uint8_t* flags, std::uint32_t n,
                                               std::vector<std::uint64_t>& mask) {
  constexpr std::uint8_t kFreeOnMap = grid_flag::on_grid | grid_flag::free;
  mask.assign((n + 63) / 64, 0);
  std::uint32_t from = 0;
#if defined(__SSE2__)
  const __m128i want = _mm_set1_epi8(static_cast<char>(kFreeOnMap));
  for (; from + 64 <= n; from += 64) {
    std::uint64_t word = 0;
    for (std::uint32_t q = 0; q < 4; ++q) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(flags + from + 16 * q));
      const int bits = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, want), want));
      word |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(bits)) << (16 * q);
    }
    mask[from / 64] = word;
  }
#endif
  for (std::uint32_t i = from; i < n; ++i) {
    const std::uint64_t drawing = (flags[i] & kFreeOnMap) == kFreeOnMap ? 1 : 0;
    mask[i / 64] |= drawing << (i % 64);
  }
  return mask;
}

}  // namespace

namespace {

// The draw of draw_talk_pairs, which may stop once some number of pairs are drawn and go on from
// there later, drawing the same pairs: between the calls the generator stands where the draw left
// it, and nothing else may draw.
struct TalkDraw {
  const PersonGrids& g;
  Rng& rng;
  std::vector<TalkPair>& pairs;
  std::uint32_t below;
  DrawingPersons drawing;

  TalkDraw(Sim& w, std::uint32_t bound, std::vector<TalkPair>& into)
      : g(w.comm_scratch.grids),
        rng(w.rng),
        pairs(into),
        below(bound),
        drawing(drawing_persons(g.flags.data(), static_cast<std::uint32_t>(w.people.size()),
                                w.comm_scratch.talk_drawers)) {}

  // Draws on until `until` pairs are listed (or on to the end when not kBounded) or nobody is left
  // to draw; false once nobody is.
  template <bool kBounded>
  bool draw(std::size_t until);

  // The partner of talker i: up to kPartnerPicks picks among the persons of its grid cell (none
  // when it is alone there), the first who is free and within reach; kNone when none is.
  [[gnu::always_inline]] std::uint32_t partner(std::uint32_t i, RngCursor<U24Below>& draws) const {
    const PersonGrids::Range near = g.persons_in(g.cell_of[i]);
    if (near.size() < 2) return kNone;
    const Vec2 at = g.placed_at[i];
    for (int pick = 0; pick < kPartnerPicks; ++pick) {
      const auto j = near[static_cast<std::size_t>(draws.range_u64(near.size()))];
      if (j != i && (g.flags[j] & grid_flag::free) != 0 &&
          dist2(g.placed_at[j], at) < kTalkReach2) {
        return j;
      }
    }
    return kNone;
  }
};

// Every drawing person draws one output in person order, and most fail: instead of visiting each
// person, the walk goes from one passing output of the buffer to the next and passes over as many
// drawing persons as there were failing outputs before it. The partner picks draw in between, as
// drawing person by person does.
template <bool kBounded>
QUELTA_POPCNT_CLONES bool TalkDraw::draw(std::size_t until) {
  RngCursor<U24Below> draws(rng, U24Below{below});
  DrawingPersons drawing = this->drawing;
  bool more = true;
  while ((more = drawing.any()) && (!kBounded || pairs.size() < until)) {
    const std::uint32_t failing = draws.failing_run();
    const std::uint32_t passed = drawing.pass_over(failing);
    draws.skip(passed);
    // Out of drawing persons, or of the buffer without a passing output.
    if (passed < failing || draws.used_up() || !drawing.any()) continue;
    const std::uint32_t i = drawing.next();
    draws.skip(1);
    if (const std::uint32_t j = partner(i, draws); j != kNone) pairs.push_back({i, j});
  }
  draws.finish();
  this->drawing = drawing;
  return more;
}

}  // namespace

void draw_talk_pairs(Sim& w, std::uint32_t below, std::vector<TalkPair>& pairs) {
  pairs.clear();
  TalkDraw(w, below, pairs).draw<false>(0);
}

namespace plain {

void draw_talk_pairs(Sim& w, float chance, std::vector<TalkPair>& pairs) {
  const PersonGrids& g = w.comm_scratch.grids;
  constexpr std::uint8_t kFreeOnMap = grid_flag::on_grid | grid_flag::free;
  pairs.clear();
  for (std::uint32_t i = 0; i < w.people.size(); ++i) {
    if ((g.flags[i] & kFreeOnMap) != kFreeOnMap) continue;
    if (!(w.rng.u24() < chance)) continue;
    const PersonGrids::Range near = g.persons_in(g.cell_of[i]);
    if (near.size() < 2) continue;
    for (int pick = 0; pick < kPartnerPicks; ++pick) {
      const std::uint32_t j = near[static_cast<std::size_t>(w.rng.range_u64(near.size()))];
      if (j == i || (g.flags[j] & grid_flag::free) == 0 ||
          !(dist2(g.placed_at[j], g.placed_at[i]) < kTalkReach2)) {
        continue;
      }
      pairs.push_back({i, j});
      break;
    }
  }
}

}  // namespace plain

namespace {

// A talk both ways as talk_both_ways holds it, with a chunk's own lists, entering what it gives
// into the two known sets only: the deliveries are listed in `got`, in the order talk_both_ways
// makes them, for their records to be entered after.
void talk_into(Sim& w, const TalkLevels* levels, TalkChunk& ch, std::uint32_t a, std::uint32_t b,
               std::uint32_t limit) {
  BitSet& sa = w.known[a];
  BitSet& sb = w.known[b];
  if (sa.looks_alike(sb)) return;
  std::uint64_t* room = picks_room(ch.picks, limit);
  LevelPicks to_b(room, limit), to_a(room + limit, limit);
  window_picks(sa, sb, w.recent_floor / 64, levels, to_b, to_a);
  for (std::uint32_t k = 0; k < to_b.size; ++k) {
    if (sb.insert(to_b.item(k))) ch.got.push_back({b, to_b.item(k)});
  }
  for (std::uint32_t k = 0; k < to_a.size; ++k) {
    if (sa.insert(to_a.item(k))) ch.got.push_back({a, to_a.item(k)});
  }
}

// Talks [first, first + groups.by_group.size()) of the step's list, laid out in `groups`, held
// over the step's threads. A talk reads and writes the known sets of its two persons alone, so
// each group's talks held in their order on one thread, and the groups at once, find in every set
// what the talks in order would. What each talk delivers is listed in its chunk's `got`, and where
// in `talk_spans`. The pooled blocks the talks copy out are let go after, on one thread: most come
// from one shard of the pool, whose lock every chunk would take.
struct BatchHold {
  Sim* w;
  const TalkLevels* levels_of;
  PairGroups* groups;
  std::size_t first;
  std::uint32_t limit;
};

void hold_chunk(void* context, std::size_t c) {
  const BatchHold& h = *static_cast<const BatchHold*>(context);
  Sim& w = *h.w;
  CommScratch& s = w.comm_scratch;
  const TalkPair* pairs = s.talk_pairs.data() + h.first;
  const std::uint32_t* order = h.groups->by_group.data();
  const std::size_t low_block = BitSet::block_of(w.recent_floor);
  TalkSpan* spans = s.talk_spans.data() + h.first;
  TalkChunk& ch = s.talk_chunks[c];
  BitSet::hold_releases(&ch.released);
  const std::size_t last = h.groups->cuts[c + 1];
  for (std::size_t i = h.groups->cuts[c]; i < last; ++i) {
    if (i + kRecordsAhead < last) {
      const TalkPair& p = pairs[order[i + kRecordsAhead]];
      prefetch_record(w.known[p.first]);
      prefetch_record(w.known[p.second]);
    }
    if (i + kDirsAhead < last) {
      const TalkPair& p = pairs[order[i + kDirsAhead]];
      prefetch_window_dir(w.known[p.first], low_block);
      prefetch_window_dir(w.known[p.second], low_block);
    }
    if (i + kBlocksAhead < last) {
      const TalkPair& p = pairs[order[i + kBlocksAhead]];
      BitSet::prefetch_differences(w.known[p.first], w.known[p.second], low_block);
    }
    const std::uint32_t k = order[i];
    const auto from = static_cast<std::uint32_t>(ch.got.size());
    talk_into(w, h.levels_of, ch, pairs[k].first, pairs[k].second, h.limit);
    spans[k] = {static_cast<std::uint32_t>(c), from, static_cast<std::uint32_t>(ch.got.size())};
  }
  BitSet::hold_releases(nullptr);
}

// Offers the chunks of a batch laid out in h.groups, once the batch before has been held.
void offer_batch(Feed& feed, BatchHold& h) {
  CommScratch& s = h.w->comm_scratch;
  const std::size_t chunks = h.groups->cuts.size() - 1;
  if (s.talk_chunks.size() < chunks) s.talk_chunks.resize(chunks);
  ++s.talk_batches;
  s.talk_largest_group = std::max(s.talk_largest_group, h.groups->largest);
  feed_offer(feed, chunks, hold_chunk, &h);
}

// The groups of talks [first, end) of the step's list, in a few chunks a thread.
void lay_out_batch(Sim& w, PairGroups& groups, std::size_t first, std::size_t end) {
  CommScratch& s = w.comm_scratch;
  const TalkPair* pairs = s.talk_pairs.data() + first;
  const std::size_t n = end - first;
  const std::size_t threads = w.step_threads;
  const std::size_t chunk = std::max((n + 4 * threads - 1) / (4 * threads), s.talk_chunk_min);
  lay_out_groups(groups, s.talk_groups_work, w.people.size(), n, chunk, [&](std::size_t k) {
    return std::pair{pairs[k].first, pairs[k].second};
  });
}

// The talks in order on this thread.
void hold_each(Sim& w, std::uint32_t limit) {
  const std::vector<TalkPair>& pairs = w.comm_scratch.talk_pairs;
  const std::size_t low_block = BitSet::block_of(w.recent_floor);
  const std::size_t count = pairs.size();
  for (std::size_t k = 0; k < count; ++k) {
    if (k + kRecordsAhead < count) {
      prefetch_record(w.known[pairs[k + kRecordsAhead].first]);
      prefetch_record(w.known[pairs[k + kRecordsAhead].second]);
    }
    if (k + kDirsAhead < count) {
      prefetch_window_dir(w.known[pairs[k + kDirsAhead].first], low_block);
      prefetch_window_dir(w.known[pairs[k + kDirsAhead].second], low_block);
    }
    if (k + kBlocksAhead < count) {
      BitSet::prefetch_differences(w.known[pairs[k + kBlocksAhead].first],
                                   w.known[pairs[k + kBlocksAhead].second], low_block);
    }
    talk_both_ways(w, pairs[k].first, pairs[k].second, limit);
  }
}

// The talks in order on this thread. The pooled blocks their deliveries copy out are let go
// after, all together: each release waits on the block's count and, for the last reference, on
// its table entry, scattered over the pool, and together those waits overlap.
void hold_in_order(Sim& w, std::uint32_t limit) {
  std::vector<std::uint32_t>& released = w.comm_scratch.talk_released;
  released.clear();
  BitSet::hold_releases(&released);
  hold_each(w, limit);
  BitSet::hold_releases(nullptr);
  BitSet::release_held(released);
}

// The talks drawn and held over the step's threads. The draw, which reads only the grid and the
// generator, goes on on this thread while the talks drawn before are held on the others: the list
// is cut into batches of talk_batch talks, and each batch, laid out in groups, is held once the
// batch before it is, so each person still meets its talks in their order. The other threads wait
// for the batches spinning: between two batches there is too little time for them to sleep and
// wake. Entering a delivery into the message's record and what learning it sets off (a trapped
// case's first helper, a warning's time) read no known set and are done after, in talk order.
void draw_and_hold_split(Sim& w, std::uint32_t below, std::uint32_t limit) {
  CommScratch& s = w.comm_scratch;
  std::vector<TalkPair>& pairs = s.talk_pairs;
  // The other threads take a while to wake, and are woken to wait for the first batch while it is
  // drawn when the step before had talks enough to split.
  const bool wake = pairs.size() >= s.talk_split_from;
  pairs.clear();
  // A drawing person lists one pair at most: the list never moves while a batch is held.
  const std::size_t persons = w.people.size();
  if (pairs.capacity() < persons) pairs.reserve(persons);
  if (s.talk_spans.size() < persons) s.talk_spans.resize(persons);
  s.talk_batches = 0;
  s.talk_largest_group = 0;
  TalkDraw draw(w, below, pairs);
  // The batch being held and the one drawn meanwhile, each laid out in its own groups.
  std::array<BatchHold, 2> holds;
  for (std::size_t k = 0; k < 2; ++k) holds[k] = {&w, nullptr, &s.talk_batch_groups[k], 0, limit};
  struct Run {
    Sim& w;
    TalkDraw& draw;
    std::array<BatchHold, 2>& holds;
    std::size_t batch;
    bool split;
  } run{w, draw, holds, std::max<std::size_t>(s.talk_batch, 1), false};
  run_feeding(
      wake ? w.step_threads : 1,
      [](void* p, Feed& feed) {
        Run& r = *static_cast<Run*>(p);
        CommScratch& s = r.w.comm_scratch;
        bool more = r.draw.draw<true>(r.batch);
        if (!more && s.talk_pairs.size() < s.talk_split_from) {
          hold_in_order(r.w, r.holds[0].limit);
          return;
        }
        r.split = true;
        const TalkLevels* levels_of = talk_levels(r.w);
        for (BatchHold& h : r.holds) h.levels_of = levels_of;
        for (TalkChunk& ch : s.talk_chunks) ch.got.clear();
        std::size_t held = 0;
        lay_out_batch(r.w, *r.holds[held].groups, 0, s.talk_pairs.size());
        offer_batch(feed, r.holds[held]);
        while (more) {
          const std::size_t end = s.talk_pairs.size();
          more = r.draw.draw<true>(end + r.batch);
          BatchHold& next = r.holds[1 - held];
          next.first = end;
          lay_out_batch(r.w, *next.groups, end, s.talk_pairs.size());
          feed_wait(feed);
          held = 1 - held;
          offer_batch(feed, r.holds[held]);
        }
        feed_wait(feed);
      },
      &run);
  if (!run.split) return;
  const std::size_t count = pairs.size();
  for (std::size_t k = 0; k < count; ++k) {
    const TalkSpan span = s.talk_spans[k];
    const TalkDelivery* got = s.talk_chunks[span.chunk].got.data();
    for (std::uint32_t d = span.begin; d < span.end; ++d) {
      w.learn(got[d].person, got[d].message, Channel::talk);
    }
  }
  for (TalkChunk& ch : s.talk_chunks) {
    BitSet::release_held(ch.released);
    ch.released.clear();
  }
}

}  // namespace

void hold_talks(Sim& w) {
  const float hour = std::fmod(w.t / 60.0f + w.start_hour, 24.0f);
  const float factor = hour >= kDayFrom && hour < kDayUntil ? 1.0f : kNightFactor;
  const float chance =
      std::fmin(static_cast<float>(w.spec.behavior.talk_per_h) * factor * w.dt / 60.0f, 1.0f);
  const std::uint32_t items = w.spec.behavior.talk_items;
  std::vector<TalkPair>& pairs = w.comm_scratch.talk_pairs;
  if (w.step_threads > 1) {
    draw_and_hold_split(w, u24_bound(chance), items);
  } else {
    // Who talks with whom takes every draw and reads only the grid, which talks leave as it is:
    // the pairs are found first and their talks held after, in the same order.
    draw_talk_pairs(w, u24_bound(chance), pairs);
    hold_in_order(w, items);
  }
  w.counters.talks += pairs.size();
}

void run_talks(Sim& w, CommStep&) {
  w.comm_scratch.grids.rebuild(w);
  collect_household_reports(w);
  advance_recent_floor(w);
  notice_trapped(w);
  hold_talks(w);
}

}  // namespace quelta
