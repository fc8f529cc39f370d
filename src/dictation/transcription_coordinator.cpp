#include "dictation/transcription_coordinator.h"

#include <stdexcept>
#include <utility>

namespace torvel::dictation {

std::shared_ptr<TranscriptionCoordinator> make_transcription_coordinator() {
  return std::make_shared<TranscriptionCoordinator>(
      std::string(kCoordinatorLockName),
      CoordinatorState{idle_controller_state(), {}, {}, {}, {}, {}});
}

Result<ControllerSnapshot> set_controller_state(TranscriptionCoordinator& coordinator,
                                                ControllerSnapshot snapshot) {
  auto state = coordinator.lock();
  if (!state) return fail(state.error());
  (*state)->controller = std::move(snapshot);
  return (*state)->controller;
}

Result<ActiveRecording> take_active_recording(TranscriptionCoordinator& coordinator) {
  auto state = coordinator.lock();
  if (!state) return fail(state.error());
  ActiveRecording taken{std::move((*state)->active_recorder),
                        std::move((*state)->active_started_at), std::move((*state)->active_target),
                        is_pipeline_state((*state)->controller.state)};
  (*state)->active_recorder.reset();
  (*state)->active_started_at.reset();
  (*state)->active_target = InsertionTarget{};
  return taken;
}

bool is_pipeline_state(std::string_view state) {
  return state == kStateProcessing || state == kStateDetorveling;
}

ControllerSnapshot controller_snapshot(TranscriptionCoordinator& coordinator) {
  auto state = coordinator.lock();
  if (!state) return idle_controller_state();
  ControllerSnapshot snapshot = (*state)->controller;
  if (snapshot.state == kStateListening) {
    snapshot.signal_level = (*state)->active_recorder
                                ? std::optional<double>((*state)->active_recorder->level())
                                : std::nullopt;
  }
  snapshot.last_debug = last_debug_snapshot();
  snapshot.retry_available = (*state)->last_recording.has_value();
  return snapshot;
}

void poison_coordinator_for_tests(TranscriptionCoordinator& coordinator) {
  try {
    auto state = coordinator.lock();
    throw std::runtime_error("poison");
  } catch (const std::runtime_error&) {
  }
}

}  // namespace torvel::dictation
