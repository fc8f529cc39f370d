#pragma once

// The one lock-guarded record that the controller thread, the commands and the retry share: the
// controller state, the running recording with its target, the window that pending text belongs
// to and the last recording kept for a retry. The lock is held only for copies and moves. A change
// that the controller's readers see wakes the controller loop, so it redraws the overlay and tells
// the pages at once rather than at a timer.

#include <cstdint>
#include <functional>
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

// How the controller loop learns that what it shows changed outside it. The loop attaches its wake
// when it starts; notify() may be called from any thread and under any other lock.
struct ControllerWake {
  Guarded<std::function<void()>> loop{"Controller wake"};
};
void attach_controller_wake(ControllerWake& wake, std::function<void()> loop);
void notify_controller(ControllerWake& wake);

struct CoordinatorState {
  ControllerSnapshot controller;
  std::optional<MicrophoneSession> active_recorder;
  std::optional<std::string> active_started_at;
  InsertionTarget active_target;
  InsertionTarget pending_target;
  // The pending text when the snapshot shows it hidden (a dictation for a password field).
  std::string pending_hidden_text;
  std::optional<LastRecording> last_recording;
  // Set once when the coordinator is made and never replaced.
  std::shared_ptr<ControllerWake> wake;
};

using TranscriptionCoordinator = Guarded<CoordinatorState>;

inline constexpr std::string_view kCoordinatorLockName = "Native transcription coordinator";

// Idle, nothing recording, nothing pending, no last recording.
std::shared_ptr<TranscriptionCoordinator> make_transcription_coordinator();

// The coordinator's wake, for notifiers that must not take its lock (the debug record's sink, which
// runs under the record's lock); nothing when the lock is broken.
std::shared_ptr<ControllerWake> controller_wake(TranscriptionCoordinator& coordinator);

// A hold of the lock for a change that the controller's readers see. When it ends, the lock is
// released first and then the controller loop is told.
class CoordinatorChange {
 public:
  explicit CoordinatorChange(TranscriptionCoordinator::Handle held);
  CoordinatorChange(CoordinatorChange&& other) noexcept;
  CoordinatorChange& operator=(CoordinatorChange&&) = delete;
  CoordinatorChange(const CoordinatorChange&) = delete;
  CoordinatorChange& operator=(const CoordinatorChange&) = delete;
  ~CoordinatorChange();

  CoordinatorState* operator->() const { return &**held_; }
  CoordinatorState& operator*() const { return **held_; }

 private:
  std::optional<TranscriptionCoordinator::Handle> held_;
  std::shared_ptr<ControllerWake> wake_;
};
Result<CoordinatorChange> change_coordinator(TranscriptionCoordinator& coordinator);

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
