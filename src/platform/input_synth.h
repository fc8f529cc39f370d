#pragma once

// Synthetic key presses (Ctrl+V, Ctrl+Shift+V, Shift+Insert, Ctrl+C) and the state of the
// modifier keys.

#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

namespace torvel::platform {

// A key with modifiers held around it. `key` is an X keysym name: "v", "c", "Insert".
struct KeyChord {
  bool control = false;
  bool shift = false;
  std::string key;

  // Press and release of the key and of each modifier.
  int events() const { return 2 + (control ? 2 : 0) + (shift ? 2 : 0); }
  // "Ctrl+Shift+V", "Shift+Insert".
  std::string describe() const;
  bool operator==(const KeyChord&) const = default;
};

class InputSynth {
 public:
  virtual ~InputSynth() = default;
  // Presses the modifiers, presses and releases the key, releases the modifiers; returns how many
  // events were sent. A key the keyboard layout lacks is found in another group of the layout or
  // mapped for the moment onto a spare key code.
  virtual int send_chord(const KeyChord& chord) = 0;
  // Puts back a key code mapped for a chord, once its keys have been handled.
  virtual void release_keys() {}
  // Whether the last chord's key was mapped for the moment (a program may have read its keyboard
  // map only after the key arrived).
  virtual bool last_chord_mapped() { return false; }
  // Whether Ctrl, Shift, Alt or Super is held down now.
  virtual bool modifiers_down() = 0;
  // Types the text into the window in front with key presses, as a person would, so that it
  // never passes through the clipboard: each character by the key of the active layout group
  // that gives it (with Shift where the key needs it), else by a spare key code lent to it for the
  // moment. Line breaks press Return, tabs Tab; other control characters are left out.
  virtual Result<void> type_text(std::string_view) {
    return fail("Typing text is not available here.", ErrorKind::Unsupported);
  }

  // Ctrl+<letter> (four events).
  int send_ctrl_chord(char letter) {
    const char lower =
        letter >= 'A' && letter <= 'Z' ? static_cast<char>(letter - 'A' + 'a') : letter;
    return send_chord(KeyChord{true, false, std::string(1, lower)});
  }
};

// XTest key events; XQueryKeymap for the modifiers.
Result<std::unique_ptr<InputSynth>> make_xtest_input();

}  // namespace torvel::platform
