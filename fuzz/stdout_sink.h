// Standard output of a fuzz process, kept in memory so that each input's report lines can be
// checked and nothing reaches the terminal.
#pragma once

#include <string>

namespace pelloro::fuzz {

class StdoutSink {
 public:
  // The one sink of the process; created at the first call, which takes over file
  // descriptor 1 for the rest of the process.
  static StdoutSink& instance();

  // Everything written to standard output since the previous call.
  std::string take();

 private:
  StdoutSink();
  int fd_;
};

}  // namespace pelloro::fuzz
