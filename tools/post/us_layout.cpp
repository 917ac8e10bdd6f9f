/*
 * Holds a fixed, compile-time table of the physical keys of a US Mac keyboard and answers lookups
 * into it by name. physical_keys hands out the whole table as a span in table order, so callers
 * can walk every key. find_key lowercases the requested name and returns a pointer to the first
 * entry whose name or alias equals it. The table is a constexpr array with static storage, so the
 * span and every returned pointer stay valid for the whole program, and no mutable state or call
 * order is involved. Modifier rows pass a platform flag mask; every other row keeps the struct's
 * default flag of zero.
 */
#include "tools/post/us_layout.h"

#include <algorithm>
#include <array>
#include <string>

#include "platform/platform.h"

namespace pelloro::post {
namespace {

using platform::kFlagCommand;
using platform::kFlagControl;
using platform::kFlagOption;
using platform::kFlagShift;

// One-letter shorthands for the three kinds that fill most rows, keeping each table row on one
// line; the caps lock and media rows spell KeyKind out in full.
constexpr KeyKind C = KeyKind::kCharacter;
constexpr KeyKind N = KeyKind::kNamed;
constexpr KeyKind M = KeyKind::kModifier;

// Named keys report what macOS reports: private-use characters for arrows, function keys and
// the navigation block, control characters for Return, Tab, Delete and Escape.
constexpr std::array kKeys = {
    PhysicalKey{"a", "", C, 0, "a", "A"},
    PhysicalKey{"b", "", C, 11, "b", "B"},
    PhysicalKey{"c", "", C, 8, "c", "C"},
    PhysicalKey{"d", "", C, 2, "d", "D"},
    PhysicalKey{"e", "", C, 14, "e", "E"},
    PhysicalKey{"f", "", C, 3, "f", "F"},
    PhysicalKey{"g", "", C, 5, "g", "G"},
    PhysicalKey{"h", "", C, 4, "h", "H"},
    PhysicalKey{"i", "", C, 34, "i", "I"},
    PhysicalKey{"j", "", C, 38, "j", "J"},
    PhysicalKey{"k", "", C, 40, "k", "K"},
    PhysicalKey{"l", "", C, 37, "l", "L"},
    PhysicalKey{"m", "", C, 46, "m", "M"},
    PhysicalKey{"n", "", C, 45, "n", "N"},
    PhysicalKey{"o", "", C, 31, "o", "O"},
    PhysicalKey{"p", "", C, 35, "p", "P"},
    PhysicalKey{"q", "", C, 12, "q", "Q"},
    PhysicalKey{"r", "", C, 15, "r", "R"},
    PhysicalKey{"s", "", C, 1, "s", "S"},
    PhysicalKey{"t", "", C, 17, "t", "T"},
    PhysicalKey{"u", "", C, 32, "u", "U"},
    PhysicalKey{"v", "", C, 9, "v", "V"},
    PhysicalKey{"w", "", C, 13, "w", "W"},
    PhysicalKey{"x", "", C, 7, "x", "X"},
    PhysicalKey{"y", "", C, 16, "y", "Y"},
    PhysicalKey{"z", "", C, 6, "z", "Z"},
    PhysicalKey{"1", "", C, 18, "1", "!"},
    PhysicalKey{"2", "", C, 19, "2", "@"},
    PhysicalKey{"3", "", C, 20, "3", "#"},
    PhysicalKey{"4", "", C, 21, "4", "$"},
    PhysicalKey{"5", "", C, 23, "5", "%"},
    PhysicalKey{"6", "", C, 22, "6", "^"},
    PhysicalKey{"7", "", C, 26, "7", "&"},
    PhysicalKey{"8", "", C, 28, "8", "*"},
    PhysicalKey{"9", "", C, 25, "9", "("},
    PhysicalKey{"0", "", C, 29, "0", ")"},
    PhysicalKey{"`", "grave", C, 50, "`", "~"},
    PhysicalKey{"-", "minus", C, 27, "-", "_"},
    PhysicalKey{"=", "equal", C, 24, "=", "+"},
    PhysicalKey{"[", "bracket_left", C, 33, "[", "{"},
    PhysicalKey{"]", "bracket_right", C, 30, "]", "}"},
    PhysicalKey{"\\", "backslash", C, 42, "\\", "|"},
    PhysicalKey{";", "semicolon", C, 41, ";", ":"},
    PhysicalKey{"'", "quote", C, 39, "'", "\""},
    PhysicalKey{",", "comma", C, 43, ",", "<"},
    PhysicalKey{".", "period", C, 47, ".", ">"},
    PhysicalKey{"/", "slash", C, 44, "/", "?"},
    PhysicalKey{"keypad_0", "", C, 82, "0", "0"},
    PhysicalKey{"keypad_1", "", C, 83, "1", "1"},
    PhysicalKey{"keypad_2", "", C, 84, "2", "2"},
    PhysicalKey{"keypad_3", "", C, 85, "3", "3"},
    PhysicalKey{"keypad_4", "", C, 86, "4", "4"},
    PhysicalKey{"keypad_5", "", C, 87, "5", "5"},
    PhysicalKey{"keypad_6", "", C, 88, "6", "6"},
    PhysicalKey{"keypad_7", "", C, 89, "7", "7"},
    PhysicalKey{"keypad_8", "", C, 91, "8", "8"},
    PhysicalKey{"keypad_9", "", C, 92, "9", "9"},
    PhysicalKey{"space", "", N, 49, " ", " "},
    PhysicalKey{"enter", "", N, 36, "\r", "\r"},
    PhysicalKey{"tab", "", N, 48, "\t", "\t"},
    PhysicalKey{"esc", "", N, 53, "\x1b", "\x1b"},
    PhysicalKey{"backspace", "", N, 51, "\x7f", "\x7f"},
    PhysicalKey{"delete", "", N, 117, "\uF728", "\uF728"},
    PhysicalKey{"up", "", N, 126, "\uF700", "\uF700"},
    PhysicalKey{"down", "", N, 125, "\uF701", "\uF701"},
    PhysicalKey{"left", "", N, 123, "\uF702", "\uF702"},
    PhysicalKey{"right", "", N, 124, "\uF703", "\uF703"},
    PhysicalKey{"home", "", N, 115, "\uF729", "\uF729"},
    PhysicalKey{"end", "", N, 119, "\uF72B", "\uF72B"},
    PhysicalKey{"page_up", "", N, 116, "\uF72C", "\uF72C"},
    PhysicalKey{"page_down", "", N, 121, "\uF72D", "\uF72D"},
    PhysicalKey{"f1", "", N, 122, "\uF704", "\uF704"},
    PhysicalKey{"f2", "", N, 120, "\uF705", "\uF705"},
    PhysicalKey{"f3", "", N, 99, "\uF706", "\uF706"},
    PhysicalKey{"f4", "", N, 118, "\uF707", "\uF707"},
    PhysicalKey{"f5", "", N, 96, "\uF708", "\uF708"},
    PhysicalKey{"f6", "", N, 97, "\uF709", "\uF709"},
    PhysicalKey{"f7", "", N, 98, "\uF70A", "\uF70A"},
    PhysicalKey{"f8", "", N, 100, "\uF70B", "\uF70B"},
    PhysicalKey{"f9", "", N, 101, "\uF70C", "\uF70C"},
    PhysicalKey{"f10", "", N, 109, "\uF70D", "\uF70D"},
    PhysicalKey{"f11", "", N, 103, "\uF70E", "\uF70E"},
    PhysicalKey{"f12", "", N, 111, "\uF70F", "\uF70F"},
    PhysicalKey{"f13", "", N, 105, "\uF710", "\uF710"},
    PhysicalKey{"f14", "", N, 107, "\uF711", "\uF711"},
    PhysicalKey{"f15", "", N, 113, "\uF712", "\uF712"},
    PhysicalKey{"f16", "", N, 106, "\uF713", "\uF713"},
    PhysicalKey{"f17", "", N, 64, "\uF714", "\uF714"},
    PhysicalKey{"f18", "", N, 79, "\uF715", "\uF715"},
    PhysicalKey{"f19", "", N, 80, "\uF716", "\uF716"},
    PhysicalKey{"f20", "", N, 90, "\uF717", "\uF717"},
    PhysicalKey{"shift", "shift_l", M, 56, "", "", kFlagShift},
    PhysicalKey{"shift_r", "", M, 60, "", "", kFlagShift},
    PhysicalKey{"ctrl", "ctrl_l", M, 59, "", "", kFlagControl},
    PhysicalKey{"ctrl_r", "", M, 62, "", "", kFlagControl},
    PhysicalKey{"alt", "alt_l", M, 58, "", "", kFlagOption},
    PhysicalKey{"alt_r", "alt_gr", M, 61, "", "", kFlagOption},
    PhysicalKey{"cmd", "cmd_l", M, 55, "", "", kFlagCommand},
    PhysicalKey{"cmd_r", "", M, 54, "", "", kFlagCommand},
    PhysicalKey{"caps_lock", "", KeyKind::kCapsLock, 57, "", ""},
    PhysicalKey{"media_play_pause", "", KeyKind::kMedia, 16, "", ""},
    PhysicalKey{"media_volume_mute", "", KeyKind::kMedia, 7, "", ""},
    PhysicalKey{"media_volume_down", "", KeyKind::kMedia, 1, "", ""},
    PhysicalKey{"media_volume_up", "", KeyKind::kMedia, 0, "", ""},
    PhysicalKey{"media_previous", "", KeyKind::kMedia, 18, "", ""},
    PhysicalKey{"media_next", "", KeyKind::kMedia, 17, "", ""},
    PhysicalKey{"media_eject", "", KeyKind::kMedia, 14, "", ""},
};

// Lowercases only the bytes A to Z and copies every other byte unchanged, so digits, underscores
// and multi-byte UTF-8 pass through untouched; it does not depend on the C locale as std::tolower
// would. Example: "Page_Up" becomes "page_up".
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return out;
}

}  // namespace

// The array converts implicitly to a span over all its rows in declaration order: letters, digits,
// punctuation, keypad digits, named keys, modifiers, caps lock, then media keys.
std::span<const PhysicalKey> physical_keys() {
  return kKeys;
}

// A linear scan over the table, compared against the lowercased name; because table names are
// stored lower case, matching ignores case for ASCII letters only. Example: "Alt_GR" becomes
// "alt_gr", matches no row's name, and matches the alias of the alt_r row.
const PhysicalKey* find_key(std::string_view name) {
  // An empty name returns nullptr straight away instead of being compared with the table.
  if (name.empty()) return nullptr;
  // The lowercased copy is built once, before the loop, rather than once per row.
  const std::string wanted = lower_ascii(name);
  for (const PhysicalKey& key : kKeys) {
    // Returns the first row that matches, so if a name were ever shared by two rows, the earlier
    // row in the table would win. The empty-alias test keeps rows that have no second name from
    // being matched through their alias.
    if (key.name == wanted || (!key.alias.empty() && key.alias == wanted)) return &key;
  }
  // Neither a name nor an alias matched, so callers must check for nullptr before dereferencing
  // the result.
  return nullptr;
}

}  // namespace pelloro::post
