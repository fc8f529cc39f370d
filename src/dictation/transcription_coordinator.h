#pragma once

// The one lock-guarded record that the controller thread, the commands and the retry share: the
// controller state, the running recording with its target, the window that pending text belongs
// to and the last recording kept for a retry. The lock is held only for copies and moves.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/guarded.h"
#include "core/result.h"
#include "dictation/controller_state.h"
#include "dictation/ports.h"

namespace torvel::dictation {

struct LastRecording {
  std::vector<float> samples;
  std::uint32_t sample_rate = 0;
  std::optional<std::string> started_at;
  InsertionTarget target;
};

struct CoordinatorState {
  ControllerSnapshot controller;
  std::optional<MicrophoneSession> active_recorder;
  std::optional<std::string> active_started_at;
  InsertionTarget active_target;
  InsertionTarget pending_target;
  std::optional<LastRecording> last_recording;
};

using TranscriptionCoordinator = Guarded<CoordinatorState>;

inline constexpr std::string_view kCoordinatorLockName = "Native transcription coordinator";

// Idle, nothing recording, nothing pending, no last recording.
std::shared_ptr<TranscriptionCoordinator> make_transcription_coordinator();

// Stores the snapshot and returns a copy of it.
Result<ControllerSnapshot> set_controller_state(TranscriptionCoordinator& coordinator,
                                                ControllerSnapshot snapshot);

struct ActiveRecording {
  std::optional<MicrophoneSession> recorder;
  std::optional<std::string> started_at;
  InsertionTarget target;
  // The state said Processing or Detorveling when the recording was taken: a pipeline still works
  // on an earlier recording and owns the state until it ends.
  bool pipeline_running = false;
};
// Moves the running recording, its start time and target out; the state does not change.
Result<ActiveRecording> take_active_recording(TranscriptionCoordinator& coordinator);

// Processing or Detorveling: a stop or a retry is running the pipeline.
bool is_pipeline_state(std::string_view state);

// The stored state with the live fields: the level while listening, the current debug record
// and whether a retry is possible. A broken lock reads as a fresh idle state.
ControllerSnapshot controller_snapshot(TranscriptionCoordinator& coordinator);

// Test hook: breaks the lock as a holder that failed would.
void poison_coordinator_for_tests(TranscriptionCoordinator& coordinator);

}  // namespace torvel::dictation
