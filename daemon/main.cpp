#include <algorithm>

#include "daemon/daemon.h"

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
void run_daemon() {}
}  // namespace

}  // namespace pelloro
