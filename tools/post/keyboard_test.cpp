/*
 * Tests the keyboard model. Strokes replays step strings through play() and compares each event's
 * type, keycode, flags, chars and zero pid with a table. MediaKeys checks how data1 is packed for
 * each media key. ModifierKeys checks each modifier's code and flag. Further tests cover pid
 * stamping, rejection of bad names without a state change, and uniqueness of names and codes in
 * the layout table.
 */
#include "tools/post/keyboard.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace pelloro::post {
namespace {

using platform::KeyEvent;

// Short names keep the expectation tables on one line each.
constexpr std::uint64_t kShift = platform::kFlagShift;
constexpr std::uint64_t kCtrl = platform::kFlagControl;
constexpr std::uint64_t kCmd = platform::kFlagCommand;
constexpr std::uint64_t kCaps = platform::kFlagCapsLock;

// In the tables, type 10 is a key down, 11 a key up and 12 a flags change, as the ModifierKeys
// test and the post tests confirm.
struct Expected {
  int type;
  std::int64_t keycode;
  std::uint64_t flags;
  std::string chars;
};

struct StrokeCase {
  const char* name;
  std::vector<std::string> steps;  // "down:k", "up:k", "tap:k", "chord:a+b"
  std::vector<Expected> events;
};

std::vector<KeyEvent> play(Keyboard& keyboard, const std::vector<std::string>& steps) {
  std::vector<KeyEvent> all;
  for (const std::string& step : steps) {
    // A step without a colon gives npos. The kind and the key then both become the whole step,
    // because npos + 1 wraps to 0, and the step is treated as a chord.
    const std::size_t colon = step.find(':');
    const std::string kind = step.substr(0, colon);
    const std::string key = step.substr(colon + 1);
    // Any kind other than down, up or tap is played as a chord.
    std::vector<KeyEvent> events = kind == "down"  ? keyboard.down(key)
                                   : kind == "up"  ? keyboard.up(key)
                                   : kind == "tap" ? keyboard.tap(key)
                                                   : keyboard.chord(key);
    all.insert(all.end(), events.begin(), events.end());
  }
  return all;
}

class Strokes : public testing::TestWithParam<StrokeCase> {};

TEST_P(Strokes, GiveTheEventsOfAUsLayout) {
  Keyboard keyboard;
  const std::vector<KeyEvent> events = play(keyboard, GetParam().steps);
  // ASSERT stops the test before the loop could index past the shorter list.
  ASSERT_EQ(events.size(), GetParam().events.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    const Expected& want = GetParam().events[i];
    // The index labels any mismatch, since many cases expect several events of the same type.
    SCOPED_TRACE("event " + std::to_string(i));
    EXPECT_EQ(events[i].type, want.type);
    EXPECT_EQ(events[i].keycode, want.keycode);
    EXPECT_EQ(events[i].flags, want.flags);
    EXPECT_EQ(events[i].chars, want.chars);
    // Every case uses a fresh Keyboard with the default source pid of 0.
    EXPECT_EQ(events[i].pid, 0);
  }
}

// Each case is named by its name field. Cases such as KeyUpFollowsTheModifiersOfItsMoment show
// that a release takes the flags held at release time, not at press time.
INSTANTIATE_TEST_SUITE_P(
    UsLayout, Strokes,
    testing::Values(
        StrokeCase{"PlainLetter", {"tap:a"}, {{10, 0, 0, "a"}, {11, 0, 0, "a"}}},
        StrokeCase{
            "ShiftOneIsBang",
            {"down:shift", "tap:1", "up:shift"},
            {{12, 56, kShift, ""}, {10, 18, kShift, "!"}, {11, 18, kShift, "!"}, {12, 56, 0, ""}}},
        StrokeCase{
            "ShiftLetterIsCapital",
            {"chord:shift+a"},
            {{12, 56, kShift, ""}, {10, 0, kShift, "A"}, {11, 0, kShift, "A"}, {12, 56, 0, ""}}},
        StrokeCase{
            "ControlHIsBackspaceCharacter",
            {"chord:ctrl+h"},
            {{12, 59, kCtrl, ""}, {10, 4, kCtrl, "\x08"}, {11, 4, kCtrl, "\x08"}, {12, 59, 0, ""}}},
        StrokeCase{
            "ControlShiftAIsStillControlA",
            {"down:ctrl", "down:shift", "down:a"},
            {{12, 59, kCtrl, ""}, {12, 56, kCtrl | kShift, ""}, {10, 0, kCtrl | kShift, "\x01"}}},
        StrokeCase{"ControlBracketIsEscape",
                   {"down:ctrl", "down:["},
                   {{12, 59, kCtrl, ""}, {10, 33, kCtrl, "\x1b"}}},
        StrokeCase{"ControlDigitHasNoControlCharacter",
                   {"down:ctrl", "down:1"},
                   {{12, 59, kCtrl, ""}, {10, 18, kCtrl, "1"}}},
        StrokeCase{"CommandLeavesTheCharacter",
                   {"down:cmd", "down:q"},
                   {{12, 55, kCmd, ""}, {10, 12, kCmd, "q"}}},
        StrokeCase{"ChordPressesInOrderReleasesInReverse",
                   {"chord:cmd+shift+x"},
                   {{12, 55, kCmd, ""},
                    {12, 56, kCmd | kShift, ""},
                    {10, 7, kCmd | kShift, "X"},
                    {11, 7, kCmd | kShift, "X"},
                    {12, 56, kCmd, ""},
                    {12, 55, 0, ""}}},
        StrokeCase{"RightShiftSetsTheSameFlag",
                   {"down:shift_r", "down:2"},
                   {{12, 60, kShift, ""}, {10, 19, kShift, "@"}}},
        StrokeCase{"FlagStaysWhileTheOtherSideIsHeld",
                   {"down:shift", "down:shift_r", "up:shift"},
                   {{12, 56, kShift, ""}, {12, 60, kShift, ""}, {12, 56, kShift, ""}}},
        StrokeCase{"KeyUpFollowsTheModifiersOfItsMoment",
                   {"down:shift", "down:a", "up:shift", "up:a"},
                   {{12, 56, kShift, ""}, {10, 0, kShift, "A"}, {12, 56, 0, ""}, {11, 0, 0, "a"}}},
        StrokeCase{
            "CapsLockTogglesOnPressOnly",
            {"tap:caps_lock", "tap:b", "tap:caps_lock"},
            {{12, 57, kCaps, ""}, {10, 11, kCaps, "B"}, {11, 11, kCaps, "B"}, {12, 57, 0, ""}}},
        StrokeCase{"CapsLockLeavesDigits",
                   {"tap:caps_lock", "down:1"},
                   {{12, 57, kCaps, ""}, {10, 18, kCaps, "1"}}},
        StrokeCase{
            "ShiftDoesNotUndoCapsLock",
            {"tap:caps_lock", "down:shift", "down:a"},
            {{12, 57, kCaps, ""}, {12, 56, kCaps | kShift, ""}, {10, 0, kCaps | kShift, "A"}}},
        StrokeCase{"ReturnIsCarriageReturn", {"tap:enter"}, {{10, 36, 0, "\r"}, {11, 36, 0, "\r"}}},
        StrokeCase{"ArrowIsPrivateUse", {"down:up"}, {{10, 126, 0, "\uF700"}}},
        StrokeCase{"FunctionKeysArePrivateUse",
                   {"down:f1", "down:f20"},
                   {{10, 122, 0, "\uF704"}, {10, 90, 0, "\uF717"}}},
        StrokeCase{"NamedKeyIgnoresControl",
                   {"down:ctrl", "down:space"},
                   {{12, 59, kCtrl, ""}, {10, 49, kCtrl, " "}}},
        StrokeCase{"KeypadDigit",
                   {"down:shift", "down:keypad_8"},
                   {{12, 56, kShift, ""}, {10, 91, kShift, "8"}}}),
    [](const testing::TestParamInfo<StrokeCase>& info) { return std::string(info.param.name); });

// The media key's name and the code expected in bits 16 and up of data1.
struct MediaCase {
  const char* key;
  std::int64_t code;
};

class MediaKeys : public testing::TestWithParam<MediaCase> {};

TEST_P(MediaKeys, AreSystemDefinedEventsWithTheirCode) {
  Keyboard keyboard;
  const std::vector<KeyEvent> events = keyboard.tap(GetParam().key);
  // A media tap gives one down event and one up event.
  ASSERT_EQ(events.size(), 2u);
  for (const KeyEvent& event : events) {
    EXPECT_EQ(event.type, platform::kSystemDefined);
    EXPECT_EQ(event.subtype, platform::kMediaKeysSubtype);
    EXPECT_EQ(event.chars, "");
  }
  // Shifts bind tighter than |, so this is (code << 16) | (0x0A << 8).
  EXPECT_EQ(events[0].data1, GetParam().code << 16 | 0x0A << 8);
  EXPECT_EQ(events[1].data1, GetParam().code << 16 | 0x0B << 8);
}

INSTANTIATE_TEST_SUITE_P(
    NxCodes, MediaKeys,
    testing::Values(MediaCase{"media_play_pause", 16}, MediaCase{"media_volume_mute", 7},
                    MediaCase{"media_volume_down", 1}, MediaCase{"media_volume_up", 0},
                    MediaCase{"media_previous", 18}, MediaCase{"media_next", 17},
                    MediaCase{"media_eject", 14}));

struct ModifierCase {
  const char* name;
  int code;
  std::uint64_t flag;
};

class ModifierKeys : public testing::TestWithParam<ModifierCase> {};

TEST_P(ModifierKeys, SetTheirFlagOnPressAndClearItOnRelease) {
  Keyboard keyboard;
  const std::vector<KeyEvent> events = keyboard.tap(GetParam().name);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].type, platform::kFlagsChanged);
  EXPECT_EQ(events[0].keycode, GetParam().code);
  // Nothing else is held, so the press carries exactly this modifier's flag.
  EXPECT_EQ(events[0].flags, GetParam().flag);
  EXPECT_EQ(events[1].type, platform::kFlagsChanged);
  EXPECT_EQ(events[1].keycode, GetParam().code);
  EXPECT_EQ(events[1].flags, 0u);
}

// "shift_l" and "alt_gr" resolve to the same codes as "shift" and "alt_r". "CMD_R" shows that
// lookup accepts capitals.
INSTANTIATE_TEST_SUITE_P(
    MacCodes, ModifierKeys,
    testing::Values(ModifierCase{"shift", 56, kShift}, ModifierCase{"shift_l", 56, kShift},
                    ModifierCase{"shift_r", 60, kShift}, ModifierCase{"ctrl", 59, kCtrl},
                    ModifierCase{"ctrl_r", 62, kCtrl},
                    ModifierCase{"alt", 58, platform::kFlagOption},
                    ModifierCase{"alt_r", 61, platform::kFlagOption},
                    ModifierCase{"alt_gr", 61, platform::kFlagOption},
                    ModifierCase{"cmd", 55, kCmd}, ModifierCase{"CMD_R", 54, kCmd}));

TEST(Keyboard, MarksEventsWithTheSourcePid) {
  Keyboard keyboard;
  keyboard.set_source_pid(4242);
  // The chord mixes a modifier, a media key and a character key, so all three event builders are
  // checked for the pid.
  for (const KeyEvent& event : keyboard.chord("ctrl+media_next+a")) EXPECT_EQ(event.pid, 4242);
}

TEST(Keyboard, RejectsBadNamesAndChordsWithoutChangingState) {
  Keyboard keyboard;
  EXPECT_THROW(keyboard.down("hyper"), std::invalid_argument);
  // An empty name must be rejected by lookup.
  EXPECT_THROW(keyboard.tap(""), std::invalid_argument);
  EXPECT_THROW(keyboard.chord("shift+nokey"), std::invalid_argument);
  // An empty name inside the chord.
  EXPECT_THROW(keyboard.chord("cmd++x"), std::invalid_argument);
  EXPECT_THROW(keyboard.chord("ctrl+"), std::invalid_argument);
  // Both spellings resolve to one entry, so the chord names a key twice.
  EXPECT_THROW(keyboard.chord("a+A"), std::invalid_argument);
  EXPECT_THROW(keyboard.chord("shift+shift_l"), std::invalid_argument);
  // Shift from "shift+nokey" was never pressed, because the whole chord failed before any press.
  EXPECT_EQ(keyboard.flags(), 0u);
}

TEST(UsLayout, NamesAndCodesAreUnique) {
  std::set<std::string> names;
  std::set<int> codes;
  for (const PhysicalKey& key : physical_keys()) {
    // Names and aliases share one namespace, so an alias may not repeat any name.
    EXPECT_TRUE(names.insert(std::string(key.name)).second) << key.name;
    if (!key.alias.empty()) {
      EXPECT_TRUE(names.insert(std::string(key.alias)).second) << key.alias;
    }
    // Media codes live in a space of their own.
    if (key.kind != KeyKind::kMedia) {
      // Codes of non-media keys must be unique, or flags() would OR in the wrong modifiers.
      EXPECT_TRUE(codes.insert(key.code).second) << key.name;
    }
    // Lookup must return the table's own entry, because chords compare keys by address.
    EXPECT_EQ(find_key(key.name), &key);
  }
  EXPECT_EQ(find_key("F13"), find_key("f13"));
  EXPECT_EQ(find_key("nokey"), nullptr);
}

}  // namespace
}  // namespace pelloro::post
