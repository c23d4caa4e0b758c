#include "ops/intake.h"

namespace quelta {

void intake_and_checks(Sim&) {}

}  // namespace quelta
