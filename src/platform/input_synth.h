#pragma once

// Synthetic key presses (Ctrl+V, Ctrl+Shift+V, Shift+Insert, Ctrl+C) and the state of the
// modifier keys.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/window_system.h"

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

// How far a typed text got.
struct TypedText {
  std::size_t typed = 0;  // bytes of the text whose keys went out, always a whole character's end
  bool stopped = false;   // the keys no longer went to the window: the rest was not typed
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
  // Types the text into `window` with key presses, as a person would, so that it never passes
  // through the clipboard: each character by the key of the active layout group that gives it
  // (with Shift where the key needs it), else by a spare key code lent to that one character and
  // taken back right after its key. Before each key `may_type` is asked, then, together with the
  // key so that nothing can move the focus in between, whether the keyboard focus is still on
  // `window` or inside it; when either says no the typing stops there. A text holding a line
  // break or a tab is refused whole (Return or Tab would submit or leave a form); other control
  // characters are left out.
  virtual Result<TypedText> type_text(std::string_view, WindowHandle,
                                      const std::function<bool()>&) {
    return fail("Typing text is not available here.", ErrorKind::Unsupported);
  }

  // Ctrl+<letter> (four events).
  int send_ctrl_chord(char letter) {
    const char lower =
        letter >= 'A' && letter <= 'Z' ? static_cast<char>(letter - 'A' + 'a') : letter;
    return send_chord(KeyChord{true, false, std::string(1, lower)});
  }
};

// XTest key events; XQueryKeymap for the modifiers. Key codes lent to characters the layout
// lacks are named in the display's record beside `lent_keys_record` while they are lent (nothing
// is recorded when it is empty), so that give_back_lent_keys can give them back after a process
// that was killed.
Result<std::unique_ptr<InputSynth>> make_xtest_input(std::filesystem::path lent_keys_record = {});

// Gives back on the display named by DISPLAY the key codes its record beside `lent_keys_record`
// names (lent_key_record_for_display), and those `lent_keys_record` itself names, each bound again
// to what it held before, and removes the record; returns how many were given back. A record of a
// process that still runs, or of another display, is left alone (0). Only a code that holds
// exactly what the record proves it was lent to is given back; one that cannot be read is set
// aside as damaged (and logged), and the other record is still given back. Fails only when the
// display cannot be reached.
Result<int> give_back_lent_keys(const std::filesystem::path& lent_keys_record);

}  // namespace torvel::platform
