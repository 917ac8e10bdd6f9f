// The hotkey backend as the daemon sees it: the hotkey-string parser and the global hotkey
// listener. It lives in Contents/Frameworks/libpelloro-hotkeys.so and is loaded at run time;
// only the types below cross that boundary.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pelloro::platform {
class Platform;
}

namespace pelloro::hotkeys {

using Callback = std::function<void()>;
// Hotkey string -> callback, in the order the listener offers events to the hotkeys.
using HotkeyTable = std::vector<std::pair<std::string, Callback>>;

class Listener {
 public:
  virtual ~Listener() = default;
  // Starts the listener's background thread and returns at once. Throws std::runtime_error
  // when the thread cannot be started or was started before.
  virtual void start() = 0;
  // Asks the thread to end; returns at once. Has no effect before the thread runs.
  virtual void stop() = 0;
  // Waits until the thread has ended. Rethrows a failure that stopped the listener before any
  // stop(); throws std::runtime_error when the listener was never started.
  virtual void join() = 0;
  // True from a successful start until the thread has ended.
  virtual bool is_alive() const = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // The description of the invalid hotkey string (the offending text), or nothing when
  // `hotkey` is valid.
  virtual std::optional<std::string> check(const std::string& hotkey) const = 0;
  // Parses every string of the table in order. Throws std::runtime_error whose what() is the
  // first invalid string's description.
  virtual std::shared_ptr<Listener> build(const HotkeyTable& table) = 0;
};

}  // namespace pelloro::hotkeys

// The backend library's one entry point. The backend reaches the platform only through
// `platform`, which outlives it. Returns a backend that lives as long as the process.
extern "C" pelloro::hotkeys::Backend* pelloro_hotkeys_backend(
    pelloro::platform::Platform* platform);
