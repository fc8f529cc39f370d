/*
 * Scans text for "://" and "@" and grows a link outward from such a marker: leftward over the
 * scheme or local part, rightward over the address body or domain. The helpers return nothing when
 * too little stands on one side. find_links gathers the candidates, orders them by start and drops
 * those that begin inside a link already taken. Offsets are bytes; the tests on single bytes look
 * for ASCII, which cannot occur inside a multi-byte UTF-8 character.
 */
#include "text_cleanup/link_finder.h"

#include <algorithm>
#include <optional>
#include <string>

#include "text_cleanup/unicode_text.h"

namespace torvel::text_cleanup {

namespace {

bool is_scheme_char(char c) {
  return is_ascii_letter(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.';
}

bool is_trailing_mark(char c) {
  return c == '.' || c == ',' || c == ':' || c == ';' || c == '!' || c == '?' || c == '\'';
}

// Where a web address that starts its body at `body` ends (before any trailing marks).
std::size_t web_address_end(std::string_view text, std::size_t body) {
  std::string open_brackets;
  std::size_t i = body;
  while (i < text.size()) {
    DecodedChar ch = decode_utf8(text, i);
    char32_t c = ch.code;
    if (is_white_space(c) || c < 0x20 || c == 0x7F || c == '<' || c == '>' || c == '"' ||
        c == '`') {
      break;
    }
    if (c == '(' || c == '[' || c == '{') {
      open_brackets.push_back(static_cast<char>(c));
    } else if (c == ')' || c == ']' || c == '}') {
      char partner = c == ')' ? '(' : c == ']' ? '[' : '{';
      if (open_brackets.empty() || open_brackets.back() != partner) break;
      open_brackets.pop_back();
    }
    i += ch.length;
  }
  while (i > body && is_trailing_mark(text[i - 1]))
    --i;
  return i;
}

// A web address whose "://" starts at `colon`.
std::optional<LinkSpan> web_address_at(std::string_view text, std::size_t colon) {
  std::size_t start = colon;
  while (start > 0 && is_scheme_char(text[start - 1]))
    --start;
  while (start < colon && !is_ascii_letter(text[start]))
    ++start;
  if (start == colon) return std::nullopt;
  std::size_t body = colon + 3;
  std::size_t end = web_address_end(text, body);
  if (end <= body) return std::nullopt;
  return LinkSpan{LinkKind::WebAddress, start, end};
}

bool is_local_part_char(char32_t c) {
  if (c < 0x80) {
    auto a = static_cast<char>(c);
    return is_ascii_letter(a) || is_ascii_digit(a) ||
           std::string_view("!#$%&'*+-/=?^_.~").find(a) != std::string_view::npos;
  }
  return is_alphanumeric(c);
}

bool is_domain_char(char32_t c) {
  return is_alphanumeric(c) || c == '-';
}

// An e-mail address whose "@" stands at `at`.
std::optional<LinkSpan> email_address_at(std::string_view text, std::size_t at) {
  std::size_t start = at;
  while (start > 0) {
    DecodedChar ch = decode_utf8_before(text, start);
    if (!is_local_part_char(ch.code)) break;
    start -= ch.length;
  }
  while (start < at && text[start] == '.')
    ++start;
  if (start == at || text[at - 1] == '.') return std::nullopt;

  // Labels joined by single dots; a label neither starts nor ends with a hyphen.
  std::size_t end = at + 1;
  std::size_t labels = 0;
  std::size_t i = at + 1;
  while (true) {
    std::size_t label_start = i;
    while (i < text.size()) {
      DecodedChar ch = decode_utf8(text, i);
      if (!is_domain_char(ch.code)) break;
      i += ch.length;
    }
    if (i == label_start) break;
    std::size_t label_end = i;
    if (text[label_start] == '-') break;
    while (label_end > label_start && text[label_end - 1] == '-')
      --label_end;
    ++labels;
    end = label_end;
    // A label that ended in a hyphen cannot be followed by another, so "a@b-.co" stops with one
    // label and is rejected below.
    if (label_end != i || i >= text.size() || text[i] != '.') break;
    ++i;  // the dot, kept only when another label follows
  }
  if (labels < 2) return std::nullopt;
  return LinkSpan{LinkKind::EmailAddress, start, end};
}

}  // namespace

std::vector<LinkSpan> find_links(std::string_view text) {
  std::vector<LinkSpan> candidates;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ':' && text.substr(i, 3) == "://") {
      if (auto link = web_address_at(text, i)) candidates.push_back(*link);
    } else if (text[i] == '@' && i > 0) {
      if (auto link = email_address_at(text, i)) candidates.push_back(*link);
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const LinkSpan& a, const LinkSpan& b) { return a.start < b.start; });
  std::vector<LinkSpan> links;
  std::size_t taken_to = 0;
  for (const auto& link : candidates) {
    if (link.start < taken_to) continue;
    links.push_back(link);
    taken_to = link.end;
  }
  return links;
}

}  // namespace torvel::text_cleanup
