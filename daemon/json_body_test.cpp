/*
 * Checks write_json against parse_json_text. Each table case parses a JSON text, writes it,
 * compares the exact bytes with the expected body, and then checks that the body parses back to an
 * equal value. Two plain tests build values directly that the parser cannot produce: non-finite
 * doubles and a string holding an invalid byte.
 */
#include "daemon/json_body.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "daemon/json_text.h"

namespace pelloro {
namespace {

// One table row: name labels the instantiated test, json is the input text, and body is the exact
// text write_json must produce.
struct BodyCase {
  const char* name;
  const char* json;  // as the key map would hold it
  const char* body;
};

class WriteJsonTest : public ::testing::TestWithParam<BodyCase> {};

TEST_P(WriteJsonTest, WritesTheRequestForm) {
  const std::string body = write_json(parse_json_text(GetParam().json));
  EXPECT_EQ(body, GetParam().body);
  // What is sent reads back as what was written.
  EXPECT_EQ(parse_json_text(body), parse_json_text(GetParam().json));
}

INSTANTIATE_TEST_SUITE_P(
    Values, WriteJsonTest,
    ::testing::Values(
        BodyCase{"EmptyObject", "{}", "{}"}, BodyCase{"EmptyArray", "[ ]", "[]"},
        BodyCase{"Separators", R"({"params":{"a":1,"b":[1,2,{}]},"source":"key:<ctrl>+h"})",
                 R"({"params": {"a": 1, "b": [1, 2, {}]}, "source": "key:<ctrl>+h"})"},
        BodyCase{"MemberOrderKept", R"({"z": 1, "a": 2})", R"({"z": 1, "a": 2})"},
        BodyCase{"Literals", "[true, false, null]", "[true, false, null]"},
        BodyCase{"Escapes", R"(["q\"b\\s/\b\f\n\r\t"])", R"(["q\"b\\s/\b\f\n\r\t"])"},
        BodyCase{"OtherControls", R"(["\u0000\u001f\u007f"])", R"(["\u0000\u001f\u007f"])"},
        BodyCase{"NonAscii", "[\"caf\xc3\xa9\", \"\xe6\x97\xa5\"]", R"(["caf\u00e9", "\u65e5"])"},
        BodyCase{"AboveBmp", "\"\xf0\x9f\x98\x80\"", R"("\ud83d\ude00")"},
        BodyCase{"EscapedName", "{\"\xc3\xa9\\n\": 1}", R"({"\u00e9\n": 1})"},
        BodyCase{"Integers", "[7, -7, 0, 18446744073709551615, -9223372036854775808]",
                 "[7, -7, 0, 18446744073709551615, -9223372036854775808]"},
        BodyCase{"IntegersBeyond64Bits",
                 "[18446744073709551616, -9223372036854775809, 123456789012345678901234567890]",
                 "[18446744073709551616, -9223372036854775809, 123456789012345678901234567890]"},
        BodyCase{"Doubles", "[1e2, 1e16, 0.0001, 0.00001, 2.50, -0.0, 1.5e-5]",
                 "[100.0, 1e+16, 0.0001, 1e-05, 2.5, -0.0, 1.5e-05]"},
        BodyCase{"Nesting", R"({"a": [{"b": {"c": [[]]}}]})", R"({"a": [{"b": {"c": [[]]}}]})"}),
    [](const auto& info) { return info.param.name; });

// No round-trip check here, since these values cannot come out of parse_json_text.
TEST(WriteJsonTest, NonFiniteNumbersAsWords) {
  const Json value = Json::array({std::nan(""), std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity()});
  EXPECT_EQ(write_json(value), "[NaN, Infinity, -Infinity]");
}

TEST(WriteJsonTest, InvalidBytesBecomeReplacementCharacters) {
  EXPECT_EQ(write_json(Json("a\xff"
                            "b")),
            R"("a\ufffdb")");
}

}  // namespace
}  // namespace pelloro
