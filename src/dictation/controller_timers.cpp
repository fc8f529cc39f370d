/*
 * Pure deadline arithmetic: each time is computed from the instant the caller passes in, and no
 * clock is read here. A loop waits until next(), asks due_steps what has come due, and reports
 * each finished step, which sets that step's next deadline.
 */
#include "dictation/controller_timers.h"

#include <algorithm>

namespace torvel::dictation {

ControllerTimers ControllerTimers::started(const ControllerLoopTimings& timings,
                                           Clock::time_point now) {
  return ControllerTimers{timings, now + timings.first_poll, now + timings.idle_model_check,
                          std::nullopt};
}

ControllerTimers::Clock::time_point ControllerTimers::next() const {
  // Without a geometry deadline the latest possible instant stands in, so it cannot win the
  // minimum.
  return std::min({poll, idle_model_check, geometry.value_or(Clock::time_point::max())});
}

void ControllerTimers::pill_visible(bool visible, Clock::time_point now) {
  if (!visible) {
    geometry.reset();
  } else if (!geometry) {
    // Set only when absent; renewing it on repeated calls would keep pushing the step away.
    geometry = now + timings.overlay_geometry;
  }
}

void ControllerTimers::message_handled(Clock::time_point now) {
  poll = now + timings.fast_poll;
}

void ControllerTimers::polled(bool moving, Clock::time_point now) {
  poll = now + (moving ? timings.fast_poll : timings.rest_poll);
}

void ControllerTimers::idle_models_checked(Clock::time_point now) {
  idle_model_check = now + timings.idle_model_check;
}

void ControllerTimers::geometry_stepped(Clock::time_point now) {
  if (geometry) geometry = now + timings.overlay_geometry;
}

DueSteps due_steps(const ControllerTimers& timers, ControllerTimers::Clock::time_point now) {
  return DueSteps{now >= timers.poll, now >= timers.idle_model_check,
                  timers.geometry && now >= *timers.geometry};
}

}  // namespace torvel::dictation
