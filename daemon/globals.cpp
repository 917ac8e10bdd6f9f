// The process-wide values: written once by the set-up, read without a lock afterwards.
#include <atomic>

#include "daemon/daemon.h"

namespace pelloro {

std::string paths::DIR;
std::string KEYMAP_PATH;
std::string PID_PATH;
std::vector<std::string> ARGV;

namespace {
std::atomic<hotkeys::Backend*> backend{nullptr};
}

hotkeys::Backend* hotkey_backend() {
  return backend.load();
}
void set_hotkey_backend(hotkeys::Backend* b) {
  backend.store(b);
}

}  // namespace pelloro
