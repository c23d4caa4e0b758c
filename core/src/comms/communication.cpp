#include "comms/communication.h"

namespace quelta {

void communicate(Sim&) {}

std::uint32_t Sim::serving_tower(std::uint32_t) const { return kNone; }

void Sim::internet_sync(std::uint32_t) {}

void Sim::talk_exchange(std::uint32_t, std::uint32_t, std::uint32_t, std::vector<std::uint32_t>&) {}

}  // namespace quelta
