// The keys that hotkey strings name in angle brackets, and the US (ANSI) key positions that
// turn a Control-modified key event back into the character printed on its key.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "hotkeys/key.h"

namespace pelloro::hotkeys {

struct NamedKey {
  std::string_view name;
  std::string_view alias;  // empty when the key has one name only
  // The virtual key code, or the media code of a media key.
  std::int64_t code;
  bool media;
  // The generic modifier that this key is matched as in key events (left and right keys
  // alike); the left key's names give it in hotkey strings too.
  std::optional<Modifier> modifier;
  bool left;
};

// Every named key, in the order of the named-key table.
std::span<const NamedKey> named_keys();

// The entry whose name or alias is `lower_name` (already lower-cased), or nullptr.
const NamedKey* find_named_key(std::string_view lower_name);

// The key that a name of `entry` stands for in a hotkey string.
Key hotkey_key(const NamedKey& entry);

// The non-media entry of virtual key code `code`, or nullptr.
const NamedKey* find_named_key_code(std::int64_t code);

// The character that key code `code` produces on a US layout, or nothing when the code is
// not in the key position table.
std::optional<char> key_position_char(std::int64_t code);

}  // namespace pelloro::hotkeys
