#include "insertion/insert_text.h"

#include <fmt/format.h>

#include <cstdlib>

#include "core/log.h"
#include "core/text.h"
#include "insertion/log_text.h"

namespace torvel::insertion {
namespace {

using namespace std::chrono_literals;

// How long the target gets to fetch the pasted text before the clipboard is restored anyway.
constexpr auto kPasteTakenLimit = 1500ms;

bool keep_clipboard_text() {
  const char* value = std::getenv(std::string(kKeepClipboardVariable).c_str());
  return value != nullptr && std::string_view(value) == "1";
}

void wait_for_modifiers(const Desktop& desktop) {
  const auto deadline = desktop.now() + 700ms;
  while (desktop.input->modifiers_down() && desktop.now() < deadline)
    desktop.sleep(20ms);
}

}  // namespace

Result<void> focus_target(const Desktop& desktop, platform::WindowHandle hwnd) {
  if (hwnd == 0) return fail("No insertion target window was captured.");
  if (!desktop.windows->window_exists(hwnd)) {
    // The window's id goes to the log; the sentence says what the user can still do.
    log_diagnostic_info(
        fmt::format("insert text target window gone hwnd={}", static_cast<std::int64_t>(hwnd)));
    return fail(std::string(kTargetWindowClosed));
  }
  if (desktop.windows->active_window() == hwnd) {
    log_diagnostic_info(fmt::format("insert text focus target already foreground hwnd={}",
                                    static_cast<std::int64_t>(hwnd)));
    return {};
  }
  int last_error = 0;
  bool last_result = false;
  for (int attempt = 1; attempt <= 2; ++attempt) {
    if (attempt == 2) desktop.sleep(120ms);
    last_result = desktop.windows->activate_window(hwnd);
    if (!last_result) last_error = 1;
    desktop.sleep(80ms);
    if (desktop.windows->active_window() == hwnd) {
      log_diagnostic_info(
          fmt::format("insert text focus restored hwnd={} attempt={} set_foreground_result={}",
                      static_cast<std::int64_t>(hwnd), attempt, last_result ? 1 : 0));
      return {};
    }
  }
  log_diagnostic_info(fmt::format("insert text focus failed hwnd={} attempts={} last_error={}",
                                  static_cast<std::int64_t>(hwnd), 2, last_error));
  return fail(std::string(kTargetFocusFailed));
}

Result<InsertOutcome> insert_text(const Desktop& desktop, std::string_view text,
                                  InsertionTarget target) {
  InsertOutcome outcome;
  if (trim(text).empty()) return outcome;
  outcome.attempted = true;

  const auto context = capture_target_context(desktop, target);
  log_diagnostic_info(fmt::format(
      "insert text start text={} hwnd={} process_id={} process={} window_title_present={} "
      "browser_host={}",
      text_log_fingerprint(text), static_cast<std::int64_t>(target.hwnd), target.process_id,
      optional_for_log(context.process_name), optional_for_log(context.browser_host),
      context.window_title && !trim(*context.window_title).empty()));

  // Everything the clipboard holds now, every format, to put back afterwards.
  std::optional<platform::ClipboardSnapshot> previous;
  if (auto snapshot = desktop.clipboard->snapshot()) {
    previous = std::move(*snapshot);
  } else {
    log_diagnostic_info(
        fmt::format("insert text clipboard snapshot failed error={}", snapshot.error().message));
  }

  if (auto placed = desktop.clipboard->set_text(std::string(text)); !placed) {
    return fail(
        fmt::format("Failed to prepare pending text for insertion: {}", placed.error().message));
  }
  const std::uint64_t taken_before = desktop.clipboard->times_taken();
  desktop.sleep(40ms);

  Result<void> pasted = focus_target(desktop, target.hwnd);
  if (pasted) {
    wait_for_modifiers(desktop);
    int sent = desktop.input->send_ctrl_chord('V');
    if (sent < 4) {
      pasted = fail(fmt::format("Failed to dispatch Ctrl+V. Sent {}/{} input events.", sent, 4));
    } else {
      // The target fetches the text when it handles the keys; restoring before that would paste
      // the old contents.
      outcome.paste_taken = desktop.clipboard->wait_taken(taken_before, kPasteTakenLimit);
      if (!outcome.paste_taken) {
        log_diagnostic_info(fmt::format("insert text paste not fetched by target within_ms={}",
                                        kPasteTakenLimit.count()));
      }
    }
  }

  if (keep_clipboard_text()) {
    log_diagnostic_info("insert text clipboard kept with dictated text");
  } else if (!previous) {
    log_diagnostic_info("insert text clipboard not restored: earlier contents unknown");
  } else if (auto restored = desktop.clipboard->restore(*previous); !restored) {
    log_diagnostic_info(
        fmt::format("insert text clipboard restore failed error={}", restored.error().message));
  } else {
    outcome.clipboard_restored = true;
  }

  if (!pasted) return fail(pasted.error());
  log_diagnostic_info(
      fmt::format("insert text completed text={} clipboard_restored={} formats={} paste_taken={}",
                  text_log_fingerprint(text), outcome.clipboard_restored,
                  previous ? previous->formats.size() : 0, outcome.paste_taken));
  return outcome;
}

Result<InsertOutcome> insert_text(std::string_view text, InsertionTarget target) {
  if (trim(text).empty()) return InsertOutcome{};
  auto desktop = current_desktop();
  if (!desktop)
    return fail(
        fmt::format("Failed to prepare pending text for insertion: {}", desktop.error().message));
  return insert_text(*desktop, text, std::move(target));
}

}  // namespace torvel::insertion
