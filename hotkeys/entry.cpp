// Placeholder until the backend is built.
#include "hotkeys/backend.h"

extern "C" __attribute__((visibility("default"))) pelloro::hotkeys::Backend* pelloro_hotkeys_backend(
    pelloro::platform::Platform*) {
  return nullptr;
}
