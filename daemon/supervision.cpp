// The key map watcher, the listener watchdog and the health monitor.
#include "daemon/supervision.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "daemon/http.h"
#include "daemon/mtime.h"
#include "daemon/print_line.h"
#include "daemon/request_url.h"

namespace pelloro {
namespace {

// Sleeps for `duration`, cut short when `stop` is requested. True while the loop goes on.
bool pause(std::chrono::milliseconds duration, const std::stop_token& stop) {
  if (!stop.stop_possible()) {
    std::this_thread::sleep_for(duration);
    return true;
  }
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock<std::mutex> hold(mutex);
  wake.wait_for(hold, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

// Real time, which the quiet window is measured in.
double wall_clock_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// One health probe: any final status from 200 to 299 is a success, every failure a miss.
bool probe(const std::string& server, std::chrono::milliseconds timeout) {
  try {
    HttpRequest request;
    request.url = request_url(server, "/api/health");
    request.timeout = timeout;
    request.read_body = false;
    http_request(request);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

void _keymap_watcher(HotkeyManager& manager, double mtime, const SupervisionTiming& timing,
                     std::stop_token stop) {
  const double window = std::chrono::duration<double>(timing.quiet_window).count();
  std::optional<double> changed_at;  // wall-clock time of the poll that saw the latest change
  while (pause(timing.watcher_pass, stop)) {
    // A failed read changes nothing, so a pending change survives the file's absence.
    std::optional<double> cur = modification_time(KEYMAP_PATH);
    if (!cur) continue;
    // Any difference counts: an older file put back is a change too.
    if (*cur != mtime) {
      mtime = *cur;
      changed_at = wall_clock_seconds();
      continue;
    }
    if (changed_at && wall_clock_seconds() - *changed_at >= window) {
      // Cleared first: a reload that fails waits for the next change instead of repeating.
      changed_at.reset();
      print_line("keymap.json changed — reloading hotkeys");
      // A failed reload has reported itself and kept the last good hotkeys.
      static_cast<void>(manager.reload());
    }
  }
}

void _listener_watchdog(HotkeyManager& manager, const SupervisionTiming& timing,
                        std::stop_token stop) {
  while (pause(timing.watchdog_pass, stop)) {
    std::shared_ptr<hotkeys::Listener> listener = manager.current();
    // No listener is the idle state, not a death.
    if (!listener || listener->is_alive()) continue;
    // A reload may have taken this listener out and stopped it since it was handed out; the
    // shared pointer keeps it alive, so no new listener can come back at the same address.
    if (manager.current() != listener) continue;
    _listener_died();
  }
}

void _health_monitor(HotkeyManager& manager, const SupervisionTiming& timing,
                     std::stop_token stop) {
  bool connected_once = false;
  int misses = 0;
  while (pause(timing.health_pass, stop)) {
    // Read afresh for every probe: a reload may have brought a new base URL.
    if (probe(manager.get_server(), timing.health_timeout)) {
      connected_once = true;
      misses = 0;
      continue;
    }
    ++misses;
    // Until Marvessa has answered once it may simply not be up yet.
    if (connected_once && misses >= MAX_MISSES) {
      // The count of probes times the interval, not a measured time.
      print_line("Marvessa unreachable for " + std::to_string(HEALTH_INTERVAL * misses) +
                 "s — exiting");
      _quit(0);
    }
  }
}

void _listener_died() {
  print_line("Hotkey listener died — exiting for respawn");
  _quit(1);
}

void _keymap_watcher(HotkeyManager& manager, double mtime) {
  _keymap_watcher(manager, mtime, SupervisionTiming{}, std::stop_token{});
}

void _listener_watchdog(HotkeyManager& manager) {
  _listener_watchdog(manager, SupervisionTiming{}, std::stop_token{});
}

void _health_monitor(HotkeyManager& manager) {
  _health_monitor(manager, SupervisionTiming{}, std::stop_token{});
}

}  // namespace pelloro
