#include "daemon/process.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

#include "daemon/daemon.h"

namespace pelloro {
namespace {

std::atomic<bool> sigterm_installed{false};

// Ctrl+C reaches the main thread only while it sleeps in the main loop; a flag under a mutex
// so that an interruption that comes between two sleeps is not lost.
std::mutex main_loop_mutex;
std::condition_variable main_loop_wake;
bool in_main_loop = false;
bool interrupted = false;

void write_stderr(const char* text) {
  std::fputs(text, stderr);
  std::fflush(stderr);
}

void on_sigint() {
  {
    std::lock_guard<std::mutex> hold(main_loop_mutex);
    if (in_main_loop) {
      interrupted = true;
      main_loop_wake.notify_all();
      return;
    }
  }
  // Anywhere else on the main thread the interruption ends the process.
  write_stderr("Interrupted by Ctrl+C\n");
  exit_process(130);
}

void on_sigterm() {
  if (sigterm_installed.load()) {
    _on_sigterm(SIGTERM, nullptr);
    return;
  }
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
  std::unique_lock<std::mutex> hold(main_loop_mutex);
  in_main_loop = true;
  bool woken = main_loop_wake.wait_for(hold, std::chrono::duration<double>(seconds),
                                       [] { return interrupted; });
  if (woken) throw Interrupted{};
}

void start_background_thread(const std::string& name, std::function<void()> body) {
  std::thread([name, body = std::move(body)] {
    try {
      body();
    } catch (const std::exception& e) {
      std::string report = "Exception in thread " + name + ":\n" + e.what() + "\n";
      write_stderr(report.c_str());
    } catch (...) {
      std::string report = "Exception in thread " + name + ": unknown error\n";
      write_stderr(report.c_str());
    }
  }).detach();
}

void exit_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}

}  // namespace pelloro
