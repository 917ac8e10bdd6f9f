// A daemon run for end-to-end tests: the bundle copied into a fresh DIR (BundleRun), a
// simulated session of its own, a stand-in for Marvessa on a loopback port, and recording
// fakes of `xdg-open` and `open` first on PATH.
//
//   pelloro::test::DaemonRun run;                    // both permissions granted
//   run.write_bindings(R"({"<ctrl>+p": "transport.play"})");
//   run.start();
//   ASSERT_TRUE(run.wait_line(READY));                // "Ctrl+C to quit"
//   ASSERT_TRUE(run.wait_for_tap());
//   ASSERT_TRUE(run.wait_main_loop());
//   run.press("ctrl+p");
//   auto request = run.peer().wait_for_request(0, 5s);
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/expected_lines.h"
#include "tests/support/peer.h"
#include "tests/support/proc_threads.h"
#include "tests/support/process.h"

namespace pelloro::test {

class DaemonRun {
 public:
  struct Permissions {
    bool input_monitoring = true;
    bool accessibility = true;
  };

  // The peer answers health probes and actions with success until a test says otherwise:
  // GET /api/health {"ok": true}; POST /api/actions/* {"ok": true, "result": "done"}.
  DaemonRun();
  explicit DaemonRun(Permissions permissions);
  // With a copy of the bundle folder `bundle` instead of the one this build made.
  DaemonRun(Permissions permissions, const std::string& bundle);
  DaemonRun(const DaemonRun&) = delete;
  DaemonRun& operator=(const DaemonRun&) = delete;

  BundleRun& bundle() { return bundle_; }
  Peer& peer() { return peer_; }
  const Peer& peer() const { return peer_; }
  // The session folder: $XDG_RUNTIME_DIR/pelloro-session of the daemon.
  const std::string& session() const { return session_; }

  void set_input_monitoring(bool granted) const;
  void set_accessibility(bool granted) const;

  // keymap.json naming the peer as the server, with `bindings` (a JSON object's text).
  void write_bindings(const std::string& bindings) const;

  // Starts the daemon with the session and the fakes in its environment, and with `extra`
  // besides; `program` as BundleRun::start takes it.
  void start(const std::vector<std::string>& args = {}, const BundleRun::Environment& extra = {},
             const std::optional<std::string>& program = std::nullopt);

  // Waits for the line `text` on standard output, from line number `from` on.
  bool wait_line(const std::string& text,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10),
                 std::size_t from = 0) const;
  std::vector<std::string> out() const { return bundle_.lines(BundleRun::Stream::out); }
  std::vector<std::string> err() const { return bundle_.lines(BundleRun::Stream::err); }

  // Waits until the daemon's main thread sleeps. After the last start-up line (READY) has
  // been read, that sleep is the main loop's, and every supervision thread has been started
  // (they start before that line); before it, the sleep may be the permission gate's.
  ::testing::AssertionResult wait_main_loop(
      std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  // Waits until the daemon's threads satisfy `ready`, as wait_for_threads does.
  ::testing::AssertionResult wait_threads(
      const ThreadsReady& ready, const std::string& what,
      std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

  // Waits until the session has a live event tap.
  bool wait_for_tap(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Types `chord` ("ctrl+alt+p": pressed in order, released in reverse) on a US keyboard.
  // Returns how many taps received every event.
  std::size_t press(const std::string& chord) const;

  // The arguments each run of the fake `xdg-open` / `open` got, one line per run.
  std::vector<std::string> opened_urls() const;
  std::vector<std::string> started_settings() const;
  // Waits until the fake `xdg-open` has run `count` times.
  bool wait_opened(std::size_t count,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Waits until the fake `open` has run `count` times.
  bool wait_settings(std::size_t count,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // The pid file's bytes, or nothing when there is none.
  std::optional<std::string> pid_file() const;
  // The session's listen-access request log, or nothing when no request was made.
  std::optional<std::string> requests() const;

 private:
  BundleRun bundle_;
  Peer peer_;
  std::string runtime_;
  std::string session_;
  std::string bin_;
};

// How much longer than in other builds the daemon's exit takes: ThreadSanitizer sleeps 1 s
// (its atexit_sleep_ms) in every exit of a process with threads, to catch races with the
// ending. An upper bound on the time to an exit adds it.
#if defined(__SANITIZE_THREAD__)
inline constexpr std::chrono::milliseconds EXIT_DELAY{1000};
#else
inline constexpr std::chrono::milliseconds EXIT_DELAY{0};
#endif

// The whole content of `path`, or nothing when it cannot be read.
std::optional<std::string> read_file(const std::string& path);

// A normal exit with `code`.
BundleRun::Exit exited(int code);

// The reload's report line for `count` hotkeys against the run's peer.
std::string listening(const DaemonRun& run, int count);
std::string reloaded(const DaemonRun& run, int count);

}  // namespace pelloro::test
