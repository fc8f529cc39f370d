#pragma once

// The records the history store shares with the pipeline, the front end, exports and backups.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace torvel::history {

// One recorded dictation, fields in their wire order.
struct HistoryEntry {
  std::string id;
  // "unix-ms:<milliseconds>", or an RFC 3339 date-time for imported entries.
  std::string timestamp_utc;
  std::string process_name;
  std::optional<std::string> window_title;
  std::optional<std::string> browser_url;
  std::optional<std::string> browser_host;
  std::string text;
  std::optional<double> duration_ms;
  // The transcript before the language-model step, only when that step changed it.
  std::optional<std::string> raw_text;

  bool operator==(const HistoryEntry&) const = default;
};

// The statistics of one local calendar day.
struct HistoryDayStats {
  std::string day_key;
  std::uint64_t dictations = 0;
  std::uint64_t words = 0;
  double duration_ms = 0;

  bool operator==(const HistoryDayStats&) const = default;
};

// The lifetime totals and the days, newest day first.
struct HistoryStats {
  std::uint64_t total_dictations = 0;
  std::uint64_t total_words = 0;
  double total_duration_ms = 0;
  std::optional<std::string> first_dictated_at;
  std::optional<std::string> last_dictated_at;
  std::vector<HistoryDayStats> days;

  bool operator==(const HistoryStats&) const = default;
};

}  // namespace torvel::history
