#pragma once

// The record of the key codes lent to characters the keyboard layout lacks, kept while they are
// lent, so that a start after a process that was killed can give them back. It names the key
// codes and what each was bound to before, never the characters typed with them: what a code was
// lent to is only proved, by a keyed hash whose key the X server keeps (see x11_lent_keys.h), so
// the file tells nothing of a password, and a record that was not written by a lending run proves
// nothing. The file is the user's alone (0600), replaced whole and on the disk before the keyboard
// map changes (an X server on another machine outlives a crash of this one). Each display has its
// own.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace torvel::platform {

struct LentKeyCode {
  std::uint32_t code = 0;
  std::vector<std::uint64_t> before;  // the keysyms it had; empty for a spare key code
  // lent_key_proof of the entry and the keysyms it was lent to; empty in records of older runs.
  std::string proof;

  bool operator==(const LentKeyCode&) const = default;
};

struct LentKeyRecord {
  std::uint32_t pid = 0;  // the process that lent them
  std::string display;    // the X display they were lent on
  std::vector<LentKeyCode> keys;
  // What tells that process from another that got its number later, as lender_identity() gives
  // them: its start (field 22 of /proc/<pid>/stat), its executable and the boot it ran in. Empty
  // in records of older runs.
  std::uint64_t start_time = 0;
  std::string executable;
  std::string boot_id;

  bool operator==(const LentKeyRecord&) const = default;
};

// The display as the record names it: the screen number left out, and "unix:0" as ":0", so that
// every way of naming a display gives one name.
std::string display_identity(std::string_view display);
// The record of one display, beside `record` ("lent-keys.json" gives "lent-keys-_0.json" for
// ":0"): typing on one display never replaces what another display's record names.
std::filesystem::path lent_key_record_for_display(const std::filesystem::path& record,
                                                  std::string_view display);

// The largest record read: a few entries are all a run ever lends at once.
inline constexpr std::size_t kLentKeyRecordLimit = 64 * 1024;

// The proof that `key.code`, bound before to `key.before`, was lent to `lent` (the keysyms of its
// first group, trailing NoSymbol left out), under the display's `secret`: 16 hexadecimal digits,
// empty when no hash can be had.
std::string lent_key_proof(std::string_view secret, const LentKeyCode& key,
                           const std::vector<std::uint64_t>& lent);

// Writes the record; a record without keys removes the file. Creates the folder when missing.
Result<void> write_lent_key_record(const std::filesystem::path& path, const LentKeyRecord& record);
// Nothing when there is no record. Only a regular file of at most kLentKeyRecordLimit bytes is
// read; anything else at the path (a link, a FIFO, a device, a larger or damaged file) fails with
// ErrorKind::InvalidInput.
Result<std::optional<LentKeyRecord>> read_lent_key_record(const std::filesystem::path& path);

// Whether the process still runs (a process that ended but was not yet waited for does not).
bool process_running(std::uint32_t pid);

// The process's start, in clock ticks after the boot (field 22 of /proc/<pid>/stat); nothing
// when it does not run or cannot be read.
std::optional<std::uint64_t> process_start_time(std::uint32_t pid);
// The program file the process runs ("" when it cannot be read); a file replaced since it started
// is named as it was.
std::string process_executable(std::uint32_t pid);
// A record naming this process: its pid, start, executable and boot.
LentKeyRecord lender_identity();

// Whether the process that wrote the record still runs. A process that runs under the record's
// pid but started at another time, in another boot or from another program is not it. A record of
// an older run names the pid alone: a process that started after `written` (the record's last
// change) cannot have written it.
bool lender_still_running(const LentKeyRecord& record, std::filesystem::file_time_type written);

}  // namespace torvel::platform
