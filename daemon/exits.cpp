// The pid file and the daemon's own endings.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "daemon/daemon.h"
#include "platform/regular_file.h"

namespace pelloro {

void _write_pidfile() {
  // Whatever stands at the path (a FIFO nobody reads, a device) must not hold up start-up,
  // and only a regular file is emptied.
  const int fd = platform::open_regular_file(PID_PATH, O_WRONLY | O_CREAT, 0666);
  if (fd < 0) return;
  if (::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return;
  }
  const std::string digits = std::to_string(::getpid());
  std::size_t written = 0;
  while (written < digits.size()) {
    ssize_t n = ::write(fd, digits.data() + written, digits.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

// unlink, not a recursive or directory-aware removal: a folder standing at PID_PATH is left
// alone like any other file that cannot be deleted.
void _remove_pidfile() {
  ::unlink(PID_PATH.c_str());
}

void _quit(int code) {
  _remove_pidfile();
  _end(code);
}

void _end(int code) {
  // No flush and no lock: another thread may hold standard output or the manager's lock, and
  // every report line is already out because standard output is line-buffered.
  ::_exit(code);
}

void _on_sigterm() {
  _quit();
}

}  // namespace pelloro
