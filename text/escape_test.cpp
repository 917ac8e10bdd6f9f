/*
 * Checks escape_controls against a table of inputs and their exact escaped forms, with one
 * generated test for each row. Each row's name becomes the test's name through the lambda given to
 * INSTANTIATE_TEST_SUITE_P. So names must stay unique and use only letters, digits and
 * underscores.
 */
#include "text/escape.h"

#include <gtest/gtest.h>

#include <string>

namespace pelloro {
namespace {

// One row: name labels the generated test, text is the input, and shown is the output expected
// byte for byte.
struct EscapeCase {
  const char* name;
  std::string text;
  std::string shown;
};

class EscapeControlsTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeControlsTest, KeepsOneLineAndEveryPrintableCharacter) {
  EXPECT_EQ(escape_controls(GetParam().text), GetParam().shown);
}

// In InvalidBytes, \xff cannot start a sequence and \xc3 is followed by a non-continuation byte.
// The final \xe2\x82 ends too early, so each of its bytes is escaped separately as \xe2 and then
// \x82.
INSTANTIATE_TEST_SUITE_P(
    Text, EscapeControlsTest,
    ::testing::Values(
        EscapeCase{"Plain", "OK   a -> b", "OK   a -> b"}, EscapeCase{"Empty", "", ""},
        EscapeCase{"LineEnds", "a\nOK   forged -> 1\r\tx", "a\\nOK   forged -> 1\\r\\tx"},
        EscapeCase{"Nul", std::string("a\0b", 3), "a\\x00b"},
        EscapeCase{"OtherC0", "\x01\x08\x0b\x0c\x1b[2J\x1f", "\\x01\\x08\\x0b\\x0c\\x1b[2J\\x1f"},
        EscapeCase{"Del", "\x7f", "\\x7f"},
        EscapeCase{"C1", "\xc2\x80\xc2\x85\xc2\x9b\xc2\x9f", "\\x80\\x85\\x9b\\x9f"},
        EscapeCase{"Separators", "\xe2\x80\xa8\xe2\x80\xa9", "\\u2028\\u2029"},
        // Printable characters stay as they are, the backslash and quotes included; so do
        // characters that the literal form escapes but that cannot break a line.
        EscapeCase{"BackslashAndQuotes", "C:\\x1b 'a' \"b\"", "C:\\x1b 'a' \"b\""},
        EscapeCase{"NonAscii", "caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80 \xe2\x80\x94",
                   "caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80 \xe2\x80\x94"},
        EscapeCase{"SpacesAndFormats", "\xc2\xa0\xc2\xad\xe2\x80\x8b\xe3\x80\x80",
                   "\xc2\xa0\xc2\xad\xe2\x80\x8b\xe3\x80\x80"},
        EscapeCase{"InvalidBytes", "a\xff\xc3(\xe2\x82", "a\\xff\\xc3(\\xe2\\x82"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace pelloro
