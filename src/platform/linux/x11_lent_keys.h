#pragma once

// The X side of lending key codes: what a code holds, lending and giving back one code with the
// server held so that no other client changes it in between, the key of the proofs that a
// record names what a lending run lent, and the turn that typing runs on one display take.
//
// A code is lent only while it holds nothing; its first group then holds the lent keysyms, and a
// record's code is given back only when it holds exactly what the record proves was lent to it.

#include <X11/Xlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_lock.h"
#include "core/result.h"

namespace torvel::platform::x11 {

// The name of the root window's property that holds the key of the proofs.
inline constexpr const char* kLentKeysSecretProperty = "_TORVEL_LENT_KEYS_SECRET";
inline constexpr std::size_t kLentKeysSecretSize = 16;

// The display's key of the proofs. It lives with the X server, as the keyboard map does, so that
// a later run can check the records of one that was killed, while the records on the disk hold
// nothing that tells what was lent. Made (16 random bytes) when missing and `create` is set: the
// first maker wins, every run then reads the same key. Empty when there is none.
Result<std::string> lent_keys_secret(Display* display, bool create);

// The keysyms of the code's first group with trailing NoSymbol left out, as a lend leaves them;
// empty for a code that holds nothing there.
std::vector<std::uint64_t> first_group_keysyms(const KeySym* row, int per_code);
std::vector<std::uint64_t> first_group_keysyms(Display* display, KeyCode code);

// Binds `code` to `syms` if it holds no keysym at all at that moment; false when it held one
// (another program lent it, or the layout changed). The error when the server refused.
Result<bool> claim_spare_code(Display* display, KeyCode code, const std::vector<KeySym>& syms);

// Makes `code` hold nothing again if its first group still holds exactly `lent`; false when it
// holds something else now (the layout changed), which is left alone.
Result<bool> release_lent_code(Display* display, KeyCode code,
                               const std::vector<std::uint64_t>& lent);

// The turn of typing with lent keys on `display`, shared by every run of this user there (the
// program, the devtool, runs on other data folders): a lock file in the runtime folder, which is
// the user's alone. Waits while another run types.
Result<FileLock> take_lent_keys_turn(std::string_view display);
// The turn only when no other run types now: nothing when one does.
Result<std::optional<FileLock>> lent_keys_turn_if_free(std::string_view display);

}  // namespace torvel::platform::x11
