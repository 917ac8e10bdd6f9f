// What a key event of the tap means to the hotkeys: which key, in canonical form, went down
// or up.
#pragma once

#include <optional>

#include "hotkeys/key.h"
#include "platform/platform.h"

namespace pelloro::hotkeys {

enum class Transition {
  kPress,
  kRelease,
  // Caps Lock reports only its toggling: a press immediately followed by a release.
  kPressRelease,
};

struct KeyAction {
  Key key;
  Transition transition;
};

// The key and transition of `event`, or nothing for an event that no hotkey looks at
// (posted by a process, another event type, a system-defined event that is no media key).
std::optional<KeyAction> key_of_event(const platform::KeyEvent& event);

}  // namespace pelloro::hotkeys
