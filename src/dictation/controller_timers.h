#pragma once

// The controller loop's three timers as plain instants, so that what is due when can be followed
// on any clock: the poll (fast while a dictation moves or text is pending, at rest otherwise, and
// soon after every hotkey message), the idle speech-model check, and the overlay's geometry step,
// which runs only while the pill is visible.

#include <chrono>
#include <optional>

namespace torvel::dictation {

struct ControllerLoopTimings {
  // The first poll after the start, which draws and emits the state the loop begins with.
  std::chrono::milliseconds first_poll{1500};
  // While nothing moves: each poll redraws the overlay and the mascot, so a card whose display
  // time ended goes at the next one.
  std::chrono::milliseconds rest_poll{1500};
  // While a dictation is busy or text is pending, and after every hotkey message.
  std::chrono::milliseconds fast_poll{120};
  // Frees the speech models unused for longer than their idle limit.
  std::chrono::milliseconds idle_model_check{30000};
  // While the pill is visible.
  std::chrono::milliseconds overlay_geometry{60};
};

struct ControllerTimers {
  using Clock = std::chrono::steady_clock;

  ControllerLoopTimings timings;
  Clock::time_point poll;
  Clock::time_point idle_model_check;
  std::optional<Clock::time_point> geometry;  // only while the pill is visible

  static ControllerTimers started(const ControllerLoopTimings& timings, Clock::time_point now);

  // The instant the loop waits until: the earliest of its timers.
  Clock::time_point next() const;

  // The pill as seen before a wait: shown, the geometry steps start (the first one step later);
  // hidden, they stop.
  void pill_visible(bool visible, Clock::time_point now);
  void message_handled(Clock::time_point now);
  void polled(bool moving, Clock::time_point now);
  void idle_models_checked(Clock::time_point now);
  void geometry_stepped(Clock::time_point now);
};

struct DueSteps {
  bool poll = false;
  bool idle_model_check = false;
  bool geometry = false;

  bool operator==(const DueSteps&) const = default;
};

DueSteps due_steps(const ControllerTimers& timers, ControllerTimers::Clock::time_point now);

}  // namespace torvel::dictation
