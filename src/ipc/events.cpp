/*
 * Builds the payloads of the controller and debug events and passes them to the caller's emitter.
 * A snapshot is first written as JSON, then wrapped in an object with one field, then sent under
 * its event name. The field names in the declarations must match those the payload builders use.
 */
#include "ipc/events.h"

#include "core/json/writer.h"

namespace torvel::ipc {

const std::vector<EventDeclaration>& event_declarations() {
  static const std::vector<EventDeclaration> events = {
      {"ControllerChangedEvent", kControllerChangedEvent, "controllerChangedEvent", "controller",
       "ControllerSnapshot"},
      {"DebugChangedEvent", kDebugChangedEvent, "debugChangedEvent", "debug",
       "DictationDebugSnapshot"},
      {"SetupChangedEvent", kSetupChangedEvent, "setupChangedEvent", "snapshot", "SetupSnapshot"},
  };
  return events;
}

// Every ASCII capital after the first character starts a new part, so a run of capitals is split:
// "URLEvent" gives "u-r-l-event".
std::string event_name_for_record(std::string_view record_name) {
  std::string name;
  for (char c : record_name) {
    if (c >= 'A' && c <= 'Z') {
      if (!name.empty()) name += '-';
      name += static_cast<char>(c - 'A' + 'a');
    } else {
      name += c;
    }
  }
  return name;
}

std::string single_field_payload(std::string_view field, std::string_view snapshot_json) {
  std::string out;
  // Braces, colon and quotes take 5 of the 6 extra bytes.
  out.reserve(snapshot_json.size() + field.size() + 6);
  out += '{';
  json::append_quoted(out, field);
  out += ':';
  // Copied in unescaped, so it must already be one complete JSON value; an empty text would leave
  // the field without a value.
  out += snapshot_json;
  out += '}';
  return out;
}

std::string controller_changed_payload(const ControllerSnapshot& snapshot) {
  return single_field_payload("controller", controller_snapshot_json(snapshot));
}

std::string debug_changed_payload(const DictationDebugSnapshot& snapshot) {
  return single_field_payload("debug", dictation_debug_snapshot_json(snapshot));
}

void emit_controller_changed(const EventEmitter& emit, const ControllerSnapshot& snapshot) {
  // Calling an empty std::function throws, so the test lets callers pass none; the snapshot is
  // then not serialised either.
  if (emit) emit(std::string(kControllerChangedEvent), controller_changed_payload(snapshot));
}

void emit_debug_changed(const EventEmitter& emit, const DictationDebugSnapshot& snapshot) {
  if (emit) emit(std::string(kDebugChangedEvent), debug_changed_payload(snapshot));
}

}  // namespace torvel::ipc
