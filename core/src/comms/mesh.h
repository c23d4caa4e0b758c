// Device-to-device (mesh) exchange, the relay protocol itself: app phones and active car
// navigation units that meet within radio range discover each other, set up a link and, in the
// time the contact lasts, exchange the active messages and carried safety reports one side
// lacks, the most urgent (or the oldest) first when the contact cannot carry everything.
#pragma once

#include <cstdint>

#include "comms/comm_step.h"
#include "comms/scratch.h"
#include "sim/world.h"
#include "util/rng.h"

namespace quelta {

// Sub-phase 9: every node's contacts, nodes in ascending index.
void run_mesh(Sim& w, CommStep& step);

// Brings the table of each grid cell's neighbour cells up to the grid: a new grid generation
// starts it afresh; cells added since are entered where their neighbours had looked them up in
// vain once they hold nodes.
void update_near_cells(CommScratch& s);

// The draws of the contact loop (U24s, cell offsets, a peer's slot in its cell) made straight
// from the generator's buffer; its marks are the outputs that settle an offset draw.
using MeshDraws = RngCursor<RangeU32Settles<3>>;

namespace plain {
// The step's contacts one at a time: every node in ascending order draws its contacts (a whole
// number, and one more with the chance of the fraction, a U24), each two offsets of a neighbour
// cell (range 3 each) and a node of that cell's list (range of its size), and meets it at once.
void run_mesh(Sim& w);
// One contact of node i with peer j, drawn from its neighbourhood: lost when out of range,
// missed when discovery or the link set-up fails, else the exchange within the byte budget.
void mesh_contact(Sim& w, std::uint32_t i, std::uint32_t j);
// Makes the contacts of the mesh plan (`comm_scratch.mesh_plan`) as the step does once it has
// drawn them: on the step's threads when there are enough (see CommScratch::mesh_split_from).
void make_planned_contacts(Sim& w);
}  // namespace plain

// Bytes a message takes in a contact.
std::uint32_t mesh_item_size(const Message& m);
// Where a message goes in a contact that cannot carry everything: lower keys first, by priority
// (highest first) and then creation minute.
std::uint64_t mesh_send_key(const Message& m);

}  // namespace quelta
