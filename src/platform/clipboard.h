#pragma once

// The system clipboard (the X11 CLIPBOARD selection) and the PRIMARY selection that terminals
// paste with Shift+Insert. Torvel puts text up and restores what was there by owning the
// selection itself and serving the saved formats.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/window_system.h"

namespace torvel::platform {

// One format the clipboard offered: its target name ("UTF8_STRING", "image/png"), the type and
// item size the owner answered with, and the data (32-bit items are stored 4 bytes each).
struct ClipboardFormat {
  std::string target;
  std::string type;
  int item_bits = 8;
  std::string bytes;

  bool operator==(const ClipboardFormat&) const = default;
};

// Everything the clipboard held at one moment; no formats means it was empty.
struct ClipboardSnapshot {
  std::vector<ClipboardFormat> formats;

  bool operator==(const ClipboardSnapshot&) const = default;
};

// The mark clipboard managers (Klipper, KeePassXC's convention) read to leave contents out of
// their history; "secret" is the value that says so.
inline constexpr const char* kPasswordManagerHintTarget = "x-kde-passwordManagerHint";
// CopyQ's own mark, the one it honours ("1": left out of its history); it ignores the one above.
inline constexpr const char* kCopyQHiddenTarget = "application/x-copyq-hidden";

// How Torvel puts contents up: a copy the user asked for; contents offered only for a paste
// (a dictation, a recipe's answer), marked (KDE's and CopyQ's marks) so that clipboard managers
// keep them out of their history; or a password the user copies, marked for every
// manager that honours a mark and never handed to one (the desktop's own manager saves what it
// is handed whatever the marks say).
enum class ClipboardUse { Copy, Transient, Secret };

// Whether contents carry a mark that keeps them out of clipboard managers.
bool marked_secret(const std::vector<ClipboardFormat>& formats);
// The marks, with the values that keep contents out of every manager that honours one.
std::vector<ClipboardFormat> secret_marks();
// The mark of that target, when it is one of them.
std::optional<ClipboardFormat> secret_mark(std::string_view target);

// One request another program made for the contents Torvel serves.
struct ClipboardRequest {
  std::uint64_t requestor = 0;  // the window the answer went to
  ClientIdentity client;        // who owns that window
  std::string target;           // "TARGETS", "UTF8_STRING", ...
  bool data = false;            // asked for the contents, not only for what they are
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // The clipboard's text, or nothing when it holds none.
  virtual Result<std::optional<std::string>> read_text() = 0;
  // Copies every format the current owner offers.
  virtual Result<ClipboardSnapshot> snapshot() = 0;
  // Owns the clipboard with this text.
  virtual Result<void> set_text(const std::string& text, ClipboardUse use = ClipboardUse::Copy) = 0;
  // Owns the clipboard with the saved formats again, exactly as they were (no mark added: the
  // user's own contents are theirs to keep in a manager); an empty snapshot leaves it empty.
  virtual Result<void> restore(const ClipboardSnapshot& snapshot) = 0;
  // Puts the saved formats back once `reader` has made no request for `quiet` (at the latest after
  // `limit`), in the background; until then the current contents stay served to everyone, and
  // snapshot() and read_text() give the saved ones (what the user had). A program pasting in
  // steps (a browser reads again after its page has taken the keys) would otherwise find the
  // contents changed midway and drop the paste. Contents put up meanwhile, by Torvel or by
  // another program, cancel it.
  virtual Result<void> restore_when_quiet(const ClipboardSnapshot& snapshot, const ClientIdentity&,
                                          std::chrono::milliseconds, std::chrono::milliseconds) {
    return restore(snapshot);
  }
  // Keeps the contents just pasted until `reader` has made no request for `quiet` (at the latest
  // after `limit`): Torvel's next change of this selection (set_text, restore) waits until then.
  // A browser checks after its page's read that the contents did not change, and drops the paste
  // if they did; the paste itself need not wait for that check.
  virtual void hold_for_reader(const ClientIdentity&, std::chrono::milliseconds,
                               std::chrono::milliseconds) {}
  // Puts a saved snapshot still waiting for its reader's quiet back at once.
  virtual void finish_pending_restore() {}
  // Waits until no snapshot waits to be put back, at most `limit`, then puts it back at once.
  virtual void wait_for_pending_restore(std::chrono::milliseconds) {}
  // A count of the times the selection changed hands (taken by any program, Torvel included,
  // or left by an owner that went away), up to this moment: two equal marks say the contents are
  // the same ones. Nothing when this clipboard cannot tell.
  virtual std::optional<std::uint64_t> change_mark() { return std::nullopt; }
  // Whether Torvel owns the clipboard right now (another program copying takes it away).
  virtual bool owned_by_us() = 0;
  // Who owns the clipboard now; zeros when nobody does or the server cannot tell.
  virtual ClientIdentity owner() { return {}; }
  // The requests other programs made for the contents Torvel put up last, oldest first; cleared
  // with every set_text or restore.
  virtual std::vector<ClipboardRequest> requests() = 0;
  // Waits, at most `limit`, until the requests for the contents differ from the first `seen` (a
  // request came, or the contents changed) or Torvel no longer owns them. False when this
  // clipboard cannot be waited on: the caller looks again after a pause of its own.
  virtual bool wait_for_request(std::size_t /*seen*/, std::chrono::milliseconds /*limit*/) {
    return false;
  }
  // Hands the contents Torvel owns to the running clipboard manager (the CLIPBOARD_MANAGER
  // selection, SAVE_TARGETS), so that they outlive the program. False when no manager runs,
  // Torvel owns nothing, or the contents are marked secret (they end with the program); waits at
  // most `limit` for the manager to have copied them.
  virtual Result<bool> hand_over_to_manager(std::chrono::milliseconds) { return false; }

  // Number of fetches of the contents (requests for data, from anyone).
  std::uint64_t times_taken() {
    std::uint64_t taken = 0;
    for (const auto& request : requests())
      taken += request.data ? 1 : 0;
    return taken;
  }
};

// The X11 CLIPBOARD selection, served by a hidden window of this process.
Result<std::unique_ptr<Clipboard>> make_x11_clipboard();
// The X11 PRIMARY selection, the same way.
Result<std::unique_ptr<Clipboard>> make_x11_primary_selection();

}  // namespace torvel::platform
