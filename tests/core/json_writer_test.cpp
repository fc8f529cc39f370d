// The JSON writer: float digits, escapes, integer ranges and the two layouts.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "core/json/float_format.h"
#include "core/json/value.h"
#include "core/json/writer.h"

namespace torvel::json {
namespace {

// Pins the exact text that the JSON writer and its float formatters produce. The float tests run
// tables of values through `format_f64` and `format_f32`, while the writer tests append to a
// caller-owned string through chained calls and compare the whole result. Callers issue only keys,
// values and matching begin/end calls; commas, colons, line breaks and indentation come from the
// writer. The last test goes through `parse` instead and serialises the resulting value in both
// layouts.
struct F64Case {
  double value;
  const char* text;
};

TEST(FloatFormat, DoublesUseShortestDigitsAndTheirPositionalRange) {
  // Decimal exponents from -5 to 15 are written positionally, anything outside with an exponent.
  // 9999999999999998.0 is the closest double below 1e16, so it and 1e16 pin the upper switch from
  // both sides. Infinities and NaN become null because JSON has no number for them.
  const F64Case cases[] = {
      {0.2, "0.2"},
      {1.0, "1.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {160.0, "160.0"},
      {1500.0, "1500.0"},
      {0.25, "0.25"},
      {0.001, "0.001"},
      {1e-5, "0.00001"},  // lowest positional exponent
      {1.5e-5, "0.000015"},
      {1e-6, "1e-6"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},  // highest positional exponent
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e+16"},
      {1e20, "1e+20"},
      {18446744073709551616.0, "1.8446744073709552e+19"},
      {-2.5e300, "-2.5e+300"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(format_f64(c.value), c.text) << c.text;
}

struct F32Case {
  float value;
  const char* text;
};

TEST(FloatFormat, FloatsUseTheirOwnDigitsAndRange) {
  // The positional range here is -6 to 12, so 1e-6 is written out as a float but not as a double.
  // Widening to double before formatting would expose digits the float never had.
  const F32Case cases[] = {
      {0.2f, "0.2"},  // not 0.20000000298023224
      {1.0f, "1.0"},
      {0.5f, "0.5"},
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {86.36364f, "86.36364"},
      {0.1f, "0.1"},
      {1e-6f, "0.000001"},  // lowest positional exponent
      {1.5e-6f, "0.0000015"},
      {1e-7f, "1e-7"},
      {1e12f, "1000000000000.0"},  // highest positional exponent
      {1e13f, "1e+13"},
      {16777216.0f, "16777216.0"},
      {std::numeric_limits<float>::max(), "3.4028235e+38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {std::numeric_limits<float>::infinity(), "null"},
      {std::nanf(""), "null"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(format_f32(c.value), c.text) << c.text;
}

TEST(Writer, EscapesControlsQuotesAndBackslashesOnly) {
  std::string out;
  Writer(out).string("line\nquote\"tab\tback\\\x01\x1b\b\f\r/\x7f\xC3\xA9");
  // In the raw literal `\n` is a backslash and a letter; the second, ordinary literal holds the
  // bytes that must pass through unescaped: DEL and the UTF-8 pair.
  EXPECT_EQ(out, R"("line\nquote\"tab\tback\\\u0001\u001b\b\f\r/)"
                 "\x7f\xC3\xA9\"");
}

TEST(Writer, IntegersAreExactAcrossTheirRanges) {
  std::string out;
  Writer w(out);
  w.begin_array();
  // The magnitude of a signed minimum does not fit its own type, so negating before printing
  // digits would overflow.
  w.number(std::numeric_limits<std::int64_t>::min());
  w.number(std::numeric_limits<std::uint64_t>::max());
  w.number(std::numeric_limits<Int128>::min());
  w.number(std::numeric_limits<UInt128>::max());
  w.number(0);
  w.number(-1);
  w.end_array();
  EXPECT_EQ(out,
            "[-9223372036854775808,18446744073709551615,"
            "-170141183460469231731687303715884105728,"
            "340282366920938463463374607431768211455,0,-1]");
}

TEST(Writer, CompactRecordLine) {
  std::string out;
  Writer w(out);
  w.begin_object();
  w.key("ok").boolean(true);
  w.key("output").string("");
  w.key("error").null();
  w.end_object();
  EXPECT_EQ(out, R"({"ok":true,"output":"","error":null})");
  EXPECT_EQ(out.size(), 36u);
}

TEST(Writer, PrettyLayoutPutsEachMemberOnItsOwnLine) {
  std::string out;
  Writer w(out, Style::Pretty);
  w.begin_object();
  w.key("a").number(1);
  // The empty object stays `{}` on one line even inside an expanded array.
  w.key("b").begin_array().boolean(true).begin_object().end_object().f32(0.5f).end_array();
  w.key("c").begin_array().end_array();
  w.key("d").begin_object().key("e").null().end_object();
  w.end_object();
  EXPECT_EQ(out,
            "{\n"
            "  \"a\": 1,\n"
            "  \"b\": [\n"
            "    true,\n"
            "    {},\n"
            "    0.5\n"
            "  ],\n"
            "  \"c\": [],\n"
            "  \"d\": {\n"
            "    \"e\": null\n"
            "  }\n"
            "}");
}

TEST(Writer, PrettyWriterCanStartInsideAnotherDocument) {
  std::string out;
  // Starting at depth 1 puts elements at two levels (4 spaces) and the closing bracket at one (2
  // spaces); the opening bracket gets no indent.
  Writer w(out, Style::Pretty, 1);
  w.begin_array().number(1).end_array();
  EXPECT_EQ(out, "[\n    1\n  ]");
}

TEST(Writer, GenericValuesCanBeWrittenWithSortedKeys) {
  auto value = parse(R"({"b":1,"a":{"z":[],"y":{}},"B":2,"\u00e9":3})");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(to_string(*value), R"({"b":1,"a":{"z":[],"y":{}},"B":2,"é":3})");
  // Sorting follows byte values, B (0x42), a (0x61), b (0x62), then é (0xC3...), and reaches
  // nested objects, where y moves ahead of z.
  EXPECT_EQ(to_pretty_string(*value, /*sort_keys=*/true),
            "{\n"
            "  \"B\": 2,\n"
            "  \"a\": {\n"
            "    \"y\": {},\n"
            "    \"z\": []\n"
            "  },\n"
            "  \"b\": 1,\n"
            "  \"\xC3\xA9\": 3\n"
            "}");
}

}  // namespace
}  // namespace torvel::json
