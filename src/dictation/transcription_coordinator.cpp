/*
 * Guards the shared dictation state and pairs visible changes with a wake of the controller loop.
 * Writers use change_coordinator, whose CoordinatorChange holds the lock and, when destroyed,
 * releases it and then calls the attached loop. Plain reads and take_active_recording lock
 * directly and wake nobody.
 */
#include "dictation/transcription_coordinator.h"

#include <exception>
#include <stdexcept>
#include <utility>

namespace torvel::dictation {

void attach_controller_wake(ControllerWake& wake, std::function<void()> loop) {
  *wake.loop.lock_recovering() = std::move(loop);
}

void notify_controller(ControllerWake& wake) {
  // Copied out so that the wake's own lock is free again before the call; the loop function may
  // then use the wake itself. It is empty until a loop is attached.
  std::function<void()> loop = *wake.loop.lock_recovering();
  if (loop) loop();
}

std::shared_ptr<TranscriptionCoordinator> make_transcription_coordinator() {
  // The values are matched to CoordinatorState's fields by position, so a field added there needs
  // its place here too.
  return std::make_shared<TranscriptionCoordinator>(
      std::string(kCoordinatorLockName),
      CoordinatorState{
          idle_controller_state(), {}, {}, {}, {}, {}, {}, std::make_shared<ControllerWake>()});
}

std::shared_ptr<ControllerWake> controller_wake(TranscriptionCoordinator& coordinator) {
  auto state = coordinator.lock();
  if (!state) return nullptr;
  return (*state)->wake;
}

// The wake pointer is copied while the lock is held, because the destructor needs it after the
// handle is gone.
CoordinatorChange::CoordinatorChange(TranscriptionCoordinator::Handle held) : wake_(held->wake) {
  held_.emplace(std::move(held));
}

CoordinatorChange::CoordinatorChange(CoordinatorChange&& other) noexcept
    : held_(std::move(other.held_)), wake_(std::move(other.wake_)) {
  // A moved-from optional still holds a value, so it is emptied here. The other object's wake
  // pointer is null after its move, so one change wakes the loop once.
  other.held_.reset();
}

CoordinatorChange::~CoordinatorChange() {
  // Releasing first matters: a loop function that reads the coordinator would otherwise meet a
  // lock this thread still holds.
  held_.reset();
  if (!wake_) return;
  try {
    notify_controller(*wake_);
  } catch (const std::exception&) {
    // A wake that failed (out of memory) leaves the redraw to the loop's next wake-up.
  }
}

Result<CoordinatorChange> change_coordinator(TranscriptionCoordinator& coordinator) {
  auto held = coordinator.lock();
  if (!held) return fail(held.error());
  return CoordinatorChange(std::move(*held));
}

Result<ControllerSnapshot> set_controller_state(TranscriptionCoordinator& coordinator,
                                                ControllerSnapshot snapshot) {
  auto state = change_coordinator(coordinator);
  if (!state) return fail(state.error());
  (*state)->controller = std::move(snapshot);
  // The copy is made before the change ends, so it is exactly what was stored, even if the woken
  // loop or another thread changes the state next.
  return (*state)->controller;
}

Result<ActiveRecording> take_active_recording(TranscriptionCoordinator& coordinator) {
  auto state = coordinator.lock();
  if (!state) return fail(state.error());
  // Moving leaves the optionals engaged, so the resets that follow are what mark the coordinator
  // as no longer recording. The pipeline flag is read under the same lock hold.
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
  // The level is read live from the recorder into the copy; the stored state stays untouched.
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
    // The throw unwinds through the held handle, as a failing holder would.
    throw std::runtime_error("poison");
  } catch (const std::runtime_error&) {
  }
}

}  // namespace torvel::dictation
