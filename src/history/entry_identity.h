#pragma once

// Identity, ordering and calendar day of history entries, and the rules that make an entry
// consistent before it is written. Pure functions apart from the local time zone.

#include <optional>
#include <string>
#include <string_view>

#include "history/history_entry.h"

namespace torvel::history {

__extension__ typedef unsigned __int128 HistoryMillis;

// "h" and 16 lower-case hex digits of SipHash-1-3 (zero key) over
// timestamp 0xFF process name 0xFF text 0xFF.
std::string history_entry_id(std::string_view timestamp, std::string_view process_name,
                             std::string_view text);

// Milliseconds since 1970-01-01 UTC of "unix-ms:<digits>" or a date-time read at fixed positions;
// nothing for texts that cannot be read and for instants before 1970.
std::optional<HistoryMillis> parse_history_timestamp(std::string_view timestamp);

// The milliseconds zero-filled to 20 digits, or the timestamp text itself when it cannot be read.
std::string history_sort_key(std::string_view timestamp);

// Decimal form of a millisecond count, zero-filled to at least 20 digits.
std::string sort_key_for_millis(HistoryMillis millis);

// "%Y-%m-%d" of the local calendar day of the timestamp, or nothing.
std::optional<std::string> history_day_key(std::string_view timestamp);

std::string normalize_history_process_name(std::string_view process_name);
std::optional<std::string> normalize_optional_history_text(const std::optional<std::string>& text);
HistoryEntry normalize_history_entry(HistoryEntry entry);

// The id an entry is stored under: its own when not blank, else the computed one.
std::string effective_history_entry_id(const HistoryEntry& entry);

inline constexpr std::string_view kUnknownAppName = "Unknown app";

}  // namespace torvel::history
