// How the daemon's process behaves as a whole: its signals, its threads and its endings.
#pragma once

#include <functional>
#include <string>

namespace pelloro {

// Blocks SIGINT and SIGTERM in every thread and starts the one thread that takes them. A
// signal that was ignored when the process started stays ignored: SIGINT for good, SIGTERM
// until install_sigterm_handler. Call before any other thread exists.
void start_signal_thread();

// From now on SIGTERM runs _on_sigterm instead of its default effect.
void install_sigterm_handler();

// Sleeps on the main thread for `seconds`. While it sleeps, Ctrl+C removes the pid file and
// ends the process at once with status 0; until the first call, Ctrl+C ends the process with
// status 130 and a report on stderr.
void main_loop_sleep(double seconds);

// What an exception escaping a background thread ends, after its report on stderr.
enum class OnError {
  end_thread,   // that thread alone; the process goes on
  end_process,  // the process, through _quit(1), so that the parent starts a fresh daemon
};

// Starts a detached background thread running `body`. Throws std::system_error when no
// thread can start.
void start_background_thread(const std::string& name, std::function<void()> body,
                             OnError on_error = OnError::end_thread);

}  // namespace pelloro
