// Passes split over threads with results that do not depend on the thread count: a range is cut
// into chunks fixed by its length alone, each chunk writes only its own outputs, and the caller
// merges those in chunk order. One thread runs the chunks in order on the calling thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace quelta {

// How many chunks of `chunk` elements cover `n`.
constexpr std::size_t chunk_count(std::size_t n, std::size_t chunk) {
  return (n + chunk - 1) / chunk;
}

// The chunk length of a pass over n elements whose merged outputs do not depend on where the
// chunks are cut (lists joined in chunk order, integer sums): one chunk for one thread, else a
// few chunks a thread so that uneven chunks even out.
constexpr std::size_t chunk_for(std::size_t n, std::uint32_t threads) {
  if (threads <= 1) return n > 0 ? n : 1;
  const std::size_t even = (n + 4 * threads - 1) / (4 * std::size_t{threads});
  return even > 512 ? even : 512;
}

// Starts the threads a later pass on `threads` threads runs on, so that the first such pass does
// not wait for them to start.
void start_threads(std::uint32_t threads);

// Runs run(context, c) for every chunk number c below `chunks`, on up to `threads` threads.
void run_chunks(std::uint32_t threads, std::size_t chunks, void (*run)(void*, std::size_t),
                void* context);

// Rounds of chunks handed to the pool's threads, which wait for them spinning rather than
// sleeping, and to the thread that offers them: for a phase of short passes between stretches of
// work on one thread, each too short for sleeping threads to wake in. A round is offered once the
// round before has run (feed_wait), so chunks of one round run at once and rounds in order.
// oneTBB's own forms of the talks' batches, whose workers sleep between batches, measured slower
// on noto's first day at 8 step threads (talks phase, medians of 18 to 34 alternating runs): a
// task_group per batch +16 %, a parallel_for per batch +12 % (+6 % with batches twice as
// large), parallel_pipeline +20 %.
struct Feed {
  std::atomic<std::uint64_t> claimed{0};  // chunks claimed by a thread
  std::atomic<std::uint64_t> offered{0};
  std::atomic<std::uint64_t> ran{0};
  std::atomic<bool> closed{false};
  // The round on offer: chunk `first` + c is run(context, c).
  std::uint64_t first = 0;
  void (*run)(void*, std::size_t) = nullptr;
  void* context = nullptr;
};

// Offers a round of `chunks` chunks; the round before must have run.
void feed_offer(Feed& f, std::size_t chunks, void (*run)(void*, std::size_t), void* context);
// Runs chunks on offer on this thread until every chunk offered has run.
void feed_wait(Feed& f);
// Calls body(context, feed) on this thread with the pool's other threads of `threads` serving the
// feed until body returns (having waited for its last round). Neither body nor the chunks may
// start passes on the pool.
void run_feeding(std::uint32_t threads, void (*body)(void*, Feed&), void* context);

// Calls body(c, begin, end) for every chunk [begin, end) of `chunk` elements of [0, n). Bodies
// may run at once: each may write only what belongs to its own chunk.
template <class Body>
void for_each_chunk(std::uint32_t threads, std::size_t n, std::size_t chunk, Body&& body) {
  const std::size_t chunks = chunk_count(n, chunk);
  struct Context {
    Body* body;
    std::size_t n;
    std::size_t chunk;
  } context{&body, n, chunk};
  auto run = [](void* p, std::size_t c) {
    const Context& x = *static_cast<const Context*>(p);
    const std::size_t begin = c * x.chunk;
    const std::size_t end = begin + x.chunk < x.n ? begin + x.chunk : x.n;
    (*x.body)(c, begin, end);
  };
  if (threads <= 1 || chunks <= 1) {
    for (std::size_t c = 0; c < chunks; ++c) run(&context, c);
    return;
  }
  run_chunks(threads, chunks, run, &context);
}

}  // namespace quelta
