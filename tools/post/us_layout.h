// The physical keys of a US (ANSI) Mac keyboard: their names, macOS virtual key codes (NX codes
// for the media keys) and the characters a US layout gives them.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace pelloro::post {

enum class KeyKind {
  kCharacter,  // letters, digits, punctuation, keypad digits: chars follow Shift and Control
  kNamed,      // Return, arrows, function keys, ...: fixed chars
  kModifier,   // the eight Shift, Control, Option and Command keys: flags-changed events
  kCapsLock,   // one flags-changed event per press, toggling the Caps Lock flag
  kMedia,      // system-defined events carrying an NX media code
};

struct PhysicalKey {
  std::string_view name;   // lower case, as KEY names are written
  std::string_view alias;  // a second name, or empty
  KeyKind kind;
  int code;                  // virtual key code, or the NX code of a media key
  std::string_view plain;    // chars without Shift (character and named keys)
  std::string_view shifted;  // chars with Shift
  std::uint64_t flag = 0;    // the modifier's flag mask (modifier keys)
};

// Every key, letters first.
std::span<const PhysicalKey> physical_keys();

// The key called `name` (either name, any case), or nullptr.
const PhysicalKey* find_key(std::string_view name);

}  // namespace pelloro::post
