/*
 * Sorts the receiving application into e-mail, messaging or other by substring search, and
 * rewrites text to the chosen writing style. apply_writing_style normalises the style name, then
 * passes the text through apply_casual_style, which may drop the closing full stop, and for the
 * very casual style on through lower_sentence_starts. That function walks the decoded characters
 * with a flag for "a sentence may start here" and asks keeps_case_at_sentence_start which words to
 * spare. The functions share no mutable state, but several return views or references into their
 * arguments, so those arguments must outlive the results.
 */
#include "text_cleanup/writing_style.h"

#include <array>
#include <variant>

#include "settings/normalize.h"
#include "text_cleanup/unicode_text.h"

namespace torvel::text_cleanup {

namespace {

// E-mail programs and web mail; tested before the messaging list.
constexpr auto kEmailNeedles = std::to_array<std::string_view>({"airmail",
                                                                "apple mail",
                                                                "canary mail",
                                                                "em client",
                                                                "fastmail",
                                                                "gmail",
                                                                "google mail",
                                                                "app.hey.com",
                                                                "hey email",
                                                                "icloud mail",
                                                                "mail.app",
                                                                "mailbird",
                                                                "mailspring",
                                                                "new outlook",
                                                                "outlook",
                                                                "postbox",
                                                                "proton mail",
                                                                "proton.me/mail",
                                                                "protonmail",
                                                                "spark mail",
                                                                "superhuman",
                                                                "thunderbird",
                                                                "tuta",
                                                                "tutanota",
                                                                "windows mail",
                                                                "yahoo mail",
                                                                "zoho mail",
                                                                "mail.google.com",
                                                                "outlook.live.com",
                                                                "outlook.office.com",
                                                                "mail.yahoo.com",
                                                                "icloud.com/mail",
                                                                "app.fastmail.com",
                                                                "mail.proton.me",
                                                                "mail.protonmail.com",
                                                                "app.tuta.com",
                                                                "mail.zoho.com",
                                                                "mail.yandex.com",
                                                                "navigator.gmx.net",
                                                                "mail.aol.com/webmail",
                                                                "owa",
                                                                "exchange",
                                                                "mail"});
// to_array deduces the length, so adding or removing an entry fails to compile until this count is
// changed with it. The check also catches a lost comma, which would silently join two neighbouring
// literals into one needle.
static_assert(kEmailNeedles.size() == 43);

constexpr auto kMessagingNeedles = std::to_array<std::string_view>({"beeper",
                                                                    "chime",
                                                                    "discord",
                                                                    "element",
                                                                    "facebook messenger",
                                                                    "google chat",
                                                                    "google messages",
                                                                    "groupme",
                                                                    "imessage",
                                                                    "irccloud",
                                                                    "mattermost",
                                                                    "messenger",
                                                                    "microsoft teams",
                                                                    "ms teams",
                                                                    "rocket.chat",
                                                                    "rocketchat",
                                                                    "session",
                                                                    "signal",
                                                                    "skype",
                                                                    "slack",
                                                                    "telegram",
                                                                    "teams",
                                                                    "threema",
                                                                    "viber",
                                                                    "wechat",
                                                                    "whatsapp",
                                                                    "wire",
                                                                    "zulip",
                                                                    "app.slack.com",
                                                                    "discord.com/channels",
                                                                    "teams.microsoft.com",
                                                                    "chat.google.com",
                                                                    "messages.google.com",
                                                                    "web.whatsapp.com",
                                                                    "web.telegram.org",
                                                                    "signal.me",
                                                                    "mattermost.com",
                                                                    "zulipchat.com",
                                                                    "message",
                                                                    "messages",
                                                                    "chat"});
static_assert(kMessagingNeedles.size() == 41);

// Plain substring search, case-sensitive and without word boundaries, so a short needle also
// matches inside a longer word. Needles must be written in lower case because detect_app_type
// lowers the haystack first. The parameter is generic because the two lists have different lengths
// and therefore different types.
bool contains_any(std::string_view haystack, const auto& needles) {
  for (std::string_view needle : needles) {
    if (haystack.find(needle) != std::string_view::npos) return true;
  }
  return false;
}

bool is_letter(char32_t c) {
  return is_alphabetic(c);
}

bool is_stop_mark(char32_t c) {
  return c == '.' || c == '!' || c == '?';
}

bool is_word_char(char32_t c) {
  return c == '\'' || is_alphanumeric(c);
}

// A decoded character with its byte offset and byte length in the source, so that unchanged
// characters can be copied byte for byte instead of being encoded again.
struct Char {
  char32_t code;
  std::size_t start;
  std::size_t length;
};

std::vector<Char> decode_all(std::string_view text) {
  std::vector<Char> chars;
  // The byte count is an upper bound, since a character takes at least one byte. The loop below
  // advances by the decoded length, so it relies on decode_utf8 reporting at least one byte even
  // for malformed input.
  chars.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    DecodedChar ch = decode_utf8(text, i);
    chars.push_back({ch.code, i, ch.length});
    i += ch.length;
  }
  return chars;
}

// Copies the text and lowers the first letter of each sentence unless its word keeps its case. For
// `We met. "Yes," he said` the flag starts set, so "W" becomes "w" and clears it; the full stop
// before a space sets it again, the space and the quotation mark leave it set, and "Y" becomes
// "y".
std::string lower_sentence_starts(std::string_view text,
                                  const std::vector<std::string>& dictionary_terms) {
  // The heads are views into dictionary_terms, which outlives this call; they are split once here
  // instead of at every sentence start.
  const std::vector<std::string_view> term_heads = dictionary_term_heads(dictionary_terms);

  const auto chars = decode_all(text);
  std::string out;
  out.reserve(text.size());
  bool sentence_start = true;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const Char& c = chars[i];
    bool seen_at_start = sentence_start;
    if (sentence_start && is_letter(c.code)) {
      // The word is read from the original text, starting at this letter, so the check sees the
      // case as it was written.
      if (keeps_case_at_sentence_start(leading_word(text.substr(c.start)), term_heads)) {
        out.append(text.substr(c.start, c.length));
      } else if (c.code < 0x80) {
        out.push_back(ascii_lower_char(static_cast<char>(c.code)));
      } else if (c.code > 0xBF) {
        append_lowercase(out, c.code);
      } else {
        // The letters between 0x80 and 0xBF, such as U+00B5, are not capitals, so their bytes are
        // copied as they are.
        out.append(text.substr(c.start, c.length));
      }
      sentence_start = false;
      continue;
    }
    out.append(text.substr(c.start, c.length));
    // How the copied character moves the sentence-start flag.
    if (c.code == '\n') {
      // A line break starts a sentence even when no stop mark came before it, so list items and
      // headings are lowered too.
      sentence_start = true;
    } else if (c.code == ' ' || c.code == '\t' || c.code == 0x0B || c.code == 0x0C ||
               c.code == '\r') {
      // unchanged
    } else if (is_stop_mark(c.code)) {
      // A stop mark counts only when white space follows, so the points in "3.5" and "example.com"
      // start nothing. In "What?! Yes" the "?" clears the flag, the "!" sets it, and the space
      // leaves it set until the "Y".
      sentence_start = i + 1 < chars.size() && is_white_space(chars[i + 1].code);
    } else if (c.code > 0x84 && is_white_space(c.code)) {
      // unchanged
    } else if (seen_at_start && opens_sentence(c.code)) {
      // The mark must have been met with the flag already set: the opening quotation mark of a new
      // sentence passes the start on, while the apostrophe in "don't" does not create one.
      sentence_start = true;
    } else {
      // Any other character uses up the sentence start, digits included: in "3 Dogs" the "3"
      // clears the flag and the "D" stays a capital.
      sentence_start = false;
    }
  }
  return out;
}

}  // namespace

// The straight marks can close a quotation as well as open one, so this answer is only meaningful
// together with the position; lower_sentence_starts asks it only while a sentence start is
// pending.
bool opens_sentence(char32_t c) {
  return c == '"' || c == '\'' || c == '(' || c == '[' || c == 0x2018 || c == 0x201C;
}

// Returns a view into the text, empty when the first character is no word character. "Don't stop"
// gives "Don't".
std::string_view leading_word(std::string_view text) {
  std::size_t end = 0;
  while (end < text.size()) {
    DecodedChar ch = decode_utf8(text, end);
    if (!is_word_char(ch.code)) break;
    end += ch.length;
  }
  return text.substr(0, end);
}

// "Visual Studio" gives "Visual", so one word is enough to protect a term of several. The views
// point into the strings of the argument, which must stay alive and unchanged while the heads are
// in use.
std::vector<std::string_view> dictionary_term_heads(const std::vector<std::string>& terms) {
  std::vector<std::string_view> heads;
  for (const auto& term : terms) {
    std::string_view rest = trim_white_space_start(term);
    if (rest.empty()) continue;
    std::size_t end = 0;
    while (end < rest.size()) {
      DecodedChar ch = decode_utf8(rest, end);
      if (is_white_space(ch.code)) break;
      end += ch.length;
    }
    heads.push_back(rest.substr(0, end));
  }
  return heads;
}

// The tests run from the fixed pronoun rules through the capitals to the dictionary, and the first
// match wins. "Hello" passes none of them and gets lowered, unless a dictionary term begins with
// exactly that word.
bool keeps_case_at_sentence_start(std::string_view word,
                                  const std::vector<std::string_view>& term_heads) {
  const auto chars = decode_all(word);
  if (word == "I") return true;
  if (chars.size() >= 2 && chars[0].code == 'I' &&
      (chars[1].code == '\'' || chars[1].code == 0x2019)) {
    return true;
  }
  // Only letters are counted, so digits do not spoil an acronym: "GPT4" has three letters, all
  // capitals, and is kept.
  std::size_t letters = 0;
  bool all_upper = true;
  for (const Char& c : chars) {
    if (!is_letter(c.code)) continue;
    ++letters;
    if (!is_uppercase(c.code)) all_upper = false;
  }
  // Two letters are required so that the article "A" is not taken for an acronym: "A dog" becomes
  // "a dog".
  if (letters >= 2 && all_upper) return true;
  // Starts at the second character, because a capital in first place is what an ordinary sentence
  // start looks like. "McDonald" is kept for its "D".
  for (std::size_t i = 1; i < chars.size(); ++i) {
    if (is_letter(chars[i].code) && is_uppercase(chars[i].code)) return true;
  }
  for (std::string_view head : term_heads) {
    if (head == word) return true;
  }
  return false;
}

AppType detect_app_type(const std::optional<std::string>& process_name,
                        const std::optional<std::string>& window_title,
                        const std::optional<std::string>& browser_host) {
  // The spaces keep the end of one part and the start of the next from running together into a
  // needle that none of them contains.
  std::string haystack = process_name.value_or("");
  haystack += ' ';
  haystack += window_title.value_or("");
  haystack += ' ';
  haystack += browser_host.value_or("");
  for (char& c : haystack)
    c = ascii_lower_char(c);
  // The order decides when both lists match: a title such as "Google Chat - Gmail" counts as
  // e-mail.
  if (contains_any(haystack, kEmailNeedles)) return kAppTypeEmail;
  if (contains_any(haystack, kMessagingNeedles)) return kAppTypeMessaging;
  return kAppTypeOther;
}

// Returns a reference into styles, so the caller must keep that object alive. An unknown
// application type gets the style for other programs.
const std::string& writing_style_for(const settings::WritingStyles& styles, AppType app_type) {
  if (app_type == kAppTypeEmail) return styles.email;
  if (app_type == kAppTypeMessaging) return styles.messaging;
  return styles.other;
}

// Copies the words in entry order without trimming or removing duplicates; blank ones are dropped
// later by dictionary_term_heads.
std::vector<std::string> dictionary_terms(
    const std::vector<settings::UserDictionaryEntry>& entries) {
  std::vector<std::string> terms;
  terms.reserve(entries.size());
  for (const auto& entry : entries) {
    if (const auto* replacement = std::get_if<settings::ReplacementEntry>(&entry)) {
      terms.push_back(replacement->to);
    } else if (const auto* vocabulary = std::get_if<settings::VocabularyEntry>(&entry)) {
      terms.push_back(vocabulary->word);
    }
  }
  return terms;
}

std::string_view trim_text_end(std::string_view text) {
  return trim_white_space_end(text);
}

// Walks backwards from the trimmed end until it meets white space: "cats, dogs etc " gives "etc".
// Punctuation stays part of the word, the result is a view into the text, and text of white space
// alone gives nothing.
std::optional<std::string_view> last_whitespace_word(std::string_view text) {
  std::string_view trimmed = trim_white_space_end(text);
  if (trimmed.empty()) return std::nullopt;
  std::size_t start = trimmed.size();
  while (start > 0) {
    DecodedChar ch = decode_utf8_before(trimmed, start);
    if (is_white_space(ch.code)) break;
    start -= ch.length;
  }
  return trimmed.substr(start);
}

// Trailing white space goes in every case, but the full stop goes only when it plainly closes a
// sentence. "See you at 5." becomes "See you at 5", while "Wait...", "e.g." and "cats etc." keep
// their points.
std::string apply_casual_style(std::string_view text) {
  std::string_view trimmed = trim_text_end(text);
  if (trimmed.empty()) return {};
  // Ruling out a lone "." here guarantees that body below is not empty, which body.back() needs.
  if (trimmed.back() != '.' || trimmed == ".") return std::string(trimmed);
  std::string_view body = trimmed.substr(0, trimmed.size() - 1);
  // A second full stop before the last one means an ellipsis, which is kept whole.
  if (body.back() == '.') return std::string(trimmed);
  // Decodes a whole character instead of reading the last byte, so a word ending in a letter such
  // as U+00E9 is recognised. After other marks the full stop stays, as in "50%."
  char32_t before = decode_utf8_before(body, body.size()).code;
  if (!(is_alphanumeric(before) || before == '"' || before == '\'' || before == ')')) {
    return std::string(trimmed);
  }
  if (auto word = last_whitespace_word(body)) {
    // A point inside the last word suggests an abbreviation or an address, as in "U.S." or
    // "example.com.", where the final one may belong to the word.
    if (word->find('.') != std::string_view::npos) return std::string(trimmed);
    std::string lower = ascii_lower(*word);
    if (lower == "vs" || lower == "etc" || lower == "approx") return std::string(trimmed);
  }
  return std::string(body);
}

// A style that normalises to neither casual form returns an exact copy, trailing white space
// included.
std::string apply_writing_style(std::string_view text, std::string_view style,
                                const std::vector<std::string>& dictionary_terms) {
  const std::string normalized = settings::normalize_writing_style(style);
  if (normalized == "casual") return apply_casual_style(text);
  if (normalized == "very-casual") {
    // The temporary string from apply_casual_style lives until this call returns, and the result
    // is a string of its own, so no view is left dangling.
    return lower_sentence_starts(apply_casual_style(text), dictionary_terms);
  }
  return std::string(text);
}

}  // namespace torvel::text_cleanup
