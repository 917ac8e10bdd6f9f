/*
 * Models a US keyboard for posting. A Keyboard keeps the codes of held modifiers and a Caps Lock
 * toggle. down() and up() dispatch on the key's kind to character_event, flags_event or
 * media_event. Each of those stamps the flags of that moment and the source pid. Entry points that
 * take names resolve them through key_named, and chord() resolves and checks the whole chord
 * through parse_chord before pressing anything. Call order matters, because an event's flags come
 * from whatever is held when it is built.
 */
#include "tools/post/keyboard.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace pelloro::post {
namespace {

using platform::KeyEvent;

// Throws before any caller touches keyboard state. The reference points into the key table, so it
// stays valid and can be compared by address.
const PhysicalKey& key_named(std::string_view name) {
  const PhysicalKey* key = find_key(name);
  if (key == nullptr) throw std::invalid_argument("unknown key: \"" + std::string(name) + "\"");
  return *key;
}

bool is_letter(std::string_view chars) {
  // Only a single lowercase ASCII letter qualifies, so Caps Lock leaves digits and punctuation
  // alone.
  return chars.size() == 1 && chars[0] >= 'a' && chars[0] <= 'z';
}

// What Control makes of a character on a US layout: letters and @ [ \ ] ^ _ become the
// control characters 0x00 to 0x1F; other characters stay as they are.
std::string with_control(std::string chars) {
  if (chars.size() == 1) {
    const char c = chars[0];
    // Masking keeps the low five bits, so 'h' (0x68) becomes 0x08 and '[' (0x5B) becomes 0x1B. '1'
    // and strings longer than one byte pass through unchanged.
    if ((c >= '@' && c <= '_') || (c >= 'a' && c <= 'z')) chars[0] = static_cast<char>(c & 0x1F);
  }
  return chars;
}

}  // namespace

std::uint64_t Keyboard::flags() const {
  std::uint64_t flags = caps_lock_ ? platform::kFlagCapsLock : 0;
  // Each held code is matched against the modifiers in the table. The masks are ORed, so left and
  // right Shift give one flag, and it stays set while either side is held.
  for (int code : held_modifiers_) {
    for (const PhysicalKey& key : physical_keys()) {
      if (key.kind == KeyKind::kModifier && key.code == code) flags |= key.flag;
    }
  }
  return flags;
}

KeyEvent Keyboard::flags_event(const PhysicalKey& key) const {
  KeyEvent event;
  event.type = platform::kFlagsChanged;
  event.keycode = key.code;
  event.flags = flags();
  event.pid = source_pid_;
  return event;
}

KeyEvent Keyboard::media_event(const PhysicalKey& key, int state) const {
  KeyEvent event;
  event.type = platform::kSystemDefined;
  event.flags = flags();
  event.pid = source_pid_;
  event.subtype = platform::kMediaKeysSubtype;
  // The key code goes in bits 16 and up, and the state goes in bits 8 to 15. For example, code 16
  // pressed gives 16<<16 | 0x0A<<8 = 0x100A00.
  event.data1 = (static_cast<std::int64_t>(key.code) << 16) | (state << 8);
  return event;
}

KeyEvent Keyboard::character_event(const PhysicalKey& key, int type) const {
  KeyEvent event;
  event.type = type;
  event.keycode = key.code;
  event.flags = flags();
  event.pid = source_pid_;
  // Named keys carry their plain characters whatever Shift, Caps Lock or Control say.
  if (key.kind == KeyKind::kNamed) {
    event.chars = std::string(key.plain);
    return event;
  }
  const bool shift = (event.flags & platform::kFlagShift) != 0;
  // Caps Lock capitalises letters only, and Shift does not undo it.
  const bool upper = shift || (caps_lock_ && is_letter(key.plain));
  event.chars = std::string(upper ? key.shifted : key.plain);
  // Control is applied after the shifted or plain choice, so Control+Shift+a becomes 'A' and then
  // 0x01.
  if ((event.flags & platform::kFlagControl) != 0) event.chars = with_control(event.chars);
  return event;
}

std::vector<KeyEvent> Keyboard::down(const PhysicalKey& key) {
  switch (key.kind) {
    case KeyKind::kCharacter:
    case KeyKind::kNamed:
      return {character_event(key, platform::kKeyDown)};
    case KeyKind::kModifier:
      // The state changes before flags_event runs, so the press event already carries the new
      // flag.
      held_modifiers_.insert(key.code);
      break;
    case KeyKind::kCapsLock:
      // Each press flips the toggle, so a press both turns Caps Lock on and turns it off.
      caps_lock_ = !caps_lock_;
      break;
    case KeyKind::kMedia:
      return {media_event(key, 0x0A)};
  }
  return {flags_event(key)};
}

std::vector<KeyEvent> Keyboard::up(const PhysicalKey& key) {
  switch (key.kind) {
    case KeyKind::kCharacter:
    case KeyKind::kNamed:
      return {character_event(key, platform::kKeyUp)};
    case KeyKind::kModifier:
      // The code is erased before the event is built, so the release shows the flag cleared unless
      // the other side is still held. Erasing a code that is not held does nothing.
      held_modifiers_.erase(key.code);
      return {flags_event(key)};
    case KeyKind::kCapsLock:
      // Releasing Caps Lock produces no event, so tapping it yields exactly one.
      return {};
    case KeyKind::kMedia:
      return {media_event(key, 0x0B)};
  }
  // Reached only for a kind value outside the listed cases.
  return {};
}

std::vector<KeyEvent> Keyboard::down(std::string_view key) {
  return down(key_named(key));
}

std::vector<KeyEvent> Keyboard::up(std::string_view key) {
  return up(key_named(key));
}

std::vector<KeyEvent> Keyboard::tap(std::string_view key) {
  // The name is resolved once, so an unknown name throws before the key is pressed.
  const PhysicalKey& physical = key_named(key);
  std::vector<KeyEvent> events = down(physical);
  for (KeyEvent& event : up(physical)) events.push_back(std::move(event));
  return events;
}

std::vector<KeyEvent> Keyboard::chord(std::string_view keys) {
  // Every name is validated before the first press, so a bad chord leaves held modifiers and Caps
  // Lock untouched.
  const std::vector<const PhysicalKey*> parsed = parse_chord(keys);
  std::vector<KeyEvent> events;
  for (const PhysicalKey* key : parsed) {
    for (KeyEvent& event : down(*key)) events.push_back(std::move(event));
  }
  // Keys are released in reverse. For "cmd+shift+x" the releases are x, shift, cmd.
  for (auto it = parsed.rbegin(); it != parsed.rend(); ++it) {
    for (KeyEvent& event : up(**it)) events.push_back(std::move(event));
  }
  return events;
}

std::vector<const PhysicalKey*> parse_chord(std::string_view keys) {
  std::vector<const PhysicalKey*> parsed;
  std::size_t start = 0;
  for (;;) {
    const std::size_t plus = keys.find('+', start);
    const std::string_view name =
        keys.substr(start, plus == std::string_view::npos ? plus : plus - start);
    // This catches "", "cmd++x" and "ctrl+".
    if (name.empty())
      throw std::invalid_argument("empty key name in chord \"" + std::string(keys) + "\"");
    const PhysicalKey* key = &key_named(name);
    // Keys are compared by table address, so an alias or another spelling of the same key counts
    // twice, as in "shift+shift_l".
    if (std::find(parsed.begin(), parsed.end(), key) != parsed.end()) {
      throw std::invalid_argument("key \"" + std::string(name) + "\" named twice in chord \"" +
                                  std::string(keys) + "\"");
    }
    parsed.push_back(key);
    if (plus == std::string_view::npos) return parsed;
    start = plus + 1;
  }
}

}  // namespace pelloro::post
