/*
 * Runs a prompt over the text selected in another window and pastes the answer there. The
 * remembered window, or else the one in front, is focused, the clipboard is saved, and the
 * selection is read with Ctrl+C or, for a terminal, from PRIMARY. The model gets the text while
 * the overlay shows a processing state, and the answer travels back through the clipboard. Each
 * exit after the clipboard is saved tries to put it back, except a paste that nothing fetched. The
 * remembered window is process-wide state under a mutex.
 */
#include "insertion/selection_prompt.h"

#include <fmt/format.h>

#include <mutex>

#include "core/log.h"
#include "core/text.h"
#include "insertion/insert_text.h"
#include "insertion/log_text.h"
#include "insertion/paste.h"

namespace torvel::insertion {
namespace {

using namespace std::chrono_literals;

// How long the copy gets to change the clipboard's owner.
constexpr auto kCopyLimit = 600ms;

constexpr std::string_view kNoSelection =
    "No text was selected. Highlight some text and try the recipe again.";

// The mutex guards `target`, which the picker's side writes and a recipe run reads, possibly on
// different threads.
struct TargetSlot {
  std::mutex mutex;
  std::optional<InsertionTarget> target;
};

TargetSlot& target_slot() {
  static auto* slot = new TargetSlot();
  return *slot;
}

// The clipboard as it was before the copy, and how to put it back.
struct SavedClipboard {
  // Preferred over `fallback_text`, which is filled only when the snapshot failed. With neither,
  // restore() leaves the clipboard as it is.
  std::optional<platform::ClipboardSnapshot> snapshot;
  std::optional<std::string> fallback_text;

  // With a `reader` (the window that took a paste), once that window has stopped asking for the
  // pasted contents.
  void restore(platform::Clipboard& clipboard,
               const std::optional<platform::ClientIdentity>& reader = std::nullopt) const {
    if (snapshot) {
      // A window that has just taken a paste may still be fetching it, and putting the old
      // contents back too early could hand it those instead of the answer. A failed restore is
      // only logged, so it does not change the outcome of the run.
      auto restored =
          reader ? clipboard.restore_when_quiet(*snapshot, *reader, kRestoreQuiet, kRestoreLimit)
                 : clipboard.restore(*snapshot);
      if (!restored) {
        log_diagnostic_info("run_recipe_with_clipboard snapshot restore failed: " +
                            restored.error().message);
      } else {
        log_diagnostic_info(fmt::format("clipboard_snapshot restored formats={}/{}",
                                        snapshot->formats.size(), snapshot->formats.size()));
      }
    } else if (fallback_text) {
      (void)clipboard.set_text(*fallback_text);
    }
  }
};

// Torvel takes the clipboard over with the same contents, so that a copy shows as a change of
// owner: with nothing selected the owner stays Torvel and no earlier text is mistaken for the
// selection.
Result<void> hold_clipboard(platform::Clipboard& clipboard, const SavedClipboard& saved) {
  // A snapshot without formats takes the text path, like a missing one: Torvel must become the
  // owner either way, or copy_selection() could not tell a copy from no copy.
  if (saved.snapshot && !saved.snapshot->formats.empty()) {
    return clipboard.restore(*saved.snapshot);
  }
  return clipboard.set_text(saved.fallback_text.value_or(""));
}

// Used twice in a run, before the selection is read and again before the paste, because the window
// can close while the model is working. A zero handle means that no window was captured.
Result<void> refocus(const Desktop& desktop, const InsertionTarget& target) {
  if (target.hwnd == 0) {
    return fail("No window with a text selection was found. Click into the text and try again.");
  }
  if (!desktop.windows->window_exists(target.hwnd)) {
    return fail(
        "The window with the selected text has been closed. Select the text again and retry.");
  }
  return focus_target(desktop, target.hwnd);
}

// Copies the selection of an ordinary window with Ctrl+C; the clipboard's new text, trimmed.
Result<std::string> copy_selection(const Desktop& desktop, const SavedClipboard& saved) {
  platform::Clipboard& clipboard = *desktop.clipboard;
  if (auto held = hold_clipboard(clipboard, saved); !held) {
    return fail(fmt::format("Failed to read the selection: {}", held.error().message));
  }
  // A whole chord is four events: two keys, each pressed and released.
  if (int sent = desktop.input->send_ctrl_chord('C'); sent < 4) {
    return fail(fmt::format("SendInput dispatched {}/{} keystroke events.", sent, 4));
  }
  desktop.sleep(80ms);
  // The limit starts after the first 80 ms, so a window that copies nothing costs about 680 ms in
  // all; one that copies ends the wait at the next 20 ms step.
  const auto copy_deadline = desktop.now() + kCopyLimit;
  while (clipboard.owned_by_us() && desktop.now() < copy_deadline)
    desktop.sleep(20ms);
  std::string selection;
  // While Torvel is still the owner, the clipboard holds what hold_clipboard() put there, and
  // reading it would send old text to the model. A copy without readable text also gives an empty
  // selection, which the caller reports as nothing selected.
  if (!clipboard.owned_by_us()) {
    if (auto text = clipboard.read_text(); text && *text) selection = std::string(trim(**text));
  }
  return selection;
}

// A terminal's selection: PRIMARY while the terminal owns it; no key is pressed.
Result<std::string> terminal_selection(const Desktop& desktop, const InsertionTarget& target) {
  // Each dead end in this method gives the empty text and not an error, so the caller answers with
  // its no-selection message.
  if (desktop.primary == nullptr) return std::string();
  const auto owner = desktop.primary->owner();
  const auto identity = target_identity(desktop, target);
  // PRIMARY holds the latest selection of whichever program made one. Without this comparison,
  // text marked in another window would pass for the terminal's; an owner that cannot be
  // identified is refused as well.
  if (!owner.known() || !owner.same_as(identity)) {
    log_diagnostic_info("run_recipe_with_clipboard terminal selection not owned by the terminal");
    return std::string();
  }
  auto text = desktop.primary->read_text();
  if (!text || !*text) return std::string();
  return std::string(trim(**text));
}

// `left_on_clipboard` tells the caller not to restore the old contents over the answer. It is true
// only when the paste keys were all sent and nothing fetched the answer; other failures leave it
// false.
struct AnswerPaste {
  Result<void> result;
  bool left_on_clipboard = false;
};

// Puts the answer up (as PRIMARY too where the terminal pastes that), brings the window back and
// presses its paste keys; the answer stays on the clipboard when nothing fetched it.
AnswerPaste paste_answer(const Desktop& desktop, const InsertionTarget& target, PasteRoute route,
                         const std::string& answer) {
  platform::Clipboard& clipboard = *desktop.clipboard;
  if (auto written = clipboard.set_text(answer, platform::ClipboardUse::Transient); !written) {
    return {fail(
        fmt::format("Failed to write recipe result to clipboard: {}", written.error().message))};
  }
  if (route == PasteRoute::ShiftInsertPrimary && desktop.primary != nullptr) {
    if (auto written = desktop.primary->set_text(answer, platform::ClipboardUse::Transient);
        !written) {
      return {fail(
          fmt::format("Failed to write recipe result to clipboard: {}", written.error().message))};
    }
  }
  desktop.sleep(40ms);
  // The model call may have taken long enough for the user to move to another window. Focusing
  // again right before the keys keeps the answer from landing there.
  if (auto focused = refocus(desktop, target); !focused) return {fail(focused.error())};
  const PastePress press = press_paste(desktop, target, route);
  // The expected count comes from the chord that press_paste() used, not from a fixed four as for
  // Ctrl+C.
  if (press.sent < press.chord.events()) {
    return {fail(fmt::format("SendInput dispatched {}/{} keystroke events.", press.sent,
                             press.chord.events()))};
  }
  // Sent keys do not prove a paste; only a request for the contents does.
  if (!press.watch.fetched) {
    log_diagnostic_info(fmt::format("run_recipe_with_clipboard paste not fetched within_ms={}",
                                    kFetchLimit.count()));
    return {fail(fmt::format("The window did not take the recipe's answer after {}. The answer "
                             "is on the clipboard; paste it by hand.",
                             press.keys())),
            true};
  }
  return {Result<void>{}};
}

}  // namespace

void remember_selection_target(InsertionTarget target) {
  std::lock_guard lock(target_slot().mutex);
  target_slot().target = std::move(target);
}

void forget_selection_target() {
  std::lock_guard lock(target_slot().mutex);
  target_slot().target.reset();
}

// Gives a copy and leaves the slot filled, so a further run without a new picker opening goes to
// the same window.
std::optional<InsertionTarget> remembered_selection_target() {
  std::lock_guard lock(target_slot().mutex);
  return target_slot().target;
}

std::string selection_preview(std::string_view selection) {
  const std::string joined = collapse_white_space(selection);
  // Counted in code points, not bytes, so that no multi-byte character is split: a cut after 80
  // two-byte characters falls at byte 160. A text of exactly 80 is shown whole; one of 81 loses
  // its last character and gets the ellipsis.
  if (count_code_points(joined) <= 80) return fmt::format("\u201C{}\u201D", joined);
  std::size_t end = 0;
  for (int i = 0; i < 80; ++i)
    end += decode_utf8(joined, end).length;
  // White space left at the cut is trimmed, so the ellipsis follows the last word directly.
  return fmt::format("\u201C{}\u2026\u201D", trim_end(std::string_view(joined).substr(0, end)));
}

OverlayPayload recipe_overlay_payload(std::string_view label, std::string_view selection,
                                      settings::OverlayPosition position) {
  OverlayPayload payload;
  payload.visible = true;
  payload.accent_tone = "processing";
  // dismiss_recipe_overlay() recognises the recipe's overlay by this exact text, so the two must
  // change together.
  payload.status_text = "Recipe";
  std::string_view name = trim(label);
  payload.headline_text =
      name.empty() ? std::string() : fmt::format("Running \u201C{}\u201D", name);
  payload.detail_text = selection_preview(selection);
  payload.badge_text = "Working";
  payload.engine_text = "Recipe";
  payload.is_processing = true;
  payload.position = position;
  return payload;
}

void show_recipe_overlay(const OverlayNotifier& notifier, std::string_view label,
                         std::string_view selection) {
  const std::string preview = selection_preview(selection);
  // The log gets the length of the preview, not the selected text.
  log_diagnostic_info(fmt::format("overlay recipe processing shown name={} preview_chars={}",
                                  trim(label), count_code_points(preview)));
  // Stands when the overlay's fields cannot be reached.
  auto position = settings::OverlayPosition::BottomCenter;
  (void)notifier.with_fields([&](OverlayFields& fields) {
    fields.recipe_overlay_active = true;
    position = fields.overlay_position;
  });
  update_overlay(notifier, recipe_overlay_payload(label, selection, position), false);
}

void dismiss_recipe_overlay(const OverlayNotifier& notifier) {
  bool showing = false;
  auto taken = notifier.with_fields([&](OverlayFields& fields) {
    const bool was_set = std::exchange(fields.recipe_overlay_active, false);
    // The flag is cleared in any case, but the overlay is reset only while it still shows the
    // recipe's state; a notice that has replaced it since then stays up. A second call finds the
    // flag cleared and does nothing.
    showing = was_set && fields.last_payload.visible && fields.last_payload.status_text == "Recipe";
  });
  if (!taken || !showing) return;
  log_diagnostic_info("overlay recipe processing dismissed");
  update_overlay(notifier, build_overlay_payload(), true);
}

Result<std::string> run_recipe_prompt(const RecipeModel& model, std::string_view input,
                                      const settings::AiPostProcessingSettings& ai,
                                      std::string_view prompt) {
  std::string_view trimmed_input = trim(input);
  // Tested before the prompt and the model, so a blank input succeeds with the empty text even
  // when either of those is missing.
  if (trimmed_input.empty()) return std::string();
  std::string_view trimmed_prompt = trim(prompt);
  if (trimmed_prompt.empty()) return fail("Recipe prompt is empty.");
  // Calling an empty std::function would throw, so this becomes an ordinary error.
  if (!model) return fail("The language-model clean-up is not available in this build.");
  RecipeModelRequest request;
  request.raw_text = std::string(trimmed_input);
  request.settings = ai;
  request.system_prompt = std::string(trimmed_prompt);
  // For the input " hi " the message is "Input:", "hi" on the next line, a blank line, then
  // "Output:" for the model to continue from.
  request.user_message = fmt::format("Input:\n{}\n\nOutput:", trimmed_input);
  return model(request);
}

Result<std::string> run_prompt_on_selection(const Desktop& desktop, const RecipeServices& services,
                                            std::string_view label, std::string_view prompt) {
  platform::Clipboard& clipboard = *desktop.clipboard;
  // The result is ignored: whether the run can go on is decided by refocus() below.
  if (services.hide_picker) (void)services.hide_picker();
  desktop.sleep(40ms);

  // The keys go to the window the selection was made in, brought back to the front. Only
  // without a saved one is the window in front asked for (its address is of no use here).
  std::optional<InsertionTarget> saved_target = remembered_selection_target();
  // With no window in front either, the captured handle is 0 and refocus() fails with its own
  // message.
  const InsertionTarget target =
      saved_target ? std::move(*saved_target) : capture_window_in_front(desktop);
  // Comes before the clipboard is touched, so this exit has nothing to restore.
  if (auto focused = refocus(desktop, target); !focused) return fail(focused.error());
  // The route decides both how the selection is read and how the answer is pasted.
  const PasteRoute route = paste_route_for(desktop.windows->window_class(target.hwnd));

  SavedClipboard saved;
  if (auto snapshot = clipboard.snapshot()) {
    log_diagnostic_info(
        fmt::format("clipboard_snapshot captured formats={}", snapshot->formats.size()));
    saved.snapshot = std::move(*snapshot);
  } else {
    log_diagnostic_info("clipboard_snapshot capture open failed: " + snapshot.error().message);
    if (auto text = clipboard.read_text(); text && *text) saved.fallback_text = **text;
  }
  // Ctrl+C in a terminal interrupts the program running there: a terminal's selection is read
  // from PRIMARY, which it owns while text is selected in it.
  auto selected = is_terminal_route(route) ? terminal_selection(desktop, target)
                                           : copy_selection(desktop, saved);
  if (!selected) {
    saved.restore(clipboard);
    return fail(selected.error());
  }
  const std::string selection = std::move(*selected);
  if (selection.empty()) {
    saved.restore(clipboard);
    log_diagnostic_info("run_recipe_with_clipboard aborted: empty selection");
    return fail(std::string(kNoSelection));
  }

  // Read at each run, once there is a selection, so a changed setting applies to the next recipe.
  auto settings = services.read_settings
                      ? services.read_settings()
                      : Result<settings::AppSettings>(fail("Settings are unavailable."));
  if (!settings) {
    saved.restore(clipboard);
    return fail(settings.error());
  }
  log_diagnostic_info(fmt::format("run_recipe_with_clipboard executing label={} input_len={}",
                                  label, selection.size()));
  if (services.overlay) show_recipe_overlay(*services.overlay, label, selection);
  // For the exits between showing the overlay and the paste. No window has been given an answer
  // yet, so the clipboard is restored without waiting for a reader.
  auto finish = [&] {
    saved.restore(clipboard);
    if (services.overlay) dismiss_recipe_overlay(*services.overlay);
  };

  auto output =
      run_recipe_prompt(services.run_model, selection, settings->ai_post_processing, prompt);
  if (!output) {
    finish();
    log_diagnostic_info(fmt::format("run_recipe_with_clipboard recipe_failed label={} error={}",
                                    label, output.error().message));
    return fail(output.error());
  }
  std::string result(trim(*output));
  // Pasting a blank answer would replace the user's selection with nothing, so it counts as a
  // failure.
  if (result.empty()) {
    finish();
    log_diagnostic_info("run_recipe_with_clipboard aborted: empty model output");
    return fail("The recipe produced no output.");
  }
  AnswerPaste pasted = paste_answer(desktop, target, route, result);
  if (services.overlay) dismiss_recipe_overlay(*services.overlay);
  // A paste nobody took leaves the answer on the clipboard for the user.
  if (!pasted.left_on_clipboard) {
    std::optional<platform::ClientIdentity> reader;
    // Only a successful paste from the clipboard has a reader to wait for. On the PRIMARY route
    // the terminal took the answer from PRIMARY, and after a failed paste nobody is reading, so
    // both restore at once.
    if (pasted.result && route != PasteRoute::ShiftInsertPrimary) {
      reader = target_identity(desktop, target);
    }
    saved.restore(clipboard, reader);
  }
  // Reported only now, so that the overlay and the clipboard are dealt with on the failure path
  // too.
  if (!pasted.result) return fail(pasted.result.error());
  log_diagnostic_info(fmt::format("run_recipe_with_clipboard completed label={} output_len={}",
                                  label, result.size()));
  return result;
}

// Desktop and services are looked up for each run, so newly installed services apply from the next
// one.
Result<std::string> run_prompt_on_selection(std::string_view label, std::string_view prompt) {
  auto desktop = current_desktop();
  if (!desktop) return fail(desktop.error());
  return run_prompt_on_selection(*desktop, current_recipe_services(), label, prompt);
}

}  // namespace torvel::insertion
