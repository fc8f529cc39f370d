#pragma once

// The accessibility client's decisions that need no bus: what a failed read means for the
// password check, which processes count as a window's own, and which programs were seen on an
// earlier connection to the bus.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string_view>

#include "core/result.h"
#include "platform/accessibility.h"

namespace torvel::platform::atspi {

// None of the process's programs is on the bus (it exposes no window there: accessibility off, or
// a toolkit without it).
inline constexpr const char* kNotOnBus = "accessibility-not-on-bus";
// A read that found the program on the bus with no focused object to name.
inline constexpr const char* kNoFocusedObject = "accessibility-no-focused-object";
// The program was on an earlier connection to the bus and is not on this one (the bus was
// started again and the program stayed on the old one).
inline constexpr const char* kOnEarlierBus = "accessibility-on-earlier-bus";

// What the password check answers when the focused object could not be read. Only a program that
// is not on the bus, or left it (or no bus at all), tells nothing; a program that is there and
// answered with an error, did not answer, or named no focused object, may hold a password field.
PasswordCheck password_check_after(const Error& error);

// The parent process named by the contents of /proc/<pid>/stat.
std::optional<std::uint32_t> parent_in_stat(std::string_view stat);
// The parent of a running process, from /proc; nothing when it is unknown.
std::optional<std::uint32_t> parent_process(std::uint32_t process_id);

// How many parents a process's chain is followed up to its ancestor.
inline constexpr int kAncestryDepth = 16;

// Whether `process_id` is `ancestor` or one of its descendants (a toolkit's helper process, such
// as a web engine's web process, started below the window's process).
bool belongs_to_process(
    std::uint32_t process_id, std::uint32_t ancestor,
    const std::function<std::optional<std::uint32_t>(std::uint32_t)>& parent_of = parent_process);

// The processes whose programs were seen on each connection to the bus, by connection number.
struct SeenProcesses {
  std::uint64_t connection = 0;                      // the current connection's number
  std::map<std::uint32_t, std::uint64_t> last_seen;  // process -> last connection it was seen on

  void note(std::uint32_t process_id);
  void connected_again() { ++connection; }
  // Seen on an earlier connection and not (yet) on this one.
  bool only_on_earlier_connection(std::uint32_t process_id) const;
};

}  // namespace torvel::platform::atspi
