// The daemon's fixed report lines, byte for byte, as the end-to-end tests expect them. Lines
// that name the peer's address are made by listening() and reloaded() in daemon_harness.h.
#pragma once

namespace pelloro::test {

// The last line of start-up.
inline constexpr const char* READY = "Ctrl+C to quit";

// The permission gate.
inline constexpr const char* WAITING =
    "Waiting for Input Monitoring permission — grant it to the parent app in System Settings -> "
    "Privacy & Security -> Input Monitoring (up to 90s)...";
inline constexpr const char* GRANTED = "Input Monitoring granted — starting hotkeys";
inline constexpr const char* NOTE =
    "Note: Accessibility is not granted to the parent app — the hotkey listener may warn "
    "\"This process is not trusted!\", which is harmless when Input Monitoring is granted.";
// The hotkey listener's own line on standard error.
inline constexpr const char* NOT_TRUSTED =
    "This process is not trusted! Input event monitoring will not be possible until it is added "
    "to accessibility clients.";
// The address the fake `open` is started with.
inline constexpr const char* SETTINGS =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_ListenEvent";

// The supervision threads.
inline constexpr const char* CHANGED = "keymap.json changed — reloading hotkeys";
inline constexpr const char* DIED = "Hotkey listener died — exiting for respawn";
inline constexpr const char* GAVE_UP = "Marvessa unreachable for 60s — exiting";

// The start of a key map that cannot be read, which the reason follows.
inline constexpr const char* UNREADABLE = "keymap.json unreadable: ";
// The end of every "ERR  <action> -> <reason>" line.
inline constexpr const char* ERR_END = " (is Live running with Marvessa loaded?)";
// The start of the list mode's failure line, which the base URL, ": " and the reason follow.
inline constexpr const char* COULD_NOT_REACH = "Could not reach Marvessa at ";

}  // namespace pelloro::test
