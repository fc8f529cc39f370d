#pragma once

// The JSON forms of history entries: the camelCase form of the pages, exports and backups, and the
// PascalCase lines of the legacy line file.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/text_reader.h"
#include "core/json/writer.h"
#include "core/result.h"
#include "history/history_entry.h"

namespace torvel::history {

// {"id", "timestampUtc", "processName", "windowTitle", "browserUrl", "browserHost", "text",
// "durationMs", "rawText"}; absent values and a duration that is not finite as null.
void write_history_entry_json(json::Writer& writer, const HistoryEntry& entry);
// The entries as one array at the writer's current depth.
void serialize_history_entry_json(const std::vector<HistoryEntry>& entries, json::Writer& writer);
// Compact array, as search results travel.
std::string history_entries_to_json(const std::vector<HistoryEntry>& entries);

// Reads one entry in the camelCase form: an object (other keys skipped, a repeated key an error,
// the four texts required, the rest may be missing or null) or an array of nine values.
[[nodiscard]] bool read_history_entry_json(json::TextReader& reader, HistoryEntry& out);
// Reads an array of such entries.
[[nodiscard]] bool read_history_entries_json(json::TextReader& reader,
                                             std::vector<HistoryEntry>& out);

// A whole text holding one entry, or the reader's error with its position.
Result<HistoryEntry> parse_history_entry_json(std::string_view text);
Result<std::vector<HistoryEntry>> parse_history_entries_json(std::string_view text);

// One legacy line: an object with PascalCase keys ("Id" optional); nothing when it is not one.
std::optional<HistoryEntry> parse_legacy_history_line(std::string_view line);

}  // namespace torvel::history
