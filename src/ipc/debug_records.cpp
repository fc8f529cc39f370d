/*
 * Serialises a dictation trace through its record table, into a caller's writer or a new string.
 */
#include "ipc/debug_records.h"

namespace torvel::ipc {

void write_dictation_debug_snapshot(json::Writer& writer, const DictationDebugSnapshot& snapshot) {
  json::write_json(writer, snapshot);
}

std::string dictation_debug_snapshot_json(const DictationDebugSnapshot& snapshot) {
  return json::to_json(snapshot);
}

}  // namespace torvel::ipc
