/*
 * Keeps the one desktop of the process behind a single mutex. The first request builds the X11
 * parts and stores them; later requests get copies of the same pointers, so callers on different
 * threads share one set. A desktop installed beforehand is returned instead, and no X11 part is
 * made. The two calls for the way out work only with what the slot already holds and make nothing
 * new.
 */
#include "insertion/desktop.h"

#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "core/log.h"
#include "settings/data_paths.h"

namespace torvel::insertion {
namespace {

struct Installed {
  std::mutex mutex;
  std::optional<Desktop> desktop;
  // These own what `desktop` points to when the X11 parts were made here; they stay empty for a
  // desktop installed before first use.
  std::unique_ptr<platform::WindowSystem> windows;
  std::unique_ptr<platform::Clipboard> clipboard;
  std::unique_ptr<platform::Clipboard> primary;
  std::unique_ptr<platform::InputSynth> input;
  std::unique_ptr<platform::Accessibility> accessibility;
};

Installed& installed() {
  static auto* slot = new Installed();  // lives to the end: detached threads may still use it
  return *slot;
}

// Where the key codes lent for typing are named while lent; empty without a data folder.
std::filesystem::path lent_keys_record() {
  auto paths = settings::resolve_data_paths();
  return paths ? settings::lent_keys_record_path(*paths) : std::filesystem::path();
}

}  // namespace

void give_back_lent_keys() {
  // The same path goes to the key input made in `current_desktop`, so the record of an earlier run
  // is found here.
  const auto record = lent_keys_record();
  if (record.empty()) return;
  if (auto given = platform::give_back_lent_keys(record); !given) {
    log_diagnostic_info(
        fmt::format("lent key codes not given back error={}", given.error().message));
  }
}

void sleep_for(std::chrono::milliseconds duration) {
  std::this_thread::sleep_for(duration);
}
std::chrono::steady_clock::time_point steady_now() {
  return std::chrono::steady_clock::now();
}

void install_desktop(Desktop desktop) {
  auto& slot = installed();
  std::lock_guard lock(slot.mutex);
  // Calling an empty std::function throws, so a desktop installed without a clock gets the real
  // one.
  if (!desktop.sleep) desktop.sleep = sleep_for;
  if (!desktop.now) desktop.now = steady_now;
  slot.desktop = std::move(desktop);
}

Result<Desktop> current_desktop() {
  auto& slot = installed();
  std::lock_guard lock(slot.mutex);
  if (slot.desktop) return *slot.desktop;
  auto windows = platform::make_x11_window_system();
  if (!windows) return fail(windows.error());
  auto clipboard = platform::make_x11_clipboard();
  if (!clipboard) return fail(clipboard.error());
  auto input = platform::make_xtest_input(lent_keys_record());
  if (!input) return fail(input.error());
  // Stored only once all three required parts exist: after a failure the slot is still empty and
  // the next call starts over.
  slot.windows = std::move(*windows);
  slot.clipboard = std::move(*clipboard);
  slot.input = std::move(*input);
  slot.accessibility = platform::make_atspi_accessibility();
  // Optional: without it `primary` stays null and the desktop still works.
  if (auto primary = platform::make_x11_primary_selection()) slot.primary = std::move(*primary);
  slot.desktop =
      Desktop{slot.windows.get(), slot.clipboard.get(), slot.input.get(),  slot.accessibility.get(),
              sleep_for,          steady_now,           slot.primary.get()};
  return *slot.desktop;
}

Result<bool> hand_clipboard_to_manager(std::chrono::milliseconds limit) {
  auto& slot = installed();
  std::lock_guard lock(slot.mutex);
  // Only a clipboard this process made can hold contents of Torvel's.
  if (!slot.clipboard) return false;
  return slot.clipboard->hand_over_to_manager(limit);
}

void wait_for_clipboard_restore(std::chrono::milliseconds limit) {
  platform::Clipboard* selections[2] = {nullptr, nullptr};
  {
    auto& slot = installed();
    std::lock_guard lock(slot.mutex);
    if (!slot.desktop) return;
    // Plain pointers, usable after the lock is released because the slot is never destroyed.
    selections[0] = slot.desktop->clipboard;
    selections[1] = slot.desktop->primary;
  }
  // Not under the lock: other threads may want the desktop meanwhile.
  for (auto* selection : selections) {
    if (selection != nullptr) selection->wait_for_pending_restore(limit);
  }
}

}  // namespace torvel::insertion
