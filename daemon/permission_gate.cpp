// The permission gate: Input Monitoring before a listener starts, and the Accessibility note.
#include "daemon/permission_gate.h"

#include <chrono>
#include <exception>
#include <string>
#include <thread>

#include "daemon/daemon.h"
#include "daemon/print_line.h"
#include "platform/platform.h"

namespace pelloro {

void _ensure_accessibility(platform::Platform& session, int timeout) {
  _ensure_accessibility(session, timeout, PERMISSION_POLL);
}

void _ensure_accessibility(platform::Platform& session, int timeout,
                           std::chrono::milliseconds poll) {
  if (!session.has_listen_access_api()) return;
  if (session.preflight_listen_event_access()) return;

  session.request_listen_event_access();
  print_line(
      "Waiting for Input Monitoring permission — grant it to the parent app in System Settings "
      "-> Privacy & Security -> Input Monitoring (up to " +
      std::to_string(timeout) + "s)...");
  try {
    session.start_settings_opener(INPUT_MONITORING_ADDRESS);
  } catch (const std::exception&) {
    // The pane is a convenience; the wait goes on without it.
  }

  // Wall clock, as the user reads the time-out; every sleep is followed by a test.
  const auto deadline = std::chrono::system_clock::now() + std::chrono::seconds(timeout);
  while (std::chrono::system_clock::now() < deadline) {
    std::this_thread::sleep_for(poll);
    if (session.preflight_listen_event_access()) {
      print_line("Input Monitoring granted — starting hotkeys");
      return;
    }
  }
  print_line(
      "Input Monitoring not granted — exiting. Grant it to Ableton Live (Privacy & Security -> "
      "Input Monitoring) and restart.");
  _quit(3);
}

void _note_accessibility(platform::Platform& session) {
  if (!session.has_accessibility_api()) return;
  if (session.is_process_trusted()) return;
  print_line(
      "Note: Accessibility is not granted to the parent app — the hotkey listener may warn "
      "\"This process is not trusted!\", which is harmless when Input Monitoring is granted.");
}

}  // namespace pelloro
