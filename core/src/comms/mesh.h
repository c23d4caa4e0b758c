// Device-to-device (mesh) exchange, the relay protocol itself: app phones and active car
// navigation units that meet within radio range discover each other, set up a link and, in the
// time the contact lasts, exchange the active messages and carried safety reports one side
// lacks, the most urgent (or the oldest) first when the contact cannot carry everything.
#pragma once

#include <cstdint>

#include "comms/comm_step.h"
#include "comms/scratch.h"
#include "sim/world.h"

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
// A contact's two offsets taken straight from the buffer, given its settling outputs: false,
// with the generator untouched, when the buffer holds fewer than two of them ahead; else the
// offsets and the generator as two offset draws leave them.
bool offsets_from_buffer(Rng& rng, std::uint64_t settling, std::uint32_t& ox, std::uint32_t& oy);

// Bytes a message takes in a contact.
std::uint32_t mesh_item_size(const Message& m);
// Where a message goes in a contact that cannot carry everything: lower keys first, by priority
// (highest first) and then creation minute.
std::uint64_t mesh_send_key(const Message& m);

}  // namespace quelta
