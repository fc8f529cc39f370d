/*
 * Rewrites clock times said in words into digits, such as "half past three" into "3:30".
 * normalize_spoken_times runs a fixed list of passes over the whole text, each working on the
 * output of the one before; a pass pairs a regex with a function that builds the replacement from
 * the named groups. The small parsers turn those groups into values, and when one of them fails
 * the matched words stay as they were.
 */
#include "text_cleanup/spoken_times.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <functional>
#include <vector>

#include "core/regex.h"
#include "text_cleanup/unicode_text.h"

namespace torvel::text_cleanup {

namespace {

constexpr std::string_view kHourWords =
    "one|two|three|four|five|six|seven|eight|nine|ten|eleven|twelve";
// Covers 1 to 59, with white space between tens and units. "six" stands before "sixteen", but the
// white space required after the group makes the match move on to the longer word.
constexpr std::string_view kMinuteWords =
    R"(one|two|three|four|five|six|seven|eight|nine|ten|eleven|twelve|thirteen|fourteen|fifteen|)"
    R"(sixteen|seventeen|eighteen|nineteen|twenty(?:\s+(?:one|two|three|four|five|six|seven|eight|)"
    R"(nine))?|thirty(?:\s+(?:one|two|three|four|five|six|seven|eight|nine))?|forty(?:\s+(?:one|)"
    R"(two|three|four|five|six|seven|eight|nine))?|fifty(?:\s+(?:one|two|three|four|five|six|)"
    R"(seven|eight|nine))?)";
// The dot after the "m" is not part of the match, so "three p.m." becomes "3pm.".
constexpr std::string_view kMeridiem = R"(a\.?\s*m|p\.?\s*m)";
constexpr std::string_view kDigitHour = "1[0-2]|0?[1-9]";

// The value is the index plus one, so the order matters; the first twelve entries double as the
// hours.
constexpr std::array<std::string_view, 19> kNumberWords = {
    "one",     "two",     "three",     "four",     "five",    "six",      "seven",
    "eight",   "nine",    "ten",       "eleven",   "twelve",  "thirteen", "fourteen",
    "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};

std::optional<int> parse_digit_hour(std::string_view digits) {
  int value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// Reads a hour group written either as a word or in digits.
std::optional<int> read_hour(std::string_view hour) {
  if (!hour.empty() && is_ascii_digit(hour[0])) return parse_digit_hour(hour);
  return parse_hour_word(hour);
}

using Rewrite = std::function<std::optional<std::string>(const RegexMatch&)>;

struct TimePass {
  Regex pattern;
  Rewrite rewrite;
};

std::optional<Regex> compile_pass(const std::string& pattern) {
  auto compiled = Regex::compile(pattern, {.case_insensitive = true});
  if (!compiled) return std::nullopt;
  return std::move(*compiled);
}

std::optional<std::string> hour_and_minute(const RegexMatch& match) {
  auto hour = read_hour(match.named("hour"));
  auto minute = parse_minute_words(match.named("minute"));
  auto ampm = parse_am_pm(match.named("ampm"));
  if (!hour || !minute || !ampm) return std::nullopt;
  // Minutes are padded to two digits: "seven five pm" gives "7:05pm".
  return fmt::format("{}:{:02}{}", *hour, *minute, *ampm);
}

std::optional<std::string> hour_only(const RegexMatch& match) {
  auto hour = read_hour(match.named("hour"));
  auto ampm = parse_am_pm(match.named("ampm"));
  if (!hour || !ampm) return std::nullopt;
  // An hour in digits went through an int, so "07 pm" loses its zero and gives "7pm".
  return fmt::format("{}{}", *hour, *ampm);
}

// The seven passes, compiled once per process; a pass whose pattern does not compile is left out.
const std::vector<TimePass>& time_passes() {
  static const std::vector<TimePass> passes = [] {
    const std::string hour_words(kHourWords);
    const std::string minute_words(kMinuteWords);
    const std::string meridiem(kMeridiem);
    const std::string digit_hour(kDigitHour);
    const std::string hour_group = "(?P<hour>" + hour_words + ")";
    const std::string digit_group = "(?P<hour>" + digit_hour + ")";
    const std::string minute_group = "(?P<minute>" + minute_words + ")";
    const std::string ampm_group = "(?P<ampm>" + meridiem + ")";

    auto fixed_minutes = [](const char* minutes) -> Rewrite {
      // The inner lambda outlives this call and stores just the pointer, so `minutes` must be a
      // string literal or live as long.
      return [minutes](const RegexMatch& match) -> std::optional<std::string> {
        auto hour = parse_hour_word(match.named("hour"));
        if (!hour) return std::nullopt;
        return fmt::format("{}:{}", *hour, minutes);
      };
    };
    Rewrite quarter_to = [](const RegexMatch& match) -> std::optional<std::string> {
      auto hour = parse_hour_word(match.named("hour"));
      if (!hour) return std::nullopt;
      // The hour before one is twelve: "quarter to one" gives "12:45", "quarter to three" gives
      // "2:45".
      return fmt::format("{}:45", *hour == 1 ? 12 : *hour - 1);
    };

    // Order matters: the hour-only passes come last, because on "three ten pm" they would take
    // "ten pm" and leave "three 10pm" where the minute pass gives "3:10pm".
    const std::vector<std::pair<std::string, Rewrite>> sources = {
        {R"(\bhalf\s+past\s+)" + hour_group + R"(\b)", fixed_minutes("30")},
        {R"(\bquarter\s+past\s+)" + hour_group + R"(\b)", fixed_minutes("15")},
        {R"(\bquarter\s+to\s+)" + hour_group + R"(\b)", quarter_to},
        {R"(\b)" + hour_group + R"(\s+)" + minute_group + R"(\s+)" + ampm_group + R"(\b)",
         hour_and_minute},
        {R"(\b)" + digit_group + R"(\s+)" + minute_group + R"(\s+)" + ampm_group + R"(\b)",
         hour_and_minute},
        {R"(\b)" + hour_group + R"(\s+)" + ampm_group + R"(\b)", hour_only},
        {R"(\b)" + digit_group + R"(\s+)" + ampm_group + R"(\b)", hour_only},
    };
    std::vector<TimePass> compiled;
    for (const auto& [pattern, rewrite] : sources) {
      if (auto regex = compile_pass(pattern)) compiled.push_back({std::move(*regex), rewrite});
    }
    return compiled;
  }();
  return passes;
}

}  // namespace

std::optional<int> parse_hour_word(std::string_view word) {
  const std::string lower = ascii_lower(word);
  // Stops at twelve, so "thirteen" is no hour although the table has it.
  for (int i = 0; i < 12; ++i) {
    if (lower == kNumberWords[static_cast<std::size_t>(i)]) return i + 1;
  }
  return std::nullopt;
}

// Expects lower case; parse_minute_words lowers its input first.
std::optional<int> number_word_value(std::string_view word) {
  for (std::size_t i = 0; i < kNumberWords.size(); ++i) {
    if (word == kNumberWords[i]) return static_cast<int>(i) + 1;
  }
  if (word == "twenty") return 20;
  if (word == "thirty") return 30;
  if (word == "forty") return 40;
  if (word == "fifty") return 50;
  return std::nullopt;
}

std::optional<int> parse_minute_words(std::string_view words) {
  // `parts` holds views into `lower`, which must stay alive and unchanged below.
  const std::string lower = ascii_lower(words);
  std::vector<std::string_view> parts;
  std::string_view rest = lower;
  while (true) {
    rest = trim_white_space_start(rest);
    if (rest.empty()) break;
    std::size_t end = 0;
    while (end < rest.size()) {
      DecodedChar ch = decode_utf8(rest, end);
      if (is_white_space(ch.code)) break;
      end += ch.length;
    }
    parts.push_back(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  if (parts.size() == 1) return number_word_value(parts[0]);
  if (parts.size() == 2) {
    auto first = number_word_value(parts[0]);
    auto second = number_word_value(parts[1]);
    // "twenty five" gives 20 + 5 = 25. The sum does not check the kind of word, so "five ten"
    // would give 15; the minute pattern lets through just a tens word followed by a unit.
    if (first && second) return *first + *second;
  }
  return std::nullopt;
}

// Ignores case, dots and spaces, so "P. M" gives "pm". The returned view points to a literal, not
// to the local string.
std::optional<std::string_view> parse_am_pm(std::string_view text) {
  std::string letters;
  for (char c : text) {
    if (is_ascii_letter(c)) letters.push_back(ascii_lower_char(c));
  }
  if (letters == "am") return "am";
  if (letters == "pm") return "pm";
  return std::nullopt;
}

std::string normalize_spoken_times(std::string_view text) {
  std::string current(text);
  for (const TimePass& pass : time_passes()) {
    auto next = pass.pattern.replace_all(current, [&](const RegexMatch& match) {
      return pass.rewrite(match).value_or(std::string(match.text()));
    });
    if (next) current = std::move(*next);
  }
  return current;
}

}  // namespace torvel::text_cleanup
