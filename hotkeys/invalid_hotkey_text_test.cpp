// The description of an invalid hotkey string is its offending text whole, also when that
// text holds a NUL character (a key map can write one as \u0000).
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "hotkeys/hotkey_backend.h"
#include "hotkeys/parser.h"

namespace pelloro::hotkeys {
namespace {

using namespace std::string_literals;

struct NulCase {
  const char* name;
  std::string hotkey;
  std::string description;
};

void PrintTo(const NulCase& c, std::ostream* os) {
  *os << c.name;
}

class NulInHotkeyTest : public ::testing::TestWithParam<NulCase> {};

TEST_P(NulInHotkeyTest, ParserKeepsWholeText) {
  try {
    parse_hotkey(GetParam().hotkey);
    FAIL() << "accepted";
  } catch (const InvalidHotkey& error) {
    EXPECT_EQ(error.text(), GetParam().description);
  }
}

TEST_P(NulInHotkeyTest, CheckReportsWholeText) {
  const HotkeyBackend backend(nullptr);
  EXPECT_EQ(backend.check(GetParam().hotkey), GetParam().description);
}

INSTANTIATE_TEST_SUITE_P(Parser, NulInHotkeyTest,
                         ::testing::Values(NulCase{"PartOfNulsAlone", "\0\0\0"s, "\0\0\0"s},
                                           NulCase{"PartWithNulInside", "<ctrl>+x\0y"s, "x\0y"s},
                                           NulCase{"BracketedNameWithNul", "<f1\0>+a"s, "<f1\0>"s},
                                           NulCase{"RepeatedKeysAroundNul", "a+\0+A"s, "a+\0+A"s},
                                           NulCase{"NothingAfterLastCut", "\0+"s, "\0+"s}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelloro::hotkeys
