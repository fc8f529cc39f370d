/*
 * Writes the overlay and mascot payloads as JSON strings through their record tables.
 */
#include "ipc/overlay_records.h"

namespace torvel::ipc {

std::string overlay_payload_json(const OverlayPayload& payload) {
  return json::to_json(payload);
}

std::string mascot_payload_json(const MascotPayload& payload) {
  return json::to_json(payload);
}

}  // namespace torvel::ipc
