/*
 * Pins down how an entry gets its id, sort key and calendar day, and how its fields are
 * normalized. A timestamp is read as unix-ms: milliseconds or as a date-time; a readable one
 * becomes a zero-padded sort key, another stands as its own text. Ids and keys are compared as
 * exact texts because they are stored, so a change in them would part new entries from old ones.
 * Day keys depend on the local zone, so those cases set one.
 */
#include "history/entry_identity.h"

#include <gtest/gtest.h>

#include "history_test_support.h"

namespace torvel::history {
namespace {

using testing::ScopedTimeZone;

// Sort keys are padded to 20 digits but not cut, so the largest value shows its full 39.
std::string millis_text(std::optional<HistoryMillis> millis) {
  if (!millis) return "none";
  return sort_key_for_millis(*millis);
}

TEST(HistoryEntryId, MatchesKnownValueAndUsesTextsAsPassed) {
  EXPECT_EQ(history_entry_id("unix-ms:1700000000000", "notepad", "hello world"),
            "h51420d69f876dbfb");
  const std::string id = history_entry_id("unix-ms:1700000000000", "notepad", "hello world ");
  EXPECT_NE(id, "h51420d69f876dbfb");
  // h and 16 hex digits make 17 characters; the next check starts at 1 to pass over the h.
  EXPECT_EQ(id.size(), 17u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 1), std::string::npos);
  // The separators keep field boundaries apart.
  EXPECT_NE(history_entry_id("a", "bc", "d"), history_entry_id("ab", "c", "d"));
}

struct TimestampCase {
  const char* text;
  const char* expected;  // 20-digit millis or "none"
};

TEST(ParseHistoryTimestamp, ReadsBothForms) {
  // The unix-ms form takes no minus and no outer spaces, and ends at 2^128 - 1. The date form is
  // looser: outer spaces, words after the zone and small t and z pass. Offsets are subtracted, so
  // 10:00 at -01:30 is 11:30 UTC, 5400000 ms after 10:00Z. A day past the end of its month runs
  // on, making 30 February 2024 the 1st of March, but month 13 and hour 24 are refused.
  const TimestampCase cases[] = {
      {"unix-ms:0", "00000000000000000000"},
      {"unix-ms:+42", "00000000000000000042"},
      {"unix-ms:1700000000000", "00000001700000000000"},
      {"unix-ms:-42", "none"},
      {"unix-ms:", "none"},
      {"unix-ms:12a", "none"},
      {"unix-ms:+", "none"},
      {" unix-ms:42", "none"},
      {"unix-ms:340282366920938463463374607431768211455",
       "340282366920938463463374607431768211455"},
      {"unix-ms:340282366920938463463374607431768211456", "none"},
      {"2024-03-01T12:00:00+02:00", "00000001709287200000"},
      {"2024-03-01T10:00:00Z", "00000001709287200000"},
      {"2024-03-01t10:00:00z", "00000001709287200000"},
      {"2024-03-01 10:00:00-01:30", "00000001709292600000"},
      {"2024-03-01T10:00:00.123456Z", "00000001709287200123"},
      {"2024-03-01T10:00:00.5", "00000001709287200500"},
      {"2024-03-01T10:00:00.Z", "00000001709287200000"},
      {"2024-03-01T10:00:00", "none"},
      {"  2024-03-01T10:00:00Z  ", "00000001709287200000"},
      {"2024-03-01 10:00:00z and more words", "00000001709287200000"},
      {"1969-12-31T23:59:59Z", "none"},
      {"2023-02-29T00:00:00Z", "00000001677628800000"},
      {"2024-02-30T00:00:00Z", "00000001709251200000"},
      {"2024-+3-01T10:00:00Z", "00000001709287200000"},
      {"2024-13-01T10:00:00Z", "none"},
      {"2024-03-01T24:00:00Z", "none"},
      {"2024-03-01T10:00:60Z", "00000001709287260000"},
      {"2024-03-01T10:00:00+24:00", "none"},
      {"2024-03-01T10:00:00+0200", "none"},
      {"2024-03-01T10:00:00X", "none"},
      {"no date at all", "none"},
      {"", "none"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(millis_text(parse_history_timestamp(c.text)), c.expected) << c.text;
  }
}

TEST(HistorySortKey, OrdersReadableTimesAndKeepsOtherTexts) {
  EXPECT_EQ(history_sort_key("unix-ms:0"), "00000000000000000000");
  EXPECT_EQ(history_sort_key("unix-ms:1700000000000"), "00000001700000000000");
  EXPECT_EQ(history_sort_key("2024-03-01T12:00:00+02:00"),
            history_sort_key("2024-03-01T10:00:00Z"));
  EXPECT_EQ(history_sort_key("1969-12-31T23:59:59Z"), "1969-12-31T23:59:59Z");
  EXPECT_EQ(history_sort_key("garbage"), "garbage");
  // Padding makes text order follow time order; unpadded, 999 would sort after 1000.
  EXPECT_LT(history_sort_key("unix-ms:999"), history_sort_key("unix-ms:1000"));
}

struct DayKeyCase {
  const char* zone;
  const char* text;
  const char* expected;  // or "none"
};

TEST(HistoryDayKey, FollowsTheLocalCalendarDay) {
  // POSIX zone signs run backwards: XXX-2 is two hours ahead of UTC, so 22:30Z is 00:30 the next
  // day, and XXX+5 makes 02:30Z 21:30 the day before. Without a readable time, the first ten bytes
  // serve if they look like a date; in the \xc3\xa9 case that cut would split a character.
  const DayKeyCase cases[] = {
      {"UTC0", "unix-ms:1700000000000", "2023-11-14"},
      {"XXX-2", "2024-05-04T22:30:00Z", "2024-05-05"},
      {"XXX+5", "2024-05-04T02:30:00Z", "2024-05-03"},
      {"UTC0", "2024-05-04T22:30:00Z", "2024-05-04"},
      // Before 1970: no milliseconds, but a proper date-time still gives its local day.
      {"UTC0", "1969-12-31T23:59:59Z", "1969-12-31"},
      {"XXX-2", "1969-12-31T23:59:59Z", "1970-01-01"},
      {"UTC0", "2024-xx-yy and more", "2024-xx-yy"},
      {"UTC0", "no date", "none"},
      {"UTC0", "", "none"},
      {"UTC0", "2024-05-0\xc3\xa9", "none"},
      {"UTC0", "unix-ms:340282366920938463463374607431768211455",
       "10783118943836478994022447719-04-03"},
  };
  for (const auto& c : cases) {
    ScopedTimeZone zone(c.zone);
    auto key = history_day_key(c.text);
    EXPECT_EQ(key.value_or("none"), c.expected) << c.zone << " " << c.text;
  }
}

TEST(NormalizeHistoryEntry, TrimsNamesAndOptionalTexts) {
  struct ProcessCase {
    const char* in;
    const char* out;
  };
  // Names that start with native-whisper or native-parakeet become unknown, but the match minds
  // case.
  const ProcessCase processes[] = {
      {"  notepad ", "notepad"},
      {"", "Unknown app"},
      {"   ", "Unknown app"},
      {"native-whisper", "Unknown app"},
      {"native-whisper-cli-x", "Unknown app"},
      {"native-parakeet-v3", "Unknown app"},
      {"Native-Whisper", "Native-Whisper"},
  };
  for (const auto& c : processes)
    EXPECT_EQ(normalize_history_process_name(c.in), c.out) << c.in;

  HistoryEntry entry =
      testing::make_entry("  ", "unix-ms:1700000000000", "hello world", " notepad ");
  entry.window_title = "   ";
  entry.browser_url = " https://example.org ";
  entry.raw_text = std::nullopt;
  HistoryEntry normal = normalize_history_entry(entry);
  // The id comes from the process name as it arrived, before its own trimming.
  EXPECT_EQ(normal.id, history_entry_id("unix-ms:1700000000000", " notepad ", "hello world"));
  EXPECT_EQ(normal.process_name, "notepad");
  EXPECT_EQ(normal.window_title, std::nullopt);
  EXPECT_EQ(normal.browser_url, "https://example.org");
  // A second pass must change nothing: the id is set by now, so it is not derived again from the
  // trimmed name, which would give another one.
  EXPECT_EQ(normalize_history_entry(normal), normal);

  // An id that is not blank keeps its outer spaces, and a text of spaces stays as it is.
  HistoryEntry spaced = testing::make_entry(" h123 ", "unix-ms:1", "   ");
  EXPECT_EQ(normalize_history_entry(spaced).id, " h123 ");
  EXPECT_EQ(normalize_history_entry(spaced).text, "   ");
}

}  // namespace
}  // namespace torvel::history
