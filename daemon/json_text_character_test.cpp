// A JSON text refused inside a multi-byte character: the description quotes that character
// whole and places the fault at its column, so it stays valid UTF-8 in a report line.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "daemon/json_text.h"

namespace pelloro {
namespace {

struct CharacterCase {
  const char* name;
  std::string text;
  std::string description;
};

void PrintTo(const CharacterCase& c, std::ostream* os) {
  *os << c.name;
}

class FaultInCharacterTest : public ::testing::TestWithParam<CharacterCase> {};

TEST_P(FaultInCharacterTest, QuotesWholeCharacterAtItsColumn) {
  try {
    parse_json_text(GetParam().text);
    FAIL() << "accepted";
  } catch (const Error& error) {
    EXPECT_EQ(error.what(), GetParam().description);
  }
}

// A first character whose lead byte is that of a byte-order mark stops the reader at its
// second byte.
INSTANTIATE_TEST_SUITE_P(
    JsonText, FaultInCharacterTest,
    ::testing::Values(
        CharacterCase{"StartsLikeByteOrderMark", "\xEF\xB5\xBB:",
                      "invalid JSON: syntax error while parsing value - invalid BOM; must be 0xEF "
                      "0xBB 0xBF if given; last read: '\xEF\xB5\xBB' at line 1, column 1"},
        CharacterCase{"ReplacementCharacterAlone", "\xEF\xBF\xBD",
                      "invalid JSON: syntax error while parsing value - invalid BOM; must be 0xEF "
                      "0xBB 0xBF if given; last read: '\xEF\xBF\xBD' at line 1, column 1"},
        CharacterCase{"CharacterAfterBracket", "[\xEF\xB5\xBB]",
                      "invalid JSON: syntax error while parsing value - invalid literal; last "
                      "read: '[\xEF\xB5\xBB' at line 1, column 2"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelloro
