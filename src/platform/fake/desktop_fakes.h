#pragma once

// In-memory stand-ins for the windows, clipboard, key presses and accessibility reads, for tests
// and benchmarks. A fake "application" can react to a paste or a copy through the hooks.

#include <functional>
#include <map>
#include <mutex>

#include "platform/accessibility.h"
#include "platform/clipboard.h"
#include "platform/input_synth.h"
#include "platform/window_system.h"

namespace torvel::platform {

struct FakeWindow {
  std::uint32_t process_id = 0;
  std::optional<std::string> title;
  std::optional<std::string> image_path;
  std::optional<std::string> address;  // what the accessibility read of its address bar gives
  std::optional<WindowClass> window_class;
};

class FakeWindowSystem final : public WindowSystem {
 public:
  WindowHandle active_window() override { return active; }
  std::uint32_t window_process_id(WindowHandle window) override {
    auto found = windows.find(window);
    return found == windows.end() ? 0 : found->second.process_id;
  }
  std::optional<std::string> window_title(WindowHandle window) override {
    auto found = windows.find(window);
    return found == windows.end() ? std::nullopt : found->second.title;
  }
  std::optional<std::string> process_image_path(std::uint32_t process_id) override {
    for (const auto& [handle, window] : windows) {
      if (window.process_id == process_id && process_id != 0) return window.image_path;
    }
    return std::nullopt;
  }
  bool window_exists(WindowHandle window) override { return windows.contains(window); }
  std::optional<WindowClass> window_class(WindowHandle window) override {
    auto found = windows.find(window);
    return found == windows.end() ? std::nullopt : found->second.window_class;
  }
  // A window's client is its process, as the fake tells it.
  ClientIdentity window_client(WindowHandle window) override {
    auto found = windows.find(window);
    return found == windows.end() ? ClientIdentity{} : ClientIdentity{0, found->second.process_id};
  }
  bool activate_window(WindowHandle window) override {
    ++activations;
    if (refuse_focus || !windows.contains(window)) return !refuse_focus;
    active = window;
    return true;
  }

  std::map<WindowHandle, FakeWindow> windows;
  WindowHandle active = 0;
  bool refuse_focus = false;
  int activations = 0;
};

class FakeClipboard final : public Clipboard {
 public:
  Result<std::optional<std::string>> read_text() override {
    for (const auto& format : contents.formats) {
      if (format.target == "UTF8_STRING") return std::optional<std::string>(format.bytes);
    }
    return std::optional<std::string>{};
  }
  Result<ClipboardSnapshot> snapshot() override {
    if (snapshot_failure) return fail(*snapshot_failure);
    return contents;
  }
  Result<void> set_text(const std::string& text, ClipboardUse use = ClipboardUse::Copy) override {
    if (set_failure) return fail(*set_failure);
    contents = text_snapshot(text);
    ours = true;
    transient = use == ClipboardUse::Transient;
    last_use = use;
    served.clear();
    ++writes;
    return {};
  }
  Result<void> restore(const ClipboardSnapshot& snapshot) override {
    contents = snapshot;
    ours = !snapshot.formats.empty();
    transient = false;  // the user's own contents, exactly as they were
    served.clear();
    ++restores;
    return {};
  }
  // Put back at once; who it waited for is kept for the tests.
  Result<void> restore_when_quiet(const ClipboardSnapshot& snapshot, const ClientIdentity& reader,
                                  std::chrono::milliseconds quiet,
                                  std::chrono::milliseconds) override {
    restored_after = reader;
    restore_quiet = quiet;
    return restore(snapshot);
  }
  // Noted for the tests; the contents change at once.
  void hold_for_reader(const ClientIdentity& reader, std::chrono::milliseconds quiet,
                       std::chrono::milliseconds) override {
    held_for = reader;
    held_quiet = quiet;
  }
  bool owned_by_us() override { return ours; }
  ClientIdentity owner() override { return owner_identity; }
  std::vector<ClipboardRequest> requests() override { return served; }
  Result<bool> hand_over_to_manager(std::chrono::milliseconds) override {
    ++handovers;
    return ours && manager_running;
  }

  // A program fetching the contents: the text, as a paste would.
  std::optional<std::string> fetch(ClientIdentity client) {
    served.push_back(ClipboardRequest{0, client, "TARGETS", false});
    served.push_back(ClipboardRequest{0, client, "UTF8_STRING", true});
    return *read_text();
  }
  // What another program copying `text` leaves on the clipboard.
  void copy_from_other(const std::string& text, ClientIdentity by = {}) {
    contents = text_snapshot(text);
    ours = false;
    owner_identity = by;
  }
  static ClipboardSnapshot text_snapshot(const std::string& text) {
    return ClipboardSnapshot{{ClipboardFormat{"UTF8_STRING", "UTF8_STRING", 8, text}}};
  }

  ClipboardSnapshot contents;
  bool ours = false;
  bool transient = false;
  ClipboardUse last_use = ClipboardUse::Copy;
  ClientIdentity owner_identity;
  std::vector<ClipboardRequest> served;
  int writes = 0;
  int restores = 0;
  // The program the last restore waited for, when it waited for one.
  std::optional<ClientIdentity> restored_after;
  std::chrono::milliseconds restore_quiet{0};
  // The reader the last paste asked the contents to stay for, and for how long.
  std::optional<ClientIdentity> held_for;
  std::chrono::milliseconds held_quiet{0};
  int handovers = 0;
  bool manager_running = false;
  std::optional<std::string> set_failure;
  std::optional<std::string> snapshot_failure;
};

class FakeInput final : public InputSynth {
 public:
  int send_chord(const KeyChord& chord) override {
    keys.push_back(chord);
    if (chord.control && !chord.shift && chord.key.size() == 1) {
      const char letter = static_cast<char>(chord.key[0] - 'a' + 'A');
      chords.push_back(letter);
      if (on_chord) on_chord(letter);
    }
    if (on_keys) on_keys(chord);
    return std::min(events_sent, chord.events());
  }
  void release_keys() override { ++releases; }
  bool modifiers_down() override {
    ++modifier_polls;
    return modifiers_held;
  }
  // Types character by character; `focus` stands for the window the keys go to.
  Result<TypedText> type_text(std::string_view text, WindowHandle window,
                              const std::function<bool()>& may_type) override {
    if (on_type_text) on_type_text(text);
    if (typing_failure) return fail(*typing_failure);
    if (text.find_first_of("\n\r\t") != std::string_view::npos) {
      return fail("A line break or a tab is not typed: it would press Return or Tab.",
                  ErrorKind::InvalidInput);
    }
    TypedText out;
    for (std::size_t pos = 0; pos < text.size();) {
      std::size_t end = pos + 1;
      while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        ++end;
      if (!may_type() || (focus && *focus != window)) {
        out.stopped = true;
        return out;
      }
      typed += text.substr(pos, end - pos);
      ++typed_keys;
      out.typed = pos = end;
      if (on_typed_key) on_typed_key(typed_keys);
    }
    return out;
  }

  std::vector<KeyChord> keys;
  std::vector<char> chords;  // the Ctrl+<letter> ones, upper case
  std::function<void(char)> on_chord;
  std::function<void(const KeyChord&)> on_keys;
  int events_sent = 6;
  bool modifiers_held = false;
  int modifier_polls = 0;
  int releases = 0;
  std::string typed;  // everything type_text typed
  int typed_keys = 0;
  std::function<void(int)> on_typed_key;  // after each typed character, with the count so far
  std::function<void(std::string_view)> on_type_text;  // the text as type_text is handed it
  std::optional<WindowHandle> focus;  // where keys go; unset: always the window typed into
  std::optional<std::string> typing_failure;
};

class FakeAccessibility final : public Accessibility {
 public:
  explicit FakeAccessibility(FakeWindowSystem* windows = nullptr) : windows_(windows) {}
  std::optional<std::string> browser_address(WindowHandle window, std::uint32_t) override {
    std::lock_guard lock(mutex);
    ++address_reads;
    if (windows_ == nullptr) return std::nullopt;
    auto found = windows_->windows.find(window);
    return found == windows_->windows.end() ? std::nullopt : found->second.address;
  }
  Result<FieldText> focused_text(WindowHandle, std::uint32_t) override {
    std::lock_guard lock(mutex);
    if (texts.empty()) return fail("no-readable-editable-text");
    // Each read takes the next text; the last one stays.
    std::string text = texts.front();
    std::string field = text_fields.empty() ? std::string() : text_fields.front();
    if (texts.size() > 1) texts.erase(texts.begin());
    if (text_fields.size() > 1) text_fields.erase(text_fields.begin());
    ++text_reads;
    if (text == "<error>") return fail("accessibility-timeout");
    return FieldText{std::move(text), caret, std::move(field)};
  }
  Result<std::string> focused_text_before_insertion(WindowHandle window, std::uint32_t process_id,
                                                    std::size_t max_chars) override {
    std::optional<std::size_t> start;
    {
      std::lock_guard lock(mutex);
      start = selection_start;
    }
    if (!start) return Accessibility::focused_text_before_insertion(window, process_id, max_chars);
    // Text is selected: what stands before the selection's start, which is what a field that
    // only told its caret would show with the caret there.
    auto field = focused_text(window, process_id);
    if (!field) return fail(field.error());
    FakeAccessibility at_selection_start;
    at_selection_start.texts = {std::move(field->text)};
    at_selection_start.caret = start;
    return at_selection_start.Accessibility::focused_text_before_insertion(window, process_id,
                                                                           max_chars);
  }
  PasswordCheck focused_password_field(WindowHandle window, std::uint32_t process_id,
                                       std::chrono::milliseconds limit,
                                       std::string& field) override {
    const PasswordCheck answer = focused_field_is_password(window, process_id, limit);
    std::lock_guard lock(mutex);
    field = field_id;
    return answer;
  }
  PasswordCheck focused_field_is_password(WindowHandle, std::uint32_t,
                                          std::chrono::milliseconds) override {
    std::lock_guard lock(mutex);
    ++password_checks;
    address_reads_before_check = address_reads;
    if (password_answers.empty()) return password_check;
    // Each check takes the next answer; the last one stays.
    const PasswordCheck answer = password_answers.front();
    if (password_answers.size() > 1) password_answers.erase(password_answers.begin());
    return answer;
  }

  std::mutex mutex;
  std::vector<std::string> texts;
  std::vector<std::string> text_fields;  // the field each read names, in step with `texts`
  std::optional<std::size_t> caret;      // reported with every text
  // Where the selection starts when text is selected (the caret stands at its other end).
  std::optional<std::size_t> selection_start;
  int text_reads = 0;
  int address_reads = 0;
  PasswordCheck password_check = PasswordCheck::NotPassword;  // what the password check answers
  std::vector<PasswordCheck> password_answers;  // when set, the answers in turn instead
  std::string field_id;                         // the focused field's name on the bus
  int password_checks = 0;
  int address_reads_before_check = 0;  // at the last password check

 private:
  FakeWindowSystem* windows_;
};

}  // namespace torvel::platform
