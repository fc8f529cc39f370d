#pragma once

// How a text reaches the target once it is on the clipboard: the keys that paste there
// (terminals paste with Ctrl+Shift+V, xterm-style ones PRIMARY with Shift+Insert), and the watch
// that waits until the target itself has fetched the text; the text then stays served until the
// target has stopped asking. Only the target's own requests count: clipboard managers and
// browsers that read every new clipboard must not end the paste early.

#include <chrono>
#include <optional>
#include <string>

#include "insertion/target.h"
#include "platform/clipboard.h"
#include "platform/input_synth.h"
#include "platform/window_system.h"

namespace torvel::insertion {

enum class PasteRoute { CtrlV, CtrlShiftV, ShiftInsertPrimary };

// The route for a window class (instance or class name, ASCII case ignored): terminals by name,
// everything else Ctrl+V.
PasteRoute paste_route_for(const std::optional<platform::WindowClass>& window_class);
platform::KeyChord paste_chord(PasteRoute route);
// How many times the window's program reads the pasted text when it pastes. Chromium-based
// browsers read it once in the window's process on Ctrl+V whether or not the page pastes (with
// the hotkey's Super still held it does not), and again when the page pastes.
int fetches_for_paste(const std::optional<platform::WindowClass>& window_class);
// A terminal: Ctrl+C there interrupts the program running in it.
inline bool is_terminal_route(PasteRoute route) {
  return route != PasteRoute::CtrlV;
}

// The first fetch must come this long after the keys (the further ones a browser makes, within
// the serve limit). The paste is done once the target has fetched the text as often as it needs;
// the contents then stay until the target's requests have stopped for the quiet period (the next
// change of the selection waits for that), at the latest at the serve limit. A busy editor took
// over 1.5 s to fetch a paste it then made: the paste was reported as failed and left on the
// clipboard although it arrived.
inline constexpr std::chrono::milliseconds kFetchLimit{3000};
inline constexpr std::chrono::milliseconds kQuietPeriod{200};
// A browser is not done when its page has read the text: it checks the clipboard has not changed
// meanwhile and drops the paste if it has. On a busy machine a next paste that came 200 ms after
// the page's read was enough to lose the earlier one (both reads served, text never arriving), so
// a browser's contents stay longer.
inline constexpr std::chrono::milliseconds kBrowserQuietPeriod{600};
inline constexpr std::chrono::milliseconds kServeLimit{4000};

// After a paste the target took, the earlier contents come back once the target has made no
// request for the restore quiet, at the latest kRestoreLimit later. For a browser whose page's
// read was seen the paste is complete: its quiet period is enough. Any other program may read in
// steps that cannot be counted (a browser engine inside an application: from the window's process
// to the page's and back took up to 1.5 s under load, and contents changed midway lose the
// paste), so it gets kRestoreQuiet.
inline constexpr std::chrono::milliseconds kRestoreQuiet{2500};
inline constexpr std::chrono::milliseconds kRestoreLimit{10000};

struct FetchWatch {
  bool fetched = false;                       // the target asked for the contents (enough times)
  int fetches = 0;                            // the target's requests for the contents
  std::chrono::milliseconds first_fetch{0};   // keys to the target's first request for data
  std::chrono::milliseconds last_request{0};  // keys to the target's last request
  std::chrono::milliseconds waited{0};        // keys to the end of the watch (the fetch)
  int target_requests = 0;
  int other_requests = 0;  // clipboard managers, watchers, other windows
};

// What the watch saw, as key=value pairs for the log: "fetched=true fetches=1 first_fetch_ms=11 …".
std::string describe_watch(const FetchWatch& watch);

// Who the target is for the X server: its window's client and process; the captured process id
// when the server cannot tell.
platform::ClientIdentity target_identity(const Desktop& desktop, const InsertionTarget& target);

// Watches the requests after the first `seen` ones until the target has fetched the contents
// `needed` times, or the limits pass. A target the server cannot name counts every request as its
// own.
FetchWatch watch_target_fetch(const Desktop& desktop, platform::Clipboard& selection,
                              std::size_t seen, const platform::ClientIdentity& target,
                              int needed = 1);

// How long the target must have been quiet before the pasted contents may change, and before the
// earlier ones come back, for a program that reads a paste `needed` times.
std::chrono::milliseconds quiet_period_for(int needed);
std::chrono::milliseconds restore_quiet_for(int needed);

struct PastePress {
  platform::KeyChord chord;
  int sent = 0;    // key events the server took; below chord.events() the keys were lost
  int needed = 1;  // fetches of the text the target makes for one paste
  FetchWatch watch;
  // What the pasting keys are called in messages: "Ctrl+V".
  std::string keys() const { return chord.describe(); }
};

// Presses the route's keys in the window in front (already the target) and watches its fetch of
// the selection the route pastes from; once fetched, the selection holds the text for the
// target's quiet period.
PastePress press_paste(const Desktop& desktop, const InsertionTarget& target, PasteRoute route);

// The selection the route pastes from: PRIMARY for Shift+Insert where there is one.
platform::Clipboard& pasted_selection(const Desktop& desktop, PasteRoute route);

}  // namespace torvel::insertion
