#include "tests/support/stdout_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

namespace pelloro::test {
namespace {

// A test binary's standard output starts line-buffered, as the daemon's does, so that a line
// printed by any thread reaches the capture at its line end. Set before main prints anything.
[[maybe_unused]] const bool line_buffered = std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ) == 0;

}  // namespace

StdoutCapture::StdoutCapture() {
  std::fflush(stdout);
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  saved_stdout_ = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
  ::dup2(ends[1], 1);  // fd 1 itself stays inheritable, as a real standard output is
  ::close(ends[1]);
  reader_ = std::thread([this, fd = ends[0]] { read_loop(fd); });
}

StdoutCapture::~StdoutCapture() {
  finish();
}

void StdoutCapture::read_loop(int fd) {
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard<std::mutex> hold(mutex_);
    text_.append(buffer, static_cast<std::size_t>(n));
    grown_.notify_all();
  }
  ::close(fd);
}

bool StdoutCapture::wait_for(const std::string& needle, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> hold(mutex_);
  return grown_.wait_for(hold, timeout, [&] { return text_.find(needle) != std::string::npos; });
}

std::string StdoutCapture::text() {
  std::lock_guard<std::mutex> hold(mutex_);
  return text_;
}

std::string StdoutCapture::finish() {
  if (!finished_) {
    finished_ = true;
    std::fflush(stdout);
    // The pipe's last write end goes with fd 1: the reader then sees its end. A child process
    // that inherited fd 1 and still runs would hold it open; the tests start none that lingers.
    ::dup2(saved_stdout_, 1);
    ::close(saved_stdout_);
    reader_.join();
  }
  return text();
}

std::vector<std::string> StdoutCapture::lines() {
  std::string all = finish();
  std::vector<std::string> result;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    result.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return result;
}

}  // namespace pelloro::test
