// Preloaded into the daemon by an end-to-end test: when standard output's buffering is set,
// appends "threads=<n>" (the threads the process has at that moment) to the file that
// PELLORO_SETVBUF_PROBE_LOG names, then sets it as asked.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int thread_count() {
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = ::readdir(tasks)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) ++count;
  }
  ::closedir(tasks);
  return count;
}

void record(const std::string& line) {
  const char* log = std::getenv("PELLORO_SETVBUF_PROBE_LOG");
  if (log == nullptr) return;
  int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  [[maybe_unused]] ssize_t written = ::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace

extern "C" int setvbuf(FILE* stream, char* buffer, int mode, size_t size) {
  using Real = int (*)(FILE*, char*, int, size_t);
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "setvbuf"));
  if (stream == stdout) record("threads=" + std::to_string(thread_count()) + "\n");
  return real(stream, buffer, mode, size);
}
