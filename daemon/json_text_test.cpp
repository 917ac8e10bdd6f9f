/*
 * Checks parse_json_text from the outside: a refused text must throw Error with exactly the
 * expected one-line description, and an accepted text must come back with the right kinds, member
 * order and exact digits. Refused texts run through one parameterized fixture instantiated twice,
 * once for UTF-8 faults and once for JSON faults. Separate tests cover the nesting limit, white
 * space, repeated members, member order, the three numeric kinds and integers kept as digits
 * beyond 64 bits. Each test calls the parser afresh and shares no state with another.
 */
#include "daemon/json_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "daemon/big_integer.h"

namespace pelloro {
namespace {

// The name becomes the suffix of the test name through the lambda at the end of each
// instantiation, so it must be a valid identifier and unique within that instantiation.
struct BadTextCase {
  const char* name;
  std::string bytes;
  std::string error;  // the whole description
};

class BadTextTest : public ::testing::TestWithParam<BadTextCase> {};

// Passes only if the call throws Error and what() matches byte for byte. A normal return reaches
// FAIL, and any other exception type escapes the catch, which gtest also counts as a failure.
TEST_P(BadTextTest, FailsWithWhatAndWhere) {
  try {
    parse_json_text(GetParam().bytes);
    FAIL() << "accepted";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), GetParam().error);
  }
}

// Positions here are byte offsets from 0, and the byte named is the lead byte of the faulty
// sequence, not the byte where the fault shows. For example, BadContinuation names 0xe2 at
// position 1 although the stray byte sits at 3. BeforeJsonErrors shows that the whole text is
// checked as UTF-8 before any JSON is read.
INSTANTIATE_TEST_SUITE_P(
    Utf8, BadTextTest,
    ::testing::Values(
        BadTextCase{"InvalidStart", "\"ab\xff\"",
                    "invalid UTF-8: byte 0xff at position 3: invalid start byte"},
        BadTextCase{"LoneContinuation", "[\x80]",
                    "invalid UTF-8: byte 0x80 at position 1: invalid start byte"},
        BadTextCase{"OverlongTwoBytes", "\"\xc0\xaf\"",
                    "invalid UTF-8: byte 0xc0 at position 1: overlong encoding"},
        BadTextCase{"OverlongThreeBytes", "\"\xe0\x80\xaf\"",
                    "invalid UTF-8: byte 0xe0 at position 1: overlong encoding"},
        BadTextCase{"OverlongFourBytes", "\"\xf0\x80\x80\xaf\"",
                    "invalid UTF-8: byte 0xf0 at position 1: overlong encoding"},
        BadTextCase{"Surrogate", "\"\xed\xa0\x80\"",
                    "invalid UTF-8: byte 0xed at position 1: encoded surrogate"},
        BadTextCase{"LastSurrogate", "\"\xed\xbf\xbf\"",
                    "invalid UTF-8: byte 0xed at position 1: encoded surrogate"},
        BadTextCase{"AboveUnicode", "\"\xf4\x90\x80\x80\"",
                    "invalid UTF-8: byte 0xf4 at position 1: code point above U+10FFFF"},
        BadTextCase{"F5Lead", "\"\xf5\x80\x80\x80\"",
                    "invalid UTF-8: byte 0xf5 at position 1: invalid start byte"},
        BadTextCase{"BadContinuation", "\"\xe2\x82x\"",
                    "invalid UTF-8: byte 0xe2 at position 1: invalid continuation byte"},
        BadTextCase{"Truncated", "\"\xe2\x82",
                    "invalid UTF-8: byte 0xe2 at position 1: unexpected end of data"},
        // The first bad byte is named, even when the JSON is broken earlier.
        BadTextCase{"BeforeJsonErrors", "}\xc3",
                    "invalid UTF-8: byte 0xc3 at position 1: unexpected end of data"}),
    [](const auto& info) { return info.param.name; });

// Lines and columns count from 1, and columns count code points. For example, in
// ColumnInCodePoints the second line gives space 1, quote 2, the accented letter 3, quote 4, space
// 5 and the digit 6, hence column 6. An excerpt is cut to its last 40 code points behind an
// ellipsis: 39 a's and the b. The NUL cases spell out their length because the constructor from a
// plain literal would stop at the first NUL. In NulAndJunkAfterValue the value fills columns 1 to
// 27, so the NUL is at 28. FaultBeforeNul shows that an earlier syntax error is reported instead
// of the NUL.
INSTANTIATE_TEST_SUITE_P(
    Json, BadTextTest,
    ::testing::Values(
        BadTextCase{"ByteOrderMark", "\xef\xbb\xbf{}",
                    "invalid JSON: unexpected byte-order mark at line 1, column 1"},
        BadTextCase{"Empty", "",
                    "invalid JSON: syntax error while parsing value - unexpected end of input; "
                    "expected '[', '{', or a literal at line 1, column 1"},
        BadTextCase{"WhiteSpaceAlone", " \n\t ",
                    "invalid JSON: syntax error while parsing value - unexpected end of input; "
                    "expected '[', '{', or a literal at line 2, column 3"},
        BadTextCase{"TrailingValue", "{} x",
                    "invalid JSON: syntax error while parsing value - invalid literal; last read: "
                    "'{} x'; expected end of input at line 1, column 4"},
        BadTextCase{"ColumnInCodePoints", "[\"é\",\n \"ü\" 1]",
                    "invalid JSON: syntax error while parsing array - unexpected number literal; "
                    "expected ']' at line 2, column 6"},
        BadTextCase{"CutCharacterCompleted", "[1, é]",
                    "invalid JSON: syntax error while parsing value - invalid literal; last read: "
                    "'1, é' at line 1, column 5"},
        BadTextCase{"LongTokenKeepsItsEnd", "\"" + std::string(100, 'a') + "b",
                    "invalid JSON: syntax error while parsing value - invalid string: missing "
                    "closing quote; last read: '…" +
                        std::string(39, 'a') + "b' at line 1, column 103"},
        BadTextCase{"NumberOverflow", "[1e400]",
                    "invalid JSON: number overflow parsing '1e400' at line 1, column 6"},
        BadTextCase{"NaNWord", "NaN",
                    "invalid JSON: syntax error while parsing value - invalid literal; last read: "
                    "'N' at line 1, column 1"},
        // A NUL byte is no end of the text: whatever follows the value is a fault.
        BadTextCase{"NulAndJunkAfterValue",
                    std::string("{\"bindings\": {\"<f1>\": \"a\"}}\0garbage", 35),
                    "invalid JSON: unexpected NUL byte at line 1, column 28"},
        BadTextCase{"NulAfterValue", std::string("{}\n \0", 5),
                    "invalid JSON: unexpected NUL byte at line 2, column 2"},
        BadTextCase{"NulEndsANumber", std::string("12\0", 3),
                    "invalid JSON: unexpected NUL byte at line 1, column 3"},
        BadTextCase{"NulAlone", std::string("\0", 1),
                    "invalid JSON: unexpected NUL byte at line 1, column 1"},
        BadTextCase{"NulInString", std::string("[\"a\0\"]", 6),
                    "invalid JSON: unexpected NUL byte at line 1, column 4"},
        BadTextCase{"NulInLiteral", std::string("tr\0ue", 5),
                    "invalid JSON: unexpected NUL byte at line 1, column 3"},
        BadTextCase{"FaultBeforeNul", std::string("[}\0", 3),
                    "invalid JSON: syntax error while parsing value - unexpected '}'; expected "
                    "'[', '{', or a literal at line 1, column 2"},
        BadTextCase{"LoneSurrogateEscape", "\"\\ud800\"",
                    "invalid JSON: syntax error while parsing value - invalid string: surrogate "
                    "U+D800..U+DBFF must be followed by U+DC00..U+DFFF; last read: '\"\\ud800\"' "
                    "at line 1, column 8"},
        // Refused inside a multi-byte character: the description quotes that character whole
        // and places the fault at its column, so it stays valid UTF-8 in a report line. A
        // first character whose lead byte is that of a byte-order mark stops the reader at its
        // second byte.
        BadTextCase{"StartsLikeByteOrderMark", "\xEF\xB5\xBB:",
                    "invalid JSON: syntax error while parsing value - invalid BOM; must be 0xEF "
                    "0xBB 0xBF if given; last read: '\xEF\xB5\xBB' at line 1, column 1"},
        BadTextCase{"ReplacementCharacterAlone", "\xEF\xBF\xBD",
                    "invalid JSON: syntax error while parsing value - invalid BOM; must be 0xEF "
                    "0xBB 0xBF if given; last read: '\xEF\xBF\xBD' at line 1, column 1"},
        BadTextCase{"CharacterAfterBracket", "[\xEF\xB5\xBB]",
                    "invalid JSON: syntax error while parsing value - invalid literal; last "
                    "read: '[\xEF\xB5\xBB' at line 1, column 2"}),
    [](const auto& info) { return info.param.name; });

// The limit is inclusive, and the reported place is the opener that would go one level too deep.
TEST(ParseJsonTextTest, RefusesNestingDeeperThanTheLimit) {
  // Exactly MAX_JSON_DEPTH nested arrays must still parse.
  const std::string ok = std::string(MAX_JSON_DEPTH, '[') + std::string(MAX_JSON_DEPTH, ']');
  EXPECT_NO_THROW(parse_json_text(ok));

  // Each level opened as {"k": [ ... so that strings holding brackets are skipped by the
  // locating scan.
  std::string deep = "\n";
  // Runs MAX_JSON_DEPTH + 1 times. Even i adds "[" (1 byte) and odd i adds an object opener with
  // key "[" (5 bytes), so each pair adds 6 bytes.
  for (std::size_t i = 0; i <= MAX_JSON_DEPTH; ++i) deep += i % 2 ? "{\"[\":" : "[";
  try {
    parse_json_text(deep);
    FAIL() << "accepted";
  } catch (const Error& e) {
    const std::size_t column = (MAX_JSON_DEPTH / 2) * 6 + 1;
    EXPECT_EQ(
        std::string(e.what()),
        "invalid JSON: nesting deeper than 512 levels at line 2, column " + std::to_string(column));
  }

  // A syntax error before the limit is reported as such.
  EXPECT_THROW(
      {
        try {
          // The '}' at column 2 is met long before the 10000 brackets could pass the limit, so the
          // syntax error must win.
          parse_json_text("[}" + std::string(10000, '['));
        } catch (const Error& e) {
          // Only a part of the text is checked here, and the whole text is printed on mismatch.
          EXPECT_NE(std::string(e.what()).find("unexpected '}'"), std::string::npos) << e.what();
          // Rethrows so that EXPECT_THROW also confirms that the exception type is Error.
          throw;
        }
      },
      Error);
}

// Covers every JSON white-space character around a scalar, plus null and an array of literals.
TEST(ParseJsonTextTest, ReadsAnyValueWithWhiteSpaceAround) {
  EXPECT_EQ(parse_json_text(" \t\r\n\"x\" \n"), Json("x"));
  EXPECT_EQ(parse_json_text("null"), Json(nullptr));
  EXPECT_EQ(parse_json_text("[true,false]"), Json::parse("[true,false]"));
  EXPECT_EQ(parse_json_text("\"\\u00e9\xc3\xa9\xf0\x9f\x98\x80\""),
            Json("\xc3\xa9\xc3\xa9\xf0\x9f\x98\x80"));
  // An escaped NUL is allowed inside a string and gives an embedded zero byte, unlike the raw NUL
  // refused in NulInString.
  EXPECT_EQ(parse_json_text("\"a\\u0000b\""), Json(std::string("a\0b", 3)));
}

// "a" stays first with value 3. Inside "b", the second "x" replaces a number with an array.
TEST(ParseJsonTextTest, RepeatedMemberKeepsLastValueInFirstPosition) {
  const Json value = parse_json_text(R"({"a": 1, "b": {"x": 1, "x": [2]}, "a": 3})");
  ASSERT_EQ(value.size(), 2u);
  EXPECT_EQ(value.begin().key(), "a");
  EXPECT_EQ(value["a"], Json(3));
  EXPECT_EQ(value["b"].dump(), R"({"x":[2]})");
}

// The dumped text must list members as z, a, m, so the Json kind in use must keep insertion order
// rather than sort keys.
TEST(ParseJsonTextTest, KeepsMemberOrder) {
  EXPECT_EQ(parse_json_text(R"({"z": 1, "a": 2, "m": 3})").dump(), R"({"z":1,"a":2,"m":3})");
}

struct NumberCase {
  const char* text;
  Json::value_t type;
  const char* dumped;
};

class NumberTest : public ::testing::TestWithParam<NumberCase> {};

// A non-negative integer becomes unsigned, a negative one signed, and any fraction or exponent
// gives a double even when the value is whole: "1e2" dumps as "100.0".
TEST_P(NumberTest, IntegersStayExactOthersAreDoubles) {
  const Json value = parse_json_text(GetParam().text);
  EXPECT_EQ(value.type(), GetParam().type);
  EXPECT_EQ(value.dump(), GetParam().dumped);
}

// Each 64-bit edge is included: INT64_MAX is read as unsigned, INT64_MIN as signed and UINT64_MAX
// as unsigned. "-0.0" keeps its sign.
INSTANTIATE_TEST_SUITE_P(
    Numbers, NumberTest,
    ::testing::Values(
        NumberCase{"7", Json::value_t::number_unsigned, "7"},
        NumberCase{"-7", Json::value_t::number_integer, "-7"},
        NumberCase{"1e2", Json::value_t::number_float, "100.0"},
        NumberCase{"7.0", Json::value_t::number_float, "7.0"},
        NumberCase{"9223372036854775807", Json::value_t::number_unsigned, "9223372036854775807"},
        NumberCase{"-9223372036854775808", Json::value_t::number_integer, "-9223372036854775808"},
        NumberCase{"18446744073709551615", Json::value_t::number_unsigned, "18446744073709551615"},
        NumberCase{"0.1", Json::value_t::number_float, "0.1"},
        NumberCase{"-0.0", Json::value_t::number_float, "-0.0"}));

struct BigIntegerCase {
  const char* name;
  std::string text;
  std::string digits;
};

// gtest prints a failing case by its name instead of the case's full text, which for Huge is 300
// digits.
void PrintTo(const BigIntegerCase& c, std::ostream* os) {
  *os << c.name;
}

class BigIntegerTest : public ::testing::TestWithParam<BigIntegerCase> {};

// Beyond the 64-bit kinds an integer is no double: its digits are kept as written.
TEST_P(BigIntegerTest, KeepsTheDigitsWritten) {
  // The number is wrapped inside an object and an array, to show that digits are kept at any
  // depth, not only at the top.
  const Json value = parse_json_text("{\"n\": [" + GetParam().text + "]}");
  const Json& number = value["n"][0];
  ASSERT_TRUE(is_big_integer(number)) << number.type_name();
  EXPECT_EQ(big_integer_digits(number), GetParam().digits);
  // json_type_name, which the error messages use, must still call a big integer a number.
  EXPECT_STREQ(json_type_name(number), "number");
}

// JustAboveUnsigned and JustBelowSigned sit one past UINT64_MAX and one past INT64_MIN.
INSTANTIATE_TEST_SUITE_P(
    Numbers, BigIntegerTest,
    ::testing::Values(
        BigIntegerCase{"JustAboveUnsigned", "18446744073709551616", "18446744073709551616"},
        BigIntegerCase{"JustBelowSigned", "-9223372036854775809", "-9223372036854775809"},
        BigIntegerCase{"Long", "123456789012345678901234567890", "123456789012345678901234567890"},
        BigIntegerCase{"LongNegative", "-99999999999999999999999", "-99999999999999999999999"},
        BigIntegerCase{"Huge", std::string(300, '9'), std::string(300, '9')}),
    [](const auto& info) { return info.param.name; });

// A fraction or exponent keeps a number a double even far beyond 64 bits; only plain integers
// become big integers.
TEST(BigIntegerTest, NumbersWithFractionOrExponentStayDoubles) {
  for (const char* text : {"123456789012345678901234567890.0", "1e30", "-1.5E+25"}) {
    const Json value = parse_json_text(text);
    EXPECT_TRUE(value.is_number_float()) << text;
  }
  // No mark can be forged from JSON text: a binary value never comes from it otherwise.
  EXPECT_FALSE(is_big_integer(parse_json_text("\"123456789012345678901234567890\"")));
  // A binary value built by hand carries no mark, so it is not taken for a big integer.
  EXPECT_FALSE(is_big_integer(Json::binary({'1', '2'})));
}

// Beyond the range of a double the reader refuses any number, an integer too: it is never
// read as another value.
TEST(BigIntegerTest, BeyondTheRangeOfADoubleIsRefused) {
  // 400 nines exceed the largest finite double, about 1.8e308. The excerpt keeps the last 40
  // digits, and column 401 is the last digit, since '[' is column 1.
  try {
    parse_json_text("[" + std::string(400, '9') + "]");
    FAIL() << "accepted";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "invalid JSON: number overflow parsing '…" +
                                         std::string(40, '9') + "' at line 1, column 401");
  }
}

}  // namespace
}  // namespace pelloro
