// Reading one key event out of a datagram sent to a tap of the simulated session.
#pragma once

#include <optional>
#include <string_view>

#include "platform/platform.h"

namespace pelloro::platform {

// The event in `datagram`: a JSON object whose members type, keycode, flags, chars, pid,
// subtype and data1 are each missing (0 or "") or an integer in range (a UTF-8 string for
// chars). Other members are ignored. Anything else gives nothing.
std::optional<KeyEvent> decode_event(std::string_view datagram);

}  // namespace pelloro::platform
