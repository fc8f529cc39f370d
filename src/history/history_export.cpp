/*
 * Formats history entries in memory as CSV or JSON and writes the result to the chosen path.
 * export_history takes any format name other than CSV as JSON, and the whole text is built before
 * write_export_file looks at the path, so a refused path is reported only after formatting.
 */
#include "history/history_export.h"

#include <charconv>
#include <cmath>
#include <filesystem>

#include "core/file_io.h"
#include "core/json/writer.h"
#include "history/export_target.h"
#include "history/history_json.h"
#include "history/text_rules.h"

namespace torvel::history {

std::string escape_csv_field(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out.push_back('"');
  for (char c : value) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string format_csv_duration(double duration_ms) {
  // Handled apart because to_chars follows printf and would spell this in lower case.
  if (std::isnan(duration_ms)) return "NaN";
  if (std::isinf(duration_ms)) return duration_ms < 0 ? "-inf" : "inf";
  // Fixed notation without a precision gives the shortest digits that read back.
  char buffer[400];
  // Room for every finite double: the largest has 309 digits before the point, and 5e-324 takes
  // 326 characters in fixed notation.
  auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, duration_ms, std::chars_format::fixed);
  if (error != std::errc()) return "";
  return std::string(buffer, end);
}

std::string history_entries_to_csv(const std::vector<HistoryEntry>& entries) {
  std::string out =
      "timestamp_utc,process_name,window_title,browser_url,browser_host,text,duration_ms";
  // An absent text and an empty one both come out as a pair of quotes, so the CSV does not tell
  // them apart.
  auto optional_field = [](const std::optional<std::string>& value) {
    return escape_csv_field(value.value_or(""));
  };
  for (const auto& entry : entries) {
    // The break goes in front of each entry, so the last line ends without one and an empty list
    // gives the header alone.
    out += "\r\n";
    out += escape_csv_field(entry.timestamp_utc);
    out += ',';
    out += escape_csv_field(entry.process_name);
    out += ',';
    out += optional_field(entry.window_title);
    out += ',';
    out += optional_field(entry.browser_url);
    out += ',';
    out += optional_field(entry.browser_host);
    out += ',';
    out += escape_csv_field(entry.text);
    out += ',';
    // An absent duration leaves nothing after the last comma, not even quotes.
    if (entry.duration_ms) out += format_csv_duration(*entry.duration_ms);
  }
  return out;
}

std::string history_entries_to_pretty_json(const std::vector<HistoryEntry>& entries) {
  std::string out;
  json::Writer writer(out, json::Style::Pretty);
  serialize_history_entry_json(entries, writer);
  return out;
}

bool is_csv_format(std::string_view format) {
  return equals_ignore_ascii_case(format, "csv");
}

Result<void> write_export_file(std::string_view path_text, std::string_view bytes) {
  std::string_view trimmed = trim(path_text);
  if (trimmed.empty()) return fail("Export path is required.", ErrorKind::InvalidInput);
  // Check and write both use the trimmed path, so the file that was examined is the one replaced.
  if (auto refused = refuse_own_file_as_export_target(trimmed)) {
    return fail(*refused, ErrorKind::InvalidInput);
  }
  const std::filesystem::path path{std::string(trimmed)};
  // Exports and backups hold dictated text and the user's dictionary: readable by the user only.
  auto written = replace_file_atomically(path, bytes, 0600);
  if (!written) return fail("Unable to write export: " + written.error().message, ErrorKind::Io);
  return {};
}

Result<std::uint64_t> export_history(std::string_view path, std::string_view format,
                                     const std::vector<HistoryEntry>& entries) {
  std::string content = is_csv_format(format) ? history_entries_to_csv(entries)
                                              : history_entries_to_pretty_json(entries);
  // The count is returned only once the file is in place; a failed write passes its error on.
  if (auto written = write_export_file(path, content); !written) return fail(written.error());
  return static_cast<std::uint64_t>(entries.size());
}

}  // namespace torvel::history
