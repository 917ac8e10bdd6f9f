// Key event datagrams of the simulated session and the key each one means: decoding gives
// an event or nothing, and the key of an event follows the rules hotkeys rely on.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/expect.h"
#include "fuzz/utf8_check.h"
#include "hotkeys/event_key.h"
#include "hotkeys/named_keys.h"
#include "hotkeys/parser.h"
#include "platform/platform.h"
#include "platform/session/event_datagram.h"

namespace pelloro::fuzz {
namespace {

using hotkeys::Key;
using hotkeys::Transition;

// A hotkey written as the very character that a plain key press reports fires on it.
void check_written_character(const platform::KeyEvent& event, const Key& key) {
  // Only a single character is checked; an empty, longer or invalid text is skipped, since an
  // empty optional from utf8_length also differs from 1.
  if (utf8_length(event.chars) != 1) return;
  std::vector<Key> keys;
  try {
    // Any single character must be a valid hotkey string, so an InvalidHotkey thrown here is
    // itself a finding.
    keys = hotkeys::parse_hotkey(event.chars);
  } catch (const hotkeys::InvalidHotkey&) {
    expect(false, "one character is no valid hotkey string", event.chars);
  }
  expect(keys.size() == 1 && keys[0] == key,
         "the hotkey of the reported character does not match its event",
         event.chars + " -> " + key.debug_string());
}

void check(std::string_view datagram) {
  const auto event = platform::decode_event(datagram);
  // A datagram that does not decode is no finding; only decoded events carry expectations.
  if (!event) return;
  expect(is_valid_utf8(event->chars), "decoded characters are not UTF-8", event->chars);

  const auto action = hotkeys::key_of_event(*event);
  // A nonzero pid marks an event posted by a process, which key_of_event must ignore whatever its
  // type.
  if (event->pid != 0) {
    expect(!action, "an event posted by a process presses or releases a key");
    return;
  }
  // Giving no key is allowed only for types other than key down, key up and flags changed.
  if (!action) {
    expect(event->type != platform::kKeyDown && event->type != platform::kKeyUp &&
               event->type != platform::kFlagsChanged,
           "a keyboard event gives no key");
    return;
  }

  const Key& key = action->key;
  switch (event->type) {
    case platform::kKeyDown:
      expect(action->transition == Transition::kPress, "key down is no press");
      break;
    case platform::kKeyUp:
      expect(action->transition == Transition::kRelease, "key up is no release");
      break;
    case platform::kFlagsChanged:
      // A flags change may give a press or a release, so its transition is not checked.
      break;
    case platform::kSystemDefined:
      expect(event->subtype == platform::kMediaKeysSubtype && key.kind() == Key::Kind::kCode,
             "a system-defined event gives a key that is no media key");
      // Returns before the character checks, because a media key must be a code key, never a
      // character.
      return;
    default:
      expect(false, "an event of another type gives a key");
  }

  if (key.kind() == Key::Kind::kChar) {
    expect(!key.text().empty(), "an empty character key");
    const auto length = utf8_length(key.text());
    // For invalid UTF-8, utf8_length yields no value, which fails here just as a count above 100
    // does.
    expect(length && *length <= 100, "a character key of more than 100 characters", key.text());
  }
  // Named keycodes and presses with Control held skip the written-character check, because their
  // reported characters need not spell the key.
  const bool named = hotkeys::find_named_key_code(event->keycode) != nullptr;
  const bool control = (event->flags & platform::kFlagControl) != 0;
  if (!named && !control && key.kind() == Key::Kind::kChar) check_written_character(*event, key);
}

}  // namespace
}  // namespace pelloro::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pelloro::fuzz::check({reinterpret_cast<const char*>(data), size});
  return 0;
}
