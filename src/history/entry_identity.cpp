/*
 * Turns the raw fields of a history entry into the values it is stored, ordered and grouped by.
 * Sort key and day key both start from parse_history_timestamp, which tries the prefixed
 * millisecond count first and the date-time form second; when neither reads, the sort key falls
 * back to the raw text and the day key to a looser date reading. Normalizing works out the id
 * before it changes a field, because the hash depends on the exact bytes of its input.
 */
#include "history/entry_identity.h"

#include <array>
#include <cstdint>
#include <limits>
#include <memory>

#include "core/siphash.h"
#include "core/time_text.h"
#include "history/text_rules.h"

namespace torvel::history {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Unsigned decimal with an optional "+" in front, at most 2^128 - 1.
std::optional<HistoryMillis> read_unsigned(std::string_view digits) {
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  constexpr HistoryMillis kMax = ~HistoryMillis{0};
  HistoryMillis value = 0;
  for (char c : digits) {
    if (!is_digit(c)) return std::nullopt;
    auto digit = static_cast<unsigned>(c - '0');
    // Tested before multiplying, since unsigned arithmetic would wrap silently. The maximum ends
    // in 455: a value ending in 145 may still take the digit 5, which gives the maximum itself,
    // but not 6.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<unsigned> read_field(std::string_view text, std::size_t at, std::size_t length) {
  // The start must lie within the text, or substr throws; parse_date_time checks the length first.
  auto value = read_unsigned(text.substr(at, length));
  if (!value || *value > 9999) return std::nullopt;
  return static_cast<unsigned>(*value);
}

// The fixed-position date-time form; anything after the zone is not examined.
std::optional<HistoryMillis> parse_date_time(std::string_view raw) {
  std::string_view text = trim(raw);
  // Date and time fill 19 characters and a zone or fraction needs one more, so the fixed indexes
  // up to 19 are valid from here on.
  if (text.size() < 20) return std::nullopt;
  if (text[4] != '-' || text[7] != '-') return std::nullopt;
  if (text[10] != 'T' && text[10] != 't' && text[10] != ' ') return std::nullopt;
  if (text[13] != ':' || text[16] != ':') return std::nullopt;
  auto year = read_field(text, 0, 4);
  auto month = read_field(text, 5, 2);
  auto day = read_field(text, 8, 2);
  auto hour = read_field(text, 11, 2);
  auto minute = read_field(text, 14, 2);
  auto second = read_field(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  // Second 60 is let through as a leap second and runs on into the next minute: 23:59:60 gives the
  // same instant as 00:00:00 of the following day.
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 ||
      *second > 60) {
    return std::nullopt;
  }
  std::size_t cursor = 19;
  std::int64_t fraction_ms = 0;
  if (text[cursor] == '.') {
    ++cursor;
    int taken = 0;
    while (cursor < text.size() && is_digit(text[cursor])) {
      // Digits after the third are passed over without rounding, so ".1239" gives 123; the loop
      // below fills short fractions, so ".5" gives 500.
      if (taken < 3) {
        fraction_ms = fraction_ms * 10 + (text[cursor] - '0');
        ++taken;
      }
      ++cursor;
    }
    for (; taken < 3; ++taken)
      fraction_ms *= 10;
  }
  std::int64_t offset_seconds = 0;
  // A text that ends right after its fraction has no zone and counts as UTC.
  if (cursor < text.size()) {
    char zone = text[cursor];
    if (zone == '+' || zone == '-') {
      std::string_view rest = text.substr(cursor + 1);
      if (rest.size() < 5 || !is_digit(rest[0]) || !is_digit(rest[1]) || rest[2] != ':' ||
          !is_digit(rest[3]) || !is_digit(rest[4])) {
        return std::nullopt;
      }
      int hours = (rest[0] - '0') * 10 + (rest[1] - '0');
      int minutes = (rest[3] - '0') * 10 + (rest[4] - '0');
      if (hours > 23 || minutes > 59) return std::nullopt;
      offset_seconds = hours * 3600 + minutes * 60;
      if (zone == '-') offset_seconds = -offset_seconds;
    } else if (zone != 'Z' && zone != 'z') {
      return std::nullopt;
    }
  }
  std::int64_t seconds = days_from_civil(*year, *month, *day) * 86400 + *hour * 3600 +
                         *minute * 60 + *second - offset_seconds;
  // Checked before the cast, which would turn a negative count into a huge unsigned one.
  // 1970-01-01T00:30:00+01:00 is 1800 - 3600 = -1800 seconds and is refused.
  if (seconds < 0) return std::nullopt;
  return static_cast<HistoryMillis>(seconds) * 1000 + static_cast<HistoryMillis>(fraction_ms);
}

std::string decimal(HistoryMillis value) {
  std::string digits;
  // Digits come off the right end one by one; testing at the end of the loop makes zero give "0"
  // and not an empty text.
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  } while (value != 0);
  return digits;
}

std::string zero_filled(HistoryMillis value, std::size_t width) {
  std::string digits = decimal(value);
  // Only pads: a value with more digits than the width keeps them all.
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

// UTC date of whole days since 1970 for instants too far away for the local calendar.
std::string far_utc_day_key(HistoryMillis millis) {
  __extension__ typedef __int128 Wide;
  // Counts days from 0000-03-01, so that a leap day falls at the end of a counted year and every
  // 400-year era has 146097 days.
  Wide z = static_cast<Wide>(millis / 86400000) + 719468;
  Wide era = z / 146097;
  Wide doe = z - era * 146097;
  Wide yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  Wide year = yoe + era * 400;
  Wide doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  Wide mp = (5 * doy + 2) / 153;
  Wide day = doy - (153 * mp + 2) / 5 + 1;
  // Months count from March as 0, so 10 and 11 are January and February of the next civil year.
  // Day 0 of 1970 gives doy 306 and mp 10, hence month 1, day 1, and 1969 raised to 1970.
  Wide month = mp < 10 ? mp + 3 : mp - 9;
  if (month <= 2) ++year;
  return zero_filled(static_cast<HistoryMillis>(year), 4) + "-" +
         zero_filled(static_cast<HistoryMillis>(month), 2) + "-" +
         zero_filled(static_cast<HistoryMillis>(day), 2);
}

bool is_utf8_continuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

}  // namespace

std::string history_entry_id(std::string_view timestamp, std::string_view process_name,
                             std::string_view text) {
  std::string message;
  message.reserve(timestamp.size() + process_name.size() + text.size() + 3);
  // The byte 0xFF cannot occur in valid UTF-8, so it marks where a field ends: "ab" with "c" and
  // "a" with "bc" hash differently.
  message.append(timestamp).push_back('\xFF');
  message.append(process_name).push_back('\xFF');
  message.append(text).push_back('\xFF');
  static constexpr char kHex[] = "0123456789abcdef";
  std::uint64_t hash = siphash13_zero_key(message);
  std::string id(17, '0');
  id[0] = 'h';
  // Filled from the right, lowest four bits first, so the high digits stand in front and leading
  // zeros are kept.
  for (int i = 16; i >= 1; --i) {
    id[static_cast<std::size_t>(i)] = kHex[hash & 0xF];
    hash >>= 4;
  }
  return id;
}

std::optional<HistoryMillis> parse_history_timestamp(std::string_view timestamp) {
  constexpr std::string_view kPrefix = "unix-ms:";
  // The prefix must open the untrimmed text. If its digits do not read, the date-time form refuses
  // the text too, as position 7 holds a colon where it wants a dash.
  if (timestamp.starts_with(kPrefix) && timestamp.size() > kPrefix.size()) {
    if (auto millis = read_unsigned(timestamp.substr(kPrefix.size()))) return millis;
  }
  return parse_date_time(timestamp);
}

std::string sort_key_for_millis(HistoryMillis millis) {
  // Equal width makes text order agree with number order; unpadded, "9" would sort after "10".
  // Twenty digits hold every unsigned 64-bit count.
  return zero_filled(millis, 20);
}

std::string history_sort_key(std::string_view timestamp) {
  if (auto millis = parse_history_timestamp(timestamp)) return sort_key_for_millis(*millis);
  return std::string(timestamp);
}

std::optional<std::string> history_day_key(std::string_view timestamp) {
  if (auto millis = parse_history_timestamp(timestamp)) {
    // The local calendar takes a signed 64-bit count, so larger values must not reach the cast.
    if (*millis <= static_cast<HistoryMillis>(std::numeric_limits<std::int64_t>::max())) {
      return local_day_key(static_cast<std::int64_t>(*millis));
    }
    return far_utc_day_key(*millis);
  }
  std::string_view trimmed = trim(timestamp);
  // A second reading for what was refused above, instants before 1970 among them.
  if (auto instant = parse_rfc3339_ms(trimmed)) return local_day_key(*instant);
  // The first ten bytes serve as the day. The byte after them must not continue a UTF-8 character,
  // or the cut would split it.
  if (trimmed.size() >= 10 && trimmed[4] == '-' && trimmed[7] == '-' &&
      (trimmed.size() == 10 || !is_utf8_continuation(static_cast<unsigned char>(trimmed[10])))) {
    return std::string(trimmed.substr(0, 10));
  }
  return std::nullopt;
}

std::string normalize_history_process_name(std::string_view process_name) {
  std::string_view trimmed = trim(process_name);
  // Matches by prefix and exact case, so a longer name that begins this way is replaced as well.
  if (trimmed.empty() || trimmed.starts_with("native-whisper-cli") ||
      trimmed.starts_with("native-whisper") || trimmed.starts_with("native-parakeet-v3")) {
    return std::string(kUnknownAppName);
  }
  return std::string(trimmed);
}

std::optional<std::string> normalize_optional_history_text(const std::optional<std::string>& text) {
  return trimmed_or_absent(text);
}

std::string effective_history_entry_id(const HistoryEntry& entry) {
  // Trimming serves only the blank test; an id that is kept is not trimmed.
  if (!trim(entry.id).empty()) return without_nul(entry.id);
  return history_entry_id(entry.timestamp_utc, entry.process_name, entry.text);
}

HistoryEntry normalize_history_entry(HistoryEntry entry) {
  // The id comes first: a computed one hashes the fields as they came, as it always has.
  entry.id = effective_history_entry_id(entry);
  // NUL removal comes before trimming, so a value that is blank without its NUL bytes ends as the
  // unknown name, or as absent in the optional fields below.
  entry.process_name = normalize_history_process_name(without_nul(entry.process_name));
  entry.window_title = normalize_optional_history_text(optional_without_nul(entry.window_title));
  entry.browser_url = normalize_optional_history_text(optional_without_nul(entry.browser_url));
  entry.browser_host = normalize_optional_history_text(optional_without_nul(entry.browser_host));
  entry.text = without_nul(entry.text);
  entry.raw_text = normalize_optional_history_text(optional_without_nul(entry.raw_text));
  return entry;
}

}  // namespace torvel::history
