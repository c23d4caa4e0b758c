// Device-to-device (mesh) exchange, the relay protocol itself: app phones and active car
// navigation units that meet within radio range discover each other, set up a link and, in the
// time the contact lasts, exchange the active messages and carried safety reports one side
// lacks, the most urgent (or the oldest) first when the contact cannot carry everything.
#pragma once

#include <bit>
#include <cstdint>

#include "comms/comm_step.h"
#include "comms/scratch.h"
#include "sim/world.h"
#include "util/rng.h"

namespace quelta {

// Sub-phase 9: every node's contacts, nodes in ascending index.
void run_mesh(Sim& w, CommStep& step);

// One contact of node i with peer j, drawn from its neighbourhood: lost when out of range,
// missed when discovery or the link set-up fails, else the exchange within the byte budget.
void mesh_contact(Sim& w, std::uint32_t i, std::uint32_t j);

// Makes the contacts of the mesh plan (`comm_scratch.mesh_plan`) as the step does once it has
// drawn them: on the step's threads when there are enough (see CommScratch::mesh_split_from).
void make_planned_contacts(Sim& w);

// Brings the table of each grid cell's neighbour cells up to the grid: a new grid generation
// starts it afresh; cells added since are entered where their neighbours had looked them up in
// vain once they hold nodes.
void update_near_cells(CommScratch& s);

// One of the three cell offsets a contact draws, from the generator one output at a time.
std::uint32_t mesh_offset_draw(Rng& rng);
// Bit k set: output k of the generator's buffer settles an offset draw (is not rejected).
std::uint64_t settling_offsets(const Rng& rng);
// A contact's two offsets taken straight from the buffer at read position `at`, given its
// settling outputs: false, with `at` untouched, when the buffer holds fewer than two of them
// ahead; else the offsets and `at` past them, as two offset draws leave the generator.
bool offsets_from_buffer(const Rng& rng, std::uint64_t settling, std::uint32_t& at,
                         std::uint32_t& ox, std::uint32_t& oy);

// The draws of the contact loop (U24s, offsets and a peer's slot in its cell) taken straight
// from the generator's buffer, in the order and with the outputs drawing one by one would use.
// The read position is held here, where the compiler can keep it in a register over the loop:
// the generator's own index, which every store of the loop might alias, is written back before
// a draw runs past the buffer's end (drawn from the generator itself, which refills) and by
// `finish`. Nothing else may draw from the generator in between.
struct MeshDraws {
  Rng& rng;
  std::uint32_t at;
  std::uint64_t settling;  // bit k: output k settles an offset draw

  explicit MeshDraws(Rng& r) : rng(r), at(r.index), settling(settling_offsets(r)) {}

  [[gnu::always_inline]] float u24() {
    if (at < Rng::kBufferSize) [[likely]] {
      return static_cast<float>(rng.buffer[at++] >> 8) * 0x1.0p-24f;
    }
    rng.index = at;
    const float u = rng.u24();
    resume();
    return u;
  }

  [[gnu::always_inline]] void offsets(std::uint32_t& ox, std::uint32_t& oy) {
    if (!offsets_from_buffer(rng, settling, at, ox, oy)) [[unlikely]] {
      rng.index = at;
      ox = mesh_offset_draw(rng);
      oy = mesh_offset_draw(rng);
      resume();
    }
  }

  // Slot in [0, n), n > 0, as Rng::range_u64 draws it: each attempt takes two outputs, low half
  // first, and is rejected by the bound of n's own width, so the test is made draw by draw. An
  // attempt straddling the buffer's end, and all after it, are the generator's.
  [[gnu::always_inline]] std::uint64_t slot(std::uint64_t n) {
    const std::uint64_t zone = (n << std::countl_zero(n)) - 1;
    while (at + 1 < Rng::kBufferSize) {
      const std::uint64_t x = (std::uint64_t{rng.buffer[at + 1]} << 32) | rng.buffer[at];
      at += 2;
      const unsigned __int128 product = static_cast<unsigned __int128>(x) * n;
      if (static_cast<std::uint64_t>(product) <= zone) {
        return static_cast<std::uint64_t>(product >> 64);
      }
    }
    rng.index = at;
    const std::uint64_t s = rng.range_u64(n);
    resume();
    return s;
  }

  // Hands the read position back to the generator.
  void finish() { rng.index = at; }

  // After a draw from the generator itself, which refilled the buffer.
  void resume() {
    at = rng.index;
    settling = settling_offsets(rng);
  }
};

// Bytes a message takes in a contact.
std::uint32_t mesh_item_size(const Message& m);
// Where a message goes in a contact that cannot carry everything: lower keys first, by priority
// (highest first) and then creation minute.
std::uint64_t mesh_send_key(const Message& m);

}  // namespace quelta
