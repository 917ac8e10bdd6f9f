// The process set-up: runs on the main thread before anything else of the daemon, then main.
#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "daemon/backend_loader.h"
#include "daemon/daemon.h"
#include "daemon/memory.h"
#include "daemon/paths.h"
#include "daemon/process.h"
#include "platform/session/session.h"

namespace {

// A closed standard stream gets the null device, so that printing never fails for it.
void open_missing_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      int null_fd = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (null_fd >= 0 && null_fd != fd) {
        ::dup2(null_fd, fd);
        ::close(null_fd);
      }
    }
  }
}

// The path the process was started with, as given to execve: links on it are not resolved.
std::string started_executable_path(const char* argv0) {
  if (const char* execfn = reinterpret_cast<const char*>(::getauxval(AT_EXECFN))) return execfn;
  return argv0 ? argv0 : "";
}

// Nothing when the working folder has no name: it was deleted, or its path is too long for
// the file calls to take, so a longer buffer would not help either.
std::optional<std::string> current_directory() {
  std::string buffer(PATH_MAX, '\0');
  if (::getcwd(buffer.data(), buffer.size()) == nullptr) return std::nullopt;
  return std::string(buffer.c_str());
}

// Every request under way holds a connection: allow as many open files as the system lets
// this process have, as servers do. A failure leaves the limit as it was.
void raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// The platform of this process: the simulated session. Chosen here alone; everything else is
// handed it.
pelloro::platform::Platform& set_up(int argc, char** argv) {
  // First, while this is the only thread: nothing may be using the stream meanwhile.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  pelloro::tune_allocator();
  raise_open_file_limit();
  pelloro::start_signal_thread();
  // Never destroyed: detached threads may use it while the process ends.
  auto* platform = new pelloro::platform::SimulatedSession(pelloro::platform::session_folder());
  pelloro::set_hotkey_backend(pelloro::load_hotkey_backend(*platform));
  pelloro::ARGV.assign(argv, argv + argc);
  pelloro::paths::DIR = pelloro::base_dir_of(started_executable_path(argc > 0 ? argv[0] : nullptr),
                                             current_directory());
  pelloro::KEYMAP_PATH = pelloro::join_path(pelloro::paths::DIR, "keymap.json");
  pelloro::PID_PATH = pelloro::join_path(pelloro::paths::DIR, "daemon.pid");
  return *platform;
}

}  // namespace

int main(int argc, char** argv) {
  open_missing_standard_streams();
  int status = 1;
  try {
    status = pelloro::main(set_up(argc, argv));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Error: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "Error: unknown failure\n");
  }
  // Not a return: the exit that follows main would flush standard output and run the static
  // destructors while detached threads may still be running.
  pelloro::_end(status);
}
