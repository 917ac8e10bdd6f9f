// The permission gate with its poll interval spelled out, so that tests can run the same wait
// quickly. The daemon runs the plain form in daemon.h, which polls at the built-in interval.
#pragma once

#include <chrono>

#include "daemon/daemon.h"

namespace pelloro {

// How long the gate sleeps before each test of the permission while it waits.
inline constexpr std::chrono::milliseconds PERMISSION_POLL{2000};

// `timeout` is whole seconds on the wall clock; every sleep of `poll` is followed by a test.
void _ensure_accessibility(platform::Platform& platform, int timeout,
                           std::chrono::milliseconds poll);

}  // namespace pelloro
