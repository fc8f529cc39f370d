#include "insertion/insert_text.h"

#include <fmt/format.h>

#include <cstdlib>

#include "core/log.h"
#include "core/secret_buffer.h"
#include "core/text.h"
#include "insertion/clipboard_save.h"
#include "insertion/log_text.h"

namespace torvel::insertion {
namespace {

using namespace std::chrono_literals;

// A selection as it was before the paste, and putting it back.
class SavedSelection {
 public:
  // The copy saved when the dictation started, when the selection still holds it; else a copy
  // made now.
  SavedSelection(platform::Clipboard& selection, std::optional<EarlySelection> early)
      : selection_(selection) {
    if (auto current = still_current(selection, std::move(early))) {
      saved_ = std::move(*current);
      early_ = true;
      return;
    }
    if (auto snapshot = selection.snapshot()) {
      saved_ = std::move(*snapshot);
    } else {
      log_diagnostic_info(
          fmt::format("insert text clipboard snapshot failed error={}", snapshot.error().message));
    }
  }

  // Whether the earlier contents are back, or will be once `reader` (the program that took the
  // paste) has stopped asking for the pasted ones for `quiet`.
  bool put_back(const std::optional<platform::ClientIdentity>& reader = std::nullopt,
                std::chrono::milliseconds quiet = kRestoreQuiet) {
    if (!saved_) {
      log_diagnostic_info("insert text clipboard not restored: earlier contents unknown");
      return false;
    }
    auto restored = reader ? selection_.restore_when_quiet(*saved_, *reader, quiet, kRestoreLimit)
                           : selection_.restore(*saved_);
    if (!restored) {
      log_diagnostic_info(
          fmt::format("insert text clipboard restore failed error={}", restored.error().message));
      return false;
    }
    return true;
  }

  std::size_t format_count() const { return saved_ ? saved_->formats.size() : 0; }
  bool early() const { return early_; }

 private:
  platform::Clipboard& selection_;
  std::optional<platform::ClipboardSnapshot> saved_;
  bool early_ = false;
};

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

namespace {

// A password is typed: on the clipboard every clipboard manager would see it, and not all of
// them honour a mark asking them to look away. The keys go out only while the target's field has
// the keyboard focus: a window that takes the focus, or a caret moved to another field, stops the
// typing, and the rest of the text stays with the caller.
Result<InsertOutcome> type_into_password_field(const Desktop& desktop, std::string_view text,
                                               const InsertionTarget& target, InsertOutcome outcome,
                                               std::string* untyped) {
  // The rest is kept in place: a buffer given back unzeroed would keep the password.
  const auto keep_untyped = [untyped](std::string_view rest) {
    if (untyped == nullptr) return;
    std::string kept(rest);
    wipe_text(*untyped);
    *untyped = std::move(kept);
  };
  keep_untyped(text);
  // Return would submit the form with what was typed so far, Tab would move on to the next field.
  if (text.find_first_of("\n\r\t") != std::string_view::npos) {
    log_diagnostic_info("insert text typing refused: a line break or a tab in a password");
    return fail(std::string(kPasswordLineBreakRefused));
  }
  if (auto focused = focus_target(desktop, target.hwnd); !focused) return fail(focused.error());
  wait_for_modifiers(desktop);
  // With a modifier still held the characters would be shortcuts, not text.
  if (desktop.input->modifiers_down()) {
    log_diagnostic_info("insert text typing refused: a modifier key is held");
    return fail(std::string(kPasswordTypingFailed));
  }
  // Before each key the focused field must still be the password field (the caret may have moved
  // to another field of the same window). Once the field has said it is a password field, here or
  // when the dictation started, a field that does not answer is asked again for a while (a read of
  // a busy program holds the bus that long), then the typing stops: unknown is never taken as
  // "still there". Where nothing can be known (no accessibility bus, a program not on it: the
  // field does not show itself within that wait), and for a field only thought to be one that has
  // not said anything, the keyboard focus alone decides; a field only thought to be one that says
  // it is none was never one, and the keyboard focus decides from then on.
  bool field_answers = desktop.accessibility != nullptr;
  bool answered_password = false;
  bool nothing_known = false;                          // the field never showed itself on the bus
  std::string typed_field = target.password_field_id;  // the field the keys go to
  enum class Stop { None, LeftField, Unanswered } stop = Stop::None;
  const auto may_type = [&] {
    if (!field_answers) return true;
    const auto deadline = desktop.now() + kPasswordFieldAnswerWait;
    for (;;) {
      std::string field;
      const auto answer = desktop.accessibility->focused_password_field(
          target.hwnd, target.process_id, kPasswordCheckLimit, field);
      if (answer == platform::PasswordCheck::Password) {
        // Another password field of the window (a confirmation below the password) is not it.
        if (!field.empty() && !typed_field.empty() && field != typed_field) {
          stop = Stop::LeftField;
          return false;
        }
        if (typed_field.empty()) typed_field = std::move(field);
        answered_password = true;
        return true;
      }
      // A window that took the focus stops the typing at once: its program's fields are not
      // asked, and the target's field has no focus to show.
      if (desktop.windows->active_window() != target.hwnd) return false;
      switch (answer) {
        case platform::PasswordCheck::Password:
          return true;
        case platform::PasswordCheck::NotPassword:
          if (target.password_unconfirmed && !answered_password) {
            field_answers = false;
            return true;
          }
          stop = Stop::LeftField;
          return false;
        case platform::PasswordCheck::NotExposed:
          if (answered_password) break;
          // A field that said it is a password field when the dictation started shows itself
          // again once its window has the focus back; one never seen may not be on the bus.
          if (target.password_unconfirmed || nothing_known) return true;
          if (desktop.now() >= deadline) {
            nothing_known = true;
            return true;
          }
          desktop.sleep(50ms);
          continue;
        case platform::PasswordCheck::NoAnswer:
          // A field only thought to be one has never said anything: the keyboard focus decides.
          if (target.password_unconfirmed && !answered_password) return true;
          break;
      }
      if (desktop.now() >= deadline) {
        stop = Stop::Unanswered;
        return false;
      }
      desktop.sleep(50ms);
    }
  };
  // The characters to type stay out of a core file while they are typed.
  auto secret = SecretBuffer::copy_of(text);
  if (!secret) {
    log_diagnostic_info(fmt::format("insert text typing refused: {}", secret.error().message));
    return fail(std::string(kPasswordTypingFailed));
  }
  const auto keys_at = desktop.now();
  auto typed = desktop.input->type_text(secret->text(), target.hwnd, may_type);
  if (!typed) {
    log_diagnostic_info(fmt::format("insert text typing failed error={}", typed.error().message));
    return fail(std::string(kPasswordTypingFailed));
  }
  keep_untyped(text.substr(typed->typed));
  if (typed->stopped) {
    log_diagnostic_info(
        fmt::format("insert text typing stopped: {} typed_part={}",
                    stop == Stop::LeftField    ? "the focused field is no password field"
                    : stop == Stop::Unanswered ? "the focused field did not answer"
                                               : "the keyboard focus left the target window",
                    typed->typed > 0));
    return fail(
        std::string(stop == Stop::Unanswered ? kPasswordTypingUnanswered : kPasswordTypingStopped));
  }
  outcome.typed = true;
  outcome.own_time = std::chrono::duration_cast<std::chrono::microseconds>(desktop.now() - keys_at);
  log_diagnostic_info("insert text completed text=hidden typed=true");
  return outcome;
}

}  // namespace

Result<InsertOutcome> insert_text(const Desktop& desktop, std::string_view text,
                                  InsertionTarget target, std::string* untyped) {
  InsertOutcome outcome;
  if (trim(text).empty()) return outcome;
  outcome.attempted = true;

  const auto context = capture_target_context(desktop, target);
  const std::string logged_text = text_log_fingerprint_for(text, target.password_field);
  log_diagnostic_info(fmt::format(
      "insert text start text={} hwnd={} process_id={} process={} window_title_present={} "
      "browser_host={}",
      logged_text, static_cast<std::int64_t>(target.hwnd), target.process_id,
      optional_for_log(context.process_name),
      context.window_title && !trim(*context.window_title).empty(),
      optional_for_log(context.browser_host)));
  log_stage("insert target read");
  if (target.password_field) {
    drop_clipboard_save(target);
    return type_into_password_field(desktop, text, target, outcome, untyped);
  }
  if (untyped != nullptr) *untyped = std::string(text);

  const PasteRoute route = paste_route_for(desktop.windows->window_class(target.hwnd));
  platform::Clipboard* primary =
      route == PasteRoute::ShiftInsertPrimary ? desktop.primary : nullptr;
  // Everything the clipboard holds now, every format, to put back afterwards: the copy saved
  // when the dictation started if nothing took the clipboard since.
  EarlySelections early = take_clipboard_save(target);
  SavedSelection clipboard{*desktop.clipboard, std::move(early.clipboard)};
  std::optional<SavedSelection> primary_saved;
  if (primary != nullptr) primary_saved.emplace(*primary, std::move(early.primary));
  outcome.clipboard_saved_early = clipboard.early() && (!primary_saved || primary_saved->early());
  log_stage("clipboard saved", fmt::format("formats={} early={}", clipboard.format_count(),
                                           outcome.clipboard_saved_early));

  // Offered only for the paste: clipboard managers keep it out of their history.
  const std::string whole(text);
  if (auto placed = desktop.clipboard->set_text(whole, platform::ClipboardUse::Transient);
      !placed) {
    return fail(
        fmt::format("Failed to prepare pending text for insertion: {}", placed.error().message));
  }
  if (primary != nullptr) {
    if (auto placed = primary->set_text(whole, platform::ClipboardUse::Transient); !placed) {
      clipboard.put_back();
      return fail(
          fmt::format("Failed to prepare pending text for insertion: {}", placed.error().message));
    }
  }
  // The clipboard's owner is Torvel once set_text returns (it asked the server): the focus check
  // follows at once.
  log_stage("clipboard set");

  Result<void> pasted = focus_target(desktop, target.hwnd);
  log_stage("focus checked", fmt::format("ok={}", pasted.has_value()));
  bool leave_text = false;
  std::chrono::steady_clock::time_point keys_at{};
  int needed = 1;
  if (pasted) {
    wait_for_modifiers(desktop);
    keys_at = desktop.now();
    const PastePress press = press_paste(desktop, target, route);
    log_stage("paste fetched",
              fmt::format("fetched={} fetches={}", press.watch.fetched, press.watch.fetches));
    outcome.keys = press.keys();
    outcome.watch = press.watch;
    needed = press.needed;
    if (press.sent < press.chord.events()) {
      pasted = fail(fmt::format("Failed to dispatch {}. Sent {}/{} input events.", press.keys(),
                                press.sent, press.chord.events()));
    } else if (!press.watch.fetched) {
      // Nothing asked for the text: the keys did not paste (a held key, a program that does not
      // paste with them). The text stays on the clipboard for the user to paste.
      log_diagnostic_info(
          fmt::format("insert text paste not fetched by target within_ms={}", kFetchLimit.count()));
      leave_text = true;
      pasted =
          fail(fmt::format("The target window did not take the pasted text after {}. The text is "
                           "still on the clipboard; paste it by hand or insert it again.",
                           press.keys()));
    } else {
      outcome.paste_taken = true;
    }
  }

  if (leave_text) {
    log_diagnostic_info("insert text clipboard kept with dictated text: paste not taken");
  } else if (keep_clipboard_text()) {
    log_diagnostic_info("insert text clipboard kept with dictated text");
  } else {
    // The selection the target pasted from is put back once the target is done with it.
    std::optional<platform::ClientIdentity> reader;
    if (outcome.paste_taken) reader = target_identity(desktop, target);
    const auto quiet = restore_quiet_for(needed);
    outcome.clipboard_restored = clipboard.put_back(primary_saved ? std::nullopt : reader, quiet);
    if (primary_saved) (void)primary_saved->put_back(reader, quiet);
  }
  if (keys_at != std::chrono::steady_clock::time_point{}) {
    outcome.own_time =
        std::chrono::duration_cast<std::chrono::microseconds>(desktop.now() - keys_at);
  }

  if (!pasted) return fail(pasted.error());
  log_diagnostic_info(fmt::format(
      "insert text completed text={} clipboard_restored={} formats={} paste_taken={}", logged_text,
      outcome.clipboard_restored, clipboard.format_count(), outcome.paste_taken));
  return outcome;
}

Result<InsertOutcome> insert_text(std::string_view text, InsertionTarget target,
                                  std::string* untyped) {
  if (untyped != nullptr) *untyped = std::string(text);
  if (trim(text).empty()) return InsertOutcome{};
  auto desktop = current_desktop();
  if (!desktop)
    return fail(
        fmt::format("Failed to prepare pending text for insertion: {}", desktop.error().message));
  return insert_text(*desktop, text, std::move(target), untyped);
}

}  // namespace torvel::insertion
