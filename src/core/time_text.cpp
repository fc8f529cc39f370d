/*
 * Converts between Unix milliseconds, calendar dates and their text forms. The calendar work rests
 * on two inverse functions, days_from_civil and civil_from_days, which count days from 1970-01-01
 * in the Gregorian calendar, extended to years before its adoption. Splitting an instant into days
 * uses floor_div, so times before 1970 land on the right day. Parsers return nullopt for text that
 * does not fit their form in full, and the local day falls back to the UTC day when the system
 * cannot convert the time.
 */
#include "core/time_text.h"

#include <fmt/format.h>
#include <time.h>

#include <charconv>
#include <chrono>
#include <limits>

namespace torvel {
namespace {

constexpr std::string_view kUnixMsPrefix = "unix-ms:";

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Reads exactly `count` ASCII digits at `pos`.
std::optional<unsigned> read_digits(std::string_view text, std::size_t pos, std::size_t count) {
  // The bounds check lets callers ask for positions past the end and simply get nullopt.
  if (pos + count > text.size()) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (!is_digit(text[i])) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return value;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  // C++ division rounds toward zero; this corrects it downwards when the signs differ. For -1 ms,
  // -1 / 86400000 is 0, but the day is -1.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

std::string format_date(const CivilDate& date) {
  if (date.year >= 0) return fmt::format("{:04}-{:02}-{:02}", date.year, date.month, date.day);
  // The sign is written apart because the width of four would count it: year -5 gives "-0005", not
  // "-005".
  return fmt::format("-{:04}-{:02}-{:02}", -date.year, date.month, date.day);
}

}  // namespace

std::uint64_t now_unix_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before 1970 gives 0 instead of wrapping to a huge unsigned value.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string format_unix_ms(std::uint64_t unix_ms) {
  return fmt::format("{}{}", kUnixMsPrefix, unix_ms);
}

std::optional<std::uint64_t> parse_unix_ms(std::string_view text) {
  if (!text.starts_with(kUnixMsPrefix)) return std::nullopt;
  std::string_view digits = text.substr(kUnixMsPrefix.size());
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (!is_digit(c)) return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Digits alone do not make a value: a number past 64 bits is reported here as out of range and
  // refused.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // comes last, where it shifts no other month.
  year -= month <= 2 ? 1 : 0;
  // The calendar repeats every 400 years, or 146097 days; the floor keeps the year within the era
  // between 0 and 399 for negative years too.
  const std::int64_t era = floor_div(year, 400);
  const std::int64_t yoe = year - era * 400;
  const std::int64_t mp = (static_cast<std::int64_t>(month) + 9) % 12;
  // (153 * mp + 2) / 5 is the number of days before month mp, counted from March as 0. For
  // 1970-01-01 mp is 10 and doy 306.
  const std::int64_t doy = (153 * mp + 2) / 5 + static_cast<std::int64_t>(day) - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the day number of 1970-01-01 counted from 0000-03-01: era 4 and doe 135080 give
  // 584388 + 135080, so the result is 0.
  return era * 146097 + doe - 719468;
}

CivilDate civil_from_days(std::int64_t days) {
  days += 719468;
  const std::int64_t era = floor_div(days, 146097);
  const std::int64_t doe = days - era * 146097;
  // Takes out the leap days gathered so far before dividing by 365; without that, late days of an
  // era would fall into the next year. For doe 135080 it is (135080 - 92 + 3 - 0) / 365 = 369.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // Undoes the March start: January and February go back to the following calendar year.
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return CivilDate{year, month, day};
}

CivilTime utc_civil_time(std::int64_t unix_ms) {
  const std::int64_t days = floor_div(unix_ms, 86'400'000);
  // Never negative, thanks to the floored day: -1 ms is day -1 with 86399999 ms in it, 1969-12-31
  // 23:59:59.999.
  const std::int64_t in_day = unix_ms - days * 86'400'000;
  CivilTime time;
  time.date = civil_from_days(days);
  time.hour = static_cast<unsigned>(in_day / 3'600'000);
  time.minute = static_cast<unsigned>(in_day / 60'000 % 60);
  time.second = static_cast<unsigned>(in_day / 1000 % 60);
  time.millisecond = static_cast<unsigned>(in_day % 1000);
  return time;
}

std::optional<std::int64_t> parse_rfc3339_ms(std::string_view text) {
  // Fixed layout: YYYY-MM-DDThh:mm:ss
  if (text.size() < 20) return std::nullopt;
  auto year = read_digits(text, 0, 4);
  auto month = read_digits(text, 5, 2);
  auto day = read_digits(text, 8, 2);
  auto hour = read_digits(text, 11, 2);
  auto minute = read_digits(text, 14, 2);
  auto second = read_digits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  const char separator = text[10];
  if (text[4] != '-' || text[7] != '-' || text[13] != ':' || text[16] != ':') return std::nullopt;
  if (separator != 'T' && separator != 't' && separator != ' ') return std::nullopt;
  // Second 60 is let through for leap seconds and counts as the first second of the next minute.
  if (*month < 1 || *month > 12 || *day < 1 || *hour > 23 || *minute > 59 || *second > 60) {
    return std::nullopt;
  }
  // The day must exist in its month.
  const std::int64_t first_of_month = days_from_civil(*year, *month, 1);
  // The distance between two firsts gives the month's length, leap years included: 28 for February
  // 2023, 29 for 2024.
  const std::int64_t first_of_next =
      *month == 12 ? days_from_civil(*year + 1, 1, 1) : days_from_civil(*year, *month + 1, 1);
  if (*day > first_of_next - first_of_month) return std::nullopt;

  std::size_t pos = 19;
  std::int64_t millis = 0;
  if (text[pos] == '.') {
    ++pos;
    const std::size_t digits_start = pos;
    while (pos < text.size() && is_digit(text[pos])) {
      // Digits past the third are read but dropped, without rounding: ".1239" gives 123. The loop
      // below fills up short fractions, so ".5" gives 500.
      if (pos - digits_start < 3) millis = millis * 10 + (text[pos] - '0');
      ++pos;
    }
    if (pos == digits_start) return std::nullopt;  // RFC 3339 needs a digit after the dot
    for (std::size_t filled = pos - digits_start; filled < 3; ++filled)
      millis *= 10;
  }
  if (pos >= text.size()) return std::nullopt;  // the zone is required

  std::int64_t offset_seconds = 0;
  const char zone = text[pos];
  if (zone == 'Z' || zone == 'z') {
    ++pos;
  } else if (zone == '+' || zone == '-') {
    auto offset_hours = read_digits(text, pos + 1, 2);
    auto offset_minutes = read_digits(text, pos + 4, 2);
    // The colon is looked at only after both reads succeeded, which proves that the text reaches
    // past it.
    if (!offset_hours || !offset_minutes || text[pos + 3] != ':') return std::nullopt;
    if (*offset_hours > 23 || *offset_minutes > 59) return std::nullopt;
    const std::int64_t magnitude = static_cast<std::int64_t>(*offset_hours) * 3600 +
                                   static_cast<std::int64_t>(*offset_minutes) * 60;
    offset_seconds = zone == '+' ? magnitude : -magnitude;
    pos += 6;
  } else {
    return std::nullopt;
  }
  // Anything after the zone makes the whole text invalid.
  if (pos != text.size()) return std::nullopt;

  // The written time is ahead of UTC by the offset, so it is subtracted: 01:00+02:00 is 23:00 UTC
  // of the day before.
  const std::int64_t seconds = days_from_civil(*year, *month, *day) * 86400 + *hour * 3600 +
                               *minute * 60 + *second - offset_seconds;
  // The fraction is added even before 1970: 1969-12-31T23:59:59.5Z is -1 * 1000 + 500 = -500.
  return seconds * 1000 + millis;
}

std::string utc_day_key(std::int64_t unix_ms) {
  return format_date(civil_from_days(floor_div(unix_ms, 86'400'000)));
}

std::string local_day_key(std::int64_t unix_ms) {
  const std::int64_t seconds = floor_div(unix_ms, 1000);
  // Checked before the cast, since time_t may be narrower than 64 bits and would then change the
  // value.
  if (seconds < std::numeric_limits<time_t>::min() ||
      seconds > std::numeric_limits<time_t>::max()) {
    return utc_day_key(unix_ms);
  }
  const auto when = static_cast<time_t>(seconds);
  tzset();  // follow a changed time zone (TZ) at each call, not only the first
  struct tm local {};
  if (localtime_r(&when, &local) == nullptr) return utc_day_key(unix_ms);
  // struct tm counts years from 1900 and months from 0.
  return format_date(CivilDate{static_cast<std::int64_t>(local.tm_year) + 1900,
                               static_cast<unsigned>(local.tm_mon + 1),
                               static_cast<unsigned>(local.tm_mday)});
}

}  // namespace torvel
