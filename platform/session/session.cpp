#include "platform/session/session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "platform/session/private_folder.h"
#include "platform/session/session_tap.h"
#include "platform/session/spawn.h"
#include "platform/session/tap_socket.h"

namespace pelloro::platform {
namespace {

bool exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// The session folder, created when missing; false when it is not this user's alone.
bool usable_folder(const std::string& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool usable = is_private_folder(fd);
  ::close(fd);
  return usable;
}

}  // namespace

std::string session_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime != '\0') return std::string(runtime) + "/pelloro-session";
  return "/tmp/pelloro-session-" + std::to_string(::getuid());
}

SimulatedSession::SimulatedSession(std::string folder) : folder_(std::move(folder)) {}

bool SimulatedSession::preflight_listen_event_access() {
  return exists(folder_ + "/input-monitoring");
}

void SimulatedSession::request_listen_event_access() {
  if (!usable_folder(folder_)) return;
  const std::string path = folder_ + "/requests";
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // One write per line, so that the lines of several processes never interleave.
  const std::string line = "listen-event-access " + std::to_string(::getpid()) + "\n";
  [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
  ::close(fd);
}

bool SimulatedSession::is_process_trusted() {
  return exists(folder_ + "/accessibility");
}

std::unique_ptr<EventTap> SimulatedSession::create_event_tap() {
  if (!preflight_listen_event_access() || !usable_folder(folder_)) return nullptr;
  return SessionTap::create(taps_folder(folder_));
}

void SimulatedSession::open_url(const std::string& url) {
  // The browser's own output stays out of the daemon's report lines.
  const pid_t pid = spawn_command({"xdg-open", url}, {.null_stdin = true, .null_stdout = true});
  if (pid > 0) wait_for_child(pid);
}

void SimulatedSession::start_settings_opener(const std::string& address) {
  const pid_t pid = spawn_command({"open", address}, {.null_stdout = true, .null_stderr = true});
  if (pid <= 0) return;
  // Collected on a thread of its own, so that no zombie is left and the caller never waits.
  try {
    std::thread([pid] { wait_for_child(pid); }).detach();
  } catch (const std::system_error&) {
    // Without a thread the finished opener stays a zombie until this process ends.
  }
}

}  // namespace pelloro::platform
