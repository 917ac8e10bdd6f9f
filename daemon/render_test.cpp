/*
 * Checks render.h through tables of cases. They cover the truth rule of is_set, the layout
 * thresholds of format_double, and how render fills a field. They also cover how literal quotes
 * and escapes strings both alone and inside containers, integers beyond 64 bits, and the
 * code-point width used by pad_right.
 */
#include "daemon/render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "daemon/json_text.h"

namespace pelloro {
namespace {

// One JSON text and whether is_set should take it as set.
struct TruthCase {
  const char* json;
  bool set;
};

class TruthRuleTest : public ::testing::TestWithParam<TruthCase> {};

TEST_P(TruthRuleTest, DecidesSet) {
  const Json value = Json::parse(GetParam().json);
  EXPECT_EQ(is_set(&value), GetParam().set) << GetParam().json;
}

// The strings "false" and "0" and the containers that hold only unset items are all set: only
// emptiness counts, not content. 18446744073709551615 reaches the unsigned branch.
INSTANTIATE_TEST_SUITE_P(
    Values, TruthRuleTest,
    ::testing::Values(TruthCase{"false", false}, TruthCase{"null", false}, TruthCase{"0", false},
                      TruthCase{"-0", false}, TruthCase{"0.0", false}, TruthCase{"-0.0", false},
                      TruthCase{"\"\"", false}, TruthCase{"[]", false}, TruthCase{"{}", false},
                      TruthCase{"true", true}, TruthCase{"1", true}, TruthCase{"-1", true},
                      TruthCase{"0.5", true}, TruthCase{"18446744073709551615", true},
                      TruthCase{"\"false\"", true}, TruthCase{"\"0\"", true},
                      TruthCase{"[0]", true}, TruthCase{"{\"\": null}", true}));

// NaN compares unequal to 0.0, so is_set takes it as set.
TEST(TruthRuleTest, MissingAndNonFiniteValues) {
  EXPECT_FALSE(is_set(nullptr));
  const Json nan = std::nan("");
  EXPECT_TRUE(is_set(&nan));
}

struct DoubleCase {
  double value;
  const char* text;
};

class FormatDoubleTest : public ::testing::TestWithParam<DoubleCase> {};

TEST_P(FormatDoubleTest, ShortestRoundTrip) {
  EXPECT_EQ(format_double(GetParam().value), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, FormatDoubleTest,
    ::testing::Values(DoubleCase{1.0, "1.0"}, DoubleCase{0.1, "0.1"}, DoubleCase{100.0, "100.0"},
                      DoubleCase{-2.5, "-2.5"}, DoubleCase{0.0, "0.0"}, DoubleCase{-0.0, "-0.0"},
                      DoubleCase{1e16, "1e+16"}, DoubleCase{1.5e-5, "1.5e-05"},
                      DoubleCase{1e-5, "1e-05"}, DoubleCase{0.0001, "0.0001"},
                      DoubleCase{0.00012345, "0.00012345"}, DoubleCase{123456789.0, "123456789.0"},
                      DoubleCase{1e100, "1e+100"},
                      DoubleCase{1234567890123456.0, "1234567890123456.0"},
                      DoubleCase{9999999999999998.0, "9999999999999998.0"},
                      DoubleCase{12345678901234567.0, "1.2345678901234568e+16"},
                      DoubleCase{0.1 + 0.2, "0.30000000000000004"}, DoubleCase{1.5e300, "1.5e+300"},
                      DoubleCase{-1e-300, "-1e-300"}, DoubleCase{5e-324, "5e-324"},
                      DoubleCase{1.7976931348623157e308, "1.7976931348623157e+308"},
                      DoubleCase{123.456, "123.456"},
                      DoubleCase{std::numeric_limits<double>::infinity(), "inf"},
                      DoubleCase{-std::numeric_limits<double>::infinity(), "-inf"},
                      DoubleCase{std::nan(""), "nan"}));

// `name` becomes the test name through the lambda passed to the instantiation.
struct RenderCase {
  const char* name;
  Json value;
  std::string text;
};

class RenderTest : public ::testing::TestWithParam<RenderCase> {};

TEST_P(RenderTest, FillsAField) {
  EXPECT_EQ(render(GetParam().value), GetParam().text);
}

// StringBare shows a top-level string returned with its quotes, newline and backslash untouched,
// while Array and Object show nested values in literal form.
INSTANTIATE_TEST_SUITE_P(
    Values, RenderTest,
    ::testing::Values(RenderCase{"StringBare", "it's \"x\"\n\\", "it's \"x\"\n\\"},
                      RenderCase{"Null", nullptr, "None"}, RenderCase{"True", true, "True"},
                      RenderCase{"False", false, "False"}, RenderCase{"Integer", 42, "42"},
                      RenderCase{"Negative", -7, "-7"},
                      RenderCase{"Unsigned", Json(18446744073709551615ull), "18446744073709551615"},
                      RenderCase{"Double", 100.0, "100.0"},
                      RenderCase{"Array", Json::parse(R"([1, "a", null, true, 2.5, []])"),
                                 "[1, 'a', None, True, 2.5, []]"},
                      RenderCase{"Object", Json::parse(R"({"k": 1, "n": {"x": [false]}, "e": {}})"),
                                 "{'k': 1, 'n': {'x': [False]}, 'e': {}}"},
                      RenderCase{"EmptyString", "", ""}),
    [](const auto& info) { return info.param.name; });

// A null pointer stands for a missing member, but a present string still renders bare.
TEST(RenderTest, MissingMemberIsNone) {
  EXPECT_EQ(render(nullptr), "None");
  const Json value = "x";
  EXPECT_EQ(render(&value), "x");
}

struct LiteralCase {
  const char* name;
  std::string text;
  std::string literal;
};

class LiteralTest : public ::testing::TestWithParam<LiteralCase> {};

TEST_P(LiteralTest, QuotesAndEscapes) {
  EXPECT_EQ(literal(Json(GetParam().text)), GetParam().literal);
  // Inside a container the same form is used, for names and values alike.
  EXPECT_EQ(render(Json::object({{GetParam().text, Json::array({GetParam().text})}})),
            "{" + GetParam().literal + ": [" + GetParam().literal + "]}");
}

INSTANTIATE_TEST_SUITE_P(
    Strings, LiteralTest,
    ::testing::Values(LiteralCase{"Plain", "abc", "'abc'"}, LiteralCase{"Empty", "", "''"},
                      LiteralCase{"SingleQuote", "it's", "\"it's\""},
                      LiteralCase{"DoubleQuote", "say \"hi\"", "'say \"hi\"'"},
                      LiteralCase{"BothQuotes", "it's \"x\"", "'it\\'s \"x\"'"},
                      LiteralCase{"Backslash", "a\\b", "'a\\\\b'"},
                      LiteralCase{"QuoteAndBackslash", "\\'", "\"\\\\'\""},
                      LiteralCase{"LineEnds", "a\nb\rc\td", "'a\\nb\\rc\\td'"},
                      LiteralCase{"Controls", std::string("\0\x01\x1b\x7f", 4),
                                  "'\\x00\\x01\\x1b\\x7f'"},
                      LiteralCase{"FormFeed", "\f\b", "'\\x0c\\x08'"},
                      LiteralCase{"PrintableLatin", "caf\xc3\xa9", "'caf\xc3\xa9'"},
                      LiteralCase{"Latin1Control", "\xc2\x85", "'\\x85'"},
                      LiteralCase{"NoBreakSpace", "\xc2\xa0", "'\\xa0'"},
                      LiteralCase{"SoftHyphen", "\xc2\xad", "'\\xad'"},
                      LiteralCase{"ZeroWidthSpace", "\xe2\x80\x8b", "'\\u200b'"},
                      LiteralCase{"LineSeparator", "\xe2\x80\xa8", "'\\u2028'"},
                      LiteralCase{"PrivateUse", "\xef\x9c\x80", "'\\uf700'"},
                      LiteralCase{"Unassigned", "\xef\xbf\xbf", "'\\uffff'"},
                      LiteralCase{"Emoji", "\xf0\x9f\x98\x80", "'\xf0\x9f\x98\x80'"},
                      LiteralCase{"Cjk", "\xe6\x97\xa5", "'\xe6\x97\xa5'"},
                      LiteralCase{"TagCharacter", "\xf3\xa0\x80\x81", "'\\U000e0001'"},
                      LiteralCase{"InvalidByte", "a\xff", "'a\\xff'"}),
    [](const auto& info) { return info.param.name; });

// For values other than strings, literal gives what render gives: 1e2 parses as a float and so
// shows as 100.0, and 1e16 takes exponent form.
TEST(LiteralTest, OtherValuesAsRendered) {
  EXPECT_EQ(literal(nullptr), "None");
  EXPECT_EQ(literal(true), "True");
  EXPECT_EQ(literal(Json::parse("1e2")), "100.0");
  EXPECT_EQ(literal(Json::parse("1e16")), "1e+16");
  EXPECT_EQ(literal(-3), "-3");
}

// parse_json_text keeps integers beyond 64 bits, and they print as written with their sign, also
// inside arrays and objects. 18446744073709551616 is one past the unsigned 64-bit maximum.
TEST(RenderTest, IntegersBeyond64BitsShowTheirDigits) {
  const std::string big = "123456789012345678901234567890";
  EXPECT_EQ(render(parse_json_text(big)), big);
  EXPECT_EQ(render(parse_json_text("[-" + big + ", {\"n\": 18446744073709551616}]")),
            "[-" + big + ", {'n': 18446744073709551616}]");
  const Json value = parse_json_text(big);
  EXPECT_TRUE(is_set(&value));
}

struct PadCase {
  std::string text;
  std::size_t width;
  std::string padded;
};

class PadRightTest : public ::testing::TestWithParam<PadCase> {};

TEST_P(PadRightTest, CountsCodePointsAndNeverCuts) {
  EXPECT_EQ(pad_right(GetParam().text, GetParam().width), GetParam().padded);
}

// The five-byte third text holds three code points and gets two blanks, and the four-byte text is
// one code point and gets one. Any text at or over the width, even far over, comes back whole.
INSTANTIATE_TEST_SUITE_P(Text, PadRightTest,
                         ::testing::Values(PadCase{"ab", 5, "ab   "}, PadCase{"", 3, "   "},
                                           PadCase{"\xc3\xa9t\xc3\xa9", 5, "\xc3\xa9t\xc3\xa9  "},
                                           PadCase{"\xf0\x9f\x98\x80", 2, "\xf0\x9f\x98\x80 "},
                                           PadCase{"abcdef", 3, "abcdef"}, PadCase{"abc", 3, "abc"},
                                           PadCase{std::string(40, 'x'), 36,
                                                   std::string(40, 'x')}));

}  // namespace
}  // namespace pelloro
