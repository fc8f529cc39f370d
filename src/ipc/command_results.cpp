/*
 * Turns the accelerator choices into JSON text through their record table.
 */
#include "ipc/command_results.h"

namespace torvel::ipc {

std::string available_accelerators_json(const AvailableAccelerators& accelerators) {
  return json::to_json(accelerators);
}

}  // namespace torvel::ipc
