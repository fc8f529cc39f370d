#pragma once

// Times travel as "unix-ms:<milliseconds>" text; older records may hold RFC 3339 date-times. Day
// keys ("%Y-%m-%d") group statistics by calendar day.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace torvel {

// Milliseconds since 1970-01-01 00:00 UTC; 0 when the clock reads earlier than that.
std::uint64_t now_unix_ms();

// "unix-ms:1700000000000".
std::string format_unix_ms(std::uint64_t unix_ms);

// Reads "unix-ms:<digits>" exactly: no sign, no blanks, no trailing text, no overflow.
std::optional<std::uint64_t> parse_unix_ms(std::string_view text);

// Strict RFC 3339 date-time to signed milliseconds since the epoch (instants before 1970 are
// negative): "YYYY-MM-DD", "T"/"t"/" ", "hh:mm:ss", optional fraction (first three digits kept),
// then "Z"/"z" or "+hh:mm"/"-hh:mm"; nothing may follow. Leap second 60 is accepted and counts on
// into the next minute; the day must exist in its month.
std::optional<std::int64_t> parse_rfc3339_ms(std::string_view text);

// Days since 1970-01-01 of a proleptic Gregorian date (the day may run past the month's end).
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);

struct CivilDate {
  std::int64_t year = 1970;
  unsigned month = 1;
  unsigned day = 1;
};
CivilDate civil_from_days(std::int64_t days_since_epoch);

struct CivilTime {
  CivilDate date;
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;
  unsigned millisecond = 0;
};
// Breaks signed epoch milliseconds into the UTC calendar date and time of day.
CivilTime utc_civil_time(std::int64_t unix_ms);

// "%Y-%m-%d" of the instant in the computer's local time zone (daylight saving included). Falls
// back to the UTC date when the instant lies beyond what the C library can convert.
std::string local_day_key(std::int64_t unix_ms);
// "%Y-%m-%d" of the instant in UTC.
std::string utc_day_key(std::int64_t unix_ms);

}  // namespace torvel
