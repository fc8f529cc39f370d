#include "insertion/text_before_caret.h"

#include <fmt/format.h>

#include "core/log.h"
#include "core/side_threads.h"
#include "core/text.h"
#include "text_cleanup/writing_style.h"

namespace torvel::insertion {
namespace {

SideThreads& running_reads() {
  static auto* reads = new SideThreads("Caret reads");
  return *reads;
}

bool ends_sentence(char32_t c) {
  return c == '.' || c == '!' || c == '?' || c == 0x2026;  // … counts as a full stop
}

// Marks that close what stands before them: after them comes a space.
bool closes(char32_t c) {
  return c == ',' || c == ';' || c == ':' || c == ')' || c == ']' || c == '}' || c == 0x201D ||
         c == 0x2019 || c == 0x00BB;
}

// Quotation marks that close when they follow a character that is not white space.
bool is_straight_quote(char32_t c) {
  return c == '"' || c == '\'';
}

// Marks that may stand after a sentence's end and still leave it ended: closing quotation marks
// and brackets.
bool may_follow_sentence_end(char32_t c) {
  return is_straight_quote(c) || c == ')' || c == ']' || c == 0x201D || c == 0x2019 || c == 0x00BB;
}

// Characters that hold on to the word before them: no space goes in front of them.
bool attaches_left(char32_t c) {
  return ends_sentence(c) || closes(c) || is_straight_quote(c) || c == '-' || c == '/';
}

char32_t first_char(std::string_view text, std::size_t at = 0) {
  return at < text.size() ? decode_utf8(text, at).code_point : U'\0';
}

char32_t last_char(std::string_view text) {
  return text.empty() ? U'\0' : decode_utf8_before(text, text.size()).code_point;
}

// A word ending in a full stop that stands inside a sentence rather than ending it: letter groups
// of one or two letters, each with its stop ("e.g.", "i.e.", "a.m.", "p.m.", "U.S.", "Ph.D."), and
// "vs." and "approx.". Kept short on purpose: where it is not sure, the join gives no capital and
// the dictation keeps the one the speech model wrote. "etc." is not among them: it closes a list,
// which most often closes its sentence too, and a writer goes on with a capital.
bool is_abbreviation(std::string_view word) {
  const std::string lower = ascii_lower(word);
  if (lower == "vs." || lower == "approx.") return true;
  std::size_t groups = 0;
  std::size_t letters = 0;
  for (std::size_t at = 0; at < word.size();) {
    const auto c = decode_utf8(word, at);
    at += c.length;
    if (c.code_point == '.') {
      if (letters == 0) return false;
      ++groups;
      letters = 0;
    } else if (!is_alphabetic(c.code_point) || ++letters > 2) {
      return false;
    }
  }
  return groups >= 2 && letters == 0;
}

// Whether the text (without white space at its end) ends a sentence: a full stop that is not an
// abbreviation's, a question or exclamation mark, or an ellipsis, then only closing quotation marks
// or brackets.
bool ends_with_sentence_end(std::string_view visible) {
  std::size_t end = visible.size();
  while (end > 0 && !ends_sentence(last_char(visible.substr(0, end)))) {
    if (!may_follow_sentence_end(last_char(visible.substr(0, end)))) return false;
    end -= decode_utf8_before(visible, end).length;
  }
  if (end == 0) return false;
  if (visible[end - 1] != '.') return true;
  std::size_t start = end;
  while (start > 0 && !is_whitespace(last_char(visible.substr(0, start))))
    start -= decode_utf8_before(visible, start).length;
  std::string_view word = visible.substr(start, end - start);
  while (!word.empty() && text_cleanup::opens_sentence(first_char(word)))
    word.remove_prefix(decode_utf8(word, 0).length);
  return !is_abbreviation(word);
}

// The text with the capital a sentence start gives it. As the writing style reads a sentence
// start, the first word stands behind any opening quotation marks and brackets, and a digit or
// another mark there ends the start. Words the writing style keeps as they are (an "I", acronyms,
// mixed case like "iPhone", dictionary terms) and a phrase's text keep their form here too.
std::string with_sentence_capital(std::string_view text, const JoinForm& form) {
  std::size_t at = 0;
  while (at < text.size() && text_cleanup::opens_sentence(first_char(text, at)))
    at += decode_utf8(text, at).length;
  if (at == text.size() || !is_lowercase(first_char(text, at))) return std::string(text);
  const std::string_view rest = text.substr(at);
  const auto term_heads = text_cleanup::dictionary_term_heads(form.dictionary_terms);
  if (text_cleanup::keeps_case_at_sentence_start(text_cleanup::leading_word(rest), term_heads)) {
    return std::string(text);
  }
  for (const auto& phrase : form.phrase_texts) {
    if (!phrase.empty() && (text.starts_with(phrase) || rest.starts_with(phrase))) {
      return std::string(text);
    }
  }
  const std::size_t length = decode_utf8(text, at).length;
  std::string out(text.substr(0, at));
  out += to_upper(text.substr(at, length));
  out.append(text.substr(at + length));
  return out;
}

// Whether the text's first character holds on to what stands before it. A straight double quote
// followed by a word opens a quotation, and stands apart like the word; otherwise it closes one.
bool text_attaches_left(std::string_view text) {
  const char32_t first = first_char(text);
  if (first == '"') {
    const char32_t next = first_char(text, 1);
    return !(is_alphanumeric(next) || text_cleanup::opens_sentence(next));
  }
  return attaches_left(first);
}

}  // namespace

std::string join_text_before_caret(const std::optional<std::string>& before, std::string_view text,
                                   const JoinForm& form) {
  if (!before || before->empty() || trim(text).empty()) return std::string(text);
  // The sentence's end may lie behind white space the user typed after it.
  const std::string_view visible = trim_end(*before);
  if (visible.empty()) return std::string(text);
  std::string out = form.capital_sentence_starts && ends_with_sentence_end(visible)
                        ? with_sentence_capital(text, form)
                        : std::string(text);
  const char32_t last = last_char(*before);
  if (is_whitespace(last)) return out;
  if (is_whitespace(first_char(text)) || text_attaches_left(text)) return out;
  const std::string_view rest = std::string_view(*before).substr(
      0, before->size() - decode_utf8_before(*before, before->size()).length);
  const char32_t before_last = rest.empty() ? U' ' : last_char(rest);
  const bool ends_word_or_sentence =
      is_alphanumeric(last) || ends_sentence(last) || closes(last) ||
      (is_straight_quote(last) && !is_whitespace(before_last) && before_last != U'(');
  if (!ends_word_or_sentence) return out;
  return " " + out;
}

std::string join_text_before_caret(const InsertionTarget& target, std::string_view text,
                                   const JoinForm& form) {
  if (!target.text_before_caret.read) return std::string(text);
  // The read holds the lock only to store its answer.
  auto before = target.text_before_caret.read->with(
      [](const std::optional<std::string>& value) { return value; });
  if (!before || !*before) {
    log_diagnostic_info(
        "dictation join: nothing known of the text before the caret; the text goes in as it is");
    return std::string(text);
  }
  return join_text_before_caret(*before, text, form);
}

void start_text_before_caret_read(const Desktop& desktop, InsertionTarget& target) {
  if (target.hwnd == 0 || target.password_field || desktop.accessibility == nullptr) return;
  auto slot = std::make_shared<Guarded<std::optional<std::string>>>("Text before the caret");
  target.text_before_caret.read = slot;
  auto started = running_reads().start(
      "Torvel.Insertion.CaretRead",
      [accessibility = desktop.accessibility, hwnd = target.hwnd, pid = target.process_id, slot] {
        auto before = accessibility->focused_text_before_insertion(hwnd, pid, kCaretContextChars);
        if (!before) {
          log_diagnostic_info("dictation join: the field was not read error=" +
                              before.error().message);
          return;
        }
        (void)slot->with([&](std::optional<std::string>& value) { value = std::move(*before); });
      });
  if (!started) {
    log_diagnostic_info("dictation join: the field read did not start error=" +
                        started.error().message);
  }
}

void stop_text_before_caret_reads() {
  running_reads().join_all();
}

}  // namespace torvel::insertion
