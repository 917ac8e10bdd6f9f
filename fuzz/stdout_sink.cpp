#include "fuzz/stdout_sink.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

namespace pelloro::fuzz {

StdoutSink& StdoutSink::instance() {
  // Leaked: the process may end through exit() while other threads still print.
  static StdoutSink* sink = new StdoutSink();
  return *sink;
}

StdoutSink::StdoutSink() {
  fd_ = ::memfd_create("pelloro-fuzz-stdout", MFD_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error("memfd_create failed");
  std::fflush(stdout);
  // fd 1 and fd_ share one file offset: pread leaves it alone, and rewinding fd 1 after a
  // take lets the next lines start at the beginning again.
  if (::dup2(fd_, 1) < 0) throw std::runtime_error("dup2 failed");
}

std::string StdoutSink::take() {
  std::fflush(stdout);
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::pread(fd_, buffer, sizeof buffer, static_cast<off_t>(text.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  if (::ftruncate(fd_, 0) != 0 || ::lseek(1, 0, SEEK_SET) < 0) {
    throw std::runtime_error("cannot reset the captured standard output");
  }
  return text;
}

}  // namespace pelloro::fuzz
