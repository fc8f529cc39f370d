/*
 * Brings an existing history up to date in two one-time steps: importing the legacy line file and
 * counting the statistics of stored entries. Each step tests its flag in history_metadata, takes
 * the write lock, tests again, works, and commits the flag together with the results. A step that
 * fails earlier therefore leaves its flag unset and is tried again on the next call.
 */
#include "history/legacy_import.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <array>
#include <cerrno>
#include <filesystem>
#include <string>

#include "core/file_io.h"
#include "core/log.h"
#include "history/queries.h"
#include "history/recording.h"
#include "history/text_rules.h"

namespace torvel::history {
namespace {

// These keys are stored in users' databases; with another spelling a finished step would look
// undone and run again.
constexpr std::string_view kLegacyImportedFlag = "legacy_jsonl_imported";
constexpr std::string_view kStatsBackfilledFlag = "stats_backfilled";
// The size of one read, not a limit on line length, since import_lines joins the pieces.
constexpr std::size_t kReadBufferBytes = 8192;

// Only the value "1" means done; a missing row, another value or a failed read mean not done.
bool flag_is_set(sqlite::Connection& connection, std::string_view key) {
  auto statement = connection.prepare("SELECT value FROM history_metadata WHERE key = ?1");
  if (!statement || !statement->bind_text(1, key)) return false;
  auto row = statement->step();
  if (!row || !*row) return false;
  auto value = statement->text_column(0);
  return value && *value == "1";
}

Result<void> set_flag(sqlite::Connection& connection, std::string_view key) {
  // Replacing matters when the key already has a row with another value, which flag_is_set reads
  // as not done.
  auto statement =
      connection.prepare("INSERT OR REPLACE INTO history_metadata (key, value) VALUES (?1, '1')");
  if (!statement) return fail(statement.error());
  if (auto bound = statement->bind_text(1, key); !bound) return bound;
  return statement->run();
}

// Closes the descriptor when it leaves scope.
struct FileDescriptor {
  // Negative means there is nothing to close. A copy would close the same descriptor twice, so the
  // object must stay where it was made.
  int fd = -1;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// Blank lines and entries with blank text appear in none of these counts.
struct ImportCounts {
  std::size_t imported = 0;
  std::size_t skipped_not_utf8 = 0;
  std::size_t skipped_not_entry = 0;
};

Result<void> import_line(sqlite::Connection& connection, std::string_view line,
                         ImportCounts& counts) {
  // Lines are cut at the line feed, so a file with CR LF endings leaves one carriage return here.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (trim(line).empty()) return {};
  // Tested before parsing so that the two kinds of unusable line are counted apart. Neither stops
  // the import.
  if (!is_valid_utf8(line)) {
    ++counts.skipped_not_utf8;
    return {};
  }
  auto entry = parse_legacy_history_line(line);
  if (!entry) {
    ++counts.skipped_not_entry;
    return {};
  }
  if (trim(entry->text).empty()) return {};
  // Unlike an unusable line, a database error ends the whole import.
  if (auto inserted = insert_history_entry(connection, *entry); !inserted) return inserted;
  ++counts.imported;
  return {};
}

// Reads the file as a stream, one line at a time.
Result<void> import_lines(sqlite::Connection& connection, const std::filesystem::path& path,
                          ImportCounts& counts) {
  FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return fail(os_error(errno));
  std::array<char, kReadBufferBytes> buffer{};
  std::string pending;
  while (true) {
    ssize_t got = ::read(file.fd, buffer.data(), buffer.size());
    if (got < 0) {
      // A signal arrived before any data was read; nothing is lost by reading again.
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    if (got == 0) break;
    std::string_view chunk(buffer.data(), static_cast<std::size_t>(got));
    while (true) {
      auto newline = chunk.find('\n');
      if (newline == std::string_view::npos) {
        // A line may span several reads. If one read ends in "ab" and the next holds "c", a line
        // feed and "d", the line is "abc" and "d" stays pending.
        pending.append(chunk);
        break;
      }
      pending.append(chunk.substr(0, newline));
      chunk.remove_prefix(newline + 1);
      if (auto done = import_line(connection, pending, counts); !done) return done;
      pending.clear();
    }
  }
  // The last line may lack its line feed and would otherwise be lost.
  if (!pending.empty()) return import_line(connection, pending, counts);
  return {};
}

}  // namespace

Result<void> import_legacy_history(sqlite::Connection& connection, const HistoryStore& store) {
  if (flag_is_set(connection, kLegacyImportedFlag)) return {};
  // An immediate transaction takes SQLite's write lock at once, so no other connection can set the
  // flag between the second test and the commit.
  auto transaction = sqlite::Transaction::begin_immediate(connection);
  if (!transaction) return fail(transaction.error());
  // Another connection may have finished the import while this one waited for the write lock.
  if (flag_is_set(connection, kLegacyImportedFlag)) return {};
  std::error_code error;
  const bool present = std::filesystem::exists(store.legacy_path, error) && !error;
  ImportCounts counts;
  if (present) {
    if (auto imported = import_lines(connection, store.legacy_path, counts); !imported) {
      return imported;
    }
  }
  // Set even when no legacy file was found, so a file that appears there later is not imported.
  if (auto flagged = set_flag(connection, kLegacyImportedFlag); !flagged) return flagged;
  if (auto committed = transaction->commit(); !committed) return committed;
  // Logged after the commit, so the counts describe entries that are really stored.
  if (present) {
    log_diagnostic_info(fmt::format(
        "legacy history import finished imported={} skipped_not_utf8={} skipped_invalid={}",
        counts.imported, counts.skipped_not_utf8, counts.skipped_not_entry));
  }
  return {};
}

Result<void> backfill_history_stats(sqlite::Connection& connection) {
  if (flag_is_set(connection, kStatsBackfilledFlag)) return {};
  auto transaction = sqlite::Transaction::begin_immediate(connection);
  if (!transaction) return fail(transaction.error());
  // Another connection may have counted everything while this one waited for the write lock.
  if (flag_is_set(connection, kStatsBackfilledFlag)) return {};
  std::size_t counted = 0;
  std::size_t skipped = 0;
  {
    // The enclosing block destroys this statement before the flag is written and the transaction
    // commits, so no read is left open. Ascending keys feed the statistics in time order wherever
    // timestamps could be read.
    auto rows = connection.prepare(fmt::format(
        "{} FROM history_entries WHERE text <> '' ORDER BY sort_key ASC", kHistoryEntryColumns));
    if (!rows) return fail(rows.error());
    while (true) {
      auto row = rows->step();
      if (!row) return fail(row.error());
      if (!*row) break;
      // An unreadable row is logged and passed over for good, because the flag is still set after
      // the loop; a failing step ends the backfill instead.
      auto entry = read_history_row(*rows);
      if (!entry) {
        ++skipped;
        log_diagnostic_info(
            fmt::format("history stats backfill row skipped error={}", entry.error().message));
        continue;
      }
      // Writes on the connection whose SELECT is still being stepped. Changing history_entries in
      // here could alter which rows it goes on to return.
      if (auto recorded = record_dictation_stats(connection, *entry); !recorded) return recorded;
      ++counted;
    }
  }
  if (auto flagged = set_flag(connection, kStatsBackfilledFlag); !flagged) return flagged;
  if (auto committed = transaction->commit(); !committed) return committed;
  if (counted > 0 || skipped > 0) {
    log_diagnostic_info(
        fmt::format("history stats backfill finished counted={} skipped={}", counted, skipped));
  }
  return {};
}

}  // namespace torvel::history
