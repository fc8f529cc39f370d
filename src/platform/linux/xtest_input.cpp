// Key presses through XTest; the modifier state through XQueryKeymap. The key for a chord is
// looked up in the keyboard layout's groups (the active one first), as a user on a layout with
// several groups would press it; a layout that has the key in no group (a Cyrillic-only one has
// no "v") gets it mapped for the moment onto a spare key code, which is put back afterwards.
// Typed text uses the active group only (a key of another group gives that group's character),
// and lends a spare key code to each character the layout lacks, one character at a time: the
// character is in the keyboard map, where every X client can read it, only while its key is
// handled. Every lent key code is named in a record in the data folder while it is lent.

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/log.h"
#include "core/secret_buffer.h"
#include "core/text.h"
#include "platform/input_synth.h"
#include "platform/lent_key_record.h"
#include "platform/linux/x11_display.h"
#include "platform/linux/x11_lent_keys.h"

namespace torvel::platform {
namespace {

// Programs read the keyboard map again when told it changed: a moment before lent keys go out.
constexpr std::chrono::milliseconds kMappingNoticeDelay{80};
// A program translates a key into a character when it handles the key, with the map it then has:
// lent key codes stay lent until it has had time to handle the keys typed with them.
constexpr std::chrono::milliseconds kLentKeySettle{500};

// A character to type: its keysym and where it ends in the text.
struct TextKey {
  KeySym sym = NoSymbol;
  std::size_t end = 0;
};

// Whether the text holds a line break or a tab, which would press Return or Tab.
bool holds_line_break_or_tab(std::string_view text) {
  return text.find_first_of("\n\r\t") != std::string_view::npos;
}

// The keysyms that type the text, in memory kept out of core files (they are a password's
// characters); control characters are left out.
struct TextKeys {
  SecretBuffer memory;
  std::span<const TextKey> keys;
};

Result<TextKeys> keysyms_for_text(std::string_view text) {
  auto memory = SecretBuffer::allocate(text.size() * sizeof(TextKey));
  if (!memory) return fail(memory.error());
  const std::span<TextKey> slots = memory->as<TextKey>();
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto decoded = decode_utf8(text, pos);
    pos += decoded.length;
    const char32_t c = decoded.code_point;
    if (c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0)) {
      if (const KeySym sym = xkb_utf32_to_keysym(static_cast<std::uint32_t>(c)); sym != NoSymbol)
        slots[count++] = TextKey{sym, pos};
    }
  }
  TextKeys keys{std::move(*memory), {}};
  keys.keys = keys.memory.as<const TextKey>().first(count);
  return keys;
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
  XTestInput(x11::XConnection connection, const std::filesystem::path& record)
      : x_(std::move(connection)) {
    Display* d = x_.get();
    if (!record.empty()) record_ = lent_key_record_for_display(record, DisplayString(d));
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

  Result<TypedText> type_text(std::string_view text, WindowHandle window,
                              const std::function<bool()>& may_type) override {
    if (holds_line_break_or_tab(text)) {
      return fail("A line break or a tab is not typed: it would press Return or Tab.",
                  ErrorKind::InvalidInput);
    }
    auto text_keys = keysyms_for_text(text);
    if (!text_keys) return fail(text_keys.error());
    std::lock_guard lock(mutex_);
    release_mapping_locked();
    Display* d = x_.get();
    // Runs typing on this display take turns: each reads the spare codes when its turn comes.
    auto turn = x11::take_lent_keys_turn(DisplayString(d));
    if (!turn) {
      log_diagnostic_info(
          fmt::format("typing without a turn: lent keys lock error={}", turn.error().message));
    }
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

    TypedText out;
    std::size_t next_spare = 0;
    for (const TextKey& key : text_keys->keys) {
      if (!may_type()) {
        out.stopped = true;
        return out;
      }
      if (const auto on_layout = layout.find(key.sym); on_layout != layout.end()) {
        auto pressed = press_into(window, shift, on_layout->second);
        if (!pressed) return fail(pressed.error());
        if (!*pressed) {
          out.stopped = true;
          return out;
        }
        out.typed = key.end;
        continue;
      }
      // Turn about over the spare codes: a program that reads the map late finds the code empty
      // rather than bound to the next character. A code that holds something by now (a program
      // outside the turns lent it) is passed over for good.
      std::optional<LayoutKey> lent;
      while (!lent && !spare.empty()) {
        next_spare %= spare.size();
        const KeyCode code = spare[next_spare];
        auto lending = lend_key(code, key.sym, state);
        if (!lending) return fail(lending.error());
        if (*lending) {
          lent = **lending;
          ++next_spare;
        } else {
          spare.erase(spare.begin() + static_cast<std::ptrdiff_t>(next_spare));
        }
      }
      if (!lent) return fail("The keyboard layout has no free key to type the text with.");
      // The focus may have moved while programs took note of the lent key.
      Result<bool> pressed = may_type() ? press_into(window, shift, *lent) : Result<bool>(false);
      if (pressed && *pressed) std::this_thread::sleep_for(kLentKeySettle);
      give_back(lent->code);
      if (!pressed) return fail(pressed.error());
      if (!*pressed) {
        out.stopped = true;
        return out;
      }
      out.typed = key.end;
    }
    return out;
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
    const std::vector<KeySym> syms{lower, upper};
    if (!note_lent(spare, syms)) return 0;
    auto claimed = x11::claim_spare_code(d, spare, syms);
    if (!claimed || !*claimed) {
      forget_lent(spare);
      return 0;
    }
    prove_what_it_holds(spare);
    mapped_code_ = spare;
    mapped_sym_ = sym;
    // Programs re-read the keyboard map when told it changed; give them a moment before the key.
    std::this_thread::sleep_for(kMappingNoticeDelay);
    log_diagnostic_info("key mapped for the moment: the keyboard layout lacks it");
    return spare;
  }

  // Whether the keyboard focus is on `window` or on a window inside it (a toolkit may focus a
  // child window of its top level).
  bool focus_in(WindowHandle window) {
    Display* d = x_.get();
    Window focus = None;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    for (int depth = 0; depth < 64 && focus != None && focus != PointerRoot; ++depth) {
      if (focus == window) return true;
      Window root = None;
      Window parent = None;
      Window* children = nullptr;
      unsigned count = 0;
      if (XQueryTree(d, focus, &root, &parent, &children, &count) == 0) return false;
      if (children != nullptr) XFree(children);
      if (focus == root) return false;
      focus = parent;
    }
    return false;
  }

  // Presses and releases the key (with Shift where it needs it) if the keyboard focus is on
  // `window`: the server is held while the focus is read and the key sent, so no other program can
  // move the focus in between. False when the focus was elsewhere and nothing was sent.
  Result<bool> press_into(WindowHandle window, KeyCode shift, const LayoutKey& key) {
    Display* d = x_.get();
    x11::XErrorTrap trap(d);
    XGrabServer(d);
    const bool focused = focus_in(window);
    bool sent = true;
    if (focused) {
      if (key.shift) sent = XTestFakeKeyEvent(d, shift, True, CurrentTime) != 0;
      sent = sent && XTestFakeKeyEvent(d, key.code, True, CurrentTime) != 0 &&
             XTestFakeKeyEvent(d, key.code, False, CurrentTime) != 0;
      if (key.shift) sent = XTestFakeKeyEvent(d, shift, False, CurrentTime) != 0 && sent;
    }
    XUngrabServer(d);
    XSync(d, False);
    if (trap.check() || !sent) return fail("The X server did not take the key presses.");
    return focused;
  }

  // Names the code in the record, with the proof of what it is lent to, before the map changes;
  // a record that cannot be written keeps the code from being lent. A code is lent only while it
  // holds nothing, so it is given back to nothing.
  Result<void> note_lent(KeyCode code, const std::vector<KeySym>& syms) {
    if (secret_.empty() && !record_.empty()) {
      auto secret = x11::lent_keys_secret(x_.get(), true);
      if (!secret || secret->empty()) {
        log_diagnostic_info(fmt::format("lent keys proof key not had error={}",
                                        secret ? "none kept" : secret.error().message));
        return fail("The keyboard map could not be changed to type the text.");
      }
      secret_ = std::move(*secret);
    }
    Lent lent;
    lent.syms = x11::first_group_keysyms(syms.data(), static_cast<int>(syms.size()));
    lent.entry.code = code;
    lent.entry.proof = lent_key_proof(secret_, lent.entry, lent.syms);
    lent_now_[code] = std::move(lent);
    if (auto written = write_record(); !written) {
      lent_now_.erase(code);
      log_diagnostic_info(
          fmt::format("lent keys record not written error={}", written.error().message));
      return fail("The keyboard map could not be changed to type the text.");
    }
    return {};
  }

  // The server may keep a lent code otherwise than it was sent (a lone letter gets its upper case
  // too): the record then proves what the code holds. A start after a crash before this finds
  // the code holding what the record does not prove, and leaves it alone.
  void prove_what_it_holds(KeyCode code) {
    const auto found = lent_now_.find(code);
    if (found == lent_now_.end()) return;
    auto held = x11::first_group_keysyms(x_.get(), code);
    if (held == found->second.syms) return;
    found->second.syms = std::move(held);
    found->second.entry.proof = lent_key_proof(secret_, found->second.entry, found->second.syms);
    if (auto written = write_record(); !written) {
      log_diagnostic_info(
          fmt::format("lent keys record not updated error={}", written.error().message));
    }
  }

  // Drops a code that was noted but not lent from the record.
  void forget_lent(KeyCode code) {
    lent_now_.erase(code);
    if (auto written = write_record(); !written) {
      log_diagnostic_info(
          fmt::format("lent keys record not updated error={}", written.error().message));
    }
  }

  // Puts back nothing on the code, if it still holds what it was lent to, and drops it from the
  // record.
  void give_back(KeyCode code) {
    const auto found = lent_now_.find(code);
    if (found == lent_now_.end()) return;
    auto released = x11::release_lent_code(x_.get(), code, found->second.syms);
    if (!released) {
      // Still lent as far as anyone knows: the record keeps naming it for the next start.
      log_diagnostic_info("lent key code not given back: the X server refused the map change");
      return;
    }
    if (!*released) log_diagnostic_info("lent key code left alone: it holds something else now");
    forget_lent(code);
  }

  Result<void> write_record() {
    if (record_.empty()) return {};
    LentKeyRecord record = lender_identity();
    record.display = display_identity(DisplayString(x_.get()));
    for (const auto& [code, lent] : lent_now_)
      record.keys.push_back(lent.entry);
    return write_lent_key_record(record_, record);
  }

  // Lends `code` to `sym` alone, if it holds nothing, and gives programs a moment to notice; the
  // key that types it. Nothing when the code holds something by now. A letter gets its lower and
  // upper case, as a layout's letter key has them: its type then takes in Caps Lock, and Shift
  // with Caps Lock on gives the lower case. A key with the letter on both levels, or alone, leaves
  // Caps Lock to the program, which would turn "ä" into "Ä".
  Result<std::optional<LayoutKey>> lend_key(KeyCode code, KeySym sym, const XkbStateRec& state) {
    KeySym lower = NoSymbol;
    KeySym upper = NoSymbol;
    XConvertCase(sym, &lower, &upper);
    std::vector<KeySym> syms{sym};
    if (lower != upper && (sym == lower || sym == upper)) syms = {lower, upper};
    if (auto noted = note_lent(code, syms); !noted) return fail(noted.error());
    auto claimed = x11::claim_spare_code(x_.get(), code, syms);
    if (claimed && !*claimed) {
      forget_lent(code);
      return std::optional<LayoutKey>();
    }
    if (claimed) prove_what_it_holds(code);
    std::optional<LayoutKey> key;
    if (claimed) key = lent_key_for(code, sym, state);
    if (!key) {
      give_back(code);
      return fail("The keyboard map could not be changed to type the text.");
    }
    std::this_thread::sleep_for(kMappingNoticeDelay);
    return key;
  }

  // The key that gives `sym` on the lent code, read back from the server's map with the modifiers
  // locked now; nothing when the map does not give it.
  std::optional<LayoutKey> lent_key_for(KeyCode code, KeySym sym, const XkbStateRec& state) {
    XkbDescPtr keyboard = XkbGetMap(x_.get(), XkbKeySymsMask | XkbKeyTypesMask, XkbUseCoreKbd);
    if (keyboard == nullptr) return std::nullopt;
    std::optional<LayoutKey> found;
    if (XkbKeyNumGroups(keyboard, code) > 0) {
      for (const bool shift : {false, true}) {
        const unsigned mods = state.locked_mods | state.latched_mods | (shift ? ShiftMask : 0);
        const int level = key_level(keyboard, code, 0, mods);
        if (level < XkbKeyGroupWidth(keyboard, code, 0) &&
            XkbKeySymEntry(keyboard, code, level, 0) == sym) {
          found = LayoutKey{code, shift};
          break;
        }
      }
    }
    XkbFreeKeyboard(keyboard, 0, True);
    return found;
  }

  void release_mapping_locked() {
    if (mapped_code_ == 0) return;
    give_back(mapped_code_);
    mapped_code_ = 0;
  }

  std::mutex mutex_;
  x11::XConnection x_;
  std::filesystem::path record_;
  // A code lent now: its record entry and the keysyms it was lent to.
  struct Lent {
    LentKeyCode entry;
    std::vector<std::uint64_t> syms;
  };
  std::map<KeyCode, Lent> lent_now_;
  std::string secret_;  // the display's key of the proofs, had at the first lend
  std::vector<KeyCode> modifier_codes_;
  KeyCode mapped_code_ = 0;
  KeySym mapped_sym_ = NoSymbol;
  bool last_mapped_ = false;
};

}  // namespace

Result<std::unique_ptr<InputSynth>> make_xtest_input(std::filesystem::path lent_keys_record) {
  auto connection = x11::open_x_display();
  if (!connection) return fail(connection.error());
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (!XTestQueryExtension(connection->get(), &event_base, &error_base, &major, &minor)) {
    return fail("The X server does not offer the XTEST extension.", ErrorKind::Unsupported);
  }
  return std::unique_ptr<InputSynth>(
      new XTestInput(std::move(*connection), std::move(lent_keys_record)));
}

}  // namespace torvel::platform
