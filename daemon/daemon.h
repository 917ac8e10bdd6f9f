// Pelloro: global hotkeys for Marvessa's actions. The daemon's operations and its
// process-wide values.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "hotkeys/backend.h"

namespace pelloro {

namespace platform {
class Platform;
}

using Json = nlohmann::ordered_json;

// ---- Process-wide values, fixed by the set-up before main runs. -------------------------

// The folder that holds the bundle; KEYMAP_PATH and PID_PATH lie in it. In a namespace of its
// own, so that it cannot hide the system's DIR from code in pelloro.
namespace paths {
extern std::string DIR;
}
extern std::string KEYMAP_PATH;
extern std::string PID_PATH;
// The process's arguments, the program's own path first.
extern std::vector<std::string> ARGV;

inline constexpr const char* DEFAULT_SERVER = "http://127.0.0.1:8117";
inline constexpr int HEALTH_INTERVAL = 10;  // seconds
inline constexpr int MAX_MISSES = 6;

// The hotkey backend loaded by the set-up, or nullptr when it is unavailable.
hotkeys::Backend* hotkey_backend();
void set_hotkey_backend(hotkeys::Backend* backend);

// ---- Failures. --------------------------------------------------------------------------

// A failure whose what() is a one-line description of what went wrong and where.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---- Action requests and list mode. -----------------------------------------------------

inline constexpr std::chrono::seconds FIRE_TIMEOUT{35};
inline constexpr std::chrono::seconds LIST_TIMEOUT{5};
inline constexpr std::chrono::seconds HEALTH_TIMEOUT{3};

// Sends one action and prints its outcome line. Throws (outside the guarded exchange) when
// the request cannot be built: an action id that is not a string, a URL without a scheme.
void fire(const std::string& server, const Json& action_id, const Json& params,
          const std::string& source, std::chrono::milliseconds timeout = FIRE_TIMEOUT);

// Prints Marvessa's actions. Returns the status list mode ends with: 0, or 1 after the
// failure line.
int list_actions(const std::string& server, std::chrono::milliseconds timeout = LIST_TIMEOUT);

// ---- Hotkey table, callbacks and the manager. ----------------------------------------------

// Opening Marvessa's page goes through `platform`, which must outlive the callback.
hotkeys::Callback make_handler(platform::Platform& platform, const std::string& server,
                               const std::string& keys, Json spec);

class HotkeyManager {
 public:
  // The permission gate and every handler built by a reload go through `platform`.
  explicit HotkeyManager(platform::Platform& platform);
  HotkeyManager(const HotkeyManager&) = delete;
  HotkeyManager& operator=(const HotkeyManager&) = delete;

  // The current listener, or nullptr while idle. Waits while a reload holds _lock.
  std::shared_ptr<hotkeys::Listener> current();

  // The base URL and the hotkey table, or no table when the build failed.
  struct Built {
    std::optional<std::string> server;
    std::optional<hotkeys::HotkeyTable> table;
  };
  Built _build();

  bool reload();

  // Read whole without _lock by the health monitor; replaced whole by _build.
  std::string get_server() const;

 private:
  void set_server(std::string server);

  platform::Platform& _platform;
  std::mutex _lock;
  std::shared_ptr<hotkeys::Listener> _listener;
  std::shared_ptr<const std::string> server;
  // Guards `server` alone, so that the health monitor never waits for a reload. (The C++20
  // atomic shared_ptr would do, but libstdc++ 12's is opaque to ThreadSanitizer.)
  mutable std::mutex _server_lock;
};

// ---- Permission gate. ---------------------------------------------------------------------

inline constexpr const char* INPUT_MONITORING_ADDRESS =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_ListenEvent";

void _ensure_accessibility(platform::Platform& platform, int timeout = 90);
void _note_accessibility(platform::Platform& platform);

// ---- Supervision threads. -----------------------------------------------------------------

void _keymap_watcher(HotkeyManager& manager, double mtime);
void _listener_watchdog(HotkeyManager& manager);
void _health_monitor(HotkeyManager& manager);

// The current listener has died: says so and ends the process with status 1, so that the
// parent starts a fresh daemon.
[[noreturn]] void _listener_died();

// ---- Pid file and endings. ----------------------------------------------------------------

void _write_pidfile();
void _remove_pidfile();

// Every ending of the process is one of these two, and neither waits on standard output:
// another thread may hold its lock, or its reader may have stopped reading. No line is lost
// by that, since standard output is line-buffered from the first step of the set-up and
// standard error is unbuffered. No static destructor runs: detached threads may still use
// what it would destroy.
// _quit removes the pid file first; _end leaves it as it is.
[[noreturn]] void _quit(int code = 0);
[[noreturn]] void _end(int code);
void _on_sigterm();

// ---- Entry. -------------------------------------------------------------------------------

// The program: list mode with "--list", otherwise the daemon. Returns list mode's status;
// the daemon never returns: it ends the process itself on every road.
int main(platform::Platform& platform);

}  // namespace pelloro
