// Key presses through XTest; the modifier state through XQueryKeymap.

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <array>
#include <mutex>
#include <vector>

#include "platform/input_synth.h"
#include "platform/linux/x11_display.h"

namespace torvel::platform {
namespace {

class XTestInput final : public InputSynth {
 public:
  explicit XTestInput(x11::XConnection connection) : x_(std::move(connection)) {
    Display* d = x_.get();
    for (KeySym sym : {XK_Control_L, XK_Control_R, XK_Shift_L, XK_Shift_R, XK_Alt_L, XK_Alt_R,
                       XK_Meta_L, XK_Meta_R}) {
      if (KeyCode code = XKeysymToKeycode(d, sym); code != 0) modifier_codes_.push_back(code);
    }
    control_ = XKeysymToKeycode(d, XK_Control_L);
  }

  int send_ctrl_chord(char letter) override {
    std::lock_guard lock(mutex_);
    Display* d = x_.get();
    KeyCode key = XKeysymToKeycode(
        d, static_cast<KeySym>(letter >= 'A' && letter <= 'Z' ? letter - 'A' + 'a' : letter));
    if (control_ == 0 || key == 0) return 0;
    x11::XErrorTrap trap(d);
    int sent = 0;
    const std::array<std::pair<KeyCode, Bool>, 4> events{
        {{control_, True}, {key, True}, {key, False}, {control_, False}}};
    for (const auto& [code, press] : events) {
      if (XTestFakeKeyEvent(d, code, press, CurrentTime) == 0) break;
      ++sent;
    }
    XFlush(d);
    return trap.check() ? 0 : sent;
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
  std::mutex mutex_;
  x11::XConnection x_;
  std::vector<KeyCode> modifier_codes_;
  KeyCode control_ = 0;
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
