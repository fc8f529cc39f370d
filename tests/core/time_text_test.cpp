/*
 * Checks the conversions between millisecond instants, their "unix-ms:" text, RFC 3339 text,
 * calendar dates and day keys. Expected instants are written out as numbers, so an error shared by
 * a formatter and its parser can't cancel itself out. Instants before 1970 get particular
 * attention, because division that rounds towards zero goes wrong there. The day key test changes
 * the process's time zone for a block at a time and restores it afterwards.
 */
#include "core/time_text.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

namespace torvel {
namespace {

// The last value is the largest unsigned 64-bit number; the table of junk below holds the next one
// up, which must be refused rather than wrap to 0.
TEST(UnixMsText, FormatsAndParsesBothWays) {
  EXPECT_EQ(format_unix_ms(0), "unix-ms:0");
  EXPECT_EQ(format_unix_ms(1700000000000), "unix-ms:1700000000000");
  EXPECT_EQ(parse_unix_ms(format_unix_ms(1700000000123)), 1700000000123u);
  EXPECT_EQ(parse_unix_ms("unix-ms:18446744073709551615"), 18446744073709551615u);
}

TEST(UnixMsText, RejectsJunk) {
  for (const char* text :
       {"", "unix-ms:", "unix-ms:-42", "unix-ms:+42", "unix-ms:12a", " unix-ms:42", "unix-ms:42 ",
        "unix-ms: 42", "UNIX-MS:42", "42", "unix-ms:18446744073709551616"}) {
    // Failure is nullopt, not 0, because "unix-ms:0" is a valid instant.
    EXPECT_EQ(parse_unix_ms(text), std::nullopt) << text;
  }
}

TEST(NowUnixMs, IsAfter2020) {
  // The bound is 2020-01-01T00:00:00Z in milliseconds; a result in seconds would fall far below
  // it.
  EXPECT_GT(now_unix_ms(), 1577836800000u);
}

TEST(Rfc3339, ReadsTheForms) {
  struct Case {
    const char* text;
    std::int64_t ms;
  };
  // An offset is subtracted to reach UTC: 12:00 at +02:00 and 05:30 at -04:30 are both 10:00Z.
  // Fractions are read by place and cut to milliseconds, so .5 is 500, .05 is 50 and .123456 is
  // 123. Before 1970 the fraction still counts forwards: -1000 + 250 = -750.
  const Case cases[] = {
      {"2024-03-01T10:00:00Z", 1709287200000},
      {"2024-03-01T12:00:00+02:00", 1709287200000},
      {"2024-03-01T05:30:00-04:30", 1709287200000},
      {"2024-03-01t10:00:00z", 1709287200000},
      {"2024-03-01 10:00:00Z", 1709287200000},
      {"2024-03-01T10:00:00.123456Z", 1709287200123},
      {"2024-03-01T10:00:00.5Z", 1709287200500},
      {"2024-03-01T10:00:00.05+00:00", 1709287200050},
      {"1970-01-01T00:00:00Z", 0},
      {"1969-12-31T23:59:59Z", -1000},
      {"1969-12-31T23:59:59.250Z", -750},
      {"2016-12-31T23:59:60Z", 1483228800000},  // leap second counts on
      {"2024-02-29T00:00:00Z", 1709164800000},
      {"0001-01-01T00:00:00Z", -62135596800000},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parse_rfc3339_ms(c.text), c.ms) << c.text;
}

// The parser has to check the length of the month itself, since days_from_civil simply counts on
// past it. The rows with a plus sign inside the date catch number parsing that accepts signs where
// only digits belong.
TEST(Rfc3339, RejectsWhatIsNotADateTime) {
  for (const char* text : {"",
                           "2024-03-01",
                           "2024-03-01T10:00:00",    // no zone
                           "2024-03-01T10:00:00.5",  // no zone
                           "2024-03-01T10:00:00.Z",  // dot without digits
                           "2024-03-01T10:00:00Z trailing",
                           "2024-03-01X10:00:00Z",
                           "2024/03/01T10:00:00Z",
                           "2024-13-01T10:00:00Z",
                           "2024-00-01T10:00:00Z",
                           "2024-02-30T10:00:00Z",
                           "2023-02-29T00:00:00Z",
                           "2024-04-31T00:00:00Z",
                           "2024-03-01T24:00:00Z",
                           "2024-03-01T10:60:00Z",
                           "2024-03-01T10:00:61Z",
                           "2024-03-01T10:00:00+2:00",
                           "2024-03-01T10:00:00+0200",
                           "2024-03-01T10:00:00+24:00",
                           "2024-03-01T10:00:00+02:60",
                           "+024-03-01T10:00:00Z",
                           "2024-+3-01T10:00:00Z",
                           " 2024-03-01T10:00:00Z"}) {
    EXPECT_EQ(parse_rfc3339_ms(text), std::nullopt) << text;
  }
}

TEST(CivilDays, RoundTripsAcrossErasAndLeapYears) {
  EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
  EXPECT_EQ(days_from_civil(2023, 2, 29), days_from_civil(2023, 3, 1));  // the day counts on
  // The list takes in days before 1970, 29 February of 2000 (11016) and of 2024 (19782), and
  // 9999-12-31 (2932896).
  for (std::int64_t days : {-719468LL, -1LL, 0LL, 59LL, 11016LL, 19782LL, 2932896LL}) {
    const CivilDate date = civil_from_days(days);
    EXPECT_EQ(days_from_civil(date.year, date.month, date.day), days) << days;
  }
}

// One millisecond before the epoch is 23:59:59.999 of the previous day. Rounding towards zero
// would give 1970-01-01 with a negative remainder.
TEST(UtcCivilTime, SplitsNegativeInstantsTowardsThePast) {
  const CivilTime t = utc_civil_time(-1);
  EXPECT_EQ(t.date.year, 1969);
  EXPECT_EQ(t.date.month, 12u);
  EXPECT_EQ(t.date.day, 31u);
  EXPECT_EQ(t.hour, 23u);
  EXPECT_EQ(t.minute, 59u);
  EXPECT_EQ(t.second, 59u);
  EXPECT_EQ(t.millisecond, 999u);
}

// Switches the process's time zone for one test.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    // Copies the old value, because the pointer from getenv may not survive the setenv that
    // follows.
    if (const char* old = ::getenv("TZ")) previous_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  // Unset and empty are different states of TZ, so a variable that was missing is removed again.
  // The closing tzset makes the C library take up the restored zone.
  ~ScopedTimeZone() {
    if (previous_) {
      ::setenv("TZ", previous_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  // Empty when TZ was not set before.
  std::optional<std::string> previous_;
};

TEST(DayKeys, FollowTheLocalZoneOrUtc) {
  const std::int64_t late_evening_utc = *parse_rfc3339_ms("2024-05-04T22:30:00Z");
  EXPECT_EQ(utc_day_key(late_evening_utc), "2024-05-04");
  {
    ScopedTimeZone zone("UTC-2");  // POSIX sign: two hours east of UTC
    // 22:30Z is 00:30 on the next day two hours further east.
    EXPECT_EQ(local_day_key(late_evening_utc), "2024-05-05");
  }
  {
    ScopedTimeZone zone("UTC+5");
    // Here the zone lies five hours west, so 03:00Z is 22:00 on the day before.
    EXPECT_EQ(local_day_key(*parse_rfc3339_ms("2024-05-05T03:00:00Z")), "2024-05-04");
  }
  EXPECT_EQ(utc_day_key(-1), "1969-12-31");
  EXPECT_EQ(utc_day_key(0), "1970-01-01");
}

}  // namespace
}  // namespace torvel
