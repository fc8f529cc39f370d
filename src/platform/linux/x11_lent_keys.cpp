/*
 * Lends unused X key codes to keysyms and takes them back, working on state outside the process:
 * the server's keyboard map, a property of the root window and a lock file for each display.
 * Claiming and releasing a code both read its row and then change it inside one server grab, and
 * first_group_keysyms gives the form in which a release compares a row with what was lent. Neither
 * of them takes the typing turn, so a caller that needs it must hold the lock beforehand. X errors
 * raised by the changes are trapped and come back as failed results.
 */
#include "platform/linux/x11_lent_keys.h"

#include <X11/Xatom.h>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/file_io.h"
#include "platform/lent_key_record.h"
#include "platform/linux/x11_display.h"
#include "platform/user_dirs.h"

namespace torvel::platform::x11 {
namespace {

// The first kLentKeysSecretSize bytes of the property; empty when it holds fewer.
std::string read_secret(Display* display, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::string secret;
  XErrorTrap trap(display);
  // The length is asked for in 32-bit units: 16 / 4 = 4 units, which is 16 bytes. A longer
  // property is cut there and the rest is ignored.
  if (XGetWindowProperty(display, DefaultRootWindow(display), property, 0, kLentKeysSecretSize / 4,
                         False, XA_INTEGER, &type, &format, &count, &after, &data) == Success &&
      type == XA_INTEGER && format == 8 && count >= kLentKeysSecretSize && data != nullptr) {
    secret.assign(reinterpret_cast<const char*>(data), kLentKeysSecretSize);
  }
  // Freed outside the test above, because Xlib can also return a buffer for a property that fails
  // it, such as one that is too short.
  if (data != nullptr) XFree(data);
  if (trap.check()) return {};
  return secret;
}

// Looks at the whole row, not just the first group, so a code with a keysym in a later group is
// not taken for a spare one.
bool holds_nothing(const KeySym* row, int per_code) {
  for (int i = 0; i < per_code; ++i) {
    if (row[i] != NoSymbol) return false;
  }
  return true;
}

// The code's row of the core keyboard map; empty when the server gives none.
std::vector<KeySym> row_of(Display* display, KeyCode code) {
  int per_code = 0;
  KeySym* syms = XGetKeyboardMapping(display, code, 1, &per_code);
  std::vector<KeySym> row;
  if (syms != nullptr) {
    row.assign(syms, syms + per_code);
    XFree(syms);
  }
  return row;
}

}  // namespace

Result<std::string> lent_keys_secret(Display* display, bool create) {
  // Without `create` the atom is not made either, and a missing one is a normal empty result, not
  // an error.
  const Atom property = intern_atom(display, kLentKeysSecretProperty, !create);
  if (property == None) return std::string();
  if (std::string secret = read_secret(display, property); !secret.empty() || !create)
    return secret;
  unsigned char fresh[kLentKeysSecretSize];
  if (::getrandom(fresh, sizeof fresh, 0) != static_cast<ssize_t>(sizeof fresh)) {
    return fail("No random bytes for the lent keys' proofs: " + os_error_text(errno));
  }
  // Appended: when two runs make one at once, both read the first one afterwards.
  XErrorTrap trap(display);
  XChangeProperty(display, DefaultRootWindow(display), property, XA_INTEGER, 8, PropModeAppend,
                  fresh, static_cast<int>(sizeof fresh));
  if (auto changed = trap.check_result("Keeping the lent keys' proof key"); !changed)
    return fail(changed.error());
  // Read back rather than returning `fresh`: after two runs append, the property holds 32 bytes,
  // and bytes 0 to 15 may be the other run's.
  std::string secret = read_secret(display, property);
  if (secret.empty()) return fail("The X server did not keep the lent keys' proof key.");
  return secret;
}

std::vector<std::uint64_t> first_group_keysyms(const KeySym* row, int per_code) {
  // The first two entries are the key without and with Shift. A row of {a, NoSymbol, a, NoSymbol}
  // gives {a}, while {NoSymbol, A} keeps both, as only trailing gaps are dropped.
  std::vector<std::uint64_t> syms(row, row + std::min(per_code, 2));
  while (!syms.empty() && syms.back() == NoSymbol)
    syms.pop_back();
  return syms;
}

std::vector<std::uint64_t> first_group_keysyms(Display* display, KeyCode code) {
  const auto row = row_of(display, code);
  return first_group_keysyms(row.data(), static_cast<int>(row.size()));
}

Result<bool> claim_spare_code(Display* display, KeyCode code, const std::vector<KeySym>& syms) {
  XErrorTrap trap(display);
  XGrabServer(display);
  const auto row = row_of(display, code);
  const bool spare = holds_nothing(row.data(), static_cast<int>(row.size()));
  if (spare) {
    std::vector<KeySym> sent = syms;
    XChangeKeyboardMapping(display, code, static_cast<int>(sent.size()), sent.data(), 1);
  }
  // No path may return between the grab and this call, or other clients would stay blocked. The
  // sync in check_result then also sends the ungrab out.
  XUngrabServer(display);
  if (auto changed = trap.check_result("Lending a key code"); !changed)
    return fail(changed.error());
  return spare;
}

Result<bool> release_lent_code(Display* display, KeyCode code,
                               const std::vector<std::uint64_t>& lent) {
  XErrorTrap trap(display);
  XGrabServer(display);
  const auto row = row_of(display, code);
  // Once a code is emptied it no longer equals a non-empty `lent`, so a second release changes
  // nothing and returns false.
  const bool ours = first_group_keysyms(row.data(), static_cast<int>(row.size())) == lent;
  if (ours) {
    KeySym nothing = NoSymbol;
    XChangeKeyboardMapping(display, code, 1, &nothing, 1);
  }
  XUngrabServer(display);
  if (auto changed = trap.check_result("Giving back a key code"); !changed)
    return fail(changed.error());
  return ours;
}

namespace {

// The lock file of the display's turn, made once and never written; a link put in its place is
// not followed.
Result<std::filesystem::path> lent_keys_lock(std::string_view display) {
  auto folder = runtime_dir();
  if (!folder) return fail(folder.error());
  auto path = lent_key_record_for_display(*folder / "lent-keys.lock", display);
  // Without O_EXCL a file left by an earlier run opens just as well. The descriptor serves to make
  // sure the file exists; the lock is taken later by path.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    return fail(fmt::format("Unable to open {}: {}", path.string(), os_error_text(errno)),
                ErrorKind::Io);
  }
  ::close(fd);
  return path;
}

}  // namespace

Result<FileLock> take_lent_keys_turn(std::string_view display) {
  auto path = lent_keys_lock(display);
  if (!path) return fail(path.error());
  return FileLock::acquire(*path);
}

// An error means the turn could not be tried for, which callers must keep apart from a successful
// but empty optional.
Result<std::optional<FileLock>> lent_keys_turn_if_free(std::string_view display) {
  auto path = lent_keys_lock(display);
  if (!path) return fail(path.error());
  return FileLock::try_acquire(*path);
}

}  // namespace torvel::platform::x11
