// Passes split over threads with results that do not depend on the thread count: a range is cut
// into chunks fixed by its length alone, each chunk writes only its own outputs, and the caller
// merges those in chunk order. One thread runs the chunks in order on the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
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

// Runs aside(aside_context) as a task on the pool of `threads` threads while the calling thread
// runs here(here_context), and returns once both have ended. Passes that aside() splits run on the
// pool's other threads while this one is busy.
void run_beside(std::uint32_t threads, void (*aside)(void*), void* aside_context,
                void (*here)(void*), void* here_context);

// Calls aside() and here() at once, here() on the calling thread; one after the other, aside()
// first, on one thread. The two may share nothing that either writes.
template <class Aside, class Here>
void overlap(std::uint32_t threads, Aside&& aside, Here&& here) {
  if (threads <= 1) {
    aside();
    here();
    return;
  }
  using A = std::remove_reference_t<Aside>;
  using H = std::remove_reference_t<Here>;
  run_beside(
      threads, [](void* p) { (*static_cast<A*>(p))(); },
      const_cast<void*>(static_cast<const void*>(&aside)), [](void* p) { (*static_cast<H*>(p))(); },
      const_cast<void*>(static_cast<const void*>(&here)));
}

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
