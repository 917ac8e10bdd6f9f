/*
 * Tests is_printable on whole texts through a parameterized table whose row names become test
 * names. It also tests is_white_space on two lists of code points, one expected to be space and
 * one not.
 */
#include "text/properties.h"

#include <gtest/gtest.h>

#include <string>

namespace pelloro {
namespace {

struct PrintableCase {
  const char* name;
  std::string text;
  bool printable;
};

class IsPrintableTest : public ::testing::TestWithParam<PrintableCase> {};

TEST_P(IsPrintableTest, RefusesOtherSeparatorsAndInvalidBytes) {
  EXPECT_EQ(is_printable(GetParam().text), GetParam().printable);
}

// NoBreakSpace is refused because only the ASCII space escapes the Zs rule. Empty passes because
// no character is checked.
INSTANTIATE_TEST_SUITE_P(
    Text, IsPrintableTest,
    ::testing::Values(PrintableCase{"Empty", "", true}, PrintableCase{"AsciiSpace", "a b", true},
                      PrintableCase{"Letters", "caf\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80", true},
                      PrintableCase{"Control", "a\x01", false},
                      PrintableCase{"NoBreakSpace", "\xc2\xa0", false},
                      PrintableCase{"Format", "\xe2\x80\x8b", false},
                      PrintableCase{"ParagraphSeparator", "\xe2\x80\xa9", false},
                      PrintableCase{"PrivateUse", "\xef\x9c\x80", false},
                      PrintableCase{"Unassigned", "\xef\xbf\xbf", false},
                      PrintableCase{"InvalidByte", "a\xff", false}),
    [](const auto& info) { return info.param.name; });

// Some of these pass through category Zs and the rest through a white-space, paragraph or segment
// bidi class.
TEST(IsWhiteSpaceTest, KnowsAsciiAndUnicodeSpaceButNotFormats) {
  for (const char32_t space : {U' ', U'\t', U'\n', U'\v', U'\f', U'\r', U'\x1c', U'\x1f', U'\x85',
                               U'\xa0', U'\u2028', U'\u3000'}) {
    // Streaming the value as a number names the code point that failed.
    EXPECT_TRUE(is_white_space(space)) << static_cast<unsigned>(space);
  }
  // The zero-width space and U+FEFF are format characters, which are neither in Zs nor in any of
  // the three bidi classes.
  for (const char32_t other : {U'a', U'\0', U'\x1b', U'\u200b', U'\ufeff'}) {
    EXPECT_FALSE(is_white_space(other)) << static_cast<unsigned>(other);
  }
}

}  // namespace
}  // namespace pelloro
