/*
 * Copies the clipboard, and for some windows the primary selection, on a side thread and hands the
 * result over through a channel kept in the target. start_clipboard_save puts the channel there;
 * afterwards take_clipboard_save receives the copy or drop_clipboard_save discards it. Each copy
 * carries the change mark read before its contents, and still_current gives the contents back only
 * while the selection's mark is the same.
 */
#include "insertion/clipboard_save.h"

#include <fmt/format.h>


#include "core/log.h"
#include "core/side_threads.h"
#include "insertion/paste.h"

namespace torvel::insertion {
namespace {

SideThreads& running_saves() {
  // Allocated once and never deleted, so its destructor does not run at program exit;
  // stop_clipboard_saves is what joins the threads.
  static auto* saves = new SideThreads("Clipboard saves");
  return *saves;
}

// The mark first: a change while the contents are read makes the copy count as stale.
std::optional<EarlySelection> save_selection(platform::Clipboard& selection, const char* name) {
  EarlySelection early{selection.change_mark(), {}};
  auto snapshot = selection.snapshot();
  if (!snapshot) {
    log_diagnostic_info(fmt::format("clipboard save at the start failed selection={} error={}",
                                    name, snapshot.error().message));
    return std::nullopt;
  }
  early.contents = std::move(*snapshot);
  return early;
}

}  // namespace

void start_clipboard_save(const Desktop& desktop, InsertionTarget& target) {
  if (target.hwnd == 0 || target.password_field || desktop.clipboard == nullptr) return;
  platform::Clipboard* primary = nullptr;
  if (desktop.primary != nullptr && paste_route_for(desktop.windows->window_class(target.hwnd)) ==
                                        PasteRoute::ShiftInsertPrimary) {
    primary = desktop.primary;
  }
  auto saved = std::make_shared<Channel<EarlySelections>>();
  // Target and thread share ownership, so the channel stays alive for whichever of them uses it
  // last.
  target.clipboard_save.saved = saved;
  auto started = running_saves().start("Torvel.Insertion.ClipboardSave",
                                       [clipboard = desktop.clipboard, primary, saved] {
                                         EarlySelections early;
                                         early.clipboard = save_selection(*clipboard, "clipboard");
                                         if (primary != nullptr)
                                           early.primary = save_selection(*primary, "primary");
                                         // Refused once the target's save was dropped: the copy
                                         // goes with this thread.
                                         (void)saved->send(std::move(early));
                                         saved->close();
                                       });
  if (!started) {
    log_diagnostic_info("clipboard save at the start did not start error=" +
                        started.error().message);
    // No thread will send or close, so the channel is closed here for whoever receives from it.
    saved->close();
  }
}

void stop_clipboard_saves() {
  running_saves().join_all();
}

EarlySelections take_clipboard_save(const InsertionTarget& target) {
  if (!target.clipboard_save.saved) return {};
  auto early = target.clipboard_save.saved->receive();
  return early ? std::move(*early) : EarlySelections{};
}

void drop_clipboard_save(const InsertionTarget& target) {
  if (!target.clipboard_save.saved) return;
  // Closed before emptying: in the other order, a copy sent between the two steps would stay in
  // the channel.
  target.clipboard_save.saved->close();
  (void)target.clipboard_save.saved->try_receive();
}

std::optional<platform::ClipboardSnapshot> still_current(platform::Clipboard& selection,
                                                         std::optional<EarlySelection> early) {
  // Without a mark there is nothing to compare, so the contents are not used.
  if (!early || !early->mark) return std::nullopt;
  if (selection.change_mark() != early->mark) return std::nullopt;
  return std::move(early->contents);
}

}  // namespace torvel::insertion
