/*
 * Turns raw answers into decisions for the accessibility reads: what a failed read says about a
 * password field, whether one process descends from another, and which processes were last seen on
 * an earlier bus connection. Ancestry is climbed one parent at a time through a caller-supplied
 * lookup, for which parent_process reads /proc.
 */
#include "platform/linux/atspi_answers.h"

#include <charconv>
#include <string>

#include "core/file_io.h"
#include "platform/linux/atspi_bus.h"
#include "platform/linux/atspi_calls.h"

namespace torvel::platform::atspi {

PasswordCheck password_check_after(const Error& error) {
  if (error.message == kUnavailable || error.message == kGone || error.message == kNotOnBus) {
    return PasswordCheck::NotExposed;
  }
  // Timeouts and kOnEarlierBus end here too, so a program that was on the bus before is not
  // reported as NotExposed.
  return PasswordCheck::NoAnswer;
}

std::optional<std::uint32_t> parent_in_stat(std::string_view stat) {
  // "pid (name) state ppid ...": the name may hold spaces and parentheses of its own.
  const auto close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat.substr(close + 1);
  if (rest.size() < 4 || rest[0] != ' ' || rest[2] != ' ') return std::nullopt;
  // Skips the space, the one-letter state and the next space: "42 (a) b) S 7 1" leaves "7 1",
  // giving parent 7.
  rest.remove_prefix(3);
  std::uint32_t parent = 0;
  const auto [end, failed] = std::from_chars(rest.data(), rest.data() + rest.size(), parent);
  if (failed != std::errc() || end == rest.data()) return std::nullopt;
  if (end != rest.data() + rest.size() && *end != ' ') return std::nullopt;
  return parent;
}

std::optional<std::uint32_t> parent_process(std::uint32_t process_id) {
  auto stat = read_whole_file("/proc/" + std::to_string(process_id) + "/stat", 4096);
  if (!stat) return std::nullopt;
  return parent_in_stat(*stat);
}

bool belongs_to_process(
    std::uint32_t process_id, std::uint32_t ancestor,
    const std::function<std::optional<std::uint32_t>(std::uint32_t)>& parent_of) {
  if (process_id == 0 || ancestor == 0) return false;
  std::uint32_t at = process_id;
  // A process counts as its own ancestor at depth 0; the bound also ends a lookup that runs in a
  // circle.
  for (int depth = 0; depth <= kAncestryDepth; ++depth) {
    if (at == ancestor) return true;
    if (at <= 1) return false;
    auto parent = parent_of(at);
    if (!parent || *parent == at) return false;
    at = *parent;
  }
  return false;
}

void SeenProcesses::note(std::uint32_t process_id) {
  // Overwrites the older number, so a process seen again on the current connection stops counting
  // as earlier.
  if (process_id != 0) last_seen[process_id] = connection;
}

bool SeenProcesses::only_on_earlier_connection(std::uint32_t process_id) const {
  auto found = last_seen.find(process_id);
  return found != last_seen.end() && found->second < connection;
}

}  // namespace torvel::platform::atspi
