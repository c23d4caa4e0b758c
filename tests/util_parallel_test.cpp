#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "util/parallel.h"

namespace quelta {
namespace {

// Rounds fed to the pool's threads: every chunk of every round runs once, with the round it was
// offered in, and no chunk of a round runs before every chunk of the round before has ended.
TEST(Feed, RunsEveryChunkOnceAndRoundsInOrder) {
  struct Round {
    std::size_t chunks;
  };
  for (const std::uint32_t threads : {1u, 2u, 3u, 8u}) {
    SCOPED_TRACE(threads);
    const std::vector<Round> rounds = {{5}, {1}, {0}, {64}, {3}, {200}, {2}};
    struct State {
      const std::vector<Round>* rounds;
      std::vector<std::vector<std::atomic<std::uint32_t>>> runs;
      std::atomic<std::uint32_t> ended{0};  // chunks ended, all rounds
      std::atomic<std::uint32_t> out_of_order{0};
      std::uint32_t before = 0;  // chunks of the rounds before the one on offer
      std::size_t round = 0;
    } state;
    state.rounds = &rounds;
    state.runs = std::vector<std::vector<std::atomic<std::uint32_t>>>(rounds.size());
    for (std::size_t r = 0; r < rounds.size(); ++r) {
      state.runs[r] = std::vector<std::atomic<std::uint32_t>>(rounds[r].chunks);
    }
    run_feeding(
        threads,
        [](void* p, Feed& feed) {
          State& s = *static_cast<State*>(p);
          for (s.round = 0; s.round < s.rounds->size(); ++s.round) {
            feed_offer(
                feed, (*s.rounds)[s.round].chunks,
                [](void* q, std::size_t c) {
                  State& t = *static_cast<State*>(q);
                  // Every chunk of the rounds before has ended.
                  if (t.ended.load() < t.before) t.out_of_order.fetch_add(1);
                  t.runs[t.round][c].fetch_add(1);
                  t.ended.fetch_add(1);
                },
                &s);
            feed_wait(feed);
            s.before += static_cast<std::uint32_t>((*s.rounds)[s.round].chunks);
            EXPECT_EQ(s.ended.load(), s.before) << "round " << s.round;
          }
        },
        &state);
    EXPECT_EQ(state.out_of_order.load(), 0u);
    for (std::size_t r = 0; r < rounds.size(); ++r) {
      for (std::size_t c = 0; c < rounds[r].chunks; ++c) {
        EXPECT_EQ(state.runs[r][c].load(), 1u) << "round " << r << " chunk " << c;
      }
    }
  }
}

}  // namespace
}  // namespace quelta
