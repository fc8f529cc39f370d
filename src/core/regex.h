#pragma once

// Regular expressions with Unicode semantics, over PCRE2.
//
// Every pattern is compiled in UTF mode with Unicode properties, so "\s" is Unicode white space and
// "\b" and "\w" know every script's letters and digits. "^" and "$" match only at the very start
// and end of the subject (a final line feed is not special), "." stops at a line feed, and the
// subject may hold invalid UTF-8 (such bytes never match). Patterns are JIT-compiled when the
// library supports it. A compiled `Regex` is immutable: any number of threads may search with it at
// once; each thread reuses its own match scratch space.
//
// Substitutions walk non-overlapping matches, leftmost first; after an empty match the next search
// refuses another empty match at the same position and otherwise moves on by one character.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace torvel {

struct RegexOptions {
  // Unicode case folding, as the inline flag (?i).
  bool case_insensitive = false;
  // "." also matches line breaks, as the inline flag (?s).
  bool dot_all = false;
  // The pattern stands for itself: no character in it is special.
  bool literal = false;
  // Machine-code compilation pays off for patterns used many times; a pattern built for one
  // search can skip it.
  bool jit = true;
};

class Regex;

// One match: group 0 is the whole match. A group that did not take part has no text.
class RegexMatch {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  std::size_t start() const { return spans_[0].first; }
  std::size_t end() const { return spans_[0].second; }
  std::string_view text() const { return group(0); }

  std::size_t group_count() const { return spans_.size(); }
  bool participated(std::size_t index) const;
  // The group's text; empty when the group did not take part or does not exist.
  std::string_view group(std::size_t index) const;
  // A named group's text; empty when no such group exists or it did not take part.
  std::string_view named(std::string_view name) const;
  // Byte offsets of a group within the subject, or {npos, npos}.
  std::pair<std::size_t, std::size_t> span(std::size_t index) const;

 private:
  friend class Regex;
  std::string_view subject_;
  const Regex* regex_ = nullptr;
  std::vector<std::pair<std::size_t, std::size_t>> spans_;
};

class Regex {
 public:
  // Compiles a pattern; the error names the failure and where in the pattern it happened.
  static Result<Regex> compile(std::string_view pattern, RegexOptions options = {});

  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  ~Regex();

  std::size_t capture_count() const;
  // The number of a named group, or nothing.
  std::optional<std::size_t> group_index(std::string_view name) const;

  bool is_match(std::string_view subject) const;
  // The leftmost match that starts at or after `from` (a byte offset).
  std::optional<RegexMatch> find(std::string_view subject, std::size_t from = 0) const;
  // Every non-overlapping match, leftmost first.
  std::vector<RegexMatch> find_all(std::string_view subject) const;

  // Calls `visit` for every non-overlapping match, leftmost first, until it returns false.
  void for_each_match(std::string_view subject,
                      const std::function<bool(const RegexMatch&)>& visit) const;

  // Replaces every match by what `replacement` returns for it; nothing when there was no match.
  std::optional<std::string> replace_all(
      std::string_view subject,
      const std::function<std::string(const RegexMatch&)>& replacement) const;
  // Replaces every match by `replacement` copied literally ("$" has no meaning).
  std::optional<std::string> replace_all_literal(std::string_view subject,
                                                 std::string_view replacement) const;
  // Replaces every match by a template: "$1" / "${1}" is a numbered group (the digits after "$"),
  // "${name}" or "$name" a named group, "$$" a dollar sign. A group that does not exist or did not
  // take part gives the empty text; a "$" that starts no reference stays a "$".
  std::optional<std::string> replace_all_template(std::string_view subject,
                                                  std::string_view replacement_template) const;

 private:
  struct Compiled;
  explicit Regex(std::unique_ptr<Compiled> compiled);
  bool match_at(std::string_view subject, std::size_t from, std::uint32_t flags,
                RegexMatch& out) const;
  std::unique_ptr<Compiled> compiled_;
};

// Escapes text so that, used inside a pattern, it matches exactly itself.
std::string regex_escape(std::string_view literal);

// Expands a replacement template (see replace_all_template) for one match.
void expand_regex_template(const RegexMatch& match, std::string_view replacement_template,
                           std::string& out);

}  // namespace torvel
