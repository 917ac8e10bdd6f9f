#include <algorithm>
#include <optional>

#include "daemon/daemon.h"
#include "daemon/keymap.h"
#include "daemon/mtime.h"
#include "daemon/print_line.h"
#include "daemon/process.h"

namespace pelloro {

namespace {
[[noreturn]] void run_daemon(platform::Platform& platform);
}

int main(platform::Platform& platform) {
  if (std::find(ARGV.begin(), ARGV.end(), "--list") != ARGV.end()) {
    // Not guarded: a key map that cannot be read ends the program with a report on stderr.
    Keymap keymap = load_keymap();
    return list_actions(keymap.server);
  }
  run_daemon(platform);
}

namespace {

// Everything from the first reload to the last line of start-up.
void start_up(HotkeyManager* manager) {
  // Read before the first reload reads the file: a save while that reload waits for the
  // permission must count as a change. A save between the two reads costs one needless
  // reload at most.
  std::optional<double> baseline = modification_time(KEYMAP_PATH);
  if (!manager->reload()) {
    // The reload printed the reason. The file would only go stale: the parent starts the
    // daemon afresh after status 1, and that start writes it anew.
    _quit(1);
  }

  // Without a readable modification time there is nothing to compare with: no watcher.
  if (std::optional<double> now = modification_time(KEYMAP_PATH)) {
    start_background_thread(
        "keymap watcher",
        [manager, mtime = baseline.value_or(*now)] { _keymap_watcher(*manager, mtime); },
        OnError::end_process);
  }
  // An error that ends one of these leaves the daemon unsupervised: the process ends with
  // status 1 instead, and the parent starts a fresh one.
  start_background_thread(
      "listener watchdog", [manager] { _listener_watchdog(*manager); }, OnError::end_process);
  start_background_thread(
      "health monitor", [manager] { _health_monitor(*manager); }, OnError::end_process);
  print_line("Ctrl+C to quit");
}

void run_daemon(platform::Platform& platform) {
  // Never deleted: the supervision threads and the listener use it until the process ends.
  auto* manager = new HotkeyManager(platform);
  _write_pidfile();
  install_sigterm_handler();

  try {
    start_up(manager);
    // Ctrl+C in here ends the process from the signal thread (status 0, pid file removed).
    for (;;) main_loop_sleep(3600);
  } catch (...) {
    // Reported on stderr, with status 1, by the set-up that called main.
    _remove_pidfile();
    throw;
  }
}

}  // namespace

}  // namespace pelloro
