#pragma once

// Synthetic key presses (Ctrl+V, Ctrl+C) and the state of the modifier keys.

#include <memory>

#include "core/result.h"

namespace torvel::platform {

class InputSynth {
 public:
  virtual ~InputSynth() = default;
  // Presses and releases Ctrl+<letter> (four events); returns how many events were sent.
  virtual int send_ctrl_chord(char letter) = 0;
  // Whether Ctrl, Shift or Alt is held down now.
  virtual bool modifiers_down() = 0;
};

// XTest key events; XQueryKeymap for the modifiers.
Result<std::unique_ptr<InputSynth>> make_xtest_input();

}  // namespace torvel::platform
