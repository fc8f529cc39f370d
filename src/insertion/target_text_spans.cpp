// Finding the inserted text in a target's text, and deciding what the user made of it.

#include <fmt/format.h>

#include "core/text.h"
#include "insertion/post_watch.h"

namespace torvel::insertion {
namespace {

// One run of text between white space. `start` and `end` are byte offsets into that text, `end`
// one past the last byte, and they still cover the punctuation that `normalized` has lost.
// `normalized` is empty for a run without a letter or digit, such as a lone dash.
struct Token {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string normalized;
};

// Leading and trailing characters that are not letters or digits go; the rest is lower-cased.
std::string normalize_token(std::string_view run) {
  // Both ends move by whole UTF-8 characters. Marks between letters stay: "(Don't)" gives "don't".
  // In a run of marks only, `begin` reaches `end` and the result is empty.
  std::size_t begin = 0;
  std::size_t end = run.size();
  while (begin < end) {
    auto decoded = decode_utf8(run, begin);
    if (is_alphanumeric(decoded.code_point)) break;
    begin += decoded.length;
  }
  while (end > begin) {
    auto decoded = decode_utf8_before(run, end);
    if (is_alphanumeric(decoded.code_point)) break;
    end -= decoded.length;
  }
  return to_lower(run.substr(begin, end - begin));
}

// `start` is npos while no run is open, so several spaces in a row add no token. "Hi, Bob!" gives
// 0..3 "hi" and 4..8 "bob".
std::vector<Token> tokenize_with_spans(std::string_view text) {
  std::vector<Token> tokens;
  std::size_t start = std::string_view::npos;
  auto close = [&](std::size_t end) {
    if (start == std::string_view::npos) return;
    tokens.push_back(Token{start, end, normalize_token(text.substr(start, end - start))});
    start = std::string_view::npos;
  };
  for (std::size_t at = 0; at < text.size();) {
    auto decoded = decode_utf8(text, at);
    if (is_whitespace(decoded.code_point)) {
      close(at);
    } else if (start == std::string_view::npos) {
      start = at;
    }
    at += decoded.length;
  }
  // A run that reaches the end of the text has no white space after it to close it.
  close(text.size());
  return tokens;
}

// A lower-cased character with the byte range of its source character, so that a match among
// folded characters can be turned back into a span of the original text.
struct FoldedChar {
  char32_t code_point = 0;
  std::size_t start = 0;
  std::size_t end = 0;
};

std::vector<FoldedChar> fold_alphanumeric_chars(std::string_view text) {
  std::vector<FoldedChar> out;
  for (std::size_t at = 0; at < text.size();) {
    auto decoded = decode_utf8(text, at);
    if (is_alphanumeric(decoded.code_point)) {
      if (decoded.code_point < 0x80) {
        char32_t c = decoded.code_point;
        if (c >= U'A' && c <= U'Z') c += 32;
        out.push_back({c, at, at + decoded.length});
      } else {
        std::string lowered = to_lower(text.substr(at, decoded.length));
        // Lower-casing may turn one character into several; each carries the whole source range,
        // so a span never starts or ends inside a character.
        for (std::size_t i = 0; i < lowered.size();) {
          auto part = decode_utf8(lowered, i);
          out.push_back({part.code_point, at, at + decoded.length});
          i += part.length;
        }
      }
    }
    at += decoded.length;
  }
  return out;
}

// The passes of find_inserted_text_spans can hit the same place. The first find keeps its
// position, which matters because review_spans tries the spans in list order.
void add_span(std::vector<TextSpan>& spans, TextSpan span) {
  for (const auto& existing : spans) {
    if (existing == span) return;
  }
  spans.push_back(span);
}

// How the spans of the initial text fared in the latest one.
struct SpanReview {
  // Set by the first span whose replacement is neither blank nor the inserted text. The review
  // stops there, so the flags below then cover only the spans tried so far.
  std::optional<std::string> correction;
  bool any_prefix_kept = false;
  bool any_both_kept = false;
  bool any_overlap = false;
  bool any_empty_middle = false;
};

// Takes what stands around each span as fixed and reads the replacement from between. With "teh"
// inserted in "Dear Bob teh end" and the latest text "Dear Bob the end", the prefix is 9 bytes and
// the suffix 4 of 16, so bytes 9 to 12, "the", are the correction.
SpanReview review_spans(std::string_view inserted, std::string_view initial,
                        std::string_view latest) {
  SpanReview review;
  const std::string_view trimmed_inserted = trim(inserted);
  for (const TextSpan& span : find_inserted_text_spans(initial, inserted)) {
    std::string_view prefix = initial.substr(0, span.start);
    std::string_view suffix = initial.substr(span.end);
    if (latest.size() < prefix.size() || !latest.starts_with(prefix)) continue;
    review.any_prefix_kept = true;
    if (latest.size() < suffix.size() || !latest.ends_with(suffix)) continue;
    review.any_both_kept = true;
    const std::size_t suffix_start = latest.size() - suffix.size();
    // Prefix and suffix can both match yet share bytes: "x" in "a x a", with "a a" as the latest
    // text, has its suffix start at 1, before the prefix ends at 2. The length below would wrap
    // around.
    if (suffix_start < prefix.size()) {
      review.any_overlap = true;
      continue;
    }
    std::string_view middle = trim(latest.substr(prefix.size(), suffix_start - prefix.size()));
    if (middle.empty()) {
      review.any_empty_middle = true;
      continue;
    }
    if (middle == trimmed_inserted) continue;
    review.correction = std::string(middle);
    return review;
  }
  return review;
}

}  // namespace

// Three passes, from whole words to exact bytes. One place can give several spans: "hello world"
// in "Hello world." gives 0..12 by words, full stop included, and 0..11 by characters.
std::vector<TextSpan> find_inserted_text_spans(std::string_view text, std::string_view inserted) {
  std::vector<TextSpan> spans;

  const auto text_tokens = tokenize_with_spans(text);
  std::vector<Token> wanted;
  for (auto& token : tokenize_with_spans(inserted)) {
    if (!token.normalized.empty()) wanted.push_back(std::move(token));
  }
  const std::size_t n = wanted.size();
  if (n >= 1 && text_tokens.size() >= n) {
    for (std::size_t i = 0; i + n <= text_tokens.size(); ++i) {
      bool match = true;
      for (std::size_t k = 0; k < n && match; ++k) {
        match = text_tokens[i + k].normalized == wanted[k].normalized;
      }
      if (match) add_span(spans, {text_tokens[i].start, text_tokens[i + n - 1].end});
    }
  }

  const auto text_folded = fold_alphanumeric_chars(text);
  const auto inserted_folded = fold_alphanumeric_chars(inserted);
  const std::size_t count = inserted_folded.size();
  // Characters match inside words too, so one or two of them would be found almost anywhere.
  if (count >= 3 && text_folded.size() >= count) {
    for (std::size_t m = 0; m + count <= text_folded.size(); ++m) {
      bool match = true;
      for (std::size_t k = 0; k < count && match; ++k) {
        match = text_folded[m + k].code_point == inserted_folded[k].code_point;
      }
      if (match) add_span(spans, {text_folded[m].start, text_folded[m + count - 1].end});
    }
  }

  // Catches text the other passes cannot, such as "!?", but only its first occurrence.
  if (!inserted.empty()) {
    if (auto at = text.find(inserted); at != std::string_view::npos) {
      add_span(spans, {at, at + inserted.size()});
    }
  }
  return spans;
}

std::optional<std::string> analyze_target_change(std::string_view inserted,
                                                 std::string_view initial,
                                                 std::string_view latest) {
  const std::string_view trimmed_inserted = trim(inserted);
  if (latest == initial || trimmed_inserted.empty()) return std::nullopt;
  // The field held nothing but the insertion, so all of the latest text is the correction and no
  // span is needed.
  if (trim(initial) == trimmed_inserted) {
    std::string_view corrected = trim(latest);
    if (corrected.empty() || corrected == trimmed_inserted) return std::nullopt;
    return std::string(corrected);
  }
  return review_spans(inserted, initial, latest).correction;
}

// Repeats the checks of analyze_target_change in order to name the one that gave no correction;
// "unknown" also stands for a correction that was found.
std::string correction_miss_reason(std::string_view inserted, std::string_view initial,
                                   std::string_view latest) {
  const std::string_view trimmed_inserted = trim(inserted);
  if (trimmed_inserted.empty()) return "inserted-text-empty";
  if (latest == initial) return "target-text-unchanged";
  if (trim(initial) == trimmed_inserted) {
    if (trim(latest).empty()) return "corrected-text-empty";
    if (trim(latest) == trimmed_inserted) return "corrected-text-same-as-inserted";
    return "unknown";
  }
  // Without this, an empty span list would leave the flags unset and be reported as changed text
  // before the insertion.
  if (find_inserted_text_spans(initial, inserted).empty()) {
    return "inserted-text-not-found-in-initial-target-text";
  }
  const SpanReview review = review_spans(inserted, initial, latest);
  if (review.correction) return "unknown";
  if (!review.any_prefix_kept) return "text-before-insertion-changed";
  if (!review.any_both_kept) return "text-after-insertion-changed";
  if (review.any_overlap) return "corrected-span-invalid";
  if (review.any_empty_middle) return "corrected-span-empty";
  return "corrected-span-same-as-inserted";
}

bool shows_inserted_text_again(std::string_view inserted, std::string_view initial,
                               std::string_view latest) {
  const std::string_view trimmed_inserted = trim(inserted);
  if (trimmed_inserted.empty()) return false;
  if (latest == initial) return true;
  if (trim(initial) == trimmed_inserted) return trim(latest) == trimmed_inserted;
  // Compares with the label returned above, so the two must be changed together. It covers edits
  // such as "Say Hello, now" becoming "Say hello now" after "hello" was inserted.
  return correction_miss_reason(inserted, initial, latest) == "corrected-span-same-as-inserted";
}

std::string describe_target_change(std::string_view inserted, std::string_view initial,
                                   std::string_view latest) {
  return fmt::format(
      "initial_span_candidates={} latest_inserted_span_candidates={} initial_changed={} "
      "whole_target_was_inserted={}",
      find_inserted_text_spans(initial, inserted).size(),
      find_inserted_text_spans(latest, inserted).size(), latest != initial,
      trim(initial) == trim(inserted));
}

}  // namespace torvel::insertion
