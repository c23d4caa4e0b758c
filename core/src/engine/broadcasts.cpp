#include "engine/broadcasts.h"

namespace quelta {

void run_broadcasts(Sim&) {}

}  // namespace quelta
