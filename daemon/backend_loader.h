// Loading of the hotkey backend library that sits beside the executable in the bundle.
#pragma once

#include "hotkeys/backend.h"
#include "platform/platform.h"

namespace pelloro {

// Loads Contents/Frameworks/libpelloro-hotkeys.so. Returns nullptr when the library, or a
// library it needs, is missing or cannot be loaded; any other failure escapes. The backend
// reaches the system through `platform`.
hotkeys::Backend* load_hotkey_backend(platform::Platform& platform);

}  // namespace pelloro
