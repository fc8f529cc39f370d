#pragma once

// Process-wide logging. Records go nowhere until a sink is installed (start-up installs the log
// file once the program is built); records before that are discarded.
//
// Write one short lower-case phrase followed by key=value pairs: "hotkey activated",
// "start dictation ok state=Listening". Never log dictated text or secrets: use text_fingerprint.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace torvel {

enum class LogLevel { Error, Warn, Info, Debug, Trace };

// The target nearly every line uses.
inline constexpr std::string_view kDiagnosticsTarget = "torvel_shell_lib::diagnostics";
// The target of database schema migrations; the log file keeps only its warnings and errors.
inline constexpr std::string_view kMigrationsTarget = "torvel_db_migration";
inline constexpr std::size_t kDefaultLogFileLimitBytes = 500000;

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view log_level_name(LogLevel level);

// Information-level line under the diagnostics target.
void log_diagnostic_info(std::string_view message);
void log_record(LogLevel level, std::string_view target, std::string_view message);

// True when a record of this level and target would be written (lets callers skip costly
// formatting).
bool log_enabled(LogLevel level, std::string_view target);

struct LogFileOptions {
  std::filesystem::path path;
  LogLevel min_level = LogLevel::Info;
  // A target (or any "target::child") listed here uses its own minimum instead.
  std::vector<std::pair<std::string, LogLevel>> target_min_levels = {
      {std::string(kMigrationsTarget), LogLevel::Warn}};
  // A write that would take a non-empty file past this size keeps the file as "<path>.1" (the
  // one previous file, replacing the one before) and starts a new one. When the file cannot be
  // put aside (a folder that takes no new file, another holder of its lock) it grows at most an
  // eighth past this size; later lines are dropped, and the next file says how many.
  std::size_t max_file_bytes = kDefaultLogFileLimitBytes;
};

// Installs (or replaces) the process-wide file sink; creates the parent folder when missing. The
// log is only ever a regular file of its own, opened without following a symlink: anything else
// found at the path (now or later) is moved aside as "<name>.damaged-<stamp>", with one line on
// stderr, and a new file started. A line never waits on another process.
Result<void> install_log_file(const std::filesystem::path& path);
Result<void> install_log_file(LogFileOptions options);
// Stops writing; later records are discarded again.
void uninstall_log_sink();

// One line, with its line break: "[2025-03-04][08:15:02][target][INFO] message". Line breaks
// and tabs inside the message are written as \n, \r and \t so every record stays one line;
// other control characters as \xNN, and C1 controls, line separators and bidirectional controls
// as \u{NNNN}, so no logged value can drive a terminal or reorder the text shown.
std::string format_log_line(std::int64_t unix_ms, LogLevel level, std::string_view target,
                            std::string_view message);

// The stages of one flow on one thread (a dictation from the key-up to the paste), stamped to the
// microsecond from its start. While a StageClock lives, log_stage writes
// "<phrase> at_ms=<since the start> step_ms=<since the stage before> <details>", e.g.
// "recording trimmed at_ms=3.412 step_ms=0.208 samples=24000". A clock made while another lives
// on the thread leaves the stamps to the outer one, so a flow's stages all count from its start.
class StageClock {
 public:
  StageClock();
  ~StageClock();
  StageClock(const StageClock&) = delete;
  StageClock& operator=(const StageClock&) = delete;
};

// One stage line (nothing when no StageClock lives on this thread). `details`: key=value pairs,
// never dictated text.
void log_stage(std::string_view phrase, std::string_view details = {});

// The stage line itself, for a flow `at` after its start and `step` after the stage before.
std::string format_stage_line(std::string_view phrase, std::chrono::nanoseconds at,
                              std::chrono::nanoseconds step, std::string_view details);

// What may be logged about a dictated text: "len=<bytes> hash=<first 8 hex of SHA-256>".
std::string text_fingerprint(std::string_view text);

}  // namespace torvel
