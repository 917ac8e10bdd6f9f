// Captures what the process writes to standard output (file descriptor 1) while it lives, so
// that tests can wait for a report line that another thread prints.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pelloro::test {

class StdoutCapture {
 public:
  StdoutCapture();
  ~StdoutCapture();
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  // Waits until the text captured so far contains `needle`; false when `timeout` passed.
  bool wait_for(const std::string& needle, std::chrono::milliseconds timeout);
  // Everything captured so far.
  std::string text();
  // Restores standard output and returns everything captured. Later calls return the same.
  std::string finish();
  // finish(), cut into lines (the text after the last line end, if any, is a line too).
  std::vector<std::string> lines();

 private:
  void read_loop(int fd);

  int saved_stdout_ = -1;
  bool finished_ = false;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable grown_;
  std::string text_;
};

}  // namespace pelloro::test
