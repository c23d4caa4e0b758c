#include "ops/operations.h"

namespace quelta {

void run_operations(Sim&) {}

}  // namespace quelta
