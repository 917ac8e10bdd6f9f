// Runs the built bundle as a user would: a copy of Pelloro.app in a fresh folder (which
// becomes the daemon's DIR), the executable started with chosen arguments and environment,
// its standard output and standard error captured line by line.
//
//   pelloro::test::BundleRun run;                       // fresh DIR with a copy of the bundle
//   run.write_keymap(R"({"server": "http://127.0.0.1:9"})");
//   run.start({"--list"}, {{"XDG_RUNTIME_DIR", session_dir}});
//   run.wait_for_line(BundleRun::Stream::out, "Ctrl+C to quit", 5s);
//   run.send_signal(SIGTERM);
//   auto end = run.wait_exit(5s);                       // end->code == 0
//
// The destructor kills a child that is still running (SIGKILL) and removes the folder.
// Members are safe to call from any thread.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pelloro::test {

// Runs `argv` (argv[0] found through PATH) to its end with this process's environment; true
// when it exits with status 0.
bool run_command(std::vector<std::string> argv);

class BundleRun {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Stream { out, err };

  // How the child ended: `code` after a normal exit, `signal` when a signal ended it.
  struct Exit {
    std::optional<int> code;
    std::optional<int> signal;
    bool operator==(const Exit&) const = default;
  };

  // Environment changes for the child, applied to this process's environment: a value sets
  // the variable, nullopt removes it.
  using Environment = std::map<std::string, std::optional<std::string>>;

  // Makes a fresh folder and copies the bundle folder `bundle` (built_bundle() when not
  // given) into it. Throws std::runtime_error when that fails.
  BundleRun();
  explicit BundleRun(const std::string& bundle);
  BundleRun(const BundleRun&) = delete;
  BundleRun& operator=(const BundleRun&) = delete;
  ~BundleRun();

  // The folder that holds the bundle copy (the daemon's DIR), and paths in it.
  const std::string& dir() const { return dir_; }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  // DIR/Pelloro.app/Contents/MacOS/pelloro
  std::string executable() const;

  // PELLORO_BUILD_DIR "/Pelloro.app": the bundle this build made.
  static std::string built_bundle();

  // Writes DIR/keymap.json with exactly `text`.
  void write_keymap(const std::string& text) const;
  // The same, but written beside it and renamed into place, so that no reader ever sees
  // part of `text`.
  void replace_keymap(const std::string& text) const;

  // Starts the executable (or `program`, when given) with `args` after argv[0], which is
  // the program's path. Throws std::runtime_error when it cannot start or was started before.
  void start(const std::vector<std::string>& args = {}, const Environment& environment = {},
             const std::optional<std::string>& program = std::nullopt);

  // Waits until a line of `stream` satisfies `matches` (or equals `text`), looking at lines
  // from number `from` on (0 is the first line); returns that line's number, or nullopt
  // when `timeout` passes or the stream has ended without such a line.
  std::optional<std::size_t> wait_for_line(Stream stream,
                                           const std::function<bool(const std::string&)>& matches,
                                           std::chrono::milliseconds timeout,
                                           std::size_t from = 0) const;
  std::optional<std::size_t> wait_for_line(Stream stream, const std::string& text,
                                           std::chrono::milliseconds timeout,
                                           std::size_t from = 0) const;

  // The lines of `stream` so far, without their line ends; a last line without a line end
  // appears once the stream has ended. text() is everything received, byte for byte.
  std::vector<std::string> lines(Stream stream) const;
  std::string text(Stream stream) const;
  // When line number `line` of `stream` was read (the read that brought its line end), or
  // nullopt while there is no such line.
  std::optional<Clock::time_point> read_at(Stream stream, std::size_t line) const;

  // Before start: the child starts with these signals ignored (SIG_IGN), as a background
  // job of a non-interactive shell starts with SIGINT ignored; all others at their default.
  void ignore_at_start(std::vector<int> signals) { ignored_at_start_ = std::move(signals); }
  // Before start: the child starts in the folder that `folder_fd` names (the descriptor
  // stays the caller's), so that a relative `program` is found from there.
  void start_in(int folder_fd) { start_folder_fd_ = folder_fd; }

  // Stops reading the child's `stream`, as a parent that no longer reads the pipe: once the
  // pipe is full the child's writes block. What the pipe holds is read when the child ends.
  void stop_reading(Stream stream);

  // Sends `signal` to the child; false when it has already ended (or never started).
  bool send_signal(int signal) const;

  // The child's process id, for reading what /proc says of it (0 before start). Once the
  // child has ended and been waited for, the number may name another process; signals go
  // through send_signal, which can never reach one that took the number over.
  pid_t pid() const;
  // The moment just before the child was spawned.
  Clock::time_point started_at() const;

  // Waits until the child has ended and everything it wrote has been read; nullopt on
  // time-out (the child runs on).
  std::optional<Exit> wait_exit(std::chrono::milliseconds timeout) const;

 private:
  struct Captured {
    std::string text;
    std::vector<std::string> lines;
    std::vector<Clock::time_point> read_at;  // one per line
    std::string partial;
    bool ended = false;
  };

  void watch();  // the watcher thread: reads both pipes and notices the child's end
  void take(Captured& captured, const char* data, std::size_t size, Clock::time_point at);
  Captured& captured(Stream stream) { return stream == Stream::out ? out_ : err_; }
  const Captured& captured(Stream stream) const { return stream == Stream::out ? out_ : err_; }

  std::string dir_;
  std::vector<int> ignored_at_start_;
  int start_folder_fd_ = -1;
  std::atomic<bool> out_unread_{false};
  std::atomic<bool> err_unread_{false};
  int pidfd_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  int wake_ = -1;  // eventfd: tells the watcher to finish

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Captured out_;
  Captured err_;
  pid_t pid_ = 0;
  Clock::time_point started_at_;
  std::optional<Exit> exit_;
  bool exit_complete_ = false;  // the child has ended and its output is read
  std::thread watcher_;
};

}  // namespace pelloro::test
