/*
 * Checks UTF-8 repair, decoding, encoding, counting, truncation, white space handling and case
 * mapping against byte-exact expected strings. Most tests walk a table of inputs and expected
 * values, streaming the input or tracing the code point so that a failing row can be told apart.
 * The helpers at the top build the replacement text that malformed bytes turn into, and the repair
 * and case mapping tables share it. Inputs are mostly written as hex escapes, because the exact
 * bytes, including malformed ones, are what is being tested.
 */
#include "core/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace torvel {
namespace {

// UTF-8 form of U+FFFD, the replacement character. It takes three bytes, so repairing a single bad
// byte makes a text two bytes longer.
const std::string kFffd = "\xEF\xBF\xBD";

// Builds the expected text for count replacements in a row; a count of zero gives an empty string.
std::string repeat_fffd(int count) {
  std::string out;
  for (int i = 0; i < count; ++i)
    out += kFffd;
  return out;
}

// A maximal subpart is the longest run of bytes that could still begin a well-formed sequence. E2
// 82 is such a run, so it yields one U+FFFD. In E0 80 80 the second byte may not follow E0, which
// needs A0 to BF there, so each of the three bytes is replaced on its own.
TEST(Utf8Lossy, ReplacesEachMaximalSubpartOnce) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // Some literals are split in two because a hex escape swallows every hex digit after it: "\x80"
  // written directly before "0123" would read as one oversized escape. The NUL case passes its
  // length of 3, since a std::string built from a plain literal would stop at the NUL.
  const std::vector<Case> cases = {
      {"plain ascii", "plain ascii"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"a\x80z", "a" + kFffd + "z"},         // lone continuation byte
      {"\xC0\xAF", repeat_fffd(2)},          // overlong lead: each byte alone
      {"\xE0\x80\x80", repeat_fffd(3)},      // overlong three-byte form
      {"\xED\xA0\x80", repeat_fffd(3)},      // encoded surrogate
      {"\xF4\x90\x80\x80", repeat_fffd(4)},  // past U+10FFFF
      {"\xF5\x80", repeat_fffd(2)},          // never a lead byte
      {"\xE2\x82", kFffd},                   // truncated: one for the prefix
      {"\xE2\x82z", kFffd + "z"},            // truncated before ASCII
      {"\xF0\x9F\x98", kFffd},               // truncated four-byte form
      {"\xF0\x9F\x98\xF0\x9F\x98\x80", kFffd + "\xF0\x9F\x98\x80"},
      {"\xFF\xFE", repeat_fffd(2)},
      {std::string("a\0b", 3), std::string("a\0b", 3)},  // NUL is valid
      {"0123456789abcdef\x80"
       "0123456789",
       "0123456789abcdef" + kFffd + "0123456789"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8_lossy(c.input), c.expected) << c.input;
    // A text is valid exactly when repair leaves it unchanged, so the table needs no separate
    // column for validity.
    EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected) << c.input;
    // Repaired text must itself be valid, whatever went in.
    EXPECT_TRUE(is_valid_utf8(utf8_lossy(c.input)));
  }
}

// The text holds one character of each encoded length, 1 + 2 + 3 + 4 = 10 bytes, so the forward
// walk visits offsets 0, 1, 3 and 6.
TEST(Utf8Decode, WalksForwardAndBackward) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a é € 😀
  const std::vector<char32_t> expected = {U'a', 0xE9, 0x20AC, 0x1F600};
  std::vector<char32_t> forward;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto decoded = decode_utf8(text, pos);
    // ASSERT leaves the test at the first invalid result, so the loop can't go on, perhaps without
    // end, on a length that means nothing.
    ASSERT_TRUE(decoded.valid);
    forward.push_back(decoded.code_point);
    // Encoding the code point again must give back the very bytes it was read from.
    EXPECT_EQ(encode_utf8(decoded.code_point), text.substr(pos, decoded.length));
    pos += decoded.length;
  }
  EXPECT_EQ(forward, expected);
  std::vector<char32_t> backward;
  for (std::size_t end = text.size(); end > 0;) {
    // The offset is the exclusive end of the character to read, so the walk back passes 10, 6, 3
    // and 1.
    const auto decoded = decode_utf8_before(text, end);
    ASSERT_TRUE(decoded.valid);
    // Inserting at the front turns the reverse walk back into text order, so both directions
    // compare with the same list.
    backward.insert(backward.begin(), decoded.code_point);
    end -= decoded.length;
  }
  EXPECT_EQ(backward, expected);
  // At the end of the text the length is 0, so a loop that only adds lengths would stand still
  // there; callers have to test the position themselves.
  EXPECT_EQ(decode_utf8(text, text.size()).length, 0u);
  // The stray continuation byte has no lead before it and must not be joined to the 'a'.
  EXPECT_FALSE(decode_utf8_before("a\x80", 2).valid);
}

// A surrogate and the first value past the Unicode range have no UTF-8 form and become U+FFFD. The
// other two values are the largest code points that fit four and two bytes.
TEST(Utf8Encode, ReplacesWhatCannotBeEncoded) {
  EXPECT_EQ(encode_utf8(0xD800), kFffd);
  EXPECT_EQ(encode_utf8(0x110000), kFffd);
  EXPECT_EQ(encode_utf8(0x10FFFF), "\xF4\x8F\xBF\xBF");
  EXPECT_EQ(encode_utf8(0x7FF), "\xDF\xBF");
}

TEST(Utf8Count, CountsCodePointsAndReplacements) {
  EXPECT_EQ(count_code_points(""), 0u);
  EXPECT_EQ(count_code_points("hello"), 5u);
  EXPECT_EQ(count_code_points("caf\xC3\xA9 \xF0\x9F\x98\x80"), 6u);
  // The cut-off prefix E2 82 counts once, then 'z', then the stray 80: three, the same number of
  // characters that repair would produce.
  EXPECT_EQ(count_code_points("\xE2\x82z\x80"), 3u);
}

// The euro sign fills bytes 2 to 4 of the five. Limits 3 and 4 fall inside it, so the cut moves
// back to 2 and leaves "ab"; the limit is a maximum in bytes, not in characters.
TEST(Utf8Truncate, NeverSplitsACharacter) {
  const std::string text = "ab\xE2\x82\xAC";  // a b €
  EXPECT_EQ(truncate_utf8(text, 10), text);
  EXPECT_EQ(truncate_utf8(text, 5), text);
  EXPECT_EQ(truncate_utf8(text, 4), "ab");
  EXPECT_EQ(truncate_utf8(text, 3), "ab");
  EXPECT_EQ(truncate_utf8(text, 0), "");
}

TEST(Trim, UsesTheUnicodeWhiteSpaceSet) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"  notepad ", "notepad"},
      {"\t\n\v\f\r x \r\n", "x"},
      {"\xC2\xA0nbsp\xE3\x80\x80", "nbsp"},  // U+00A0, U+3000
      {"\xE2\x80\xAF"
       "a b\xE2\x80\xA8",
       "a b"},                                         // U+202F, U+2028
      {"\xC2\x85next line\xE1\x9A\x80", "next line"},  // U+0085, U+1680
      {"\xE2\x80\x8Bzero width\xE2\x80\x8B", "\xE2\x80\x8Bzero width\xE2\x80\x8B"},  // U+200B stays
      {"   ", ""},
      {"", ""},
      {"\x80 x \x80", "\x80 x \x80"},  // invalid bytes are not white space
  };
  for (const Case& c : cases)
    EXPECT_EQ(trim(c.input), c.expected) << c.input;
  // The one-sided forms leave the white space at the other end alone.
  EXPECT_EQ(trim_start("  a  "), "a  ");
  EXPECT_EQ(trim_end("  a  "), "  a");
}

TEST(Text, TrimsAndCollapsesUnicodeWhiteSpace) {
  EXPECT_EQ(trim("\u2003 a b \u205f\t"), "a b");
  EXPECT_EQ(trim("   "), "");
  // The run of space, U+00A0 and two more spaces becomes one ASCII space, while runs at either end
  // vanish.
  EXPECT_EQ(collapse_white_space("  two \u00a0  words\n"), "two words");
  EXPECT_EQ(collapse_white_space("\u3000"), "");
  // Text that is not valid UTF-8 is kept, not mistaken for white space.
  EXPECT_EQ(trim("\xa0x\xc2"), "\xa0x\xc2");
  // A0 is a no-break space only as the pair C2 A0. Here the two bytes stand apart, so both stay
  // and only the outer ASCII spaces go.
  EXPECT_EQ(collapse_white_space(" \xa0 x\xc2 "), "\xa0 x\xc2");
  // An overlong encoding of a space is not a space.
  EXPECT_EQ(collapse_white_space("a\xc0\xa0"
                                 "b"),
            "a\xc0\xa0"
            "b");
}

// The characters '@', '[', '`' and '{' sit directly beside the letter ranges and catch a bound
// that is off by one. Bytes above 7F pass through, so É keeps its case.
TEST(AsciiCase, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(ascii_lower("Vocabulary \xC3\x89 [Z]@"), "vocabulary \xC3\x89 [z]@");
  EXPECT_EQ(ascii_upper("cuda_path \xC3\xA9 {a}`"), "CUDA_PATH \xC3\xA9 {A}`");
  EXPECT_TRUE(equals_ignore_ascii_case("ParaKEET", "parakeet"));
  EXPECT_FALSE(equals_ignore_ascii_case("\xC3\x89", "\xC3\xA9"));  // not ASCII: exact
  EXPECT_FALSE(equals_ignore_ascii_case("local", "locals"));
  // These two differ only in bit 0x20, just as a letter pair does, so a comparison that merely
  // ignores that bit would wrongly call them equal.
  EXPECT_FALSE(equals_ignore_ascii_case("@", "`"));  // neighbours of the letter ranges
}

TEST(Properties, MatchUnicode) {
  struct Case {
    char32_t cp;
    bool alphabetic, numeric, upper, lower, punct, space;
  };
  const Case cases[] = {
      {U'a', true, false, false, true, false, false},
      {U'Z', true, false, true, false, false, false},
      {U'5', false, true, false, false, false, false},
      {U' ', false, false, false, false, false, true},
      {U'.', false, false, false, false, true, false},
      {U'-', false, false, false, false, true, false},
      {U'$', false, false, false, false, false, false},   // a symbol, not punctuation
      {0xE9, true, false, false, true, false, false},     // é
      {0x0130, true, false, true, false, false, false},   // İ
      {0x00BD, false, true, false, false, false, false},  // ½
      {0x0663, false, true, false, false, false, false},  // Arabic-Indic three
      {0x4E2D, true, false, false, false, false, false},  // 中
      {0x00BF, false, false, false, false, true, false},  // ¿
      {0x2014, false, false, false, false, true, false},  // em dash
      {0x3000, false, false, false, false, false, true},
      {0x00AA, true, false, false, true, false, false},  // ª: Lowercase property, category Lo
  };
  for (const Case& c : cases) {
    // Adds the code point, in decimal, to each failure message inside this iteration.
    SCOPED_TRACE(static_cast<unsigned>(c.cp));
    EXPECT_EQ(is_alphabetic(c.cp), c.alphabetic);
    EXPECT_EQ(is_numeric(c.cp), c.numeric);
    // Alphanumeric has no column of its own: it must be the union of the two before it.
    EXPECT_EQ(is_alphanumeric(c.cp), c.alphabetic || c.numeric);
    EXPECT_EQ(is_uppercase(c.cp), c.upper);
    EXPECT_EQ(is_lowercase(c.cp), c.lower);
    EXPECT_EQ(is_punctuation(c.cp), c.punct);
    EXPECT_EQ(is_whitespace(c.cp), c.space);
  }
}

// The single code point forms map one to one, so a letter whose full mapping is longer, such as ẞ
// to "ss", takes its simple mapping here.
TEST(CaseMapping, SingleCodePoints) {
  EXPECT_EQ(to_lower(U'A'), U'a');
  EXPECT_EQ(to_upper(U'a'), U'A');
  EXPECT_EQ(to_lower(char32_t{0xC9}), char32_t{0xE9});     // É → é
  EXPECT_EQ(to_upper(char32_t{0x3C3}), char32_t{0x3A3});   // σ → Σ
  EXPECT_EQ(fold_case(char32_t{0x3C2}), char32_t{0x3C3});  // final sigma folds to σ
  EXPECT_EQ(fold_case(char32_t{0x1E9E}), char32_t{0xDF});  // ẞ → ß (simple folding)
  EXPECT_EQ(to_lower(U'1'), U'1');
}

// The string forms may change the length of the text and look at context: a capital sigma that
// ends a word lowers to ς, yet folds to σ. Malformed bytes come out as U+FFFD, as in the last row.
TEST(CaseMapping, WholeTexts) {
  struct Case {
    std::string input, lower, upper, folded;
  };
  const std::vector<Case> cases = {
      {"Hello World", "hello world", "HELLO WORLD", "hello world"},
      {"Caf\xC3\xA9", "caf\xC3\xA9", "CAF\xC3\x89", "caf\xC3\xA9"},
      // ß uppercases to SS in full mapping; simple folding keeps ß.
      {"stra\xC3\x9F"
       "e",
       "stra\xC3\x9F"
       "e",
       "STRASSE",
       "stra\xC3\x9F"
       "e"},
      // ΟΔΟΣ: final sigma in lower case.
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82",
       "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83"},
      {"", "", "", ""},
      {"A\x80", "a" + kFffd, "A" + kFffd, "a" + kFffd},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_lower(c.input), c.lower) << c.input;
    EXPECT_EQ(to_upper(c.input), c.upper) << c.input;
    EXPECT_EQ(fold_case(c.input), c.folded) << c.input;
  }
  // After 5000 ASCII letters the two-byte É must still be mapped, so a fast path for ASCII may
  // neither drop nor skip what follows it.
  const std::string long_text(5000, 'A');
  EXPECT_EQ(to_lower(long_text + "\xC3\x89"), std::string(5000, 'a') + "\xC3\xA9");
}

// Unlike fold_case, which keeps ß, full_fold_case may expand a letter: "Straße" and "STRAẞE" both
// become "strasse" and so compare equal.
TEST(CaseMapping, FullFolding) {
  struct Case {
    std::string input, folded;
  };
  const std::vector<Case> cases = {
      {"Hello World", "hello world"},
      {"Café au lait with Émile", "café au lait with émile"},
      {"Привет, МИР. Ещё", "привет, мир. ещё"},
      {"Ωμέγα και ΣΊΣΥΦΟΣ", "ωμέγα και σίσυφοσ"},
      {"σίσυφος", "σίσυφοσ"},  // final sigma folds to σ
      {"Straße", "strasse"},
      {"STRAẞE", "strasse"},
      {"ﬁle", "file"},
      {"Привет, Straße", "привет, strasse"},     // one letter that folds to two, after others
      {"\xCE\x90", "\xCE\xB9\xCC\x88\xCC\x81"},  // ΐ: three code points
      {"\xC4\xB0", "i\xCC\x87"},                 // İ: i and a combining dot
      {"\xE1\xBE\x88", "\xE1\xBC\x80\xCE\xB9"},  // ᾈ: ἀ and iota
      {"", ""},
      {"A\x80", "a" + kFffd},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(full_fold_case(c.input), c.folded) << c.input;
    // Folding a folded text must change nothing, otherwise stored folded keys would stop matching
    // once folded again.
    EXPECT_EQ(full_fold_case(c.folded), c.folded) << c.input;
  }
}

}  // namespace
}  // namespace torvel
