// The backend library's entry point, the one symbol it exports.
#include "hotkeys/backend.h"
#include "hotkeys/hotkey_backend.h"

extern "C" __attribute__((visibility("default"))) pelloro::hotkeys::Backend*
pelloro_hotkeys_backend(pelloro::platform::Platform* platform) {
  // Leaked on purpose: listener threads may still use it while the process ends.
  return new pelloro::hotkeys::HotkeyBackend(platform);
}
