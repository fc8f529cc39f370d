// The strict reader on its own: syntax texts, positions and how values are read.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/json/value.h"
#include "core/json/writer.h"

namespace torvel::json {
namespace {

// An equal number of closing brackets follows the opening ones: 2 gives `[[]]`, 0 gives an empty
// string. The count converts to an unsigned size, so a negative depth would throw
// std::length_error.
std::string nested_arrays(int depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// A rejected text with its complete message, position included. The comparison is exact, so
// rewording a reader message means changing the cases that carry it.
struct SyntaxCase {
  std::string text;
  std::string error;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of SyntaxCase. PrintToString shows line feeds and stray bytes as escapes instead of writing them
// raw to the log.
void PrintTo(const SyntaxCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.text);
}

class ReaderSyntax : public ::testing::TestWithParam<SyntaxCase> {};

// The fatal assertion comes first because the lines after it read an error, which exists only
// after a failed parse. Range faults and the nesting limit count as InvalidInput too, just like
// plain syntax faults.
TEST_P(ReaderSyntax, FailsWithTextAndPosition) {
  const auto& c = GetParam();
  auto value = parse(c.text);
  ASSERT_FALSE(value.has_value()) << "accepted: " << c.text;
  EXPECT_EQ(value.error().message, c.error) << "text: " << c.text;
  EXPECT_EQ(value.error().kind, ErrorKind::InvalidInput);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ReaderSyntax,
    ::testing::Values(
        // Empty or blank input ends where a value is wanted.
        SyntaxCase{"", "EOF while parsing a value at line 1 column 0"},
        SyntaxCase{"\n", "EOF while parsing a value at line 2 column 0"},
        SyntaxCase{"  \t\r\n  ", "EOF while parsing a value at line 2 column 2"},
        // A byte-order mark, a vertical tab or a no-break space is not white space.
        SyntaxCase{"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        SyntaxCase{"\v{}", "expected value at line 1 column 1"},
        SyntaxCase{"\xC2\xA0{}", "expected value at line 1 column 1"},
        // Raw control characters inside strings, tab and line feed included.
        SyntaxCase{"{\"a\":\"x\ty\"}",
                   "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
                   "column 8"},
        SyntaxCase{"\"a\nb\"",
                   "control character (\\u0000-\\u001F) found while parsing a string at line 2 "
                   "column 0"},
        // Anything after the value.
        SyntaxCase{"{} {}", "trailing characters at line 1 column 4"},
        SyntaxCase{"{}\n\f", "trailing characters at line 2 column 1"},
        SyntaxCase{"[1,2] x", "trailing characters at line 1 column 7"},
        SyntaxCase{"1x", "trailing characters at line 1 column 2"},
        // Numbers.
        SyntaxCase{"1e400", "number out of range at line 1 column 5"},
        SyntaxCase{"-1e400", "number out of range at line 1 column 6"},
        SyntaxCase{"[1e99999999999]", "number out of range at line 1 column 13"},
        SyntaxCase{"01", "invalid number at line 1 column 2"},
        SyntaxCase{"-", "EOF while parsing a value at line 1 column 1"},
        SyntaxCase{"-x", "invalid number at line 1 column 2"},
        SyntaxCase{"[-]", "invalid number at line 1 column 3"},
        SyntaxCase{"1.", "EOF while parsing a value at line 1 column 2"},
        SyntaxCase{"1.x", "invalid number at line 1 column 3"},
        SyntaxCase{"1e", "EOF while parsing a value at line 1 column 2"},
        SyntaxCase{"1e+", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"1ex", "invalid number at line 1 column 3"},
        SyntaxCase{".5", "expected value at line 1 column 1"},
        SyntaxCase{"+1", "expected value at line 1 column 1"},
        // Literals.
        SyntaxCase{"tru", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"trux", "expected ident at line 1 column 4"},
        SyntaxCase{"[nul]", "expected ident at line 1 column 5"},
        SyntaxCase{"True", "expected value at line 1 column 1"},
        // Strings and escapes.
        SyntaxCase{"\"abc", "EOF while parsing a string at line 1 column 4"},
        SyntaxCase{"\"\\x\"", "invalid escape at line 1 column 3"},
        SyntaxCase{"\"\\u12G4\"", "invalid escape at line 1 column 7"},
        SyntaxCase{"\"\\u12", "EOF while parsing a string at line 1 column 5"},
        SyntaxCase{"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        SyntaxCase{"\"\\uD800\"", "unexpected end of hex escape at line 1 column 8"},
        SyntaxCase{"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
        SyntaxCase{"\"\\uD800\\u0041\"",
                   "lone leading surrogate in hex escape at line 1 column 13"},
        SyntaxCase{"\"\xFF\"", "invalid unicode code point at line 1 column 3"},
        SyntaxCase{"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 5"},
        // Arrays.
        SyntaxCase{"[", "EOF while parsing a list at line 1 column 1"},
        SyntaxCase{"[1", "EOF while parsing a list at line 1 column 2"},
        SyntaxCase{"[1,", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"[1,]", "trailing comma at line 1 column 4"},
        SyntaxCase{"[1 2]", "expected `,` or `]` at line 1 column 4"},
        SyntaxCase{"[,1]", "expected value at line 1 column 2"},
        // Objects.
        SyntaxCase{"{", "EOF while parsing an object at line 1 column 1"},
        SyntaxCase{"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        SyntaxCase{"{\"a\":", "EOF while parsing a value at line 1 column 5"},
        SyntaxCase{"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        SyntaxCase{"{\"a\" 1}", "expected `:` at line 1 column 6"},
        SyntaxCase{"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        SyntaxCase{"{1:2}", "key must be a string at line 1 column 2"},
        SyntaxCase{"{,}", "key must be a string at line 1 column 2"},
        SyntaxCase{"{\"a\":1,}", "trailing comma at line 1 column 8"},
        SyntaxCase{"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
        // Nesting: 127 levels read, 128 and more fail at the bracket that goes too deep.
        SyntaxCase{nested_arrays(128), "recursion limit exceeded at line 1 column 128"},
        SyntaxCase{nested_arrays(129), "recursion limit exceeded at line 1 column 128"},
        SyntaxCase{std::string(200, '{'), "key must be a string at line 1 column 2"},
        // Line and column count bytes; a carriage return starts no line.
        SyntaxCase{"{\r\n  \"a\": x}", "expected value at line 2 column 8"},
        SyntaxCase{"[\"\xC3\xA9\", x]", "expected value at line 1 column 8"}));

// Together with the 128-level case above this pins the limit from both sides. Writing the value
// back shows that the whole nest was built, as a lost level would shorten the output by two
// brackets.
TEST(Reader, NestingJustBelowTheLimitIsRead) {
  auto value = parse(nested_arrays(127));
  ASSERT_TRUE(value.has_value()) << value.error().message;
  EXPECT_EQ(to_string(*value), nested_arrays(127));
}

// The text to read and the compact form expected back. They may differ, since blanks, escapes and
// number spellings are not kept: `1e2` comes back as `100.0`.
struct RoundTripCase {
  std::string text;
  std::string compact;
};

void PrintTo(const RoundTripCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.text);
}

class ReaderValues : public ::testing::TestWithParam<RoundTripCase> {};

// One comparison covers both halves: the reader has to store the right value and the writer has to
// spell it as expected.
TEST_P(ReaderValues, ReadsAndWritesBack) {
  const auto& c = GetParam();
  auto value = parse(c.text);
  ASSERT_TRUE(value.has_value()) << c.text << ": " << value.error().message;
  EXPECT_EQ(to_string(*value), c.compact);
}

// 18446744073709551615 is 2^64 - 1, so one more no longer fits u64 and is read as a float; the
// same happens one below -2^63 for i64. `-0` becomes a float because an integer has no negative
// zero. Numbers too small for a float go to zero with their sign kept, whereas numbers too large
// are refused in the syntax cases. A zero mantissa stays zero under a huge exponent, so
// `0e99999999999` must not be taken for an overflow.
INSTANTIATE_TEST_SUITE_P(
    Texts, ReaderValues,
    ::testing::Values(
        RoundTripCase{" {\"a\" : [1, -2, 0.5, \"x\", null, true, false, {}, []]}\r\n ",
                      "{\"a\":[1,-2,0.5,\"x\",null,true,false,{},[]]}"},
        // Integers stay exact over the whole u64 and i64 ranges; beyond them they are floats.
        RoundTripCase{"18446744073709551615", "18446744073709551615"},
        RoundTripCase{"18446744073709551616", "1.8446744073709552e+19"},
        RoundTripCase{"-9223372036854775808", "-9223372036854775808"},
        RoundTripCase{"-9223372036854775809", "-9.223372036854776e+18"},
        RoundTripCase{"-0", "-0.0"}, RoundTripCase{"1e2", "100.0"}, RoundTripCase{"1E+2", "100.0"},
        RoundTripCase{"0.2", "0.2"}, RoundTripCase{"1e-400", "0.0"},
        RoundTripCase{"-1e-99999999999", "-0.0"}, RoundTripCase{"0e99999999999", "0.0"},
        RoundTripCase{"123456789012345678901234567890", "1.2345678901234568e+29"},
        // Escapes are resolved; a surrogate pair gives one character above U+FFFF.
        RoundTripCase{R"("\"\\\/\b\f\n\r\t\u0041\u00e9")", R"("\"\\/\b\f\n\r\tAé")"},
        RoundTripCase{R"("\uD83D\uDE00")", "\"\xF0\x9F\x98\x80\""},
        RoundTripCase{"\"\xE2\x82\xAC\"", "\"\xE2\x82\xAC\""},
        // A repeated key keeps its first place and its last value.
        RoundTripCase{R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"}));

// The spelling picks the kind: plain digits are Unsigned, a leading minus gives Signed, and a
// fraction or exponent gives Float even for a whole number such as 7.0. `-0` is the exception
// among the integer spellings.
TEST(Reader, NumbersKeepTheirKind) {
  auto value = parse("[0, 7, -7, 7.0, -0, 1e1]");
  ASSERT_TRUE(value.has_value());
  const Array& items = value->as_array();
  EXPECT_EQ(items[0].type(), Type::Unsigned);
  EXPECT_EQ(items[1].type(), Type::Unsigned);
  EXPECT_EQ(items[2].type(), Type::Signed);
  EXPECT_EQ(items[2].as_i64(), -7);
  EXPECT_EQ(items[3].type(), Type::Float);
  EXPECT_EQ(items[4].type(), Type::Float);
  // Equality cannot tell -0.0 from 0.0, so the sign bit is read instead.
  EXPECT_TRUE(std::signbit(items[4].as_f64()));
  EXPECT_EQ(items[5].as_f64(), 10.0);
}

// Forty distinct keys come first, then k5 once more. The later value has to take over the slot of
// the earlier one without adding a member.
TEST(Reader, RepeatedKeysInLargeObjectsAreFolded) {
  std::string text = "{";
  for (int i = 0; i < 40; ++i)
    text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  // The loop leaves a comma after k39, and this member uses it up; a brace straight after the loop
  // would be a trailing comma fault.
  text += "\"k5\":\"last\"}";
  auto value = parse(text);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->as_object().size(), 40u);
  // Keys were added from k0 upwards, so index 5 is the place of the first k5; it now holds the
  // string instead of the number 5.
  EXPECT_EQ(value->as_object()[5].value, Value("last"));
}

}  // namespace
}  // namespace torvel::json
