// The pool of shared blocks behind known sets: one immutable copy of each distinct partial block
// that sets have stopped changing, with a count of the sets referring to it. Over a long run most
// people know the same messages of a block, so most blocks are shared and a set keeps few words of
// its own. The pool is in shards, one per thread, so worlds stepped on different threads do not
// wait on each other; reading a referred block takes no lock. Only util/bitset* use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quelta::block_pool {

// Four words (256 indices) per block. With full blocks kept by their directory entry alone, two
// and four words measured smallest on the known sets of a whole run (a tenth apart at most, eight
// words a quarter larger), and four keeps half the directory of two to walk.
constexpr std::size_t kBlockWords = 4;

// A block's id is its shard in the high bits and its slot in the shard below; ids stay below
// 2^31 - 1.
constexpr std::uint32_t kShardBits = 6;
constexpr std::uint32_t kMaxShards = std::uint32_t{1} << kShardBits;
constexpr std::uint32_t kSlotBits = 31 - kShardBits;
constexpr std::uint32_t kShardSlots = std::uint32_t{1} << kSlotBits;
// Blocks by id, in chunks that never move, so readers need no lock.
constexpr std::uint32_t kChunkShift = 14;
constexpr std::uint32_t kChunkBlocks = std::uint32_t{1} << kChunkShift;
constexpr std::size_t kMaxChunks = (std::size_t{1} << 31) / kChunkBlocks;
extern std::uint64_t* chunks[kMaxChunks];

// The words of block `id`, which some set refers to.
inline const std::uint64_t* words(std::uint32_t id) {
  return chunks[id >> kChunkShift] + (id & (kChunkBlocks - 1)) * kBlockWords;
}

// The id of a block holding words x, added to this thread's shard when new, with one more
// reference.
std::uint32_t intern(const std::uint64_t* x);
// `intern` of n blocks (n at most 8) in turn, their ids into `ids`, taking the shard's lock once
// and overlapping the lookups' waits on memory.
void intern_all(const std::uint64_t* const* xs, std::size_t n, std::uint32_t* ids);
// Drops one reference to block `id`, freeing it with the last.
void release(std::uint32_t id);
// Drops the reference of a set's write to a block it shared: held as `hold_releases` says.
void release_or_hold(std::uint32_t id);

struct Shard;
// References taken and dropped in a row, holding the lock of the shard last used: a set's pooled
// blocks are nearly always all of one shard, so a walk over them locks once.
struct Batch {
  Shard* held = nullptr;

  Batch() = default;
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;
  ~Batch();
  void retain(std::uint32_t id);
  void release(std::uint32_t id);
};

// While `into` is set on a thread, the references that sets' writes on that thread drop to
// pooled blocks are listed there instead of dropped, and the blocks stay in the pool until
// release_held drops them: threads writing at once then do not wait on one shard's lock.
void hold_releases(std::vector<std::uint32_t>* into);
void release_held(std::span<const std::uint32_t> ids);

// Bytes the pool holds, with its lookup tables.
std::size_t bytes();
// Distinct blocks in the pool.
std::size_t live_blocks();

}  // namespace quelta::block_pool
