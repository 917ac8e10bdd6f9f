// Starting a command of the session (the browser opener, the System Settings opener) as a
// child process, from an argument vector and never through a shell.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace pelloro::platform {

struct ChildStdio {
  bool null_stdin = false;   // else inherited
  bool null_stdout = false;  // else inherited
  bool null_stderr = false;  // else inherited
};

// Starts argv[0], found through PATH, with `argv`. The child gets default signal handling and
// an empty signal mask whatever this process blocks, and no descriptor beyond 0, 1 and 2.
// Returns its pid, or -1 when it cannot be started.
pid_t spawn_command(const std::vector<std::string>& argv, const ChildStdio& stdio);

// Waits for the child `pid` to end and collects it.
void wait_for_child(pid_t pid);

}  // namespace pelloro::platform
