/*
 * Describes the keys that hotkey strings can name and maps key codes back to names and US-layout
 * characters. A compile-time table pairs each name and optional alias with a key code, a media
 * flag and a modifier. Lookups run in table order, by lower-cased name or by non-media code. A
 * separate compile-time array turns a raw key code into the character on that key.
 */
#include "hotkeys/named_keys.h"

#include <array>

namespace pelloro::hotkeys {
namespace {

// Shorthand for table entries that carry no modifier.
constexpr std::optional<Modifier> kNone = std::nullopt;

// Trivially destructible, so listener threads may read it while the process ends.
constexpr NamedKey kNamedKeys[] = {
    {"alt", "alt_l", 58, false, Modifier::kAlt, true},
    {"alt_r", "alt_gr", 61, false, Modifier::kAlt, false},
    {"cmd", "cmd_l", 55, false, Modifier::kCmd, true},
    {"cmd_r", "", 54, false, Modifier::kCmd, false},
    {"ctrl", "ctrl_l", 59, false, Modifier::kCtrl, true},
    {"ctrl_r", "", 62, false, Modifier::kCtrl, false},
    {"shift", "shift_l", 56, false, Modifier::kShift, true},
    {"shift_r", "", 60, false, Modifier::kShift, false},
    {"backspace", "", 51, false, kNone, false},
    {"caps_lock", "", 57, false, kNone, false},
    {"delete", "", 117, false, kNone, false},
    {"down", "", 125, false, kNone, false},
    {"end", "", 119, false, kNone, false},
    {"enter", "", 36, false, kNone, false},
    {"esc", "", 53, false, kNone, false},
    {"home", "", 115, false, kNone, false},
    {"left", "", 123, false, kNone, false},
    {"page_down", "", 121, false, kNone, false},
    {"page_up", "", 116, false, kNone, false},
    {"right", "", 124, false, kNone, false},
    {"space", "", 49, false, kNone, false},
    {"tab", "", 48, false, kNone, false},
    {"up", "", 126, false, kNone, false},
    {"f1", "", 122, false, kNone, false},
    {"f2", "", 120, false, kNone, false},
    {"f3", "", 99, false, kNone, false},
    {"f4", "", 118, false, kNone, false},
    {"f5", "", 96, false, kNone, false},
    {"f6", "", 97, false, kNone, false},
    {"f7", "", 98, false, kNone, false},
    {"f8", "", 100, false, kNone, false},
    {"f9", "", 101, false, kNone, false},
    {"f10", "", 109, false, kNone, false},
    {"f11", "", 103, false, kNone, false},
    {"f12", "", 111, false, kNone, false},
    {"f13", "", 105, false, kNone, false},
    {"f14", "", 107, false, kNone, false},
    {"f15", "", 113, false, kNone, false},
    {"f16", "", 106, false, kNone, false},
    {"f17", "", 64, false, kNone, false},
    {"f18", "", 79, false, kNone, false},
    {"f19", "", 80, false, kNone, false},
    {"f20", "", 90, false, kNone, false},
    {"media_play_pause", "", 16, true, kNone, false},
    {"media_volume_mute", "", 7, true, kNone, false},
    {"media_volume_down", "", 1, true, kNone, false},
    {"media_volume_up", "", 0, true, kNone, false},
    {"media_previous", "", 18, true, kNone, false},
    {"media_next", "", 17, true, kNone, false},
    {"media_eject", "", 14, true, kNone, false},
};

// Key code -> character on a US (ANSI) layout; 0 where the code is not in the table.
constexpr std::array<char, 93> kKeyPositions = [] {
  // Zero-initialised, so every code that no fill below reaches reads back as 0, which
  // key_position_char reports as no character.
  std::array<char, 93> table{};
  // Writes `chars` into consecutive codes from `first`, so fill(11, "bqwerty") sets code 11 to 'b'
  // and code 17 to 'y'. Every run must end by index 92.
  auto fill = [&table](int first, std::string_view chars) {
    for (std::size_t i = 0; i < chars.size(); ++i) table[first + i] = chars[i];
  };
  fill(0, "asdfhgzxcv");
  fill(11, "bqwerty");
  fill(18, "123465");
  fill(24, "=97-80");
  fill(30, "]ou[ip");
  fill(37, "lj'k;");
  fill(42, "\\,/nm.");
  // Code 49 gives ' ' here and is also the code of the "space" named key.
  fill(49, " `");
  fill(82, "01234567");
  fill(91, "89");
  return table;
}();

}  // namespace

// A view over the static table, so the returned entries stay valid for the whole program.
std::span<const NamedKey> named_keys() {
  return kNamedKeys;
}

// A linear scan that returns the first entry in table order. The name must already be lower-cased
// because the table holds lower-case names only. For example, "alt_gr" matches the alias of the
// alt_r entry.
const NamedKey* find_named_key(std::string_view lower_name) {
  for (const NamedKey& entry : kNamedKeys) {
    // The empty-alias check keeps an empty `lower_name` from matching the many entries that have
    // no alias.
    if (entry.name == lower_name || (!entry.alias.empty() && entry.alias == lower_name)) {
      return &entry;
    }
  }
  return nullptr;
}

Key hotkey_key(const NamedKey& entry) {
  // Only a left modifier's names become the generic modifier: "ctrl" gives Key::modifier(kCtrl),
  // while "ctrl_r" gives Key::code(62).
  if (entry.modifier && entry.left) return Key::modifier(*entry.modifier);
  return Key::code(entry.code);
}

// Media entries are skipped because their codes share the numeric range of virtual key codes.
// Without this, key code 17 would match media_next.
const NamedKey* find_named_key_code(std::int64_t code) {
  for (const NamedKey& entry : kNamedKeys) {
    if (!entry.media && entry.code == code) return &entry;
  }
  return nullptr;
}

std::optional<char> key_position_char(std::int64_t code) {
  // The range check comes before indexing. A negative code or one of 93 or more gives nothing, and
  // code 10, which no fill reaches, gives nothing through the zero test below.
  if (code < 0 || code >= static_cast<std::int64_t>(kKeyPositions.size())) return std::nullopt;
  char c = kKeyPositions[static_cast<std::size_t>(code)];
  if (c == 0) return std::nullopt;
  return c;
}

}  // namespace pelloro::hotkeys
