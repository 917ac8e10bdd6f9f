// How the daemon's process behaves as a whole: its signals, its threads and its endings.
#pragma once

#include <functional>
#include <string>

namespace pelloro {

// Thrown on the main thread when Ctrl+C ends the main loop's sleep.
struct Interrupted {};

// Blocks SIGINT and SIGTERM in every thread and starts the one thread that takes them. Call
// before any other thread exists.
void start_signal_thread();

// From now on SIGTERM runs _on_sigterm instead of its default effect.
void install_sigterm_handler();

// Sleeps on the main thread for `seconds`; throws Interrupted when Ctrl+C arrives. Until the
// first call, Ctrl+C ends the process with status 130 and a report on stderr.
void main_loop_sleep(double seconds);

// Starts a detached background thread running `body`. An exception escaping `body` ends that
// thread alone, with a report on stderr. Throws std::system_error when no thread can start.
void start_background_thread(const std::string& name, std::function<void()> body);

// Flushes the standard streams and ends the process with `code`, running no static
// destructor: detached threads may still be using what they would destroy.
[[noreturn]] void exit_process(int code);

}  // namespace pelloro
