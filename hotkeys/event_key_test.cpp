// Key of an event: which key, in canonical form, a tap event presses or releases.
#include "hotkeys/event_key.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "hotkeys/named_keys.h"
#include "platform/platform.h"

namespace pelloro::hotkeys {
namespace {

using platform::KeyEvent;
using platform::kFlagCapsLock;
using platform::kFlagCommand;
using platform::kFlagControl;
using platform::kFlagOption;
using platform::kFlagShift;

// Builds an event with only type, code, characters and flags set; pid keeps its default, which the
// expectations below show key_of_event accepts as not posted.
KeyEvent key(int type, std::int64_t code, std::string chars, std::uint64_t flags = 0) {
  KeyEvent event;
  event.type = type;
  event.keycode = code;
  event.chars = std::move(chars);
  event.flags = flags;
  return event;
}
KeyEvent down(std::int64_t code, std::string chars, std::uint64_t flags = 0) {
  return key(platform::kKeyDown, code, std::move(chars), flags);
}
KeyEvent up(std::int64_t code, std::string chars, std::uint64_t flags = 0) {
  return key(platform::kKeyUp, code, std::move(chars), flags);
}
KeyEvent flags_changed(std::int64_t code, std::uint64_t flags) {
  return key(platform::kFlagsChanged, code, "", flags);
}
// System-defined event carrying data1; the subtype defaults to the media-key one, and a case
// passes another to check that it is ignored.
KeyEvent media(std::int64_t data1, std::int64_t subtype = platform::kMediaKeysSubtype) {
  KeyEvent event;
  event.type = platform::kSystemDefined;
  event.subtype = subtype;
  event.data1 = data1;
  return event;
}
// Any nonzero pid makes key_of_event drop the event before it looks at the type.
KeyEvent posted(KeyEvent event) {
  event.pid = 4242;
  return event;
}
// Packs a media code into bits 16 to 31 and the state into bits 8 to 15, as media_key reads them:
// media_data(16, 0x0A) is 1048576 plus 2560, 1051136.
std::int64_t media_data(std::int64_t code, std::int64_t state) {
  return code << 16 | state << 8;
}

// Builds a long character run for the 100-character cut case.
std::string repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Both keys of each modifier pair are expected to come out as these generic keys.
const Key kAlt = Key::modifier(Modifier::kAlt);
const Key kCmd = Key::modifier(Modifier::kCmd);
const Key kCtrl = Key::modifier(Modifier::kCtrl);
const Key kShift = Key::modifier(Modifier::kShift);
Key ch(std::string text) {
  return Key::character(std::move(text));
}
Key code(std::int64_t value) {
  return Key::code(value);
}

constexpr auto kPress = Transition::kPress;
constexpr auto kRelease = Transition::kRelease;
constexpr auto kToggle = Transition::kPressRelease;

// An expected value of nothing means the event must be ignored.
struct EventCase {
  const char* name;
  KeyEvent event;
  std::optional<KeyAction> expected;
};

// Lets gtest name a failing parameter by its case name instead of dumping its bytes.
void PrintTo(const EventCase& c, std::ostream* os) {
  *os << c.name;
}

class KeyOfEventTest : public ::testing::TestWithParam<EventCase> {};

// Presence must match first, since the later comparisons dereference both results.
TEST_P(KeyOfEventTest, KeyAndTransition) {
  auto actual = key_of_event(GetParam().event);
  const auto& expected = GetParam().expected;
  ASSERT_EQ(actual.has_value(), expected.has_value());
  if (!expected) return;
  // The readable forms make a mismatch legible, but code(5) and big_code("5") print alike as "code
  // 5", so equality is checked as well.
  EXPECT_EQ(actual->key.debug_string(), expected->key.debug_string());
  EXPECT_TRUE(actual->key == expected->key);
  // Transition has no printer, so the values are compared as integers.
  EXPECT_EQ(static_cast<int>(actual->transition), static_cast<int>(expected->transition));
}

// Keys that are not named come from their characters, lower-cased; the 150 two-byte characters are
// cut to kMaxChars code points, 100, which is 200 bytes, and empty characters fall back to the
// code.
const EventCase kCharacterCases[] = {
    {"letter down", down(0, "a"), KeyAction{ch("a"), kPress}},
    {"letter up", up(0, "a"), KeyAction{ch("a"), kRelease}},
    {"shifted letter is lower-cased", down(0, "A", kFlagShift), KeyAction{ch("a"), kPress}},
    {"shift+1 reports !", down(18, "!", kFlagShift), KeyAction{ch("!"), kPress}},
    {"non-ASCII lower-cased", down(0, "\xc3\x89"), KeyAction{ch("\xc3\xa9"), kPress}},
    {"several characters", down(0, "AB"), KeyAction{ch("ab"), kPress}},
    {"cut to 100 characters", down(0, repeat("\xc3\xa9", 150)),
     KeyAction{ch(repeat("\xc3\xa9", 100)), kPress}},
    {"private-use characters are a character key", down(200, "\xef\x9c\x84"),
     KeyAction{ch("\xef\x9c\x84"), kPress}},
    {"no characters gives the code", down(200, ""), KeyAction{code(200), kPress}},
    {"no characters, code of the A key", down(0, ""), KeyAction{code(0), kPress}},
};
INSTANTIATE_TEST_SUITE_P(Characters, KeyOfEventTest, ::testing::ValuesIn(kCharacterCases));

// With Control held and non-printable characters, the key's position gives the character instead;
// printable characters, codes without a position entry, events without Control and empty
// characters (which count as printable, then fall back to the code) keep the usual path.
const EventCase kControlCases[] = {
    {"ctrl+h by position", down(4, "\x08", kFlagControl), KeyAction{ch("h"), kPress}},
    {"ctrl+h release by position", up(4, "\x08", kFlagControl), KeyAction{ch("h"), kRelease}},
    {"keypad digit by position", down(82, "\x01", kFlagControl), KeyAction{ch("0"), kPress}},
    {"backslash by position", down(42, "\x1c", kFlagControl), KeyAction{ch("\\"), kPress}},
    {"grave by position", down(50, std::string(1, '\0'), kFlagControl), KeyAction{ch("`"), kPress}},
    {"keypad 9, last entry", down(92, "\x1f", kFlagControl), KeyAction{ch("9"), kPress}},
    {"printable chars are kept", down(41, ";", kFlagControl), KeyAction{ch(";"), kPress}},
    {"ASCII space is printable", down(0, " ", kFlagControl), KeyAction{ch(" "), kPress}},
    {"no-break space is a separator", down(0, "\xc2\xa0", kFlagControl),
     KeyAction{ch("a"), kPress}},
    {"format character", down(1, "x\xe2\x80\x8b", kFlagControl), KeyAction{ch("s"), kPress}},
    {"code outside the table keeps its chars", down(10, "\x1c", kFlagControl),
     KeyAction{ch("\x1c"), kPress}},
    {"code 93 is outside the table", down(93, "\x1c", kFlagControl), KeyAction{ch("\x1c"), kPress}},
    {"without Control the chars stay", down(4, "\x08"), KeyAction{ch("\x08"), kPress}},
    {"empty chars are printable", down(4, "", kFlagControl), KeyAction{code(4), kPress}},
};
INSTANTIATE_TEST_SUITE_P(Control, KeyOfEventTest, ::testing::ValuesIn(kControlCases));

// Named keys match by code whatever characters the layout reports, even with Control.
// Flags-changed events press or release by their own modifier's flag alone, so a held Shift does
// not keep Control down; Caps Lock toggles whatever its flags, and a flags change of a named key
// without a flag of its own releases.
const EventCase kNamedCases[] = {
    {"return by code", down(36, "\r"), KeyAction{code(36), kPress}},
    {"space bar by code", down(49, " "), KeyAction{code(49), kPress}},
    {"F1 by code", up(122, "\xef\x9c\x84"), KeyAction{code(122), kRelease}},
    {"F20 by code", down(90, "\xef\x9c\x97"), KeyAction{code(90), kPress}},
    {"escape with Control by code", down(53, "\x1b", kFlagControl), KeyAction{code(53), kPress}},
    {"left option down", flags_changed(58, kFlagOption), KeyAction{kAlt, kPress}},
    {"right option down", flags_changed(61, kFlagOption), KeyAction{kAlt, kPress}},
    {"right option up", flags_changed(61, 0), KeyAction{kAlt, kRelease}},
    {"right command down", flags_changed(54, kFlagCommand), KeyAction{kCmd, kPress}},
    {"left control down", flags_changed(59, kFlagControl), KeyAction{kCtrl, kPress}},
    {"right control up, shift still held", flags_changed(62, kFlagShift),
     KeyAction{kCtrl, kRelease}},
    {"right shift down", flags_changed(60, kFlagShift | kFlagCommand), KeyAction{kShift, kPress}},
    {"left shift up", flags_changed(56, kFlagCommand), KeyAction{kShift, kRelease}},
    {"caps lock on toggles", flags_changed(57, kFlagCapsLock), KeyAction{code(57), kToggle}},
    {"caps lock off toggles", flags_changed(57, 0), KeyAction{code(57), kToggle}},
    {"caps lock key down presses", down(57, ""), KeyAction{code(57), kPress}},
    {"flags change of a key without flag releases", flags_changed(63, 0x800000),
     KeyAction{code(63), kRelease}},
    {"modifier keys down as plain key events", down(55, ""), KeyAction{kCmd, kPress}},
};
INSTANTIATE_TEST_SUITE_P(Named, KeyOfEventTest, ::testing::ValuesIn(kNamedCases));

// The state byte 0x0A means down and any other value up; low bits and bits above 31 are dropped by
// the shifts and masks. A data1 of -1 gives code 65535, which, like code 3, is no named media key.
const EventCase kMediaCases[] = {
    {"volume up down", media(media_data(0, 0x0A)), KeyAction{code(0), kPress}},
    {"volume up up", media(media_data(0, 0x0B)), KeyAction{code(0), kRelease}},
    {"play down", media(media_data(16, 0x0A)), KeyAction{code(16), kPress}},
    {"eject, other state bits", media(media_data(14, 0x0A) | 0x01), KeyAction{code(14), kPress}},
    {"any other state is up", media(media_data(17, 0x0C)), KeyAction{code(17), kRelease}},
    {"bits above 31 ignored", media((std::int64_t{1} << 32) | media_data(18, 0x0A)),
     KeyAction{code(18), kPress}},
    {"mute, volume down", media(media_data(7, 0x0A)), KeyAction{code(7), kPress}},
    {"volume down", media(media_data(1, 0x0A)), KeyAction{code(1), kPress}},
    {"other media code ignored", media(media_data(3, 0x0A)), std::nullopt},
    {"other subtype ignored", media(media_data(16, 0x0A), 7), std::nullopt},
    {"negative data1", media(-1), std::nullopt},
};
INSTANTIATE_TEST_SUITE_P(Media, KeyOfEventTest, ::testing::ValuesIn(kMediaCases));

// Posted events are dropped whatever their type, and types 13 and 0 fall outside the four that
// key_of_event handles.
const EventCase kIgnoredCases[] = {
    {"posted key down", posted(down(0, "a")), std::nullopt},
    {"posted key up", posted(up(0, "a")), std::nullopt},
    {"posted modifier", posted(flags_changed(55, kFlagCommand)), std::nullopt},
    {"posted caps lock", posted(flags_changed(57, kFlagCapsLock)), std::nullopt},
    {"posted media key", posted(media(media_data(0, 0x0A))), std::nullopt},
    {"other event type", key(13, 0, "a"), std::nullopt},
    {"type zero", key(0, 0, "a"), std::nullopt},
};
INSTANTIATE_TEST_SUITE_P(Ignored, KeyOfEventTest, ::testing::ValuesIn(kIgnoredCases));

// Counts the codes from -1 to 200 that have a position character, 58 in all, and checks that each
// listed code, 93 just past the keypad-9 entry among them, has none.
TEST(KeyPositionTableTest, HoldsTheUsLayoutCodesOnly) {
  int entries = 0;
  for (std::int64_t c = -1; c <= 200; ++c) entries += key_position_char(c).has_value() ? 1 : 0;
  EXPECT_EQ(entries, 58);
  for (std::int64_t c : {10, 36, 48, 51, 60, 81, 90, 93, 127}) {
    EXPECT_FALSE(key_position_char(c).has_value()) << c;
  }
}

}  // namespace
}  // namespace pelloro::hotkeys
