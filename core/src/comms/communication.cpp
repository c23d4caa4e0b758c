#include "comms/communication.h"

namespace quelta {

void communicate(Sim&) {}

}  // namespace quelta
