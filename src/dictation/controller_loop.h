#pragma once

// The controller thread: it waits for the hotkey's messages until the earliest of its timers is
// due, starts a dictation on activation, stops it and runs the whole pipeline on deactivation,
// polls the state to redraw the overlay and the mascot (and tells the pages when it changed),
// unloads idle speech models and keeps the visible overlay in place. A change made outside it
// wakes it at once.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "core/channel.h"
#include "core/result.h"
#include "core/thread.h"
#include "dictation/controller_timers.h"
#include "dictation/dictation_context.h"

namespace torvel::dictation {

struct ControllerLoopContext {
  Channel<HotkeyEvent> events;
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(true);
  DictationContext dictation;
  ControllerLoopTimings timings;
};

inline constexpr std::string_view kControllerThreadName = "Torvel.Shell.DesktopRuntime";

void run_controller_loop(ControllerLoopContext context);

// The flows of the loop, one call each.
void handle_activation(DictationContext& context);
void handle_deactivation(DictationContext& context);
// Redraws the stored state and tells the pages when it changed; the result says whether something
// is moving (fast poll).
bool poll_controller(DictationContext& context);

// A warm-up step changes what the loop shows (the warming flag) without a change of the
// coordinator: the port that runs it wakes the loop once it is done. For the ports the program
// binds.
void wake_controller_after_outside_steps(DictationContext& context);

// Resumes paused media (when the media worker exists) and unmutes what was muted.
void restore_after_dictation(const DictationPorts& ports);

// The outcome step after a hotkey dictation: log, redraw, full snapshot and its refreshes,
// usage event, events and the outcome sound.
void finish_hotkey_outcome(DictationContext& context, const ControllerSnapshot& snapshot);

// The outcome sound of a finished dictation, if any.
std::optional<std::string_view> outcome_sound(const ControllerSnapshot& snapshot,
                                              bool transcript_counts = true);

struct ControllerThread {
  NamedThread thread;
  std::shared_ptr<std::atomic<bool>> running;
  Channel<HotkeyEvent> events;  // wake() has the loop look at `running` at once
};

// The thread ends when `running` turns false (seen at its next wake-up: a message, a timer or
// events.wake()) or the channel closes, after stopping and joining the post-insertion watches.
Result<ControllerThread> start_controller_thread(ControllerLoopContext context);

// Quit: the controller thread (and with it the post-insertion watches) ends first, then the
// keyboard hook (stop_hook), and only then are muted applications and paused media given back, so
// nothing mutes them again afterwards.
void shut_down_controller(ControllerThread& controller, const std::function<void()>& stop_hook,
                          const DictationPorts& ports);

}  // namespace torvel::dictation
