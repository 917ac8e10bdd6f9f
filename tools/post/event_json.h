// The datagram that carries one key event to a tap of the simulated session.
#pragma once

#include <string>

#include "platform/platform.h"

namespace pelloro::post {

// A JSON object with every member of `event`. Throws std::invalid_argument when its chars
// are not valid UTF-8.
std::string encode_event(const platform::KeyEvent& event);

}  // namespace pelloro::post
