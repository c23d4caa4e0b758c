#include "engine/decisions.h"

namespace quelta {

void people_decide(Sim&) {}

}  // namespace quelta
