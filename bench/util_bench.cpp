#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <span>
#include <utility>
#include <vector>

#include "util/bitset.h"
#include "util/bitset_exchange.h"
#include "util/rng.h"

namespace quelta {
namespace {

// Draws per second: items processed is the number of draws.
template <class Draw>
void run_draws(benchmark::State& state, Draw draw) {
  Rng rng = Rng::from_seed(1);
  for (auto _ : state) {
    for (int i = 0; i < 1024; ++i) benchmark::DoNotOptimize(draw(rng));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 1024);
}

void BM_RngU32(benchmark::State& s) {
  run_draws(s, [](Rng& r) { return r.next_u32(); });
}
void BM_RngU64(benchmark::State& s) {
  run_draws(s, [](Rng& r) { return r.next_u64(); });
}
void BM_RngU53(benchmark::State& s) {
  run_draws(s, [](Rng& r) { return r.u53(); });
}
void BM_RngU24(benchmark::State& s) {
  run_draws(s, [](Rng& r) { return r.u24(); });
}
void BM_RngRangeF32(benchmark::State& s) {
  run_draws(s, [](Rng& r) { return r.range_f32(-2.0f, 3.0f); });
}
void BM_RngRangeU64(benchmark::State& s) {
  run_draws(s, [](Rng& r) { return r.range_u64(131444); });
}
void BM_RngExp1(benchmark::State& s) {
  run_draws(s, [](Rng& r) { return r.exp1(); });
}
// One refill of the buffer at each width the processor has (spare refills included), and as the
// generator takes it.
void BM_RngRefill(benchmark::State& s) {
  Rng rng = Rng::from_seed(1);
  for (auto _ : s) {
    rng.refill();
    benchmark::DoNotOptimize(rng.buffer);
  }
}
void BM_RngRefillAtWidth(benchmark::State& s) {
  const auto width = static_cast<std::uint32_t>(s.range(0));
  const std::span<const std::uint32_t> widths = refill_widths();
  if (std::find(widths.begin(), widths.end(), width) == widths.end()) {
    s.SkipWithError("no refill at this width on this processor");
    return;
  }
  Rng rng = Rng::from_seed(1);
  for (auto _ : s) {
    refill_at_width(rng, width);
    benchmark::DoNotOptimize(rng.buffer);
  }
}
BENCHMARK(BM_RngRefill);
BENCHMARK(BM_RngRefillAtWidth)->Arg(4)->Arg(8)->Arg(16);
BENCHMARK(BM_RngU32);
BENCHMARK(BM_RngU64);
BENCHMARK(BM_RngU53);
BENCHMARK(BM_RngU24);
BENCHMARK(BM_RngRangeF32);
BENCHMARK(BM_RngRangeU64);
BENCHMARK(BM_RngExp1);

// A set of every `stride`-th index below `limit`.
BitSet spread(std::uint32_t limit, std::uint32_t stride, std::uint32_t offset) {
  BitSet s;
  for (std::uint32_t i = offset; i < limit; i += stride) s.insert(i);
  return s;
}

constexpr std::uint32_t kMessages = 1 << 16;

void BM_BitSetInsert(benchmark::State& state) {
  Rng rng = Rng::from_seed(2);
  std::vector<std::uint32_t> indices(4096);
  for (auto& i : indices) i = static_cast<std::uint32_t>(rng.range_u64(kMessages));
  for (auto _ : state) {
    BitSet s;
    for (auto i : indices) s.insert(i);
    benchmark::DoNotOptimize(s.digest);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * indices.size()));
}
BENCHMARK(BM_BitSetInsert);

void BM_BitSetContains(benchmark::State& state) {
  const BitSet s = spread(kMessages, 3, 0);
  Rng rng = Rng::from_seed(3);
  std::vector<std::uint32_t> indices(4096);
  for (auto& i : indices) i = static_cast<std::uint32_t>(rng.range_u64(kMessages + kMessages / 4));
  for (auto _ : state) {
    std::uint32_t hits = 0;
    for (auto i : indices) hits += s.contains(i);
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * indices.size()));
}
BENCHMARK(BM_BitSetContains);

// Known sets of a long run over kMessages messages, by how much of the run a person heard of.
enum class Knowledge { sparse, mixed, public_only, nearly_full, everything };

BitSet known_set(Knowledge k, std::uint32_t variant) {
  BitSet s;
  for (std::uint32_t i = 0; i < kMessages; ++i) {
    bool member = false;
    switch (k) {
      case Knowledge::sparse:  // a few early broadcasts and local news
        member = i % 97 == variant % 97 || (i < 64 && i % 8 == 0);
        break;
      case Knowledge::mixed:
        member = i % 2 == variant % 2 || i % 3 == 0;
        break;
      case Knowledge::public_only:  // all but the rosters and reports only devices pass on
        member = (i + variant) % 9 != 0;
        break;
      case Knowledge::nearly_full:  // all but a few of the newest
        member = i < kMessages - kMessages / 32 || (i + variant) % 5 != 0;
        break;
      case Knowledge::everything:
        member = true;
        break;
    }
    if (member) s.insert(i);
  }
  return s;
}

struct KnowledgePair {
  Knowledge a, b;
  const char* label;
};
constexpr KnowledgePair kPairs[] = {
    {Knowledge::sparse, Knowledge::mixed, "sparse/mixed"},
    {Knowledge::mixed, Knowledge::mixed, "mixed/mixed"},
    {Knowledge::public_only, Knowledge::nearly_full, "public/nearly_full"},
    {Knowledge::nearly_full, Knowledge::nearly_full, "nearly_full/nearly_full"},
    {Knowledge::everything, Knowledge::nearly_full, "everything/nearly_full"},
};
constexpr int kPairCount = static_cast<int>(std::size(kPairs));

// Items processed is words spanned by the sets.
void BM_BitSetMissingFrom(benchmark::State& state) {
  const KnowledgePair& pair = kPairs[state.range(0)];
  const BitSet self = known_set(pair.a, 0);
  const BitSet other = known_set(pair.b, 1);
  const BitSet filter = known_set(Knowledge::mixed, 0);
  const bool filtered = state.range(1) != 0;
  std::vector<std::uint32_t> out;
  for (auto _ : state) {
    self.missing_from(other, filtered ? &filter : nullptr, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel(pair.label);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * other.word_count()));
}
BENCHMARK(BM_BitSetMissingFrom)
    ->ArgsProduct({benchmark::CreateDenseRange(0, kPairCount - 1, 1), {0, 1}});

// Both ways in one pass, against two missing_from calls (second Arg 1).
void BM_BitSetExclusiveMembers(benchmark::State& state) {
  const KnowledgePair& pair = kPairs[state.range(0)];
  const BitSet a = known_set(pair.a, 0);
  const BitSet b = known_set(pair.b, 1);
  const bool two_calls = state.range(1) != 0;
  std::vector<std::uint32_t> a_only, b_only;
  for (auto _ : state) {
    if (two_calls) {
      b.missing_from(a, nullptr, a_only);
      a.missing_from(b, nullptr, b_only);
    } else {
      BitSet::exclusive_members(a, b, nullptr, a_only, b_only);
    }
    benchmark::DoNotOptimize(a_only.data());
    benchmark::DoNotOptimize(b_only.data());
  }
  state.SetLabel(pair.label);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * a.word_count()));
}
BENCHMARK(BM_BitSetExclusiveMembers)
    ->ArgsProduct({benchmark::CreateDenseRange(0, kPairCount - 1, 1), {0, 1}});

// A sync's exchange: the device takes what the internet holds and counts it, and lists what
// the internet lacks; second Arg 1 lists what it takes instead. Each iteration starts from a copy
// of the device's set, which the timing leaves out.
void BM_BitSetExchange(benchmark::State& state) {
  const KnowledgePair& pair = kPairs[state.range(0)];
  const BitSet device = known_set(pair.a, 0);
  const BitSet internet = known_set(pair.b, 1);
  const bool listing = state.range(1) != 0;
  std::vector<std::uint64_t> mixes(kMessages);
  for (std::uint32_t i = 0; i < kMessages; ++i) mixes[i] = mix64(i);
  std::vector<std::uint32_t> counts(kMessages), only_here, taken;
  std::array<std::uint32_t, 2> span{};
  BlockMirror mirror;
  for (auto _ : state) {
    state.PauseTiming();
    BitSet set = device;
    only_here.clear();
    taken.clear();
    span = {~0u, 0};
    state.ResumeTiming();
    if (listing) {
      exchange(set, internet, EveryBlock{}, MirrorCopies{mirror}, {mixes}, ListTaken{taken},
               &only_here);
    } else {
      exchange(set, internet, EveryBlock{}, MirrorCopies{mirror}, {mixes},
               CountTaken{counts.data(), {}, {}, taken, span}, &only_here);
    }
    benchmark::DoNotOptimize(set.digest);
  }
  state.SetLabel(pair.label);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * internet.word_count()));
}
BENCHMARK(BM_BitSetExchange)
    ->ArgsProduct({benchmark::CreateDenseRange(0, kPairCount - 1, 1), {0, 1}});

void BM_BitSetIntersects(benchmark::State& state) {
  const BitSet a = spread(kMessages, 2, 0);
  const BitSet b = spread(kMessages, 2, 1);  // disjoint: the whole length is scanned
  for (auto _ : state) benchmark::DoNotOptimize(a.intersects(b));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * a.word_count()));
}
BENCHMARK(BM_BitSetIntersects);

// Every member visited; items processed is members.
void BM_BitSetForEach(benchmark::State& state) {
  const BitSet s = known_set(static_cast<Knowledge>(state.range(0)), 0);
  for (auto _ : state) {
    std::uint64_t sum = 0;
    s.for_each([&](std::uint32_t i) {
      sum += i;
      return true;
    });
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * s.count));
}
BENCHMARK(BM_BitSetForEach)->DenseRange(0, 4);

// A set filling up in shuffled order: blocks are dropped as they fill.
void BM_BitSetFillUp(benchmark::State& state) {
  std::vector<std::uint32_t> order(kMessages);
  for (std::uint32_t i = 0; i < kMessages; ++i) order[i] = i;
  Rng rng = Rng::from_seed(4);
  for (std::size_t k = order.size(); k > 1; --k) std::swap(order[k - 1], order[rng.range_u64(k)]);
  for (auto _ : state) {
    BitSet s;
    for (std::uint32_t i : order) s.insert(i);
    benchmark::DoNotOptimize(s.digest);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * order.size()));
}
BENCHMARK(BM_BitSetFillUp);

// Bytes a set holds for the knowledge of a long run, against a plain word list.
void BM_BitSetFootprint(benchmark::State& state) {
  const auto k = static_cast<Knowledge>(state.range(0));
  BitSet s;
  for (auto _ : state) {
    s = known_set(k, 0);
    benchmark::DoNotOptimize(s.digest);
  }
  state.counters["bytes"] = static_cast<double>(s.memory_bytes());
  state.counters["dense_bytes"] = static_cast<double>(s.word_count() * 8);
  state.counters["members"] = s.count;
}
BENCHMARK(BM_BitSetFootprint)->DenseRange(0, 4);

}  // namespace
}  // namespace quelta
