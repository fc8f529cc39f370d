#pragma once

// The three typed events: a record with one field named for its snapshot, sent under the
// kebab-case of the record's name to every window. Emitters build the payload here and hand it to
// an `EventEmitter`; delivery failures are dropped.

#include <functional>
#include <string>
#include <string_view>

#include "ipc/controller_records.h"
#include "ipc/debug_records.h"

namespace torvel::ipc {

inline constexpr std::string_view kControllerChangedEvent = "controller-changed-event";
inline constexpr std::string_view kDebugChangedEvent = "debug-changed-event";
inline constexpr std::string_view kSetupChangedEvent = "setup-changed-event";

// Sends one event (name, JSON payload) to every window. The real program passes the shell's
// broadcast; tests and the devtool pass a recorder.
using EventEmitter = std::function<void(const std::string& event, const std::string& payload)>;

// One event of the registry: record name, event name, front-end key, field name, field type.
struct EventDeclaration {
  std::string_view record;
  std::string_view name;
  std::string_view key;
  std::string_view field;
  std::string_view field_type;
};
// The three events, ordered by event name.
const std::vector<EventDeclaration>& event_declarations();

// "ControllerChangedEvent" -> "controller-changed-event".
std::string event_name_for_record(std::string_view record_name);

// {"<field>":<snapshot JSON>} around an already written snapshot.
std::string single_field_payload(std::string_view field, std::string_view snapshot_json);

std::string controller_changed_payload(const ControllerSnapshot& snapshot);
std::string debug_changed_payload(const DictationDebugSnapshot& snapshot);

void emit_controller_changed(const EventEmitter& emit, const ControllerSnapshot& snapshot);
void emit_debug_changed(const EventEmitter& emit, const DictationDebugSnapshot& snapshot);

}  // namespace torvel::ipc
