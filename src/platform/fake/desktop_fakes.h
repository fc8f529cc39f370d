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
  Result<void> set_text(const std::string& text) override {
    if (set_failure) return fail(*set_failure);
    contents = text_snapshot(text);
    ours = true;
    taken = 0;
    ++writes;
    return {};
  }
  Result<void> restore(const ClipboardSnapshot& snapshot) override {
    contents = snapshot;
    ours = !snapshot.formats.empty();
    taken = 0;
    ++restores;
    return {};
  }
  bool owned_by_us() override { return ours; }
  std::uint64_t times_taken() override { return taken; }
  bool wait_taken(std::uint64_t seen, std::chrono::milliseconds) override { return taken > seen; }

  // What another program copying `text` leaves on the clipboard.
  void copy_from_other(const std::string& text) {
    contents = text_snapshot(text);
    ours = false;
  }
  static ClipboardSnapshot text_snapshot(const std::string& text) {
    return ClipboardSnapshot{{ClipboardFormat{"UTF8_STRING", "UTF8_STRING", 8, text}}};
  }

  ClipboardSnapshot contents;
  bool ours = false;
  std::uint64_t taken = 0;
  int writes = 0;
  int restores = 0;
  std::optional<std::string> set_failure;
  std::optional<std::string> snapshot_failure;
};

class FakeInput final : public InputSynth {
 public:
  int send_ctrl_chord(char letter) override {
    chords.push_back(letter);
    if (on_chord) on_chord(letter);
    return events_sent;
  }
  bool modifiers_down() override {
    ++modifier_polls;
    return modifiers_held;
  }

  std::vector<char> chords;
  std::function<void(char)> on_chord;
  int events_sent = 4;
  bool modifiers_held = false;
  int modifier_polls = 0;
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
    if (texts.size() > 1) texts.erase(texts.begin());
    if (text == "<error>") return fail("accessibility-timeout");
    return FieldText{std::move(text), std::nullopt};
  }
  std::optional<bool> focused_field_is_password(WindowHandle, std::uint32_t,
                                                std::chrono::milliseconds) override {
    std::lock_guard lock(mutex);
    ++password_checks;
    return password_field;
  }

  std::mutex mutex;
  std::vector<std::string> texts;
  int address_reads = 0;
  std::optional<bool> password_field = false;  // what the password check answers
  int password_checks = 0;

 private:
  FakeWindowSystem* windows_;
};

}  // namespace torvel::platform
