#pragma once

// The dictation controller as the pages see it: the state, what may be done now, the pending text
// and the last result with its timings and debug trace. The dictation runtime fills these; the
// writers below give their one JSON form (every key written, absent values as null).

#include <optional>
#include <string>

#include "core/json/record.h"
#include "ipc/debug_records.h"

namespace torvel::ipc {

// A fixed label naming the pipeline that produced a controller state; the pages do not read it.
inline constexpr std::string_view kControllerTransport = "native-hybrid";

// The nine controller states, as they travel.
inline constexpr std::string_view kStateIdle = "Idle";
inline constexpr std::string_view kStateListening = "Listening";
inline constexpr std::string_view kStateProcessing = "Processing";
inline constexpr std::string_view kStateDetorveling = "Detorveling";
inline constexpr std::string_view kStateFocusLost = "FocusLost";
inline constexpr std::string_view kStateNoMicrophone = "NoMicrophone";
inline constexpr std::string_view kStateNoSpeech = "NoSpeech";
inline constexpr std::string_view kStateSetupRequired = "SetupRequired";
inline constexpr std::string_view kStateError = "Error";

struct DictationMetrics {
  std::optional<double> stop_to_insert_latency_ms;
  bool used_focus_recovery = false;
  std::string session_started_at;
  std::string session_ended_at;

  bool operator==(const DictationMetrics&) const = default;
};

struct ProcessedTranscript {
  std::string timestamp_utc;
  std::string process_name;
  std::optional<std::string> window_title;
  std::optional<std::string> browser_url;
  std::optional<std::string> browser_host;
  // The result, or the message of a "NoSpeech" or "Error" state.
  std::string text;
  std::string id;

  bool operator==(const ProcessedTranscript&) const = default;
};

struct ControllerSnapshot {
  std::string transport{kControllerTransport};
  std::string state{kStateIdle};
  bool can_start = true;
  bool can_stop = false;
  bool pending_text_available = false;
  bool can_insert_pending = false;
  bool can_copy_pending = false;
  bool can_discard_pending = false;
  std::string pending_final_text;
  std::optional<double> signal_level;  // 0 to 1, live while listening
  std::optional<DictationMetrics> last_metrics;
  std::optional<ProcessedTranscript> last_transcript;
  std::optional<DictationDebugSnapshot> last_debug;
  bool retry_available = false;

  bool operator==(const ControllerSnapshot&) const = default;
};

// A fresh idle controller: may start, nothing pending, no earlier dictation.
ControllerSnapshot idle_controller_snapshot();

void write_controller_snapshot(json::Writer& writer, const ControllerSnapshot& snapshot);
std::string controller_snapshot_json(const ControllerSnapshot& snapshot);

}  // namespace torvel::ipc

namespace torvel::json {

template <>
struct Table<ipc::DictationMetrics> {
  using T = ipc::DictationMetrics;
  static constexpr auto table = record<T>(
      "struct DictationMetrics", required("stopToInsertLatencyMs", &T::stop_to_insert_latency_ms),
      required("usedFocusRecovery", &T::used_focus_recovery),
      required("sessionStartedAt", &T::session_started_at),
      required("sessionEndedAt", &T::session_ended_at));
};

template <>
struct Table<ipc::ProcessedTranscript> {
  using T = ipc::ProcessedTranscript;
  static constexpr auto table = record<T>(
      "struct ProcessedTranscript", required("timestampUtc", &T::timestamp_utc),
      required("processName", &T::process_name), required("windowTitle", &T::window_title),
      required("browserUrl", &T::browser_url), required("browserHost", &T::browser_host),
      required("text", &T::text), required("id", &T::id));
};

template <>
struct Table<ipc::ControllerSnapshot> {
  using T = ipc::ControllerSnapshot;
  static constexpr auto table = record<T>(
      "struct ControllerSnapshot", required("transport", &T::transport),
      required("state", &T::state), required("canStart", &T::can_start),
      required("canStop", &T::can_stop),
      required("pendingTextAvailable", &T::pending_text_available),
      required("canInsertPending", &T::can_insert_pending),
      required("canCopyPending", &T::can_copy_pending),
      required("canDiscardPending", &T::can_discard_pending),
      required("pendingFinalText", &T::pending_final_text),
      required("signalLevel", &T::signal_level), required("lastMetrics", &T::last_metrics),
      required("lastTranscript", &T::last_transcript), defaulted("lastDebug", &T::last_debug),
      defaulted("retryAvailable", &T::retry_available));
};

}  // namespace torvel::json
