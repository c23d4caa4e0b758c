#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "util/bitset.h"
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

// Items processed is words scanned.
void BM_BitSetMissingFrom(benchmark::State& state) {
  const BitSet self = spread(kMessages, 2, 0);
  const BitSet other = spread(kMessages, 97, 1);
  const BitSet filter = spread(kMessages, 5, 0);
  const bool filtered = state.range(0) != 0;
  std::vector<std::uint32_t> out;
  for (auto _ : state) {
    self.missing_from(other, filtered ? &filter : nullptr, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * other.word_count()));
}
BENCHMARK(BM_BitSetMissingFrom)->Arg(0)->Arg(1);

// Both ways in one pass, against two missing_from calls (Arg 1). Items processed is words
// scanned.
void BM_BitSetExclusiveMembers(benchmark::State& state) {
  const BitSet a = spread(kMessages, 2, 0);
  const BitSet b = spread(kMessages, 97, 1);
  const BitSet filter = spread(kMessages, 5, 0);
  const bool two_calls = state.range(0) != 0;
  std::vector<std::uint32_t> a_only, b_only;
  for (auto _ : state) {
    if (two_calls) {
      b.missing_from(a, &filter, a_only);
      a.missing_from(b, &filter, b_only);
    } else {
      BitSet::exclusive_members(a, b, &filter, a_only, b_only);
    }
    benchmark::DoNotOptimize(a_only.data());
    benchmark::DoNotOptimize(b_only.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * a.word_count()));
}
BENCHMARK(BM_BitSetExclusiveMembers)->Arg(0)->Arg(1);

void BM_BitSetMissingNewest(benchmark::State& state) {
  const BitSet self = spread(kMessages, 2, 0);
  const BitSet a = spread(kMessages, 97, 1);
  const BitSet b = spread(kMessages, 3, 0);
  std::vector<std::uint32_t> out;
  for (auto _ : state) {
    out.clear();
    self.missing_newest(a, b, 0, 32, out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_BitSetMissingNewest);

void BM_BitSetIntersects(benchmark::State& state) {
  const BitSet a = spread(kMessages, 2, 0);
  const BitSet b = spread(kMessages, 2, 1);  // disjoint: the whole length is scanned
  for (auto _ : state) benchmark::DoNotOptimize(a.intersects(b));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * a.word_count()));
}
BENCHMARK(BM_BitSetIntersects);

// Bytes a set holds for typical knowledge of a long run over 20000 messages: a few early
// broadcasts, a cluster of local news, every third message, or nearly everything.
void BM_BitSetFootprint(benchmark::State& state) {
  const auto pattern = state.range(0);
  BitSet s;
  for (auto _ : state) {
    s = BitSet{};
    for (std::uint32_t i = 0; i < 20000; ++i) {
      const bool member = pattern == 0 ? i < 40 && i % 8 == 0
                          : pattern == 1
                              ? (i < 40 && i % 8 == 0) || (i >= 12000 && i < 12600 && i % 5 == 0)
                          : pattern == 2 ? i % 3 == 0
                                         : i % 50 != 0;
      if (member) s.insert(i);
    }
    benchmark::DoNotOptimize(s.digest);
  }
  state.counters["bytes"] = static_cast<double>(s.blocks.capacity() * 8 + s.dir.capacity() * 4);
  state.counters["dense_bytes"] = static_cast<double>(s.word_count() * 8);
  state.counters["members"] = s.count;
}
BENCHMARK(BM_BitSetFootprint)->DenseRange(0, 3);

}  // namespace
}  // namespace quelta
