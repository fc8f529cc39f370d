#pragma once

// The clipboard's contents saved when a dictation starts, beside the recording, so that the
// paste need not wait for a copy of every format before it puts its text up. The paste puts the
// saved copy back only when the selection has not changed hands since; otherwise it saves again.

#include <optional>

#include "insertion/target.h"

namespace torvel::insertion {

// Starts saving, on a thread of its own, what the selections the paste into `target` will use
// hold now, and returns at once; the copy lands in the target's `clipboard_save`. Nothing is
// saved for a password field (its text is typed, the clipboard untouched).
void start_clipboard_save(const Desktop& desktop, InsertionTarget& target);
// Quit: joins the saves still under way (each ends within the clipboard's time limits).
void stop_clipboard_saves();

// What the target's save holds, once it has ended (waits for it when it is still under way);
// empty when none was started or it failed. The copy is handed out once.
EarlySelections take_clipboard_save(const InsertionTarget& target);
// Drops the target's save without waiting: what it holds, and what it finds later.
void drop_clipboard_save(const InsertionTarget& target);

// The saved contents of `selection`, when it still holds them: its change mark is the one taken
// before they were read.
std::optional<platform::ClipboardSnapshot> still_current(platform::Clipboard& selection,
                                                         std::optional<EarlySelection> early);

}  // namespace torvel::insertion
