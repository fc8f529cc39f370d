/*
 * Supplies the default controller snapshot and serialises snapshots, either into a caller's writer
 * or as a separate string.
 */
#include "ipc/controller_records.h"

namespace torvel::ipc {

ControllerSnapshot idle_controller_snapshot() {
  return ControllerSnapshot{};
}

void write_controller_snapshot(json::Writer& writer, const ControllerSnapshot& snapshot) {
  json::write_json(writer, snapshot);
}

std::string controller_snapshot_json(const ControllerSnapshot& snapshot) {
  return json::to_json(snapshot);
}

}  // namespace torvel::ipc
