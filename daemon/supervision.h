// The supervision threads with their timing and an end condition spelled out, so that tests
// can run the same loops quickly and stop them. The daemon runs the plain forms in daemon.h,
// which use the built-in times and never stop.
#pragma once

#include <chrono>
#include <stop_token>

#include "daemon/daemon.h"

namespace pelloro {

struct SupervisionTiming {
  std::chrono::milliseconds watcher_pass{500};
  // How long the key map must stay unchanged, counted from the poll that saw the change.
  std::chrono::milliseconds quiet_window{2000};
  std::chrono::milliseconds watchdog_pass{3000};
  std::chrono::milliseconds health_pass{std::chrono::seconds(HEALTH_INTERVAL)};
  std::chrono::milliseconds health_timeout{HEALTH_TIMEOUT};
};

// Each loop returns once `stop` is requested; a default token never asks.
void _keymap_watcher(HotkeyManager& manager, double mtime, const SupervisionTiming& timing,
                     std::stop_token stop);
void _listener_watchdog(HotkeyManager& manager, const SupervisionTiming& timing,
                        std::stop_token stop);
void _health_monitor(HotkeyManager& manager, const SupervisionTiming& timing, std::stop_token stop);

}  // namespace pelloro
