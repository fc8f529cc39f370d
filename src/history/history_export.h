#pragma once

// Exporting the entries the history page shows, as CSV or JSON, to a file the user chose. The
// file is replaced atomically: a failed export never leaves a truncated file behind.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "history/history_entry.h"

namespace torvel::history {

// The value in double quotes, inner double quotes doubled; nothing else is escaped.
std::string escape_csv_field(std::string_view value);

// Plain decimal with the shortest digits that read back, no exponent: 1500, 1234.5, 0.25.
std::string format_csv_duration(double duration_ms);

// Header and one line per entry joined by CR LF, no line break at the end.
std::string history_entries_to_csv(const std::vector<HistoryEntry>& entries);

// The array in two-space pretty form.
std::string history_entries_to_pretty_json(const std::vector<HistoryEntry>& entries);

// True when the format is "csv" in any ASCII case (untrimmed).
bool is_csv_format(std::string_view format);

// Trims the path; "Export path is required." when empty; refuses Torvel's own files (see
// export_target.h); otherwise replaces the file atomically, failing with
// "Unable to write export: <reason>".
Result<void> write_export_file(std::string_view path, std::string_view bytes);

// Writes the entries in the chosen format and returns how many were written.
Result<std::uint64_t> export_history(std::string_view path, std::string_view format,
                                     const std::vector<HistoryEntry>& entries);

}  // namespace torvel::history
