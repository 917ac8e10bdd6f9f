#include "hotkeys/event_key.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "hotkeys/named_keys.h"
#include "text/lower.h"
#include "text/properties.h"
#include "text/utf8.h"

namespace pelloro::hotkeys {
namespace {

// The layout never reports more than this many characters for one event.
constexpr std::size_t kMaxChars = 100;
constexpr std::int64_t kCapsLockCode = 57;
constexpr unsigned kMediaKeyDown = 0x0A;

std::uint64_t flag_mask(Modifier modifier) {
  switch (modifier) {
    case Modifier::kAlt:
      return platform::kFlagOption;
    case Modifier::kCmd:
      return platform::kFlagCommand;
    case Modifier::kCtrl:
      return platform::kFlagControl;
    case Modifier::kShift:
      return platform::kFlagShift;
  }
  return 0;
}

// Named keys are recognised by their code: their characters are whatever the layout makes
// of them. Both keys of a modifier pair match its generic modifier.
Key named_key(const NamedKey& entry) {
  if (entry.modifier) return Key::modifier(*entry.modifier);
  return Key::code(entry.code);
}

Key key_from_chars(const platform::KeyEvent& event) {
  std::string_view chars = first_code_points(event.chars, kMaxChars);
  // With Control held most letter keys report a control character; the key's position
  // gives back the character printed on it.
  if ((event.flags & platform::kFlagControl) != 0 && !is_printable(chars)) {
    if (auto c = key_position_char(event.keycode)) return Key::character(std::string(1, *c));
  }
  if (!chars.empty()) return Key::character(to_lower(chars));
  return Key::code(event.keycode);
}

std::optional<KeyAction> media_key(const platform::KeyEvent& event) {
  if (event.subtype != platform::kMediaKeysSubtype) return std::nullopt;
  auto data1 = static_cast<std::uint64_t>(event.data1);
  auto code = static_cast<std::int64_t>((data1 >> 16) & 0xFFFF);
  bool known = false;
  for (const NamedKey& entry : named_keys()) known = known || (entry.media && entry.code == code);
  if (!known) return std::nullopt;
  bool down = ((data1 >> 8) & 0xFF) == kMediaKeyDown;
  return KeyAction{Key::code(code), down ? Transition::kPress : Transition::kRelease};
}

}  // namespace

std::optional<KeyAction> key_of_event(const platform::KeyEvent& event) {
  if (event.pid != 0) return std::nullopt;
  switch (event.type) {
    case platform::kKeyDown:
    case platform::kKeyUp:
    case platform::kFlagsChanged:
      break;
    case platform::kSystemDefined:
      return media_key(event);
    default:
      return std::nullopt;
  }

  const NamedKey* named = find_named_key_code(event.keycode);
  Key key = named != nullptr ? named_key(*named) : key_from_chars(event);
  if (event.type == platform::kKeyDown) return KeyAction{std::move(key), Transition::kPress};
  if (event.type == platform::kKeyUp) return KeyAction{std::move(key), Transition::kRelease};

  if (event.keycode == kCapsLockCode) return KeyAction{std::move(key), Transition::kPressRelease};
  // A modifier's flags-changed event tells by the flags whether it went down or up; a key
  // without a flag of its own counts as released.
  std::uint64_t mask = (named != nullptr && named->modifier) ? flag_mask(*named->modifier) : 0;
  bool down = (event.flags & mask) != 0;
  return KeyAction{std::move(key), down ? Transition::kPress : Transition::kRelease};
}

}  // namespace pelloro::hotkeys
