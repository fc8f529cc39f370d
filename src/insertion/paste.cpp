/*
 * Turns a window's class into the keys that paste there, sends them, and judges from the requests
 * made to the selection whether the target really read the text. The class decides three things
 * together: the chord, the selection it pastes from and how many reads make up one paste. The
 * press counts the requests already listed, sends the keys, then watches the newer ones, pressing
 * again in one case. Results travel in the returned structs, not in shared state, and the text
 * must be on the route's selection before the press.
 */
#include "insertion/paste.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "core/log.h"
#include "core/text.h"

namespace torvel::insertion {
namespace {

using namespace std::chrono_literals;
using std::chrono::duration_cast;
using std::chrono::milliseconds;

constexpr auto kPoll = 10ms;

// Only the window's side is lowered, so the names in the sets must be written in lower case to
// match. A window without a class matches no set and ends up with Ctrl+V and one fetch.
bool class_in(const std::optional<platform::WindowClass>& window_class,
              const std::set<std::string, std::less<>>& names) {
  if (!window_class) return false;
  return names.contains(ascii_lower(window_class->instance)) ||
         names.contains(ascii_lower(window_class->name));
}

}  // namespace

PasteRoute paste_route_for(const std::optional<platform::WindowClass>& window_class) {
  // Terminals where Ctrl+V is a key for the program inside and Ctrl+Shift+V pastes.
  static const std::set<std::string, std::less<>> ctrl_shift_v = {"gnome-terminal",
                                                                  "gnome-terminal-server",
                                                                  "konsole",
                                                                  "xfce4-terminal",
                                                                  "tilix",
                                                                  "terminator",
                                                                  "alacritty",
                                                                  "kitty",
                                                                  "org.wezfurlong.wezterm",
                                                                  "wezterm",
                                                                  "mate-terminal",
                                                                  "lxterminal",
                                                                  "qterminal",
                                                                  "sakura",
                                                                  "terminology",
                                                                  "guake",
                                                                  "tilda",
                                                                  "kgx",
                                                                  "st",
                                                                  "st-256color"};
  // Terminals that paste PRIMARY with Shift+Insert and have no clipboard paste key by default.
  static const std::set<std::string, std::less<>> shift_insert = {"xterm", "uxterm", "urxvt",
                                                                  "rxvt", "urxvt-unicode"};
  // Instance and class name may fall in different sets; this check coming first then decides. An
  // instance "xterm" with the class "kitty" gets Shift+Insert.
  if (class_in(window_class, shift_insert)) return PasteRoute::ShiftInsertPrimary;
  if (class_in(window_class, ctrl_shift_v)) return PasteRoute::CtrlShiftV;
  return PasteRoute::CtrlV;
}

int fetches_for_paste(const std::optional<platform::WindowClass>& window_class) {
  static const std::set<std::string, std::less<>> chromium_based = {
      "chromium",           "chromium-browser",       "google-chrome",
      "google-chrome-beta", "google-chrome-unstable", "brave-browser",
      "microsoft-edge",     "vivaldi-stable"};
  // A class name "Google-chrome" is lowered to "google-chrome" and needs 2 fetches; a browser not
  // listed counts as done after 1.
  return class_in(window_class, chromium_based) ? 2 : 1;
}

platform::KeyChord paste_chord(PasteRoute route) {
  switch (route) {
    case PasteRoute::CtrlShiftV:
      return {true, true, "v"};
    case PasteRoute::ShiftInsertPrimary:
      return {false, true, "Insert"};
    case PasteRoute::CtrlV:
      break;
  }
  return {true, false, "v"};
}

// A first_fetch_ms of 0 is also what a watch without a fetch reports, so read it together with
// fetches.
std::string describe_watch(const FetchWatch& watch) {
  return fmt::format(
      "fetched={} fetches={} first_fetch_ms={} last_request_ms={} waited_ms={} "
      "target_requests={} other_requests={}",
      watch.fetched, watch.fetches, watch.first_fetch.count(), watch.last_request.count(),
      watch.waited.count(), watch.target_requests, watch.other_requests);
}

platform::ClientIdentity target_identity(const Desktop& desktop, const InsertionTarget& target) {
  platform::ClientIdentity identity = desktop.windows->window_client(target.hwnd);
  // Only the process id is filled in; whatever else the server told about the client stays.
  if (identity.pid == 0) identity.pid = target.process_id;
  return identity;
}

FetchWatch watch_target_fetch(const Desktop& desktop, platform::Clipboard& selection,
                              std::size_t seen, const platform::ClientIdentity& target,
                              int needed) {
  FetchWatch watch;
  // The clock starts when the watch does, after the keys were sent, and a request is timed by when
  // the loop sees it.
  const auto keys_at = desktop.now();
  for (;;) {
    const auto requests = selection.requests();
    const auto now = desktop.now();
    // The list starts over when the contents change (another program copied meanwhile).
    if (requests.size() < seen) seen = 0;
    for (std::size_t i = seen; i < requests.size(); ++i) {
      const auto& request = requests[i];
      // An unknown target skips this filter, so requests from other programs count as its own.
      if (target.known() && !request.client.same_as(target)) {
        ++watch.other_requests;
        continue;
      }
      ++watch.target_requests;
      watch.last_request = duration_cast<milliseconds>(now - keys_at);
      // Requests that did not ask for the data count as target requests but not as fetches. With
      // needed = 2, data requests seen at 11 and 40 ms give first_fetch 11, last_request 40, and
      // fetched turns true only at the second.
      if (request.data) {
        if (++watch.fetches == 1) watch.first_fetch = watch.last_request;
        watch.fetched = watch.fetches >= needed;
      }
    }
    seen = requests.size();
    // The shorter limit applies only while nothing was fetched. A browser that read once of twice
    // is watched up to kServeLimit and then returned with fetches=1 and fetched=false.
    const bool gave_up = watch.fetches == 0 && now - keys_at >= kFetchLimit;
    // Checked after the new requests are counted, so a fetch found on the last round still
    // succeeds. Once another program owns the selection, no further request for our text can come.
    if (watch.fetched || gave_up || now - keys_at >= kServeLimit || !selection.owned_by_us()) {
      watch.waited = duration_cast<milliseconds>(now - keys_at);
      return watch;
    }
    // The next request wakes the watch at once; a clipboard that cannot be waited on is looked
    // at again after a pause.
    const auto limit = (watch.fetches == 0 ? kFetchLimit : kServeLimit) -
                       duration_cast<milliseconds>(now - keys_at);
    // At 1000 ms the wait is at most 2000 ms without a fetch, and 3000 ms after a first one.
    if (!selection.wait_for_request(seen, std::max(limit, milliseconds{1}))) desktop.sleep(kPoll);
  }
}

std::chrono::milliseconds quiet_period_for(int needed) {
  return needed > 1 ? kBrowserQuietPeriod : kQuietPeriod;
}

std::chrono::milliseconds restore_quiet_for(int needed) {
  return needed > 1 ? kBrowserQuietPeriod : kRestoreQuiet;
}

platform::Clipboard& pasted_selection(const Desktop& desktop, PasteRoute route) {
  // Without a PRIMARY the clipboard stands in, while the chord stays Shift+Insert. The clipboard
  // itself must be present, as it is dereferenced unchecked.
  if (route == PasteRoute::ShiftInsertPrimary && desktop.primary != nullptr)
    return *desktop.primary;
  return *desktop.clipboard;
}

PastePress press_paste(const Desktop& desktop, const InsertionTarget& target, PasteRoute route) {
  PastePress press;
  press.chord = paste_chord(route);
  platform::Clipboard& selection = pasted_selection(desktop, route);
  const auto identity = target_identity(desktop, target);
  const int needed = fetches_for_paste(desktop.windows->window_class(target.hwnd));
  press.needed = needed;
  // Requests before the keys (a browser reading every new clipboard) are not the paste.
  const std::size_t seen = selection.requests().size();
  press.sent = desktop.input->send_chord(press.chord);
  // A chord sent only in part could leave a modifier down, so the keys are released; the watch
  // keeps its defaults, with fetched false.
  if (press.sent < press.chord.events()) {
    desktop.input->release_keys();
    return press;
  }
  press.watch = watch_target_fetch(desktop, selection, seen, identity, needed);
  // A key mapped for the moment can reach a program before it has read the new keyboard map;
  // nothing was pasted then, so the keys go once more.
  if (!press.watch.fetched && desktop.input->last_chord_mapped()) {
    // Counted anew, so requests the first watch already saw are not credited to the second press.
    const std::size_t again = selection.requests().size();
    if (desktop.input->send_chord(press.chord) >= press.chord.events()) {
      // Replaces the first watch entirely: its times run from the second press. If the second
      // chord is cut short, the first result stands.
      press.watch = watch_target_fetch(desktop, selection, again, identity, needed);
    }
  }
  desktop.input->release_keys();
  if (press.watch.fetched) {
    // The hold gets what the watch left of the serve limit: fetched after 120 ms leaves 3880 ms. A
    // watch that woke past the limit would give a negative rest, hence the floor of zero.
    const auto left = std::max(kServeLimit - press.watch.waited, milliseconds{0});
    selection.hold_for_reader(identity, quiet_period_for(needed), left);
  }
  log_diagnostic_info(fmt::format("paste watch keys={} needed={} {}", press.keys(), needed,
                                  describe_watch(press.watch)));
  return press;
}

}  // namespace torvel::insertion
