// The key map file: its base URL and its bindings, read whole.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "daemon/daemon.h"

namespace pelloro {

struct Keymap {
  std::string server;              // base URL, every trailing "/" removed
  Json bindings = Json::object();  // hotkey string -> binding, in the order of the file
};

// Reads KEYMAP_PATH. Throws Error.
Keymap load_keymap();
Keymap load_keymap(const std::string& path);

}  // namespace pelloro
