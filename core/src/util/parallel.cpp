#include "util/parallel.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_arena.h>

#include <map>
#include <memory>
#include <mutex>

namespace quelta {
namespace {

// One arena per thread count asked for, made once and kept: a step would otherwise pay for
// starting threads. A world asks from one thread at a time, but several worlds may ask at once.
oneapi::tbb::task_arena& arena_for(std::uint32_t threads) {
  static std::mutex lock;
  static std::map<std::uint32_t, std::unique_ptr<oneapi::tbb::task_arena>> arenas;
  const std::lock_guard<std::mutex> hold(lock);
  std::unique_ptr<oneapi::tbb::task_arena>& arena = arenas[threads];
  if (!arena) arena = std::make_unique<oneapi::tbb::task_arena>(static_cast<int>(threads));
  return *arena;
}

}  // namespace

void start_threads(std::uint32_t threads) {
  if (threads <= 1) return;
  // A few tiny chunks a thread wake every worker of the arena.
  run_chunks(
      threads, 16 * std::size_t{threads}, [](void*, std::size_t) {}, nullptr);
}

void run_chunks(std::uint32_t threads, std::size_t chunks, void (*run)(void*, std::size_t),
                void* context) {
  arena_for(threads).execute([&] {
    oneapi::tbb::parallel_for(
        oneapi::tbb::blocked_range<std::size_t>(0, chunks, 1),
        [&](const oneapi::tbb::blocked_range<std::size_t>& r) {
          for (std::size_t c = r.begin(); c != r.end(); ++c) run(context, c);
        },
        oneapi::tbb::simple_partitioner());
  });
}

}  // namespace quelta
