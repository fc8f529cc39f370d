/*
 * Swaps stretches of text for numbered markers and swaps them back. protect_spans runs a chain of
 * hide steps over one ProtectedText; a step gathers ranges, then hide_ranges rewrites the text and
 * appends the cut pieces to `spans`, whose order gives the marker numbers. restore_spans needs
 * that same vector in that same order. The two range finders leave the text alone and just report
 * positions.
 */
#include "text_cleanup/spans.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdint>

#include "text_cleanup/cleanup_patterns.h"
#include "text_cleanup/link_finder.h"

namespace torvel::text_cleanup {

namespace {

constexpr std::string_view kLinkTrailingMarks = "!,.:;?";

std::string placeholder(std::size_t index) {
  return fmt::format("{}{}{}", kPlaceholderOpen, index, kPlaceholderClose);
}

struct Range {
  std::size_t start;
  std::size_t end;
};

// Replaces each range (sorted, non-overlapping) by a placeholder and records its text.
void hide_ranges(ProtectedText& state, const std::vector<Range>& ranges) {
  if (ranges.empty()) return;
  std::string out;
  out.reserve(state.text.size());
  std::size_t copied = 0;
  for (const Range& range : ranges) {
    out.append(state.text, copied, range.start - copied);
    // The number is the vector's size before the piece is added, so it equals the piece's index.
    out.append(placeholder(state.spans.size()));
    state.spans.emplace_back(state.text.substr(range.start, range.end - range.start));
    copied = range.end;
  }
  out.append(state.text, copied);
  // The ranges are offsets into the old text, which must therefore stay unchanged until the last
  // piece is copied.
  state.text = std::move(out);
}

void hide_pattern(ProtectedText& state, const Regex& pattern) {
  std::vector<Range> ranges;
  pattern.for_each_match(state.text, [&](const RegexMatch& match) {
    // An empty match would put a placeholder where nothing was hidden.
    if (match.end() > match.start()) ranges.push_back({match.start(), match.end()});
    return true;
  });
  hide_ranges(state, ranges);
}

// Every U+E000 and U+E001 already in the text.
void hide_private_markers(ProtectedText& state) {
  std::vector<Range> ranges;
  std::string_view text = state.text;
  for (std::size_t at = text.find("\xEE\x80"); at != std::string_view::npos;
       at = text.find("\xEE\x80", at + 1)) {
    // U+E000 to U+E03F share the two bytes searched for, so the third byte decides: U+E002 is left
    // in the text.
    if (at + 2 < text.size() && (text[at + 2] == '\x80' || text[at + 2] == '\x81')) {
      ranges.push_back({at, at + 3});
    }
  }
  hide_ranges(state, ranges);
}

void hide_links(ProtectedText& state) {
  std::vector<Range> ranges;
  for (const LinkSpan& link : find_links(state.text)) {
    std::size_t end = link.end;
    while (end > link.start && kLinkTrailingMarks.find(state.text[end - 1]) != std::string::npos) {
      --end;
    }
    if (end > link.start) ranges.push_back({link.start, end});
  }
  hide_ranges(state, ranges);
}

// Reads a placeholder's number: an optional "+", then decimal digits, no overflow.
bool parse_index(std::string_view digits, std::size_t& index) {
  // std::from_chars accepts no "+", so it is removed by hand.
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty()) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return false;
  index = static_cast<std::size_t>(value);
  return true;
}

// Restores the placeholders of the first `limit` spans; `restored` holds those spans' texts.
std::string restore_with(std::string_view text, const std::vector<std::string>& restored,
                         std::size_t limit) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t open = text.find(kPlaceholderOpen, i);
    if (open == std::string_view::npos) break;
    out.append(text.substr(i, open - i));
    std::size_t body = open + kPlaceholderOpen.size();
    std::size_t close = text.find(kPlaceholderClose, body);
    if (close == std::string_view::npos) {
      i = open;  // no closing mark: the rest is copied as it stands
      break;
    }
    std::size_t index = 0;
    // A number that is unreadable or not below `limit` leaves the whole marker as it stands.
    // Inserted text is not scanned again, so `restored` must hold fully expanded texts.
    if (parse_index(text.substr(body, close - body), index) && index < limit) {
      out.append(restored[index]);
    } else {
      out.append(text.substr(open, close + kPlaceholderClose.size() - open));
    }
    i = close + kPlaceholderClose.size();
  }
  out.append(text.substr(std::min(i, text.size())));
  return out;
}

}  // namespace

ProtectedText protect_spans(std::string_view text) {
  const auto& patterns = cleanup_patterns();
  ProtectedText state{std::string(text), {}};
  // Must come first, since later steps add the same two characters. Code goes before quotations
  // and links before file paths, so a quotation mark inside code or a slash inside a web address
  // is already hidden when the later pattern runs.
  hide_private_markers(state);
  hide_pattern(state, patterns.code_fence);
  hide_pattern(state, patterns.inline_code);
  hide_pattern(state, patterns.double_quoted);
  hide_links(state);
  hide_pattern(state, patterns.file_path);
  return state;
}

std::string restore_spans(std::string_view text, const std::vector<std::string>& spans) {
  if (spans.empty()) return std::string(text);
  // A span may hold placeholders of spans hidden before it, never of later ones.
  std::vector<std::string> restored;
  restored.reserve(spans.size());
  for (std::size_t i = 0; i < spans.size(); ++i) {
    // When a quotation contains inline code, the code becomes span 0 and the quotation span 1,
    // holding marker 0. Going upward, span 0 is ready when span 1 needs it.
    restored.push_back(restore_with(spans[i], restored, i));
  }
  return restore_with(text, restored, restored.size());
}

// The ranges come grouped by kind, not sorted by position: first the three patterns, then the
// links.
std::vector<ByteRange> machine_text_ranges(std::string_view text) {
  const auto& patterns = cleanup_patterns();
  std::vector<ByteRange> ranges;
  for (const Regex* pattern : {&patterns.code_fence, &patterns.inline_code, &patterns.file_path}) {
    pattern->for_each_match(text, [&](const RegexMatch& match) {
      ranges.push_back({match.start(), match.end()});
      return true;
    });
  }
  for (const LinkSpan& link : find_links(text))
    ranges.push_back({link.start, link.end});
  return ranges;
}

// The result is ascending and without overlaps. What stands between the two marks is not checked,
// and an opening mark without a closing one ends the search.
std::vector<ByteRange> placeholder_ranges(std::string_view text) {
  std::vector<ByteRange> ranges;
  std::size_t at = text.find(kPlaceholderOpen);
  while (at != std::string_view::npos) {
    std::size_t close = text.find(kPlaceholderClose, at + kPlaceholderOpen.size());
    if (close == std::string_view::npos) break;
    ranges.push_back({at, close + kPlaceholderClose.size()});
    at = text.find(kPlaceholderOpen, close + kPlaceholderClose.size());
  }
  return ranges;
}

}  // namespace torvel::text_cleanup
