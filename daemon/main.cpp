#include <algorithm>
#include <exception>
#include <optional>

#include "daemon/daemon.h"
#include "daemon/mtime.h"
#include "daemon/print_line.h"
#include "daemon/process.h"

namespace pelloro {

namespace {
void run_daemon();
}

void main() {
  if (std::find(ARGV.begin(), ARGV.end(), "--list") != ARGV.end()) {
    // Not guarded: a key map that cannot be read ends the program with a report on stderr.
    Keymap keymap = load_keymap();
    list_actions(keymap.server);
    return;
  }
  run_daemon();
}

namespace {

// Everything from the first reload to the last line of start-up.
void start_up(HotkeyManager* hotkeys) {
  if (!hotkeys->reload()) {
    // The reload printed the reason. The file would only go stale: the parent starts the
    // daemon afresh after status 1, and that start writes it anew.
    _remove_pidfile();
    exit_process(1);
  }

  // Without a readable modification time there is nothing to compare with: no watcher.
  if (std::optional<double> mtime = modification_time(KEYMAP_PATH)) {
    start_background_thread("keymap watcher",
                            [hotkeys, mtime = *mtime] { _keymap_watcher(*hotkeys, mtime); });
  }
  start_background_thread("listener watchdog", [hotkeys] { _listener_watchdog(*hotkeys); });
  start_background_thread("health monitor", [hotkeys] { _health_monitor(*hotkeys); });
  print_line("Ctrl+C to quit");
}

void run_daemon() {
  // Never deleted: the supervision threads and the listener use it until the process ends,
  // after main has returned.
  auto* hotkeys = new HotkeyManager();
  _write_pidfile();
  install_sigterm_handler();

  try {
    start_up(hotkeys);
    for (;;) main_loop_sleep(3600);
  } catch (const Interrupted&) {
    _remove_pidfile();
    return;
  } catch (...) {
    // Reported on stderr, with status 1, by the set-up that called main.
    _remove_pidfile();
    throw;
  }
}

}  // namespace

}  // namespace pelloro
