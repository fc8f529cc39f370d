/*
 * Builds the snapshots that describe each stage and outcome of a dictation. The builders of stored
 * states layer their changes on the idle snapshot, which picks up the latest debug record at the
 * moment of the call. Outcomes without dictated text carry their message as a made-up transcript,
 * so readers find it in the same field as real text. Nothing here stores a snapshot; callers pass
 * it on to the coordinator or the overlay.
 */
#include "dictation/controller_state.h"

#include <utility>

#include "core/time_text.h"
#include "history/entry_identity.h"

namespace torvel::dictation {

ControllerSnapshot idle_controller_state() {
  ControllerSnapshot snapshot;
  snapshot.transport = kTransportCore;
  snapshot.last_debug = last_debug_snapshot();
  return snapshot;
}

// Sets `can_stop`, which the processing builders leave as the idle snapshot has it: once recording
// has ended there is nothing left to stop.
ControllerSnapshot listening_controller_state() {
  ControllerSnapshot snapshot = idle_controller_state();
  snapshot.state = kStateListening;
  snapshot.can_start = false;
  snapshot.can_stop = true;
  return snapshot;
}

ControllerSnapshot processing_controller_state() {
  ControllerSnapshot snapshot = idle_controller_state();
  snapshot.state = kStateProcessing;
  snapshot.can_start = false;
  return snapshot;
}

ControllerSnapshot detorveling_controller_state() {
  ControllerSnapshot snapshot = idle_controller_state();
  snapshot.state = kStateDetorveling;
  snapshot.can_start = false;
  return snapshot;
}

ProcessedTranscript message_transcript(std::string_view message) {
  ProcessedTranscript transcript;
  transcript.timestamp_utc = format_unix_ms(now_unix_ms());
  transcript.process_name = kTransportCore;
  transcript.text = message;
  // Computed last, from the timestamp and process name already stored above, so the id matches the
  // fields it travels with; a second clock reading could give another id.
  transcript.id =
      history::history_entry_id(transcript.timestamp_utc, transcript.process_name, message);
  return transcript;
}

DictationMetrics instant_metrics() {
  DictationMetrics metrics;
  metrics.session_started_at = format_unix_ms(now_unix_ms());
  metrics.session_ended_at = format_unix_ms(now_unix_ms());
  return metrics;
}

// The message fills `last_transcript`, yet `outcome_sound` tests the state before the transcript,
// so this plays "Notification.wav" and not "paste.wav".
ControllerSnapshot no_speech_controller_state(std::string_view message) {
  ControllerSnapshot snapshot = idle_controller_state();
  snapshot.state = kStateNoSpeech;
  snapshot.last_transcript = message_transcript(message);
  return snapshot;
}

ControllerSnapshot no_microphone_controller_state(std::string_view message) {
  ControllerSnapshot snapshot = idle_controller_state();
  snapshot.state = kStateNoMicrophone;
  snapshot.last_transcript = message_transcript(message);
  return snapshot;
}

ControllerSnapshot error_controller_state(std::string_view message,
                                          std::optional<DictationMetrics> metrics) {
  ControllerSnapshot snapshot = idle_controller_state();
  snapshot.state = kStateError;
  snapshot.last_transcript = message_transcript(message);
  snapshot.last_metrics = std::move(metrics);
  return snapshot;
}

// Sets no state of its own: a finished dictation is the idle snapshot plus its transcript and
// metrics. `outcome_sound` relies on that transcript to choose "paste.wav".
ControllerSnapshot completed_controller_state(ProcessedTranscript transcript,
                                              DictationMetrics metrics) {
  ControllerSnapshot snapshot = idle_controller_state();
  snapshot.last_transcript = std::move(transcript);
  snapshot.last_metrics = std::move(metrics);
  return snapshot;
}

// `pending_text_available` has effects beyond the pages: while it is set, `poll_controller`
// reports movement even though the state is not a busy one, and `outcome_sound` picks
// "popo-lock.wav".
ControllerSnapshot pending_controller_state(std::string pending_text,
                                            ProcessedTranscript transcript,
                                            DictationMetrics metrics) {
  ControllerSnapshot snapshot = idle_controller_state();
  snapshot.state = kStateFocusLost;
  snapshot.pending_text_available = true;
  snapshot.can_insert_pending = true;
  snapshot.can_copy_pending = true;
  snapshot.can_discard_pending = true;
  snapshot.pending_final_text = std::move(pending_text);
  snapshot.last_transcript = std::move(transcript);
  snapshot.last_metrics = std::move(metrics);
  return snapshot;
}

// Starts from a blank snapshot, not the idle one, and carries the desktop transport. The start and
// stop flags are the same for whatever state is passed, so an "Error" drawn this way also has
// `can_stop` set.
ControllerSnapshot display_only_controller_state(std::string_view state) {
  ControllerSnapshot snapshot;
  snapshot.transport = kTransportDesktop;
  snapshot.state = state;
  snapshot.can_start = false;
  snapshot.can_stop = true;
  snapshot.last_debug = last_debug_snapshot();
  return snapshot;
}

// "FocusLost" is not busy even with text waiting, so a caller that cares about pending text must
// test that flag as well, as `poll_controller` does.
bool is_busy_state(std::string_view state) {
  return state == kStateListening || state == kStateProcessing || state == kStateDetorveling;
}

}  // namespace torvel::dictation
