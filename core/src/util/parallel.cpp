#include "util/parallel.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quelta {
namespace {

// A pool thread's first passes take its heap's fresh pages one fault at a time, inside a step.
// Room taken and touched once per thread and handed back below a small block the thread keeps is
// not returned to the system, so its later small allocations find it touched. Blocks below the
// size the heap maps on its own come from the thread's heap itself.
constexpr std::size_t kWarmBlock = std::size_t{1} << 16;
constexpr std::size_t kWarmBlocks = 16;

void warm_heap() {
  thread_local std::unique_ptr<char[]> kept;
  if (kept) return;
  std::vector<std::unique_ptr<char[]>> room(kWarmBlocks);
  for (std::unique_ptr<char[]>& block : room) {
    block.reset(new char[kWarmBlock]);
    volatile char* const bytes = block.get();
    for (std::size_t k = 0; k < kWarmBlock; k += 4096) bytes[k] = 0;
  }
  kept.reset(new char[16]);
}

struct Pool {
  explicit Pool(std::uint32_t threads) : arena(static_cast<int>(threads)) {}
  oneapi::tbb::task_arena arena;
  // Threads of the arena, the caller's included, that have readied their heaps while in it.
  std::atomic<std::uint32_t> warmed{0};
};

// One arena per thread count asked for, made once and kept: a step would otherwise pay for
// starting threads. A world asks from one thread at a time, but several worlds may ask at once.
Pool& pool_for(std::uint32_t threads) {
  static std::mutex lock;
  static std::map<std::uint32_t, std::unique_ptr<Pool>> pools;
  const std::lock_guard<std::mutex> hold(lock);
  std::unique_ptr<Pool>& pool = pools[threads];
  if (!pool) pool = std::make_unique<Pool>(threads);
  return *pool;
}

}  // namespace

void start_threads(std::uint32_t threads) {
  if (threads <= 1) return;
  // A few chunks a thread, each readying its thread's heap and then waiting until every thread of
  // the arena has: a worker joins only while the arena has work, so chunks that ended at once
  // could leave late workers to join, and ready their heaps, within the first step.
  Pool& pool = pool_for(threads);
  // Threads the arena can have: fewer where the process allows fewer in all.
  const auto allowed = oneapi::tbb::global_control::active_value(
      oneapi::tbb::global_control::max_allowed_parallelism);
  struct Context {
    Pool* pool;
    std::uint32_t threads;
    std::chrono::steady_clock::time_point give_up;
  } context{&pool, static_cast<std::uint32_t>(std::min<std::size_t>(threads, allowed)),
            std::chrono::steady_clock::now() + std::chrono::seconds(1)};
  run_chunks(
      threads, 16 * std::size_t{threads},
      [](void* p, std::size_t) {
        const Context& c = *static_cast<const Context*>(p);
        warm_heap();
        // Workers are shared by all arenas: a thread counts once in each.
        thread_local std::vector<const Pool*> counted_in;
        if (std::find(counted_in.begin(), counted_in.end(), c.pool) == counted_in.end()) {
          counted_in.push_back(c.pool);
          c.pool->warmed.fetch_add(1, std::memory_order_release);
        }
        while (c.pool->warmed.load(std::memory_order_acquire) < c.threads &&
               std::chrono::steady_clock::now() < c.give_up) {
          std::this_thread::yield();
        }
      },
      &context);
}

void run_chunks(std::uint32_t threads, std::size_t chunks, void (*run)(void*, std::size_t),
                void* context) {
  pool_for(threads).arena.execute([&] {
    oneapi::tbb::parallel_for(
        oneapi::tbb::blocked_range<std::size_t>(0, chunks, 1),
        [&](const oneapi::tbb::blocked_range<std::size_t>& r) {
          for (std::size_t c = r.begin(); c != r.end(); ++c) run(context, c);
        },
        oneapi::tbb::simple_partitioner());
  });
}

namespace {

// Claims and runs one chunk on offer; false when none is.
bool feed_run_one(Feed& f) {
  std::uint64_t at = f.claimed.load(std::memory_order_relaxed);
  for (;;) {
    if (at >= f.offered.load(std::memory_order_acquire)) return false;
    if (f.claimed.compare_exchange_weak(at, at + 1, std::memory_order_acq_rel,
                                        std::memory_order_relaxed)) {
      break;
    }
  }
  // The round holding `at` stays on offer until its chunks have run, this one included.
  f.run(f.context, static_cast<std::size_t>(at - f.first));
  f.ran.fetch_add(1, std::memory_order_release);
  return true;
}

void pause_a_little(std::uint32_t& idle) {
  if (++idle % 64 == 0) {
    std::this_thread::yield();
  } else {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
}

}  // namespace

void feed_offer(Feed& f, std::size_t chunks, void (*run)(void*, std::size_t), void* context) {
  f.first = f.offered.load(std::memory_order_relaxed);
  f.run = run;
  f.context = context;
  f.offered.store(f.first + chunks, std::memory_order_release);
}

void feed_wait(Feed& f) {
  std::uint32_t idle = 0;
  const std::uint64_t offered = f.offered.load(std::memory_order_relaxed);
  while (f.ran.load(std::memory_order_acquire) < offered) {
    if (!feed_run_one(f)) pause_a_little(idle);
  }
}

void run_feeding(std::uint32_t threads, void (*body)(void*, Feed&), void* context) {
  Feed feed;
  if (threads <= 1) {
    body(context, feed);
    return;
  }
  pool_for(threads).arena.execute([&] {
    oneapi::tbb::task_group group;
    for (std::uint32_t t = 1; t < threads; ++t) {
      group.run([&feed] {
        std::uint32_t idle = 0;
        while (!feed.closed.load(std::memory_order_acquire)) {
          if (feed_run_one(feed)) {
            idle = 0;
          } else {
            pause_a_little(idle);
          }
        }
      });
    }
    body(context, feed);
    feed.closed.store(true, std::memory_order_release);
    group.wait();
  });
}

}  // namespace quelta
