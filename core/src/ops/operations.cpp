#include "ops/operations.h"

namespace quelta {

void run_operations(Sim&) {}

void Sim::brief_agent(std::uint32_t) {}

}  // namespace quelta
