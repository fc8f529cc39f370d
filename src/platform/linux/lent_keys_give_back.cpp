// Giving back at a start what a killed run left lent. Nothing in a record is trusted: it is read
// only as a small regular file, and a code it names is touched only when it holds exactly what
// the record proves a lending run lent it to; the one request built then binds that code to at
// most the keysyms the server keeps per code. A record that cannot be read is set aside, and the
// other record is still given back.

#include <X11/Xlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "core/file_io.h"
#include "core/log.h"
#include "platform/input_synth.h"
#include "platform/lent_key_record.h"
#include "platform/linux/x11_display.h"
#include "platform/linux/x11_lent_keys.h"

namespace torvel::platform {
namespace {

struct GivenBack {
  int given = 0;
  int refused = 0;  // named, but holding something the record does not prove it lent
};

// Gives back what one record names on `d` and removes it; nothing when the record is another's.
Result<GivenBack> give_back_record(Display* d, const std::filesystem::path& path) {
  auto read = read_lent_key_record(path);
  if (!read) {
    if (read.error().kind == ErrorKind::InvalidInput) {
      // Kept for the user, out of the way of the next lend.
      if (auto aside = set_aside_damaged_file(path); !aside)
        log_diagnostic_info(fmt::format("lent keys record kept error={}", aside.error().message));
    }
    return fail(read.error());
  }
  if (!*read) return GivenBack{};
  const LentKeyRecord& record = **read;
  // A process that still runs gives back its own; a process that got its number later does not
  // keep a key lent.
  std::error_code error;
  auto written = std::filesystem::last_write_time(path, error);
  if (error) written = std::filesystem::file_time_type::clock::now();
  if (record.pid != static_cast<std::uint32_t>(::getpid()) &&
      lender_still_running(record, written)) {
    return GivenBack{};
  }
  if (display_identity(record.display) != display_identity(DisplayString(d))) return GivenBack{};

  auto secret = x11::lent_keys_secret(d, false);
  if (!secret) return fail(secret.error());
  int min_code = 0;
  int max_code = 0;
  XDisplayKeycodes(d, &min_code, &max_code);
  GivenBack back;
  std::set<std::uint32_t> seen;
  x11::XErrorTrap trap(d);
  // Held while the map is read and changed: no other client changes a code in between.
  XGrabServer(d);
  int per_code = 0;
  KeySym* map =
      XGetKeyboardMapping(d, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per_code);
  for (const LentKeyCode& key : record.keys) {
    if (key.code < static_cast<std::uint32_t>(min_code) ||
        key.code > static_cast<std::uint32_t>(max_code) || !seen.insert(key.code).second ||
        map == nullptr || per_code <= 0) {
      ++back.refused;
      continue;
    }
    const KeySym* row = map + static_cast<std::ptrdiff_t>(key.code - min_code) * per_code;
    const auto held = x11::first_group_keysyms(row, per_code);
    // A code that holds nothing needs nothing.
    if (held.empty() && std::all_of(row, row + per_code, [](KeySym s) { return s == NoSymbol; }))
      continue;
    const bool proved =
        !secret->empty() && !key.proof.empty() && lent_key_proof(*secret, key, held) == key.proof;
    if (!proved) {
      ++back.refused;
      continue;
    }
    std::vector<KeySym> before(
        key.before.begin(),
        key.before.begin() +
            std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(key.before.size()), per_code));
    if (before.empty()) before.push_back(NoSymbol);
    XChangeKeyboardMapping(d, static_cast<int>(key.code), static_cast<int>(before.size()),
                           before.data(), 1);
    ++back.given;
  }
  if (map != nullptr) XFree(map);
  XUngrabServer(d);
  if (trap.check()) return fail("The keyboard map could not be changed to give back lent keys.");
  if (auto removed = write_lent_key_record(path, LentKeyRecord{}); !removed)
    return fail(removed.error());
  return back;
}

}  // namespace

Result<int> give_back_lent_keys(const std::filesystem::path& lent_keys_record) {
  const char* display = std::getenv("DISPLAY");
  // This display's record, and the one record that served every display before.
  const std::filesystem::path records[] = {
      lent_key_record_for_display(lent_keys_record, display != nullptr ? display : ""),
      lent_keys_record};
  std::error_code error;
  const auto present = [&error](const std::filesystem::path& path) {
    return std::filesystem::symlink_status(path, error).type() !=
           std::filesystem::file_type::not_found;
  };
  if (!present(records[0]) && !present(records[1])) return 0;
  auto connection = x11::open_x_display();
  if (!connection) return fail(connection.error());
  Display* d = connection->get();
  // Not while a run on this display types: its codes are its own to give back, and a start
  // does not wait on it (one that is stopped would hold the start for good). What a killed run
  // left is then given back at the next start.
  auto turn = x11::lent_keys_turn_if_free(DisplayString(d));
  if (!turn) {
    log_diagnostic_info(
        fmt::format("giving back without a turn: lent keys lock error={}", turn.error().message));
  } else if (!*turn) {
    log_diagnostic_info("lent keys not given back now: another run on this display is typing");
    return 0;
  }
  int given = 0;
  int refused = 0;
  // One record that cannot be given back does not keep the other from it.
  for (const auto& record : records) {
    auto back = give_back_record(d, record);
    if (!back) {
      log_diagnostic_info(
          fmt::format("lent keys record not given back error={}", back.error().message));
      continue;
    }
    given += back->given;
    refused += back->refused;
  }
  if (given > 0) log_diagnostic_info(fmt::format("lent key codes given back count={}", given));
  if (refused > 0) {
    log_diagnostic_info(
        fmt::format("lent key codes left alone: not what the record proves count={}", refused));
  }
  return given;
}

}  // namespace torvel::platform
