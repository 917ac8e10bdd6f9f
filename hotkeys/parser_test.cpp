// The hotkey-string grammar: splitting, single characters, bracketed names and numbers, and
// the description of each kind of invalid string.
#include "hotkeys/parser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hotkeys/hotkey_backend.h"
#include "hotkeys/key.h"

namespace pelloro::hotkeys {
namespace {

using namespace std::string_literals;

Key ch(const char* text) {
  return Key::character(text);
}
Key code(std::int64_t value) {
  return Key::code(value);
}
const Key kAlt = Key::modifier(Modifier::kAlt);
const Key kCmd = Key::modifier(Modifier::kCmd);
const Key kCtrl = Key::modifier(Modifier::kCtrl);
const Key kShift = Key::modifier(Modifier::kShift);

std::vector<std::string> debug(const std::vector<Key>& keys) {
  std::vector<std::string> out;
  for (const Key& key : keys) out.push_back(key.debug_string());
  return out;
}

struct ParseCase {
  std::string hotkey;
  std::vector<Key> keys;             // when valid
  std::optional<std::string> error;  // the description when invalid
};

// As written, with a NUL shown as \0.
void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << '"';
  for (char byte : c.hotkey) {
    if (byte == '\0') {
      *os << "\\0";
    } else {
      *os << byte;
    }
  }
  *os << '"';
}

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, KeysOrDescription) {
  const ParseCase& c = GetParam();
  if (c.error) {
    try {
      auto keys = parse_hotkey(c.hotkey);
      ADD_FAILURE() << "parsed as " << ::testing::PrintToString(debug(keys));
    } catch (const InvalidHotkey& e) {
      EXPECT_EQ(e.text(), *c.error);
      EXPECT_EQ(e.what(), c.error->substr(0, c.error->find('\0')));
    }
    EXPECT_EQ(HotkeyBackend(nullptr).check(c.hotkey), c.error);
  } else {
    EXPECT_EQ(debug(parse_hotkey(c.hotkey)), debug(c.keys));
    EXPECT_EQ(parse_hotkey(c.hotkey), c.keys);
    EXPECT_EQ(HotkeyBackend(nullptr).check(c.hotkey), std::nullopt);
  }
}

const ParseCase kSplitCases[] = {
    {"+", {ch("+")}, {}},
    {"<ctrl>++", {kCtrl, ch("+")}, {}},
    {"+++a", {}, "+a"},  // "+", then "+a"
    {"a+", {}, "a+"},
    {"++", {}, "++"},
    {"", {}, ""},
    {"a++b", {}, "+b"},
    {"<+>", {ch("<"), ch(">")}, {}},
    {"<ctrl>+<alt>+h", {kCtrl, kAlt, ch("h")}, {}},
    {"<cmd>+<shift>+x", {kCmd, kShift, ch("x")}, {}},
    {"a+<ctrl>", {ch("a"), kCtrl}, {}},
    {"<ctrl> + a", {}, "<ctrl> "},  // blanks are not trimmed
    {" ", {ch(" ")}, {}},
    {"<space>+ ", {code(49), ch(" ")}, {}},
};
INSTANTIATE_TEST_SUITE_P(Split, ParseTest, ::testing::ValuesIn(kSplitCases));

const ParseCase kCharacterCases[] = {
    {"A", {ch("a")}, {}},
    {"<Ctrl>+A", {kCtrl, ch("a")}, {}},
    {"\xc3\x89", {ch("\xc3\xa9")}, {}},  // É -> é, one character of two bytes
    {"\xce\xa3", {ch("\xcf\x83")}, {}},  // Σ -> σ
    {"\xf0\x9f\x8e\xb9+<cmd>", {ch("\xf0\x9f\x8e\xb9"), kCmd}, {}},  // an emoji is one character
    {"\xc3\xa9\xc3\xa9", {}, "\xc3\xa9\xc3\xa9"},                    // two characters
    {"ab", {}, "ab"},
    {"abc", {}, "abc"},
    {"<ctrl", {}, "<ctrl"},
    {"<>", {}, "<>"},
    {"ab+<zz>", {}, "ab"},  // the first bad part is reported
};
INSTANTIATE_TEST_SUITE_P(Characters, ParseTest, ::testing::ValuesIn(kCharacterCases));

const ParseCase kNameCases[] = {
    {"<a>", {}, "<a>"},
    {"<A>", {}, "<A>"},
    {"<ESC>", {code(53)}, {}},
    {"<Alt_Gr>", {code(61)}, {}},
    {"<insert>", {}, "<insert>"},
    {"<menu>", {}, "<menu>"},
    {"<num_lock>", {}, "<num_lock>"},
    {"<pause>", {}, "<pause>"},
    {"<print_screen>", {}, "<print_screen>"},
    {"<scroll_lock>", {}, "<scroll_lock>"},
    {"<f21>", {}, "<f21>"},
    {"<ctrl>+<zz>", {}, "<zz>"},
};
INSTANTIATE_TEST_SUITE_P(Names, ParseTest, ::testing::ValuesIn(kNameCases));

const ParseCase kNumberCases[] = {
    {"<36>", {code(36)}, {}},
    {"<0>", {code(0)}, {}},
    {"< 36 >", {code(36)}, {}},
    {"<\t7\t>", {code(7)}, {}},
    {"<007>", {code(7)}, {}},
    {"<-5>", {code(-5)}, {}},
    {"<-0>", {code(0)}, {}},
    {"<-9223372036854775808>", {code(INT64_MIN)}, {}},
    {"<9223372036854775807>", {code(INT64_MAX)}, {}},
    {"<9223372036854775808>", {Key::big_code("9223372036854775808")}, {}},
    {"<-99999999999999999999>", {Key::big_code("-99999999999999999999")}, {}},
    // Two different huge numbers are two keys; the same number written twice is one.
    {"<99999999999999999999>+<99999999999999999998>",
     {Key::big_code("99999999999999999999"), Key::big_code("99999999999999999998")},
     {}},
    {"<099999999999999999999>+<99999999999999999999>",
     {},
     "<099999999999999999999>+<99999999999999999999>"},
    {"<- 5>", {}, "<- 5>"},
    {"< >", {}, "< >"},
    {"<-->", {}, "<-->"},
    {"<1_000>", {}, "<1_000>"},
    {"<3a>", {}, "<3a>"},
    {"<\xd9\xa1>", {}, "<\xd9\xa1>"},  // ARABIC-INDIC DIGIT ONE: ASCII digits only
};
INSTANTIATE_TEST_SUITE_P(Numbers, ParseTest, ::testing::ValuesIn(kNumberCases));

const ParseCase kDuplicateCases[] = {
    {"a+A", {}, "a+A"},
    {"<ctrl>+<ctrl_l>", {}, "<ctrl>+<ctrl_l>"},
    {"<enter>+<36>", {}, "<enter>+<36>"},
    {"<alt_r>+<alt_gr>", {}, "<alt_r>+<alt_gr>"},
    {"<media_volume_up>+<0>", {}, "<media_volume_up>+<0>"},
    {"<ctrl>+<ctrl_r>", {kCtrl, code(62)}, {}},
    // A bad part is found before any duplicate.
    {"a+a+<zz>", {}, "<zz>"},
    // Long strings take another road to find duplicates.
    {"a+b+c+d+e+f+g+h+i+j+k+l",
     {ch("a"), ch("b"), ch("c"), ch("d"), ch("e"), ch("f"), ch("g"), ch("h"), ch("i"), ch("j"),
      ch("k"), ch("l")},
     {}},
    {"a+b+c+d+e+f+g+h+i+j+k+A", {}, "a+b+c+d+e+f+g+h+i+j+k+A"},
};
INSTANTIATE_TEST_SUITE_P(Duplicates, ParseTest, ::testing::ValuesIn(kDuplicateCases));

// A key map can write a NUL character as \u0000: the description is still the offending text
// whole, where what() stops at the NUL.
const ParseCase kNulCases[] = {
    {"\0\0\0"s, {}, "\0\0\0"s},     // a part of NULs alone
    {"<ctrl>+x\0y"s, {}, "x\0y"s},  // a part with a NUL inside
    {"<f1\0>+a"s, {}, "<f1\0>"s},   // a bracketed name with a NUL
    {"a+\0+A"s, {}, "a+\0+A"s},     // repeated keys around a NUL
    {"\0+"s, {}, "\0+"s},           // nothing after the last cut
};
INSTANTIATE_TEST_SUITE_P(Nul, ParseTest, ::testing::ValuesIn(kNulCases));

// Every name of the named-key table, written in both cases, against the key it stands for.
struct NameCase {
  const char* name;
  Key key;
};

void PrintTo(const NameCase& c, std::ostream* os) {
  *os << c.name;
}

class NamedKeyTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(NamedKeyTest, NameGivesKeyInAnyCase) {
  std::string name = GetParam().name;
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(parse_hotkey("<" + name + ">"), std::vector<Key>{GetParam().key});
  EXPECT_EQ(parse_hotkey("<" + upper + ">"), std::vector<Key>{GetParam().key});
}

const NameCase kNames[] = {
    {"alt", kAlt},
    {"alt_l", kAlt},
    {"alt_r", code(61)},
    {"alt_gr", code(61)},
    {"cmd", kCmd},
    {"cmd_l", kCmd},
    {"cmd_r", code(54)},
    {"ctrl", kCtrl},
    {"ctrl_l", kCtrl},
    {"ctrl_r", code(62)},
    {"shift", kShift},
    {"shift_l", kShift},
    {"shift_r", code(60)},
    {"backspace", code(51)},
    {"caps_lock", code(57)},
    {"delete", code(117)},
    {"down", code(125)},
    {"end", code(119)},
    {"enter", code(36)},
    {"esc", code(53)},
    {"home", code(115)},
    {"left", code(123)},
    {"page_down", code(121)},
    {"page_up", code(116)},
    {"right", code(124)},
    {"space", code(49)},
    {"tab", code(48)},
    {"up", code(126)},
    {"f1", code(122)},
    {"f2", code(120)},
    {"f3", code(99)},
    {"f4", code(118)},
    {"f5", code(96)},
    {"f6", code(97)},
    {"f7", code(98)},
    {"f8", code(100)},
    {"f9", code(101)},
    {"f10", code(109)},
    {"f11", code(103)},
    {"f12", code(111)},
    {"f13", code(105)},
    {"f14", code(107)},
    {"f15", code(113)},
    {"f16", code(106)},
    {"f17", code(64)},
    {"f18", code(79)},
    {"f19", code(80)},
    {"f20", code(90)},
    {"media_play_pause", code(16)},
    {"media_volume_mute", code(7)},
    {"media_volume_down", code(1)},
    {"media_volume_up", code(0)},
    {"media_previous", code(18)},
    {"media_next", code(17)},
    {"media_eject", code(14)},
};
INSTANTIATE_TEST_SUITE_P(Table, NamedKeyTest, ::testing::ValuesIn(kNames));

}  // namespace
}  // namespace pelloro::hotkeys
