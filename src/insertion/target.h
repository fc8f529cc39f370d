#pragma once

// The window a dictation's text goes to, captured when the dictation starts, and its context
// (process, title, browser address and host).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/channel.h"
#include "core/guarded.h"
#include "insertion/desktop.h"

namespace torvel::insertion {

// What a selection held when the dictation started, and its change mark then (nothing: no mark
// could be taken, and the contents count only as a copy from some earlier moment).
struct EarlySelection {
  std::optional<std::uint64_t> mark;
  platform::ClipboardSnapshot contents;
};

// The clipboard (and, for a paste with Shift+Insert, the primary selection) saved when the
// dictation started, beside the recording: the paste puts these back if neither changed hands
// in between. Empty until the save has ended, and when it failed. Copies of a target share it;
// it is no part of which target it is.
struct EarlySelections {
  std::optional<EarlySelection> clipboard;
  std::optional<EarlySelection> primary;
};
struct ClipboardSave {
  std::shared_ptr<Channel<EarlySelections>> saved;  // null: no save was started

  bool operator==(const ClipboardSave&) const { return true; }
};

// The end of the text before the caret of the target's field, read when the dictation started:
// empty until that read has answered, and when nothing could be known. Copies of a target share
// it; it is no part of which target it is.
struct CaretContext {
  std::shared_ptr<Guarded<std::optional<std::string>>> read;

  bool operator==(const CaretContext&) const { return true; }
};

struct InsertionTarget {
  std::optional<std::string> process_name;
  std::optional<std::string> window_title;
  std::optional<std::string> browser_url;
  platform::WindowHandle hwnd = 0;
  std::uint32_t process_id = 0;
  // The focused field was a password field when the dictation started, or may have been (the
  // accessibility bus gave no answer in time): its text is typed and never shown, stored,
  // cleaned up or watched.
  bool password_field = false;
  // Only "may have been": a field that says it is no password field once the typing starts was
  // never one, and the typing goes on (the focus is still checked before each key).
  bool password_unconfirmed = false;
  // Which field said it is a password field (its name on the bus), when it said so: the typing
  // goes into that field alone.
  std::string password_field_id;
  CaretContext text_before_caret;
  ClipboardSave clipboard_save;

  bool operator==(const InsertionTarget&) const = default;
};

struct TargetContext {
  std::optional<std::string> process_name;
  std::optional<std::string> window_title;
  std::optional<std::string> browser_url;
  std::optional<std::string> browser_host;

  bool operator==(const TargetContext&) const = default;
};

// Never fails: what cannot be read is absent (handle 0, process id 0).
InsertionTarget capture_foreground_window(const Desktop& desktop);
// The window in front for a dictation: capture_foreground_window, and whether the focused field
// is a password field (asked of the accessibility bus for at most kPasswordCheckLimit). No
// answer in that time counts as a password field; a field nothing can be known of (no
// accessibility bus, a program not on it) as an ordinary one.
inline constexpr std::chrono::milliseconds kPasswordCheckLimit{400};
InsertionTarget capture_dictation_target(const Desktop& desktop);
// A target only thought to be a password field (no answer at the start) asks its field again
// once the recording is over, for at most kPasswordConfirmLimit: the worker has had the whole
// recording to finish what held it. A field that says it is none is an ordinary one again, one
// that says it is one is confirmed, and still no answer keeps it a password field.
inline constexpr std::chrono::milliseconds kPasswordConfirmLimit{1500};
InsertionTarget confirm_password_target(const Desktop& desktop, InsertionTarget target);
// The same without the browser address, which needs the accessibility bus: the window, its
// process and title only, read at once.
InsertionTarget capture_window_in_front(const Desktop& desktop);
std::optional<std::string> process_name_for_pid(const Desktop& desktop, std::uint32_t process_id);
std::optional<std::string> window_title_for_hwnd(const Desktop& desktop,
                                                 platform::WindowHandle hwnd);
// Only the four browser process names are asked; every other target answers at once.
std::optional<std::string> read_browser_url(const Desktop& desktop,
                                            const std::optional<std::string>& process_name,
                                            platform::WindowHandle hwnd, std::uint32_t process_id);
// Fills what the target lacks by reading it live, then derives the host.
TargetContext capture_target_context(const Desktop& desktop, const InsertionTarget& target);

// The same on the process-wide desktop; without a display the target is empty.
InsertionTarget capture_foreground_window();
TargetContext capture_target_context(const InsertionTarget& target);

// The pure rules behind the reads.
// The file stem of an image path: last component without its last extension; a name whose only
// dot is its first character, and "..", stay whole. Blank: absent.
std::optional<std::string> process_stem(std::string_view image_path);
// "chrome", "msedge", "google chrome", "microsoft edge", trimmed, ASCII case ignored.
bool is_supported_browser(std::string_view process_name);
// Whether a read of the address bar is taken (trimmed): a scheme prefix, or a dotted host part
// without spaces.
std::optional<std::string> accept_browser_address(std::string_view output);
std::optional<std::string> browser_host(std::string_view url);

}  // namespace torvel::insertion
