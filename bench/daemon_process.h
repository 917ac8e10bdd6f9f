// The real bundle run by the daemon benchmark: a fresh DIR holding a copy of Pelloro.app and a
// simulated session with both permissions granted, and the daemon started in it with every
// line of its standard output stamped with the moment it was read.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace pelloro::bench {

using Clock = std::chrono::steady_clock;

// Runs `argv` (found through PATH) to its end; true when it exits with status 0.
inline bool run_command(std::vector<std::string> argv) {
  std::vector<char*> words;
  for (std::string& word : argv) words.push_back(word.data());
  words.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, words[0], nullptr, nullptr, words.data(), environ) != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class BundleHome {
 public:
  // Copies the bundle folder `bundle` (…/Pelloro.app) into a fresh folder under $TMPDIR.
  explicit BundleHome(const std::string& bundle) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/pelloro-bench-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make " + pattern);
    dir_ = pattern;
    if (!run_command({"cp", "-a", bundle, dir_ + "/"})) {
      run_command({"rm", "-rf", dir_});
      throw std::runtime_error("cannot copy " + bundle + " into " + dir_);
    }
    std::filesystem::create_directories(session());
    std::filesystem::permissions(runtime(), std::filesystem::perms::owner_all);
    std::filesystem::permissions(session(), std::filesystem::perms::owner_all);
    for (const char* grant : {"/input-monitoring", "/accessibility"}) {
      std::ofstream(session() + grant).flush();
    }
  }
  BundleHome(const BundleHome&) = delete;
  BundleHome& operator=(const BundleHome&) = delete;
  ~BundleHome() { run_command({"rm", "-rf", dir_}); }

  const std::string& dir() const { return dir_; }
  std::string runtime() const { return dir_ + "/runtime"; }
  std::string session() const { return runtime() + "/pelloro-session"; }
  std::string executable() const { return dir_ + "/Pelloro.app/Contents/MacOS/pelloro"; }

  // Puts `text` in place as keymap.json in one step, so that no reader sees half of it.
  void write_keymap(const std::string& text) const {
    const std::string staged = dir_ + "/keymap.json.staged";
    {
      std::ofstream out(staged, std::ios::binary | std::ios::trunc);
      out << text;
      if (!out.flush()) throw std::runtime_error("cannot write " + staged);
    }
    std::filesystem::rename(staged, dir_ + "/keymap.json");
  }

  // True once the session has a live event tap.
  bool has_tap() const {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(session() + "/taps", error)) {
      if (entry.path().extension() == ".sock") return true;
    }
    return false;
  }

 private:
  std::string dir_;
};

class DaemonProcess {
 public:
  struct Line {
    std::string text;
    Clock::time_point at;
  };

  // Starts the home's daemon with its session; `started_at()` is taken just before the spawn.
  explicit DaemonProcess(const BundleHome& home) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) {
      if (!std::string(*entry).starts_with("XDG_RUNTIME_DIR=")) env.emplace_back(*entry);
    }
    env.push_back("XDG_RUNTIME_DIR=" + home.runtime());
    std::vector<char*> env_pointers;
    for (std::string& entry : env) env_pointers.push_back(entry.data());
    env_pointers.push_back(nullptr);
    std::string program = home.executable();
    char* argv[] = {program.data(), nullptr};
    started_at_ = Clock::now();
    const int spawned =
        ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, env_pointers.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
      ::close(out[0]);
      throw std::runtime_error("cannot start " + program + ": " + std::strerror(spawned));
    }
    reader_ = std::thread([this, fd = out[0]] { read_loop(fd); });
  }
  DaemonProcess(const DaemonProcess&) = delete;
  DaemonProcess& operator=(const DaemonProcess&) = delete;
  ~DaemonProcess() {
    if (!reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    reader_.join();
  }

  pid_t pid() const { return pid_; }
  Clock::time_point started_at() const { return started_at_; }

  // The first line from number `from` on that `matches`; nothing on time-out or at the end.
  std::optional<std::size_t> wait_line(const std::function<bool(const std::string&)>& matches,
                                       std::chrono::milliseconds timeout, std::size_t from = 0) {
    std::unique_lock<std::mutex> hold(mutex_);
    const auto deadline = Clock::now() + timeout;
    for (std::size_t next = from;;) {
      for (; next < lines_.size(); ++next) {
        if (matches(lines_[next].text)) return next;
      }
      if (ended_) return std::nullopt;
      if (grown_.wait_until(hold, deadline) == std::cv_status::timeout && next == lines_.size()) {
        return std::nullopt;
      }
    }
  }
  std::optional<std::size_t> wait_line(const std::string& text, std::chrono::milliseconds timeout,
                                       std::size_t from = 0) {
    return wait_line([&](const std::string& line) { return line == text; }, timeout, from);
  }

  Line line(std::size_t index) const {
    std::lock_guard<std::mutex> hold(mutex_);
    return lines_.at(index);
  }
  std::size_t line_count() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return lines_.size();
  }

  // Sends SIGTERM and waits for the end; the exit status, or nothing when it did not end.
  std::optional<int> terminate(std::chrono::milliseconds timeout) {
    ::kill(pid_, SIGTERM);
    {
      std::unique_lock<std::mutex> hold(mutex_);
      if (!grown_.wait_for(hold, timeout, [&] { return ended_; })) return std::nullopt;
    }
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    if (!WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
  }

 private:
  void read_loop(int fd) {
    std::string partial;
    char chunk[65536];
    for (;;) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      const auto at = Clock::now();
      std::size_t search_from = partial.size();
      partial.append(chunk, static_cast<std::size_t>(n));
      std::size_t start = 0;
      std::size_t newline;
      std::lock_guard<std::mutex> hold(mutex_);
      while ((newline = partial.find('\n', search_from)) != std::string::npos) {
        lines_.push_back({partial.substr(start, newline - start), at});
        start = search_from = newline + 1;
      }
      partial.erase(0, start);
      grown_.notify_all();
    }
    ::close(fd);
    std::lock_guard<std::mutex> hold(mutex_);
    ended_ = true;
    grown_.notify_all();
  }

  pid_t pid_ = -1;
  bool reaped_ = false;
  Clock::time_point started_at_;
  mutable std::mutex mutex_;
  std::condition_variable grown_;
  std::vector<Line> lines_;
  bool ended_ = false;
  std::thread reader_;
};

}  // namespace pelloro::bench
