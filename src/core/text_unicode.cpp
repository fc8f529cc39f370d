/*
 * Classifies code points and changes the case of texts, with ICU supplying the Unicode data and
 * short ASCII paths answering the common case without it. The text functions walk UTF-8 with
 * decode_utf8 and advance by the length it reports, which is at least one byte inside the text, so
 * the loops end on invalid input too. Full case mappings go through map_case, which repairs
 * invalid UTF-8 and shares one ICU map between threads. Full folding first tries the cheaper
 * fold_simply and falls back to map_case at a letter that may become several.
 */
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>

#include <memory>

#include "core/text.h"

namespace torvel {
namespace {

using CaseMapFn = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

// Maps a valid UTF-8 text through ICU's root-locale case mapping.
std::string map_case(std::string_view text, CaseMapFn fn) {
  // ICU gets well-formed UTF-8 only; this repaired copy is also what comes back when the mapping
  // fails, so a failure leaves case unchanged rather than losing text.
  const std::string input = is_valid_utf8(text) ? std::string(text) : utf8_lossy(text);
  // One root-locale map for every thread: the mapping functions only read it. Opening one per
  // call would cost more than mapping a short text (the history search folds every row).
  static const std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map = [] {
    // Runs once, under the language's guard for static initialisation. A failed opening is kept as
    // null, so later calls return their input unmapped without trying again.
    UErrorCode opened = U_ZERO_ERROR;
    UCaseMap* made = ucasemap_open("", U_FOLD_CASE_DEFAULT, &opened);
    if (U_FAILURE(opened)) made = nullptr;
    return std::unique_ptr<UCaseMap, decltype(&ucasemap_close)>(made, &ucasemap_close);
  }();
  if (map == nullptr) return input;
  UErrorCode status = U_ZERO_ERROR;
  // Mapped text may be longer than its source; the 16 spare bytes let short texts usually succeed
  // on the first attempt.
  std::string out(input.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    const int32_t length = fn(map.get(), out.data(), static_cast<int32_t>(out.size()), input.data(),
                              static_cast<int32_t>(input.size()), &status);
    // On overflow ICU reports the length it needs, so the second attempt fits. Nine "ΐ" take 18
    // bytes and get a buffer of 34, but fold fully to 54 bytes; the retry has 55, one more for the
    // terminating NUL.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(length) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status)) return input;
    // Cuts off the unused zero bytes, which would otherwise count as part of the string.
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return input;
}

}  // namespace

bool is_whitespace(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // The range ends at U+200A: the zero width space U+200B is not White_Space.
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Returns a view into the caller's buffer, so it lives no longer than that text. An invalid byte
// stops the trimming and is kept.
std::string_view trim_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const DecodedCodePoint decoded = decode_utf8(text, pos);
    if (!decoded.valid || !is_whitespace(decoded.code_point)) break;
    pos += decoded.length;
  }
  return text.substr(pos);
}

// Walks backwards by whole characters, since a white space such as U+3000 takes three bytes and
// its last byte alone says nothing.
std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    const DecodedCodePoint decoded = decode_utf8_before(text, end);
    if (!decoded.valid || !is_whitespace(decoded.code_point)) break;
    end -= decoded.length;
  }
  return text.substr(0, end);
}

// A text of white space alone is already empty after trim_start, and trim_end then returns it at
// once.
std::string_view trim(std::string_view text) {
  return trim_end(trim_start(text));
}

std::string collapse_white_space(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  bool pending_space = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const DecodedCodePoint decoded = decode_utf8(text, pos);
    if (decoded.valid && is_whitespace(decoded.code_point)) {
      // White space is only remembered here and written before the next text. Leading space is
      // dropped because the result is still empty, trailing space because no text follows: "  a \t
      // b " becomes "a b".
      pending_space = !result.empty();
    } else {
      if (pending_space) result.push_back(' ');
      pending_space = false;
      // Copies the original bytes, not the decoded code point, so invalid sequences pass through
      // unchanged.
      result.append(text.substr(pos, decoded.length));
    }
    pos += decoded.length;
  }
  return result;
}

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::string ascii_lower(std::string_view text) {
  std::string result(text);
  for (char& c : result)
    c = ascii_lower(c);
  return result;
}

std::string ascii_upper(std::string_view text) {
  std::string result(text);
  for (char& c : result)
    c = ascii_upper(c);
  return result;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  // ASCII case changes never alter the length, so different sizes settle the answer before any
  // byte is compared.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool is_alphabetic(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_numeric(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  // The mask has one bit set, that of the code point's category, so a single test covers all
  // three: "½" (No) and "Ⅷ" (Nl) count as well as decimal digits.
  const auto category = U_GET_GC_MASK(static_cast<UChar32>(c));
  return (category & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
}

bool is_alphanumeric(char32_t c) {
  return is_alphabetic(c) || is_numeric(c);
}

bool has_alphanumeric(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const DecodedCodePoint decoded = decode_utf8(text, at);
    // Validity needs no check: invalid bytes decode to U+FFFD, which is neither a letter nor a
    // number.
    if (is_alphanumeric(decoded.code_point)) return true;
    at += decoded.length;
  }
  return false;
}

bool is_uppercase(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE);
}

bool is_lowercase(char32_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE);
}

bool is_punctuation(char32_t c) {
  // Symbols are not punctuation here: "$" and "+" give false, unlike C's ispunct in the "C"
  // locale.
  return u_ispunct(static_cast<UChar32>(c));
}

char32_t to_lower(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
}

char32_t to_upper(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
  // One code point in, one out: "ß" stays as it is here, while the text overload turns it into
  // "SS".
  return static_cast<char32_t>(u_toupper(static_cast<UChar32>(c)));
}

char32_t fold_case(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  // Folding differs from lowering: final "ς" folds to "σ", but to_lower leaves it alone.
  return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
}

std::string to_lower(std::string_view text) {
  // Under the root locale ASCII letters map only to ASCII letters, so the bytewise path gives the
  // same result without ICU.
  if (is_ascii(text)) return ascii_lower(text);
  return map_case(text, &ucasemap_utf8ToLower);
}

std::string to_upper(std::string_view text) {
  if (is_ascii(text)) return ascii_upper(text);
  return map_case(text, &ucasemap_utf8ToUpper);
}

namespace {

// The code points whose full case folding is several code points (the F entries of Unicode's
// case folding, "ß" → "ss" among them); every other one folds fully as it folds simply.
bool folds_to_several(char32_t c) {
  // The ranges are wider than the set itself and also take in letters that fold to one. That costs
  // only a needless full mapping; a missing entry would give a wrong fold.
  return c == 0xDF || c == 0x130 || c == 0x149 || c == 0x1F0 || c == 0x390 || c == 0x3B0 ||
         c == 0x587 || (c >= 0x1E96 && c <= 0x1E9E) || (c >= 0x1F50 && c <= 0x1FFC) ||
         (c >= 0xFB00 && c <= 0xFB17);
}

// Simple folding of every code point into `out`; false, with `out` unfinished, at the first code
// point that folds to several when `stop_at_several` is set.
bool fold_simply(std::string_view text, std::string& out, bool stop_at_several) {
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      out += static_cast<char>((byte >= 'A' && byte <= 'Z') ? byte + 32 : byte);
      ++pos;
      continue;
    }
    const DecodedCodePoint decoded = decode_utf8(text, pos);
    // Checked before anything is appended for this letter; the caller must then discard what `out`
    // holds.
    if (stop_at_several && decoded.valid && folds_to_several(decoded.code_point)) return false;
    append_utf8(out, decoded.valid ? fold_case(decoded.code_point) : kReplacementCharacter);
    pos += decoded.length;
  }
  return true;
}

}  // namespace

std::string full_fold_case(std::string_view text) {
  if (is_ascii(text)) return ascii_lower(text);
  // Most texts hold no letter that folds to several: folding code point by code point gives the
  // same for them, at a fraction of the full mapping's cost (the history search folds every row).
  std::string out;
  // "Straße" stops at "ß" with "stra" in `out`; that part is dropped and map_case folds the whole
  // text again, to "strasse".
  if (fold_simply(text, out, true)) return out;
  return map_case(text, &ucasemap_utf8FoldCase);
}

std::string fold_case(std::string_view text) {
  std::string out;
  // The result can be ignored: without the stop flag fold_simply always runs to the end.
  fold_simply(text, out, false);
  return out;
}

}  // namespace torvel
