/*
 * Turns a raw model reply into the text to use, falling back to the speaker's input when the reply
 * is empty or far too short. Control enters at postprocess_model_output, which strips decoration,
 * compares word counts and then tries one narrow repair of a spoken day and time. The repair works
 * on byte ranges: extract_numbers finds number tokens, looks_like_time picks the one to replace,
 * and alphanumeric_key makes comparisons blind to ASCII case, spaces and punctuation. When a step
 * of the repair finds no match, the reply passes through unchanged.
 */
#include "detorvel/output_checks.h"

#include <array>

#include "core/text.h"

namespace torvel::detorvel {
namespace {

bool ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

// Each marker carries its own spaces so that it matches whole words; postprocess_model_output pads
// the input with a space at both ends to let a marker match there too. An input with one of these
// may rightly shrink a lot, as the corrected words go away.
constexpr std::array<std::string_view, 5> kLengthCheckMarkers = {
    " no i mean ", " no, i mean ", " sorry actually ", " i mean ", " instead "};

// Order matters: weekday_display starts at index 4, so the four relative day words must stay in
// front of Monday.
constexpr std::array<std::string_view, 11> kDayWords = {
    "today",     "tomorrow", "next week", "later today", "Monday", "Tuesday",
    "Wednesday", "Thursday", "Friday",    "Saturday",    "Sunday"};

// The canonical weekday name for a day key, or nothing for the other day words.
std::optional<std::string_view> weekday_display(std::string_view key) {
  for (std::size_t i = 4; i < kDayWords.size(); ++i) {
    if (alphanumeric_key(kDayWords[i]) == key) return kDayWords[i];
  }
  return std::nullopt;
}

bool is_day_word(std::string_view key) {
  for (std::string_view word : kDayWords) {
    if (alphanumeric_key(word) == key) return true;
  }
  return false;
}

// A number token that can stand for a clock time: "3pm", "10:30am", "14:05" or a bare hour 1-12.
// Other numbers (a room number, a count) are never rewritten as a time.
bool looks_like_time(std::string_view token) {
  std::size_t pos = 0;
  unsigned hour = 0;
  std::size_t hour_digits = 0;
  while (pos < token.size() && ascii_digit(token[pos])) {
    // Later digits are counted but no longer added, so a long digit run can't overflow hour before
    // the length test rejects it.
    if (hour_digits < 3) hour = hour * 10 + static_cast<unsigned>(token[pos] - '0');
    ++hour_digits;
    ++pos;
  }
  if (hour_digits == 0 || hour_digits > 2) return false;
  bool has_minutes = false;
  if (pos < token.size() && token[pos] == ':') {
    ++pos;
    std::size_t start = pos;
    unsigned minutes = 0;
    while (pos < token.size() && ascii_digit(token[pos])) {
      minutes = minutes * 10 + static_cast<unsigned>(token[pos] - '0');
      ++pos;
    }
    if (pos - start != 2 || minutes > 59) return false;
    has_minutes = true;
  }
  // Tokens come from extract_numbers, so what is left after the digits can only be am or pm.
  // "14:05" passes on the limit of 23, while a bare "14" or "0" does not read as a time.
  const bool has_meridiem = pos < token.size();
  if (has_meridiem) return hour >= 1 && hour <= 12;
  if (has_minutes) return hour <= 23;
  return hour >= 1 && hour <= 12;
}

// extract_numbers accepts a colon without minutes, so "10:" can arrive here and becomes "10"
// before am or pm is added.
std::string_view strip_non_alnum_ends(std::string_view token) {
  while (!token.empty() && !ascii_alnum(token.front()))
    token.remove_prefix(1);
  while (!token.empty() && !ascii_alnum(token.back()))
    token.remove_suffix(1);
  return token;
}

// Both arguments are word counts. With 12 words in, 3 out is too short since 9 < 12, while 4 out
// passes since 12 is not below 12. Inputs of one or two words never fail.
bool reply_too_short(std::size_t in, std::size_t out) {
  return (in >= 3 && out < 2) || (in >= 4 && out < 3) || (in >= 8 && 3 * out < in);
}

// Repairs a reply that lost the final "no I mean <day> at <time>" correction of the input.
std::string repair_spoken_time(std::string working, std::string_view base) {
  const std::string lowered = ascii_lower(base);
  std::size_t marker = std::string::npos;
  std::size_t marker_length = 0;
  for (std::string_view candidate :
       {std::string_view(" no i mean "), std::string_view(" no, i mean ")}) {
    // The last marker in the input wins, as the latest correction counts. Positions found in the
    // lower-cased copy are used on base, so lower-casing must keep byte offsets.
    const std::size_t at = lowered.rfind(candidate);
    if (at != std::string::npos && (marker == std::string::npos || at > marker)) {
      marker = at;
      marker_length = candidate.size();
    }
  }
  if (marker == std::string::npos) return working;

  const std::string_view before = trim(base.substr(0, marker));
  const std::string_view after = trim(base.substr(marker + marker_length));
  const std::size_t at = ascii_lower(after).find(" at ");
  if (at == std::string::npos) return working;

  const std::string_view day_text = trim(after.substr(0, at));
  const std::string day_key = alphanumeric_key(day_text);
  if (!is_day_word(day_key)) return working;

  const std::string_view time_part = trim(after.substr(at + 4));
  const auto time_tokens = extract_numbers(time_part);
  if (time_tokens.empty()) return working;
  const auto [time_start, time_end] = time_tokens.front();
  const std::string_view token =
      strip_non_alnum_ends(time_part.substr(time_start, time_end - time_start));
  if (token.empty()) return working;

  std::string time_text;
  if (meridiem_suffix(token)) {
    time_text = ascii_lower(token);
  } else {
    // A time without am or pm takes it from the last number before the marker, else pm. For "meet
    // at 9am no i mean friday at 10" the token "10" picks up "am" from "9am", and the phrase
    // becomes "Friday at 10am".
    std::string meridiem = "pm";
    const auto before_tokens = extract_numbers(before);
    if (!before_tokens.empty()) {
      const auto [s, e] = before_tokens.back();
      if (auto m = meridiem_suffix(before.substr(s, e - s))) meridiem = *m;
    }
    time_text = std::string(token) + meridiem;
  }

  const std::string day_display = weekday_display(day_key) ? std::string(*weekday_display(day_key))
                                                           : collapse_white_space(day_text);
  const std::string phrase = day_display + " at " + time_text;

  const std::string working_key = alphanumeric_key(working);
  // Both parts already in the reply, at any position, mean the correction survived, so nothing is
  // replaced.
  if (working_key.find(alphanumeric_key(day_display)) != std::string::npos &&
      working_key.find(alphanumeric_key(time_text)) != std::string::npos) {
    return working;
  }

  // The last number in the reply that reads as a clock time is the one the model kept.
  std::optional<std::pair<std::size_t, std::size_t>> target;
  for (const auto& range : extract_numbers(working)) {
    if (looks_like_time(
            std::string_view(working).substr(range.first, range.second - range.first))) {
      target = range;
    }
  }
  if (!target) return working;

  std::string prefix = working.substr(0, target->first);
  // The phrase brings its own " at ", so the one before the old time goes: "Meet at " is cut to
  // "Meet ", and "Meet at 9am." ends up as "Meet Friday at 10am."
  if (prefix.size() >= 4 && ascii_lower(prefix).ends_with(" at ")) {
    prefix.resize(trim_end(prefix).size());
    prefix.resize(prefix.size() - 2);
  }
  const std::string_view suffix = trim_start(std::string_view(working).substr(target->second));

  std::string result = prefix + phrase;
  // A word right after the time keeps a space before it ("5pm tomorrow", never "5pmtomorrow").
  if (!suffix.empty() && has_alphanumeric(suffix.substr(0, decode_utf8(suffix, 0).length))) {
    result.push_back(' ');
  }
  result.append(suffix);
  const std::string_view ending = trim_end(result);
  if (ending.empty() || !(ending.back() == '.' || ending.back() == '?' || ending.back() == '!')) {
    result.push_back('.');
  }
  return result;
}

}  // namespace

std::string clean_model_reply(std::string_view raw_output) {
  std::string_view text = trim(raw_output);
  while (!text.empty() && text.front() == '`')
    text.remove_prefix(1);
  while (!text.empty() && text.back() == '`')
    text.remove_suffix(1);
  text = trim(text);
  while (text.starts_with("assistant"))
    text.remove_prefix(9);
  while (!text.empty() && text.front() == ':')
    text.remove_prefix(1);
  return std::string(trim(text));
}

std::size_t count_words(std::string_view text) {
  std::size_t words = 0;
  bool in_token = false;
  bool token_counts = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const DecodedCodePoint cp = decode_utf8(text, pos);
    if (is_whitespace(cp.code_point)) {
      if (in_token && token_counts) ++words;
      in_token = false;
      token_counts = false;
    } else {
      in_token = true;
      if (is_alphanumeric(cp.code_point)) token_counts = true;
    }
    pos += cp.length;
  }
  if (in_token && token_counts) ++words;
  return words;
}

std::string alphanumeric_key(std::string_view text) {
  std::string key;
  for (std::size_t pos = 0; pos < text.size();) {
    const DecodedCodePoint cp = decode_utf8(text, pos);
    if (is_alphanumeric(cp.code_point)) {
      char32_t c = cp.code_point;
      if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
      append_utf8(key, c);
    }
    pos += cp.length;
  }
  return key;
}

std::vector<std::pair<std::size_t, std::size_t>> extract_numbers(std::string_view text) {
  std::vector<std::pair<std::size_t, std::size_t>> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    // A digit right after a letter or digit starts no token, so "v2" gives none and the tail of a
    // rejected token is not picked up again.
    if (!ascii_digit(text[i]) || (i > 0 && ascii_alnum(text[i - 1]))) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < text.size() && ascii_digit(text[i]))
      ++i;
    if (i < text.size() && text[i] == ':') {
      ++i;
      while (i < text.size() && ascii_digit(text[i]))
        ++i;
    }
    if (i + 2 <= text.size()) {
      const std::string pair = ascii_lower(text.substr(i, 2));
      if (pair == "am" || pair == "pm") i += 2;
    }
    if (i < text.size() && ascii_alnum(text[i])) continue;  // "3rd", "2pmish": no token
    tokens.emplace_back(start, i);
  }
  return tokens;
}

// Just the last two bytes are looked at, so pass a number token: "team" would give "am" as well.
std::optional<std::string> meridiem_suffix(std::string_view text) {
  if (text.size() < 2) return std::nullopt;
  const std::string pair = ascii_lower(text.substr(text.size() - 2));
  if (pair == "am" || pair == "pm") return pair;
  return std::nullopt;
}

std::string postprocess_model_output(std::string_view raw_output, std::string_view input_text,
                                     const std::vector<std::string>& /*selected_vocabulary*/) {
  const std::string cleaned = clean_model_reply(raw_output);
  const std::string base(trim(input_text));
  if (cleaned.empty()) return base;

  if (reply_too_short(count_words(base), count_words(cleaned))) {
    const std::string padded = " " + ascii_lower(base) + " ";
    bool has_marker = false;
    for (std::string_view marker : kLengthCheckMarkers) {
      if (padded.find(marker) != std::string::npos) has_marker = true;
    }
    // Without a correction marker a reply this short counts as lost content, so the trimmed input
    // is used; with one, the shrinking is expected and the reply goes on to the repair.
    if (!has_marker) return base;
  }
  return repair_spoken_time(cleaned, base);
}

}  // namespace torvel::detorvel
