// Compiles patterns with PCRE2, searches text with them and builds substituted strings. Every
// search ends in match_at, which runs PCRE2 with the calling thread's scratch block and copies the
// offsets into a RegexMatch. for_each_match repeats that along the subject, and find_all and the
// replace functions are built on it. A RegexMatch borrows the subject and points back at its
// Regex, so both must stay in place while it is used. The width macro has to precede pcre2.h,
// which picks the 8-bit functions by it.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "core/regex.h"

#include <fmt/format.h>
#include <pcre2.h>

#include <algorithm>
#include <utility>

namespace torvel {

namespace {

// The match scratch space of one thread, grown to the largest group count it has needed.
class ThreadMatchData {
 public:
  ~ThreadMatchData() {
    if (data_ != nullptr) pcre2_match_data_free(data_);
  }
  // Returns a block with room for at least `pairs` offset pairs. Growing frees the old block, so a
  // pointer from an earlier call must not be kept.
  pcre2_match_data* get(std::uint32_t pairs) {
    if (data_ == nullptr || capacity_ < pairs) {
      if (data_ != nullptr) pcre2_match_data_free(data_);
      // The floor of 16 avoids early regrowth: a request for 4 pairs gets 16, and a later one for
      // 21 reallocates.
      capacity_ = std::max<std::uint32_t>(pairs, 16);
      data_ = pcre2_match_data_create(capacity_, nullptr);
    }
    return data_;
  }

 private:
  pcre2_match_data* data_ = nullptr;
  std::uint32_t capacity_ = 0;
};

// A PCRE2 match block must not be shared by simultaneous searches, hence one per thread, freed
// when the thread ends. The next search on the thread overwrites its contents.
pcre2_match_data* thread_match_data(std::uint32_t pairs) {
  thread_local ThreadMatchData data;
  return data.get(pairs);
}

bool jit_available() {
  static const bool available = [] {
    std::uint32_t jit = 0;
    return pcre2_config(PCRE2_CONFIG_JIT, &jit) >= 0 && jit == 1;
  }();
  return available;
}

// The library returns a negative length when it has no text for the code or the text doesn't fit;
// the bare number is reported then.
std::string pcre2_message(int code) {
  PCRE2_UCHAR buffer[256];
  int length = pcre2_get_error_message(code, buffer, sizeof buffer);
  if (length < 0) return fmt::format("error {}", code);
  return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

bool is_continuation_byte(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// The offset of the character after the one at `at` (one byte when the text is not valid there).
std::size_t next_char(std::string_view subject, std::size_t at) {
  // For "é" (C3 A9) at 0, A9 is a continuation byte, so the result is 2. The limit of four bytes,
  // the longest UTF-8 character, stops a run of stray continuation bytes from being skipped as
  // one. `at` must lie inside the subject.
  std::size_t next = at + 1;
  while (next < subject.size() && next - at < 4 &&
         is_continuation_byte(static_cast<unsigned char>(subject[next]))) {
    ++next;
  }
  return next;
}

}  // namespace

// Owns the PCRE2 code and frees it once. The names are copied out of it, so looking up a group
// needs no library call.
struct Regex::Compiled {
  pcre2_code* code = nullptr;
  std::uint32_t capture_count = 0;
  std::vector<std::pair<std::string, std::size_t>> names;

  ~Compiled() {
    if (code != nullptr) pcre2_code_free(code);
  }
};

Regex::Regex(std::unique_ptr<Compiled> compiled) : compiled_(std::move(compiled)) {}
// These are defaulted here, not in the header, because unique_ptr can destroy Compiled only where
// the type is complete.
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;
Regex::~Regex() = default;

Result<Regex> Regex::compile(std::string_view pattern, RegexOptions options) {
  // The invalid-UTF option covers subjects only; a pattern that is not valid UTF-8 still fails to
  // compile.
  std::uint32_t flags = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;
  if (options.literal) {
    // Literal patterns take no property options; they have no classes for them to change.
    flags |= PCRE2_LITERAL;
  } else {
    // Without the end-only option, "$" would also match before the final line feed of "abc\n".
    flags |= PCRE2_UCP | PCRE2_DOLLAR_ENDONLY;
    if (options.dot_all) flags |= PCRE2_DOTALL;
  }
  if (options.case_insensitive) flags |= PCRE2_CASELESS;

  pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
  if (context == nullptr) return fail("Out of memory while compiling a regular expression.");
  // Fixes the line feed as the only line break, whatever default the library was built with, so
  // "." behaves the same everywhere.
  pcre2_set_newline(context, PCRE2_NEWLINE_LF);

  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   flags, &error_code, &error_offset, context);
  pcre2_compile_context_free(context);
  if (code == nullptr) {
    return fail(fmt::format("Invalid regular expression at offset {}: {}.", error_offset,
                            pcre2_message(error_code)),
                ErrorKind::InvalidInput);
  }

  auto compiled = std::make_unique<Compiled>();
  compiled->code = code;
  // Without JIT (or when it fails for this pattern) the interpreter serves the same matches.
  if (options.jit && jit_available()) pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &compiled->capture_count);

  std::uint32_t name_count = 0;
  std::uint32_t entry_size = 0;
  PCRE2_SPTR table = nullptr;
  pcre2_pattern_info(code, PCRE2_INFO_NAMECOUNT, &name_count);
  if (name_count > 0) {
    pcre2_pattern_info(code, PCRE2_INFO_NAMEENTRYSIZE, &entry_size);
    pcre2_pattern_info(code, PCRE2_INFO_NAMETABLE, &table);
    for (std::uint32_t i = 0; i < name_count; ++i) {
      PCRE2_SPTR entry = table + static_cast<std::size_t>(i) * entry_size;
      // Each table entry is a group number in two bytes, high byte first, then the zero-terminated
      // name: 00 03 "year" gives {"year", 3}.
      std::size_t number = (static_cast<std::size_t>(entry[0]) << 8) | entry[1];
      compiled->names.emplace_back(reinterpret_cast<const char*>(entry + 2), number);
    }
  }
  return Regex(std::move(compiled));
}

std::size_t Regex::capture_count() const {
  return compiled_->capture_count;
}

std::optional<std::size_t> Regex::group_index(std::string_view name) const {
  for (const auto& [group_name, number] : compiled_->names) {
    if (group_name == name) return number;
  }
  return std::nullopt;
}

bool Regex::match_at(std::string_view subject, std::size_t from, std::uint32_t flags,
                     RegexMatch& out) const {
  // Group 0, the whole match, needs a pair besides those of the captures.
  const std::uint32_t pairs = compiled_->capture_count + 1;
  pcre2_match_data* data = thread_match_data(pairs);
  int rc = pcre2_match(compiled_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()),
                       subject.size(), from, flags, data, nullptr);
  if (rc < 0) return false;  // no match, or a resource limit: treated alike
  // The offsets live in the thread's block, so they are copied into `out` before anything else can
  // search. That lets a visitor run its own searches in the middle of a walk.
  const PCRE2_SIZE* vector = pcre2_get_ovector_pointer(data);
  out.subject_ = subject;
  out.regex_ = this;
  out.spans_.resize(pairs);
  for (std::uint32_t i = 0; i < pairs; ++i) {
    PCRE2_SIZE start = vector[2 * i];
    PCRE2_SIZE end = vector[2 * i + 1];
    // rc is one more than the highest group that was set. For "(a)|(b)" on "a" it is 2, so group 2
    // is marked as absent; on "b" it is 3 and group 1 carries the unset mark instead.
    if (start == PCRE2_UNSET || (rc > 0 && i >= static_cast<std::uint32_t>(rc))) {
      out.spans_[i] = {RegexMatch::npos, RegexMatch::npos};
    } else {
      out.spans_[i] = {start, end};
    }
  }
  return true;
}

bool Regex::is_match(std::string_view subject) const {
  return find(subject).has_value();
}

std::optional<RegexMatch> Regex::find(std::string_view subject, std::size_t from) const {
  // An offset equal to the size is allowed, since an empty match can sit at the very end. The
  // whole subject is passed on with the offset, not a substring, so lookbehind and "\b" still see
  // the text before `from`.
  if (from > subject.size()) return std::nullopt;
  RegexMatch match;
  if (!match_at(subject, from, 0, match)) return std::nullopt;
  return match;
}

// Traced for "a*" on "baa": an empty match at 0, no non-empty one there, so a step to 1; then "aa"
// at 1 to 3, and last an empty match at 3, after which the walk ends.
void Regex::for_each_match(std::string_view subject,
                           const std::function<bool(const RegexMatch&)>& visit) const {
  std::size_t from = 0;
  bool last_was_empty = false;
  RegexMatch match;
  while (from <= subject.size()) {
    bool found = false;
    if (last_was_empty) {
      // Another empty match at the same place would never end: ask for a non-empty one here,
      // and otherwise step over one character.
      found = match_at(subject, from, PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED, match);
      if (!found) {
        if (from >= subject.size()) break;
        from = next_char(subject, from);
        // Clearing this makes the next round an ordinary unanchored search from the new position.
        last_was_empty = false;
        continue;
      }
    } else {
      found = match_at(subject, from, 0, match);
      if (!found) break;
    }
    if (!visit(match)) break;
    last_was_empty = match.start() == match.end();
    from = match.end();
  }
}

std::vector<RegexMatch> Regex::find_all(std::string_view subject) const {
  std::vector<RegexMatch> matches;
  for_each_match(subject, [&](const RegexMatch& match) {
    // Has to be a copy: the walk reuses one RegexMatch for all its matches.
    matches.push_back(match);
    return true;
  });
  return matches;
}

std::optional<std::string> Regex::replace_all(
    std::string_view subject,
    const std::function<std::string(const RegexMatch&)>& replacement) const {
  std::string out;
  std::size_t copied = 0;
  bool any = false;
  for_each_match(subject, [&](const RegexMatch& match) {
    if (!any) out.reserve(subject.size() + 16);
    any = true;
    // `copied` marks how much of the subject is already dealt with. Replacing "b" by "X" in "abcb"
    // appends "a", "X", "c", "X", with `copied` going from 0 to 2 to 4.
    out.append(subject.substr(copied, match.start() - copied));
    out.append(replacement(match));
    copied = match.end();
    return true;
  });
  if (!any) return std::nullopt;
  out.append(subject.substr(copied));
  return out;
}

std::optional<std::string> Regex::replace_all_literal(std::string_view subject,
                                                      std::string_view replacement) const {
  return replace_all(subject, [&](const RegexMatch&) { return std::string(replacement); });
}

std::optional<std::string> Regex::replace_all_template(
    std::string_view subject, std::string_view replacement_template) const {
  return replace_all(subject, [&](const RegexMatch& match) {
    std::string out;
    expand_regex_template(match, replacement_template, out);
    return out;
  });
}

bool RegexMatch::participated(std::size_t index) const {
  return index < spans_.size() && spans_[index].first != npos;
}

std::string_view RegexMatch::group(std::size_t index) const {
  // An empty result is ambiguous, as a group may also match the empty text; participated() tells
  // the two apart.
  if (!participated(index)) return {};
  return subject_.substr(spans_[index].first, spans_[index].second - spans_[index].first);
}

std::string_view RegexMatch::named(std::string_view name) const {
  if (regex_ == nullptr) return {};
  auto index = regex_->group_index(name);
  return index ? group(*index) : std::string_view{};
}

std::pair<std::size_t, std::size_t> RegexMatch::span(std::size_t index) const {
  if (!participated(index)) return {npos, npos};
  return spans_[index];
}

namespace {

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_name_char(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

void append_reference(const RegexMatch& match, std::string_view reference, std::string& out) {
  if (reference.empty()) return;
  if (std::all_of(reference.begin(), reference.end(), is_ascii_digit)) {
    std::size_t index = 0;
    for (char c : reference) {
      index = index * 10 + static_cast<std::size_t>(c - '0');
      // An index equal to group_count() passes this test, but group() then returns the empty text,
      // so the outcome is the same.
      if (index > match.group_count()) return;  // no such group (and no overflow)
    }
    out.append(match.group(index));
    return;
  }
  out.append(match.named(reference));
}

}  // namespace

// Appends to `out` without clearing it. The template is read once from left to right and inserted
// text is not read again, so a "$1" inside a captured group stays as it is.
void expand_regex_template(const RegexMatch& match, std::string_view replacement_template,
                           std::string& out) {
  const std::string_view t = replacement_template;
  std::size_t i = 0;
  while (i < t.size()) {
    char c = t[i];
    if (c != '$' || i + 1 >= t.size()) {
      out.push_back(c);
      ++i;
      continue;
    }
    char next = t[i + 1];
    if (next == '$') {
      out.push_back('$');
      i += 2;
    } else if (next == '{') {
      std::size_t close = t.find('}', i + 2);
      std::string_view name =
          close == std::string_view::npos ? std::string_view{} : t.substr(i + 2, close - i - 2);
      if (close == std::string_view::npos || name.empty() ||
          !std::all_of(name.begin(), name.end(), is_name_char)) {
        // Only the "$" is consumed here; the rest follows as plain text, so "${a-b}" comes out
        // unchanged.
        out.push_back('$');
        ++i;
      } else {
        append_reference(match, name, out);
        i = close + 1;
      }
    } else if (is_ascii_digit(next)) {
      // Takes digits only, and as many as follow: "$1a" is group 1 and then "a", while "$12" is
      // group 12 even if the pattern has one group. "${1}2" separates them.
      std::size_t end = i + 1;
      while (end < t.size() && is_ascii_digit(t[end]))
        ++end;
      append_reference(match, t.substr(i + 1, end - i - 1), out);
      i = end;
    } else if (is_name_char(next)) {
      std::size_t end = i + 1;
      while (end < t.size() && is_name_char(t[end]))
        ++end;
      append_reference(match, t.substr(i + 1, end - i - 1), out);
      i = end;
    } else {
      out.push_back('$');
      ++i;
    }
  }
}

std::string regex_escape(std::string_view literal) {
  std::string out;
  out.reserve(literal.size() * 2);
  for (char c : literal) {
    auto byte = static_cast<unsigned char>(c);
    // Letters and digits must stay bare, because a backslash would give them a meaning, as in "\d"
    // or "\1". Bytes from 0x80 up pass through so that UTF-8 characters stay whole.
    if (byte >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
        (c >= 'A' && c <= 'Z') || c == '_') {
      out.push_back(c);
    } else if (byte < 0x20 || byte == 0x7F) {
      // A line feed becomes "\x{a}".
      out.append(fmt::format("\\x{{{:x}}}", byte));
    } else {
      // Any other ASCII mark or space is taken literally behind a backslash.
      out.push_back('\\');
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace torvel
