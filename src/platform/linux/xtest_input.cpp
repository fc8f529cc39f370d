// Key presses through XTest; the modifier state through XQueryKeymap. The key for a chord is
// looked up in the keyboard layout's groups (the active one first), as a user on a layout with
// several groups would press it; a layout that has the key in no group (a Cyrillic-only one has
// no "v") gets it mapped for the moment onto a spare key code, which is put back afterwards.
// Typed text uses the active group only (a key of another group gives that group's character),
// and lends spare key codes to the characters the layout lacks.

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/text.h"
#include "platform/input_synth.h"
#include "platform/linux/x11_display.h"

namespace torvel::platform {
namespace {

// Programs read the keyboard map again when told it changed: a moment before lent keys go out.
constexpr std::chrono::milliseconds kMappingNoticeDelay{80};
// A program translates a key into a character when it handles the key, with the map it then has:
// lent key codes stay lent until it has had time to handle the keys typed with them.
constexpr std::chrono::milliseconds kLentKeysSettle{500};

// The keysyms that type the text: Return for a line break, Tab for a tab; other control
// characters are left out.
std::vector<KeySym> keysyms_for_text(std::string_view text) {
  std::vector<KeySym> syms;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto decoded = decode_utf8(text, pos);
    pos += decoded.length;
    const char32_t c = decoded.code_point;
    if (c == U'\n') {
      syms.push_back(XK_Return);
    } else if (c == U'\t') {
      syms.push_back(XK_Tab);
    } else if (c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0)) {
      if (const KeySym sym = xkb_utf32_to_keysym(static_cast<std::uint32_t>(c)); sym != NoSymbol)
        syms.push_back(sym);
    }
  }
  return syms;
}

// A key of the layout and whether Shift goes with it.
struct LayoutKey {
  KeyCode code = 0;
  bool shift = false;
};

// The shift level a key gives in `group` with `mods` held or locked, by its key type.
int key_level(XkbDescPtr keyboard, int code, int group, unsigned mods) {
  const XkbKeyTypePtr type = XkbKeyKeyType(keyboard, code, group);
  const unsigned relevant = mods & type->mods.mask;
  for (int i = 0; i < type->map_count; ++i) {
    const XkbKTMapEntryRec& entry = type->map[i];
    if (entry.active && entry.mods.mask == relevant) return entry.level;
  }
  return 0;
}

// Every keysym the active group gives, with the modifiers locked now, alone or with Shift (the
// key alone preferred); and the key codes without any symbol, which can be lent.
void read_layout(XkbDescPtr keyboard, const XkbStateRec& state, std::map<KeySym, LayoutKey>& keys,
                 std::vector<KeyCode>& spare) {
  for (const bool shift : {false, true}) {
    const unsigned mods = state.locked_mods | state.latched_mods | (shift ? ShiftMask : 0);
    for (int code = keyboard->min_key_code; code <= keyboard->max_key_code; ++code) {
      const int groups = XkbKeyNumGroups(keyboard, code);
      if (groups == 0) {
        if (!shift && code > 8) spare.push_back(static_cast<KeyCode>(code));
        continue;
      }
      // A group the key lacks wraps round, as the server does by default.
      const int group = state.group % groups;
      const int level = key_level(keyboard, code, group, mods);
      if (level >= XkbKeyGroupWidth(keyboard, code, group)) continue;
      const KeySym sym = XkbKeySymEntry(keyboard, code, level, group);
      if (sym != NoSymbol) keys.try_emplace(sym, LayoutKey{static_cast<KeyCode>(code), shift});
    }
  }
}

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

  Result<void> type_text(std::string_view text) override {
    std::lock_guard lock(mutex_);
    release_mapping_locked();
    Display* d = x_.get();
    const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
    XkbDescPtr keyboard = XkbGetMap(d, XkbKeySymsMask | XkbKeyTypesMask, XkbUseCoreKbd);
    if (keyboard == nullptr || shift == 0) {
      if (keyboard != nullptr) XkbFreeKeyboard(keyboard, 0, True);
      return fail("The keyboard layout could not be read.");
    }
    XkbStateRec state{};
    XkbGetState(d, XkbUseCoreKbd, &state);
    std::map<KeySym, LayoutKey> layout;
    std::vector<KeyCode> spare;
    read_layout(keyboard, state, layout, spare);
    XkbFreeKeyboard(keyboard, 0, True);

    const std::vector<KeySym> syms = keysyms_for_text(text);
    std::size_t next = 0;
    while (next < syms.size()) {
      // Spare codes go to the characters the layout lacks, in order, as far as they reach; the
      // rest of the text follows once they have been taken back.
      std::map<KeySym, KeyCode> lent;
      std::size_t end = next;
      for (; end < syms.size(); ++end) {
        if (layout.contains(syms[end]) || lent.contains(syms[end])) continue;
        if (lent.size() == spare.size()) break;
        lent.emplace(syms[end], spare[lent.size()]);
      }
      if (end == next) return fail("The keyboard layout has no free key to type the text with.");
      if (auto lent_ok = lend_keys(lent); !lent_ok) return lent_ok;
      x11::XErrorTrap trap(d);
      bool sent = true;
      for (std::size_t i = next; i < end && sent; ++i) {
        const auto on_layout = layout.find(syms[i]);
        const LayoutKey key =
            on_layout != layout.end() ? on_layout->second : LayoutKey{lent.at(syms[i]), false};
        if (key.shift) sent = XTestFakeKeyEvent(d, shift, True, CurrentTime) != 0;
        sent = sent && XTestFakeKeyEvent(d, key.code, True, CurrentTime) != 0 &&
               XTestFakeKeyEvent(d, key.code, False, CurrentTime) != 0;
        if (key.shift) sent = XTestFakeKeyEvent(d, shift, False, CurrentTime) != 0 && sent;
        XFlush(d);
      }
      XSync(d, False);
      if (trap.check()) sent = false;
      if (!lent.empty()) {
        std::this_thread::sleep_for(kLentKeysSettle);
        take_back_keys(lent);
      }
      if (!sent) return fail("The X server did not take the key presses.");
      next = end;
    }
    return {};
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
    std::this_thread::sleep_for(kMappingNoticeDelay);
    log_diagnostic_info("key mapped for the moment: the keyboard layout lacks it");
    return spare;
  }

  // Maps each lent code to its keysym, and gives programs a moment to notice.
  Result<void> lend_keys(const std::map<KeySym, KeyCode>& lent) {
    if (lent.empty()) return {};
    Display* d = x_.get();
    x11::XErrorTrap trap(d);
    // The keysym on both levels: a lone letter keysym would stand for its lower case unshifted.
    for (const auto& [sym, code] : lent) {
      std::array<KeySym, 2> both{sym, sym};
      XChangeKeyboardMapping(d, code, 2, both.data(), 1);
    }
    XSync(d, False);
    if (trap.check()) {
      take_back_keys(lent);
      return fail("The keyboard map could not be changed to type the text.");
    }
    std::this_thread::sleep_for(kMappingNoticeDelay);
    log_diagnostic_info("keys lent for typing: the keyboard layout lacks some characters");
    return {};
  }

  void take_back_keys(const std::map<KeySym, KeyCode>& lent) {
    Display* d = x_.get();
    x11::XErrorTrap trap(d);
    KeySym none = NoSymbol;
    for (const auto& entry : lent)
      XChangeKeyboardMapping(d, entry.second, 1, &none, 1);
    XSync(d, False);
    (void)trap.check();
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
