#include "engine/shelters.h"

namespace quelta {

void run_shelters(Sim&) {}

}  // namespace quelta
