#pragma once

// Pasting a finished dictation at the caret of the captured window: the text goes on the
// clipboard, the window is brought back to the front, Ctrl+V is pressed, and once the window has
// taken the paste the clipboard gets back everything it held before. Text for a password field
// is typed with key presses instead and never touches the clipboard, where clipboard managers
// (and every program that reads the clipboard) would see it.

#include <string_view>

#include "core/result.h"
#include "insertion/paste.h"
#include "insertion/target.h"

namespace torvel::insertion {

inline constexpr std::string_view kKeepClipboardVariable = "TORVEL_KEEP_CLIPBOARD_TEXT";

struct InsertOutcome {
  bool attempted = false;    // false for a blank text: nothing was done
  bool paste_taken = false;  // the target fetched the pasted text
  // The earlier contents are back on the clipboard, or come back once the target has stopped
  // asking for the pasted text (restore_quiet_for).
  bool clipboard_restored = false;
  // The earlier contents were the copy saved when the dictation started (nothing took the
  // clipboard since), not a copy made at the paste.
  bool clipboard_saved_early = false;
  bool typed = false;                     // typed into a password field; the clipboard untouched
  std::string keys;                       // the keys that pasted: "Ctrl+V", "Shift+Insert"
  FetchWatch watch;                       // the target's requests, timed from the keys
  std::chrono::microseconds own_time{0};  // from the keys to the end of the paste
};

// Blocks until the target has fetched the text (about 100 ms when the target is still in front and
// fetches it at once); the clipboard keeps the text until the target has been quiet, and the next
// change of the clipboard waits for that. A paste the target never fetched is an error: the text
// stays on the clipboard and the caller keeps it pending. Errors are the user-readable texts the
// dictation keeps with its pending text. On an error `untyped` (when given) holds what is still
// to insert: the whole text, or the rest after a typing that stopped part way.
Result<InsertOutcome> insert_text(const Desktop& desktop, std::string_view text,
                                  InsertionTarget target, std::string* untyped = nullptr);
// The same on the process-wide desktop.
Result<InsertOutcome> insert_text(std::string_view text, InsertionTarget target,
                                  std::string* untyped = nullptr);

// What the user reads when the window is gone, or will not come to the front; the window's id
// and the attempts go to the log only.
inline constexpr std::string_view kTargetWindowClosed =
    "The window you dictated into has closed. Copy the text or dismiss it.";
inline constexpr std::string_view kTargetFocusFailed =
    "Torvel could not bring the window back to the front to paste. Click into it and try again, "
    "or copy the text.";

inline constexpr std::string_view kPasswordTypingFailed =
    "Torvel could not type the text into the password field. Click into it and try again.";
// Typing into a password field stops at once when its field loses the keyboard focus; the rest
// stays pending, hidden.
inline constexpr std::string_view kPasswordTypingStopped =
    "Typing stopped: the focus left the password field. Click into it and insert the rest.";
// The focused field gave no answer for kPasswordFieldAnswerWait: it may no longer be the
// password field.
inline constexpr std::chrono::milliseconds kPasswordFieldAnswerWait{2500};
inline constexpr std::string_view kPasswordTypingUnanswered =
    "Typing stopped: the password field no longer answers. Click into it and insert the rest.";
inline constexpr std::string_view kPasswordLineBreakRefused =
    "Nothing was typed: a line break or tab would press Return or Tab in the password field.";

// Brings the window to the front: two attempts, as the paste and the recipe keys need it.
// Errors: "No insertion target window was captured.", kTargetWindowClosed, kTargetFocusFailed.
Result<void> focus_target(const Desktop& desktop, platform::WindowHandle hwnd);

}  // namespace torvel::insertion
