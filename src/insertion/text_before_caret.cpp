#include "insertion/text_before_caret.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "core/log.h"
#include "core/side_threads.h"
#include "core/text.h"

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

// Characters that hold on to the word before them: no space goes in front of them.
bool attaches_left(char32_t c) {
  return ends_sentence(c) || closes(c) || is_straight_quote(c) || c == '-' || c == '/';
}

std::vector<char32_t> decode(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t at = 0; at < text.size();) {
    const auto decoded = decode_utf8(text, at);
    out.push_back(decoded.code_point);
    at += decoded.length;
  }
  return out;
}

// Whether the characters end a sentence: a full stop, a question or exclamation mark, then only
// closing quotation marks or brackets.
bool ends_with_sentence_end(const std::vector<char32_t>& chars) {
  for (auto it = chars.rbegin(); it != chars.rend(); ++it) {
    if (ends_sentence(*it)) return true;
    if (!(is_straight_quote(*it) || *it == ')' || *it == ']' || *it == 0x201D || *it == 0x2019 ||
          *it == 0x00BB)) {
      return false;
    }
  }
  return false;
}

std::string capitalize_first(std::string_view text) {
  const auto first = decode_utf8(text, 0);
  if (first.length == 0 || !is_lowercase(first.code_point)) return std::string(text);
  std::string out = to_upper(text.substr(0, first.length));
  out.append(text.substr(first.length));
  return out;
}

}  // namespace

std::optional<std::string> text_before_caret(const platform::FieldText& field) {
  if (!field.caret) return std::nullopt;
  std::vector<std::size_t> starts;  // byte offset of each character
  for (std::size_t at = 0; at < field.text.size();) {
    starts.push_back(at);
    at += decode_utf8(field.text, at).length;
  }
  if (*field.caret > starts.size()) return std::nullopt;
  const std::size_t end = *field.caret == starts.size() ? field.text.size() : starts[*field.caret];
  const std::size_t first =
      *field.caret > kCaretContextChars ? *field.caret - kCaretContextChars : 0;
  const std::size_t begin = first == starts.size() ? field.text.size() : starts[first];
  return field.text.substr(begin, end - begin);
}

std::string join_text_before_caret(const std::optional<std::string>& before, std::string_view text,
                                   bool capitalize) {
  if (!before || before->empty() || trim(text).empty()) return std::string(text);
  const auto chars = decode(*before);
  const char32_t last = chars.back();
  // The sentence's end may lie behind white space the user typed after it.
  std::vector<char32_t> visible = chars;
  while (!visible.empty() && is_whitespace(visible.back()))
    visible.pop_back();
  if (visible.empty()) return std::string(text);
  std::string out =
      capitalize && ends_with_sentence_end(visible) ? capitalize_first(text) : std::string(text);
  if (is_whitespace(last)) return out;
  const auto first = decode_utf8(text, 0);
  if (is_whitespace(first.code_point) || attaches_left(first.code_point)) return out;
  const char32_t before_last = chars.size() >= 2 ? chars[chars.size() - 2] : U' ';
  const bool ends_word_or_sentence =
      is_alphanumeric(last) || ends_sentence(last) || closes(last) ||
      (is_straight_quote(last) && !is_whitespace(before_last) && before_last != U'(');
  if (!ends_word_or_sentence) return out;
  return " " + out;
}

std::string join_text_before_caret(const InsertionTarget& target, std::string_view text,
                                   bool capitalize) {
  if (!target.text_before_caret.read) return std::string(text);
  // The read holds the lock only to store its answer.
  auto before = target.text_before_caret.read->with(
      [](const std::optional<std::string>& value) { return value; });
  if (!before || !*before) {
    log_diagnostic_info(
        "dictation join: nothing known of the text before the caret; the text goes in as it is");
    return std::string(text);
  }
  return join_text_before_caret(*before, text, capitalize);
}

void start_text_before_caret_read(const Desktop& desktop, InsertionTarget& target) {
  if (target.hwnd == 0 || target.password_field || desktop.accessibility == nullptr) return;
  auto slot = std::make_shared<Guarded<std::optional<std::string>>>("Text before the caret");
  target.text_before_caret.read = slot;
  auto started = running_reads().start(
      "Torvel.Insertion.CaretRead",
      [accessibility = desktop.accessibility, hwnd = target.hwnd, pid = target.process_id, slot] {
        auto field = accessibility->focused_text(hwnd, pid);
        if (!field) {
          log_diagnostic_info("dictation join: the field was not read error=" +
                              field.error().message);
        } else if (auto before = text_before_caret(*field)) {
          (void)slot->with([&](std::optional<std::string>& value) { value = std::move(*before); });
        } else {
          log_diagnostic_info("dictation join: the field did not tell its caret");
        }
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
