// Key presses through XTest; the modifier state through XQueryKeymap. The key for a chord is
// looked up in the keyboard layout's groups (the active one first), as a user on a layout with
// several groups would press it; a layout that has the key in no group (a Cyrillic-only one has
// no "v") gets it mapped for the moment onto a spare key code, which is put back afterwards.

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <array>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "core/log.h"
#include "platform/input_synth.h"
#include "platform/linux/x11_display.h"

namespace torvel::platform {
namespace {

class XTestInput final : public InputSynth {
 public:
  explicit XTestInput(x11::XConnection connection) : x_(std::move(connection)) {
    Display* d = x_.get();
    for (KeySym sym : {XK_Control_L, XK_Control_R, XK_Shift_L, XK_Shift_R, XK_Alt_L, XK_Alt_R,
                       XK_Meta_L, XK_Meta_R, XK_Super_L, XK_Super_R, XK_Hyper_L, XK_Hyper_R}) {
      if (KeyCode code = XKeysymToKeycode(d, sym); code != 0) modifier_codes_.push_back(code);
    }
  }

  ~XTestInput() override { release_keys(); }

  int send_chord(const KeyChord& chord) override {
    std::lock_guard lock(mutex_);
    Display* d = x_.get();
    const KeySym sym = XStringToKeysym(chord.key.c_str());
    if (sym == NoSymbol) return 0;
    const KeyCode control = XKeysymToKeycode(d, XK_Control_L);
    const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
    if ((chord.control && control == 0) || (chord.shift && shift == 0)) return 0;
    const KeyCode key = key_for(sym);
    if (key == 0) return 0;
    last_mapped_ = key == mapped_code_;
    std::vector<std::pair<KeyCode, Bool>> events;
    if (chord.control) events.emplace_back(control, True);
    if (chord.shift) events.emplace_back(shift, True);
    events.emplace_back(key, True);
    events.emplace_back(key, False);
    if (chord.shift) events.emplace_back(shift, False);
    if (chord.control) events.emplace_back(control, False);
    x11::XErrorTrap trap(d);
    int sent = 0;
    for (const auto& [code, press] : events) {
      if (XTestFakeKeyEvent(d, code, press, CurrentTime) == 0) break;
      ++sent;
    }
    XFlush(d);
    return trap.check() ? 0 : sent;
  }

  void release_keys() override {
    std::lock_guard lock(mutex_);
    release_mapping_locked();
  }

  bool last_chord_mapped() override {
    std::lock_guard lock(mutex_);
    return last_mapped_;
  }

  bool modifiers_down() override {
    std::lock_guard lock(mutex_);
    std::array<char, 32> keys{};
    XQueryKeymap(x_.get(), keys.data());
    for (KeyCode code : modifier_codes_) {
      if ((keys[code / 8] & (1 << (code % 8))) != 0) return true;
    }
    return false;
  }

 private:
  // The key code whose first level gives `sym`: in the active group, else in any group, else a
  // spare code mapped to it now. 0 when none can be had.
  KeyCode key_for(KeySym sym) {
    Display* d = x_.get();
    if (mapped_code_ != 0 && mapped_sym_ == sym) return mapped_code_;
    XkbDescPtr keyboard = XkbGetMap(d, XkbKeySymsMask, XkbUseCoreKbd);
    if (keyboard == nullptr) return XKeysymToKeycode(d, sym);
    XkbStateRec state{};
    XkbGetState(d, XkbUseCoreKbd, &state);
    KeyCode found = 0;
    KeyCode spare = 0;
    for (int pass = 0; pass < 2 && found == 0; ++pass) {
      for (int code = keyboard->min_key_code; code <= keyboard->max_key_code && found == 0;
           ++code) {
        const int groups = XkbKeyNumGroups(keyboard, code);
        if (groups == 0 && code > 8) spare = static_cast<KeyCode>(code);
        for (int group = 0; group < groups; ++group) {
          if (pass == 0 && group != state.group) continue;
          if (XkbKeySymEntry(keyboard, code, 0, group) == sym) {
            found = static_cast<KeyCode>(code);
            break;
          }
        }
      }
    }
    XkbFreeKeyboard(keyboard, 0, True);
    if (found != 0 || spare == 0) return found;
    release_mapping_locked();
    KeySym lower = NoSymbol;
    KeySym upper = NoSymbol;
    XConvertCase(sym, &lower, &upper);
    std::array<KeySym, 2> syms{lower, upper};
    x11::XErrorTrap trap(d);
    XChangeKeyboardMapping(d, spare, 2, syms.data(), 1);
    XSync(d, False);
    if (trap.check()) return 0;
    mapped_code_ = spare;
    mapped_sym_ = sym;
    // Programs re-read the keyboard map when told it changed; give them a moment before the key.
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    log_diagnostic_info("key mapped for the moment: the keyboard layout lacks it");
    return spare;
  }

  void release_mapping_locked() {
    if (mapped_code_ == 0) return;
    Display* d = x_.get();
    x11::XErrorTrap trap(d);
    KeySym none = NoSymbol;
    XChangeKeyboardMapping(d, mapped_code_, 1, &none, 1);
    XSync(d, False);
    (void)trap.check();
    mapped_code_ = 0;
  }

  std::mutex mutex_;
  x11::XConnection x_;
  std::vector<KeyCode> modifier_codes_;
  KeyCode mapped_code_ = 0;
  KeySym mapped_sym_ = NoSymbol;
  bool last_mapped_ = false;
};

}  // namespace

Result<std::unique_ptr<InputSynth>> make_xtest_input() {
  auto connection = x11::open_x_display();
  if (!connection) return fail(connection.error());
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (!XTestQueryExtension(connection->get(), &event_base, &error_base, &major, &minor)) {
    return fail("The X server does not offer the XTEST extension.", ErrorKind::Unsupported);
  }
  return std::unique_ptr<InputSynth>(new XTestInput(std::move(*connection)));
}

}  // namespace torvel::platform
