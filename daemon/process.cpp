#include "daemon/process.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>

#include "daemon/daemon.h"

namespace pelloro {
namespace {

std::atomic<bool> sigterm_installed{false};
// Ignored when the process started (a background job of a non-interactive shell, say):
// they stay ignored, as the caller asked.
bool sigint_ignored = false;
bool sigterm_ignored = false;

// Ctrl+C ends the main loop only once the main thread sleeps in it.
std::atomic<bool> in_main_loop{false};

void write_stderr(const char* text) {
  std::fputs(text, stderr);
  std::fflush(stderr);
}

bool ignored_at_start(int sig) {
  struct sigaction action {};
  return ::sigaction(sig, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
}

void on_sigint() {
  if (sigint_ignored) return;
  // Neither ending waits for standard output: a sender thread may hold its lock while the
  // reader has stopped reading. Lines are line-buffered, so no complete line is lost.
  if (in_main_loop.load()) _quit(0);
  // Anywhere else on the main thread the interruption ends the process.
  write_stderr("Interrupted by Ctrl+C\n");
  _end(130);
}

void on_sigterm() {
  if (sigterm_installed.load()) {
    _on_sigterm();
    return;
  }
  if (sigterm_ignored) return;
  // No handler yet: the signal's default effect.
  ::signal(SIGTERM, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, SIGTERM);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(SIGTERM);
}

void signal_loop(sigset_t set) {
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    if (sig == SIGINT) on_sigint();
    if (sig == SIGTERM) on_sigterm();
  }
}

}  // namespace

void start_signal_thread() {
  sigint_ignored = ignored_at_start(SIGINT);
  sigterm_ignored = ignored_at_start(SIGTERM);
  // A write to a reader that went away must fail as an error, not end the process.
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread(signal_loop, set).detach();
}

void install_sigterm_handler() {
  sigterm_installed.store(true);
}

void main_loop_sleep(double seconds) {
  in_main_loop.store(true);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

void start_background_thread(const std::string& name, std::function<void()> body,
                             OnError on_error) {
  std::thread([name, body = std::move(body), on_error] {
    try {
      body();
      return;
    } catch (const std::exception& e) {
      std::string report = "Exception in thread " + name + ":\n" + e.what() + "\n";
      write_stderr(report.c_str());
    } catch (...) {
      std::string report = "Exception in thread " + name + ": unknown error\n";
      write_stderr(report.c_str());
    }
    if (on_error == OnError::end_process) _quit(1);
  }).detach();
}

}  // namespace pelloro
