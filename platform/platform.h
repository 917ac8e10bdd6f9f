// The one narrow interface through which the daemon and the hotkey backend reach the
// operating system: the keyboard event tap, the input-monitoring and accessibility
// permissions, the browser and the System Settings opener. On Linux the simulated session
// (platform/session) implements it; tests use platform/fake.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace pelloro::platform {

// Event types of a keyboard event tap.
inline constexpr int kKeyDown = 10;
inline constexpr int kKeyUp = 11;
inline constexpr int kFlagsChanged = 12;
inline constexpr int kSystemDefined = 14;

// Event flag masks.
inline constexpr std::uint64_t kFlagCapsLock = 0x10000;
inline constexpr std::uint64_t kFlagShift = 0x20000;
inline constexpr std::uint64_t kFlagControl = 0x40000;
inline constexpr std::uint64_t kFlagOption = 0x80000;
inline constexpr std::uint64_t kFlagCommand = 0x100000;

// System-defined subtype of the media keys.
inline constexpr std::int64_t kMediaKeysSubtype = 8;

// One event as the tap delivers it. Members the session did not send are 0 or empty.
struct KeyEvent {
  int type = 0;
  std::int64_t keycode = 0;
  std::uint64_t flags = 0;
  std::string chars;     // UTF-8, what the layout reports for the event
  std::int64_t pid = 0;  // source process id: 0 for the keyboard
  std::int64_t subtype = 0;
  std::int64_t data1 = 0;
};

enum class SliceResult {
  kTimedOut,  // the slice ran its full time
  kStopped,   // stop() was called
  kFinished,  // the tap can deliver nothing more (its source went away)
};

// A listen-only keyboard event tap. Created by Platform::create_event_tap on the thread that
// will run it; enable() and run_slice() are called on that thread only, stop() from any.
class EventTap {
 public:
  virtual ~EventTap() = default;
  // Starts delivery. Called once, just before the first run_slice.
  virtual void enable() = 0;
  // Runs the tap's run loop for up to `slice`, calling `on_event` on this thread for each
  // event. An exception thrown by `on_event` leaves run_slice unchanged.
  virtual SliceResult run_slice(std::chrono::milliseconds slice,
                                const std::function<void(const KeyEvent&)>& on_event) = 0;
  // Makes the current or next run_slice return kStopped. Safe from any thread.
  virtual void stop() = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // Whether the listen-access calls exist on this system at all.
  virtual bool has_listen_access_api() { return true; }
  virtual bool preflight_listen_event_access() = 0;
  virtual void request_listen_event_access() = 0;

  // Whether the accessibility check exists on this system at all.
  virtual bool has_accessibility_api() { return true; }
  virtual bool is_process_trusted() = 0;

  // A session event tap for key down, key up, flags changed and system-defined events;
  // nullptr when it cannot be created (no input-monitoring permission, session unusable).
  virtual std::unique_ptr<EventTap> create_event_tap() = 0;

  // Opens `url` in the default browser and waits for the opener to finish; the outcome is
  // ignored.
  virtual void open_url(const std::string& url) = 0;

  // Starts the System Settings opener at `address` without waiting; errors are ignored.
  virtual void start_settings_opener(const std::string& address) = 0;
};

}  // namespace pelloro::platform
