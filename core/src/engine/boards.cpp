#include "engine/boards.h"

namespace quelta {

void update_boards(Sim&) {}

}  // namespace quelta
