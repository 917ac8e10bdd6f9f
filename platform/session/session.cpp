#include "platform/session/session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "platform/regular_file.h"
#include "platform/session/private_folder.h"
#include "platform/session/session_tap.h"
#include "platform/session/spawn.h"
#include "platform/session/tap_socket.h"

namespace pelloro::platform {
namespace {

// The session folder, held open, when it is this user's alone; -1 otherwise. With `create` a
// missing folder is made first.
int open_session_folder(const std::string& folder, bool create) {
  if (create && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return -1;
  const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  if (!is_private_folder(fd)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool usable_folder(const std::string& folder) {
  const int fd = open_session_folder(folder, true);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// A permission file counts only in a folder nobody else can write: anyone who could put it
// there could grant the permission.
bool granted(const std::string& folder, const char* name) {
  const int fd = open_session_folder(folder, false);
  if (fd < 0) return false;
  struct stat info {};
  const bool present = ::fstatat(fd, name, &info, 0) == 0;
  ::close(fd);
  return present;
}

// The request log, opened for one append; anything but a regular file is no log.
int open_request_log(int folder_fd) {
  return open_regular_file(folder_fd, "requests", O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0600);
}

}  // namespace

std::string session_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime != '\0') return std::string(runtime) + "/pelloro-session";
  return "/tmp/pelloro-session-" + std::to_string(::getuid());
}

SimulatedSession::SimulatedSession(std::string folder) : folder_(std::move(folder)) {}

bool SimulatedSession::preflight_listen_event_access() {
  return granted(folder_, "input-monitoring");
}

void SimulatedSession::request_listen_event_access() {
  const int folder_fd = open_session_folder(folder_, true);
  if (folder_fd < 0) return;
  const int fd = open_request_log(folder_fd);
  ::close(folder_fd);
  if (fd < 0) return;
  // One write per line, so that the lines of several processes never interleave.
  const std::string line = "listen-event-access " + std::to_string(::getpid()) + "\n";
  [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
  ::close(fd);
}

bool SimulatedSession::is_process_trusted() {
  return granted(folder_, "accessibility");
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
