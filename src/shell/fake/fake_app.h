/*
 * Implements the window and application interfaces in memory, so that code written against them
 * can run without a display. Window operations pass through FakeWindow::record, which logs the
 * call and then either fails or changes the public fields; FakeApp owns the windows by label and
 * keeps broadcasts, exit codes, popups and the tray for inspection. Failures are arranged
 * beforehand by filling in the optional fields and create_failures. There is no event loop and no
 * locking, so tasks run at once on the caller's thread.
 */
#pragma once

// A headless stand-in for the framework: windows and calls are recorded, nothing is drawn.

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/fake/fakes.h"
#include "shell/app.h"

namespace torvel::shell {

// The queries and emit do not go through record: they leave no entry in calls and still answer
// while failure is set.
class FakeWindow final : public Window {
 public:
  explicit FakeWindow(WindowConfig config) : config(std::move(config)) {
    // The parameter hides the member of the same name and has been moved from, so the start value
    // is read through this.
    visible = this->config.visible;
  }
  const std::string& label() const override { return config.label; }
  Result<void> show() override {
    return record("show", [&] { visible = true; });
  }
  Result<void> hide() override {
    return record("hide", [&] { visible = false; });
  }
  Result<void> unminimize() override {
    return record("unminimize", [&] { minimized = false; });
  }
  Result<void> set_focus() override {
    return record("set_focus", [] {});
  }
  Result<void> set_min_size(Size size) override {
    return record("set_min_size", [&] { min_size = size; });
  }
  Result<void> set_size(Size size) override {
    // Written back into config, which inner_size reads, so a new size shows up in the next query;
    // set_position and outer_position work the same way.
    return record("set_size", [&] { config.size = size; });
  }
  Result<void> set_position(Position position) override {
    return record("set_position", [&] { config.position = position; });
  }
  Result<bool> is_visible() override { return visible; }
  Result<void> minimize() override {
    return record("minimize", [&] { minimized = true; });
  }
  Result<void> set_maximized(bool value) override {
    return record("set_maximized", [&] { maximized = value; });
  }
  Result<bool> is_maximized() override { return maximized; }
  Result<Size> inner_size() override { return config.size; }
  Result<Position> outer_position() override { return config.position.value_or(Position{}); }
  Result<double> scale_factor() override { return scale; }
  Result<void> close() override {
    // Only logged: the window stays in FakeApp's map and no close event is raised.
    return record("close", [] {});
  }
  Result<void> start_dragging() override {
    return record("start_dragging", [] {});
  }
  Result<void> set_ignore_cursor_events(bool ignore) override {
    return record("set_ignore_cursor_events", [&] { ignores_cursor = ignore; });
  }
  Result<void> raise_above() override {
    return record("raise_above", [] {});
  }
  Result<Monitor> current_monitor() override {
    if (!monitor) return fail("No monitor holds the window.");
    return *monitor;
  }
  void emit(const std::string& event, const std::string& payload_json) override {
    events.emplace_back(event, payload_json);
  }

  WindowConfig config;
  bool ignores_cursor = false;
  std::optional<Monitor> monitor;  // the monitor the window is on
  double scale = 1.0;
  bool visible = true;
  bool minimized = false;
  bool maximized = false;
  std::optional<Size> min_size;
  std::vector<std::string> calls;  // operations in the order they ran
  std::vector<std::pair<std::string, std::string>> events;
  std::optional<std::string> failure;  // when set, every operation fails with it

 private:
  template <typename F>
  Result<void> record(const char* name, F&& apply) {
    // Logged before the failure check, so a refused operation still appears in calls while its
    // state change is skipped. With failure set, show() on a hidden window adds "show" and leaves
    // visible false.
    calls.emplace_back(name);
    if (failure) return fail(*failure);
    apply();
    return {};
  }
};

class FakeApp final : public App {
 public:
  Window* window(std::string_view label) override {
    auto it = windows.find(std::string(label));
    return it == windows.end() ? nullptr : it->second.get();
  }
  FakeWindow* fake_window(std::string_view label) {
    // The cast holds because the map stores nothing but FakeWindow objects; the null for an
    // unknown label passes through.
    return static_cast<FakeWindow*>(window(label));
  }
  Result<Window*> create_window(const WindowConfig& config) override {
    if (windows.contains(config.label)) return fail("window exists: " + config.label);
    if (auto refused = create_failures.find(config.label); refused != create_failures.end()) {
      return fail(refused->second);
    }
    // The slot is made only after both refusals, so a failed build leaves no empty entry that
    // window() or emit_all would trip over. The window lives on the heap, so its address stays
    // good while others are added.
    auto& slot = windows[config.label];
    slot = std::make_unique<FakeWindow>(config);
    return slot.get();
  }
  // With two windows, one call adds one entry to broadcasts and one to the events of each window.
  void emit_all(const std::string& event, const std::string& payload_json) override {
    broadcasts.emplace_back(event, payload_json);
    for (auto& [label, window] : windows)
      window->emit(event, payload_json);
  }
  // Nothing ends here; repeated requests pile up in order.
  void request_exit(int code) override { exit_codes.push_back(code); }
  void run_on_main(std::function<void()> task) override { task(); }
  Result<void> create_tray(TrayConfig config) override {
    if (tray_failure) return fail(*tray_failure);
    // A later success replaces the earlier tray, while a failure leaves it in place. The stored
    // config includes on_menu_event, so a menu choice can be played by calling it.
    tray = std::move(config);
    return {};
  }
  bool tray_host_present() override { return tray_host; }
  Result<void> popup_menu(std::string_view window_label, std::vector<TrayMenuItem> items,
                          Position at) override {
    if (window(window_label) == nullptr) return fail("no window " + std::string(window_label));
    popups.push_back({std::string(window_label), std::move(items), at});
    return {};
  }
  const std::optional<IconImage>& default_window_icon() const override { return icon; }
  platform::Notifier& notifier() override { return fake_notifier; }
  // An empty list counts as success, unlike cursor_position, which fails until cursor is set.
  Result<std::vector<Monitor>> monitors() override { return screens; }
  Result<Position> cursor_position() override {
    if (!cursor) return fail("GetCursorPos failed");
    return *cursor;
  }

  std::map<std::string, std::unique_ptr<FakeWindow>> windows;
  std::map<std::string, std::string> create_failures;  // label -> error text of its build
  std::vector<std::pair<std::string, std::string>> broadcasts;
  std::vector<int> exit_codes;
  std::optional<TrayConfig> tray;
  bool tray_host = true;  // whether the desktop shows tray icons
  struct Popup {
    std::string window_label;
    std::vector<TrayMenuItem> items;
    Position at;
  };
  std::vector<Popup> popups;
  std::optional<std::string> tray_failure;
  std::optional<IconImage> icon;
  platform::FakeNotifier fake_notifier;
  std::vector<Monitor> screens;
  std::optional<Position> cursor;
};

}  // namespace torvel::shell
