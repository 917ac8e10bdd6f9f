/*
 * Implements BundleRun. The constructor copies the bundle into a fresh temporary folder; start
 * spawns the executable with its standard output and standard error on two pipes and launches a
 * watcher thread; the destructor kills the child, joins the watcher and removes the folder. The
 * watcher polls both pipes, the child's pid descriptor and an eventfd. It splits pipe data into
 * timestamped lines under mutex_, and when the child ends it drains the pipes, reaps the child and
 * sets exit_ and exit_complete_. Readers such as wait_for_line and wait_exit sleep on changed_,
 * which every change notifies; ignore_at_start and start_in must come before start.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

// The process environment array, used as the base of each child's environment and passed unchanged
// to run_command's children.
extern char** environ;

namespace pelloro::test {
namespace {

// Through the system calls themselves: this C library's declarations of them are not usable
// from C++.
int open_pidfd(pid_t pid) {
  // With flags 0; like any syscall() it returns -1 and sets errno on failure.
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}
int signal_pidfd(int pidfd, int signal) {
  // A null siginfo and flags 0 send the signal as kill would, but only to the process the
  // descriptor names.
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

// Reads errno at once, so it has to be built before anything else can change errno.
std::runtime_error failure(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

// The pointers point into `words`, which must outlive them and stay unchanged; the trailing null
// ends the array as argv and envp need.
std::vector<char*> pointers(std::vector<std::string>& words) {
  std::vector<char*> result;
  for (std::string& word : words) result.push_back(word.data());
  result.push_back(nullptr);
  return result;
}

// The changes are applied over a copy of this environment kept in a map, so names come out sorted,
// entries without '=' are dropped and a later duplicate name wins. Example: PATH=/bin and HOME=/h
// with changes {HOME: nullopt, X: "1"} give ["PATH=/bin", "X=1"].
std::vector<std::string> child_environment(const BundleRun::Environment& changes) {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry; ++entry) {
    std::string text = *entry;
    std::size_t equals = text.find('=');
    if (equals == std::string::npos) continue;
    variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : changes) {
    if (value) {
      variables[name] = *value;
    } else {
      variables.erase(name);
    }
  }
  std::vector<std::string> result;
  for (const auto& [name, value] : variables) result.push_back(name + "=" + value);
  return result;
}

void write_file(const std::string& path, const std::string& text) {
  // trunc replaces any earlier content; binary keeps `text` byte for byte.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  // A stream that failed to open is already in a failed state, so this one check covers both
  // opening and writing.
  if (!file.flush()) throw std::runtime_error("cannot write " + path);
}

}  // namespace

// `argv` is taken by value so that its strings can be lent out as char* through pointers;
// posix_spawnp finds argv[0] through PATH.
bool run_command(std::vector<std::string> argv) {
  std::vector<char*> args = pointers(argv);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
  int status = 0;
  // waitpid is retried on EINTR; any other error counts as failure, like a non-zero exit or a
  // death by signal.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

BundleRun::BundleRun() : BundleRun(built_bundle()) {}

BundleRun::BundleRun(const std::string& bundle) {
  const char* tmp = std::getenv("TMPDIR");
  // mkdtemp replaces the six X's in place, so the string's own buffer is passed; an unset or empty
  // TMPDIR falls back to /tmp.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/pelloro-run-XXXXXX";
  if (!::mkdtemp(pattern.data())) throw failure("cannot make a folder from " + pattern);
  dir_ = pattern;
  // `cp -a` copies the bundle folder, keeping its name, into dir_.
  if (!run_command({"cp", "-a", bundle, dir_ + "/"})) {
    // The half-made folder is removed before throwing, since no destructor runs for a constructor
    // that throws.
    run_command({"rm", "-rf", dir_});
    throw std::runtime_error("cannot copy " + bundle + " into " + dir_);
  }
}

std::string BundleRun::built_bundle() {
  // String literal concatenation: PELLORO_BUILD_DIR has to be a string literal macro defined for
  // the build.
  return PELLORO_BUILD_DIR "/Pelloro.app";
}

BundleRun::~BundleRun() {
  // The watcher is joinable only after a successful start; otherwise there are only descriptors
  // and the folder to release.
  if (watcher_.joinable()) {
    {
      std::unique_lock<std::mutex> hold(mutex_);
      // The pid file descriptor names this child only, so the kill can never hit another
      // process that took over its number.
      if (!exit_) signal_pidfd(pidfd_, SIGKILL);
      // The watcher must have reaped the child and drained its pipes first: it checks the wake
      // descriptor before everything else and would otherwise return with the child unreaped.
      changed_.wait(hold, [&] { return exit_complete_; });
    }
    // Writing 1 to the eventfd makes it readable, so the watcher's poll returns and watch() ends.
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(wake_, &one, sizeof one);
    watcher_.join();
  }
  // Descriptors still at -1 were never opened or were closed by the watcher; start_folder_fd_
  // stays the caller's and is not closed.
  for (int fd : {pidfd_, out_fd_, err_fd_, wake_}) {
    if (fd >= 0) ::close(fd);
  }
  // The folder is removed whatever happened; a failure of rm is ignored.
  run_command({"rm", "-rf", dir_});
}

std::string BundleRun::executable() const {
  return dir_ + "/Pelloro.app/Contents/MacOS/pelloro";
}

void BundleRun::write_keymap(const std::string& text) const {
  write_file(path("keymap.json"), text);
}

void BundleRun::replace_keymap(const std::string& text) const {
  // The staged file sits in the same folder, so rename swaps keymap.json in one step and a reader
  // finds either the old or the new content.
  const std::string staged = path("keymap.json.staged");
  write_file(staged, text);
  if (::rename(staged.c_str(), path("keymap.json").c_str()) != 0) {
    throw failure("cannot rename " + staged);
  }
}

void BundleRun::start(const std::vector<std::string>& args, const Environment& environment,
                      const std::optional<std::string>& program) {
  // watcher_ is joinable once a start has succeeded, so a second start is refused.
  if (watcher_.joinable()) throw std::runtime_error("the bundle run was started already");
  // argv[0] is the program path, by default the bundle copy's executable.
  std::vector<std::string> argv{program.value_or(executable())};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env = child_environment(environment);

  int out_pipe[2];
  int err_pipe[2];
  // O_CLOEXEC keeps these ends out of this and any other child; dup2 in the spawn gives fds 1 and
  // 2 copies without the flag.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw failure("pipe");
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    throw failure("pipe");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input is /dev/null, so the child reads nothing of the test's own input.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  // The child starts with every signal at its default and none blocked, in its own
  // process group, whatever the test process has set up for itself.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  // Signals to be ignored are left out of the reset set, so the SIG_IGN set below survives into
  // the child.
  for (int signal : ignored_at_start_) sigdelset(&all, signal);
  // A GNU extension: the child changes to that folder before the exec, so a relative program path
  // resolves from there.
  if (start_folder_fd_ >= 0) posix_spawn_file_actions_addfchdir_np(&actions, start_folder_fd_);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  // Process group 0 makes a new group whose id is the child's pid, so signals sent to the test's
  // process group do not reach it.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> arg_pointers = pointers(argv);
  std::vector<char*> env_pointers = pointers(env);
  pid_t pid = 0;
  int spawned = 0;
  {
    // A spawned process can only inherit SIG_IGN: it is set here around the spawn, and the
    // lock keeps two runs from restoring each other's settings.
    static std::mutex dispositions;
    std::lock_guard<std::mutex> hold(dispositions);
    // The test process's own dispositions, put back right after the spawn.
    std::vector<struct sigaction> saved(ignored_at_start_.size());
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    for (std::size_t i = 0; i < ignored_at_start_.size(); ++i) {
      ::sigaction(ignored_at_start_[i], &ignore, &saved[i]);
    }
    // Taken before the spawn, so started_at() is never later than anything the child does.
    const Clock::time_point spawning = Clock::now();
    {
      std::lock_guard<std::mutex> hold_state(mutex_);
      started_at_ = spawning;
    }
    // posix_spawn (not posix_spawnp) takes argv[0] as a path; it returns an error number instead
    // of setting errno, hence errno = spawned below.
    spawned = ::posix_spawn(&pid, argv[0].c_str(), &actions, &attributes, arg_pointers.data(),
                            env_pointers.data());
    for (std::size_t i = 0; i < ignored_at_start_.size(); ++i) {
      ::sigaction(ignored_at_start_[i], &saved[i], nullptr);
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (spawned != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    errno = spawned;
    throw failure("cannot start " + argv[0]);
  }
  // The child holds the write ends now, so end of file arrives only when every copy of them is
  // closed.
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  {
    std::lock_guard<std::mutex> hold(mutex_);
    pid_ = pid;
  }
  // The child is not reaped yet, so its pid cannot have been reused when the descriptor is opened.
  pidfd_ = open_pidfd(pid);
  wake_ = ::eventfd(0, EFD_CLOEXEC);
  // With no watcher to reap it, the child is killed and reaped here; the pipe ends stay in out_fd_
  // and err_fd_ for the destructor.
  if (pidfd_ < 0 || wake_ < 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    throw failure("cannot watch " + argv[0]);
  }
  ::fcntl(out_fd_, F_SETFL, O_NONBLOCK);
  ::fcntl(err_fd_, F_SETFL, O_NONBLOCK);
  // The watcher starts last, once every descriptor it polls exists; the pipes were made
  // non-blocking so its drains stop at an empty pipe.
  watcher_ = std::thread([this] { watch(); });
}

// Appends the bytes to `text` and splits complete lines out of `partial`, each stamped with the
// time of the read that brought its line end. Example: partial "ab" and chunk "c\nd" search from
// 2, find the newline at 3, add line "abc" and leave partial "d".
void BundleRun::take(Captured& captured, const char* data, std::size_t size, Clock::time_point at) {
  captured.text.append(data, size);
  // Only the new bytes are searched: a line of many megabytes comes in thousands of chunks.
  std::size_t search_from = captured.partial.size();
  captured.partial.append(data, size);
  std::size_t line_start = 0;
  std::size_t newline;
  while ((newline = captured.partial.find('\n', search_from)) != std::string::npos) {
    captured.lines.push_back(captured.partial.substr(line_start, newline - line_start));
    captured.read_at.push_back(at);
    line_start = newline + 1;
    search_from = line_start;
  }
  // One erase after the loop keeps the work linear in the bytes received.
  captured.partial.erase(0, line_start);
}

void BundleRun::watch() {
  // Reads what `fd` holds now; at its end, closes it and completes the last line.
  auto drain = [this](int& fd, Stream stream) {
    // A whole pipe's worth at a time: a child that prints thousands of lines at once is not
    // held up by its reader, and the time each line was read stays close to when it was
    // written.
    char chunk[65536];
    for (;;) {
      ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      // EAGAIN on the non-blocking pipe means it is empty; any other error also ends this drain.
      if (n < 0) return;  // nothing more for now
      // Stamped before taking the lock, so waiting for the mutex does not delay the recorded time.
      const Clock::time_point at = Clock::now();
      std::lock_guard<std::mutex> hold(mutex_);
      Captured& into = captured(stream);
      // At end of file the unterminated rest becomes the last line.
      if (n == 0) {
        if (!into.partial.empty()) {
          into.lines.push_back(into.partial);
          into.read_at.push_back(at);
        }
        into.partial.clear();
        into.ended = true;
        ::close(fd);
        // `fd` refers to out_fd_ or err_fd_, so poll skips it from now on and the destructor does
        // not close it again.
        fd = -1;
        changed_.notify_all();
        return;
      }
      take(into, chunk, static_cast<std::size_t>(n), at);
      changed_.notify_all();
    }
  };
  bool reaped = false;
  for (;;) {
    // A stream nobody reads any more is left alone until the child has ended.
    pollfd fds[4] = {{out_unread_ ? -1 : out_fd_, POLLIN, 0},
                     {err_unread_ ? -1 : err_fd_, POLLIN, 0},
                     {reaped ? -1 : pidfd_, POLLIN, 0},
                     {wake_, POLLIN, 0}};
    // poll ignores entries with a negative fd: closed pipes, streams given to stop_reading and the
    // pid descriptor once the child is reaped. It waits with no time limit.
    if (::poll(fds, 4, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Only the destructor wakes the watcher, after the child's end is complete; the wake comes
    // before any pending data.
    if (fds[3].revents != 0) return;
    // out_unread_ is checked again, since stop_reading may have come after poll returned.
    if (fds[0].revents != 0 && !out_unread_) drain(out_fd_, Stream::out);
    if (fds[1].revents != 0 && !err_unread_) drain(err_fd_, Stream::err);
    // A pid descriptor polls readable once its process has ended.
    if (fds[2].revents != 0) {
      // Everything the child wrote is in the pipes by now: read it before telling anyone.
      if (out_fd_ >= 0) drain(out_fd_, Stream::out);
      if (err_fd_ >= 0) drain(err_fd_, Stream::err);
      siginfo_t info{};
      // P_PIDFD reaps exactly this child; on EINTR the loop polls again with the pid descriptor
      // still watched.
      int waited =
          ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_), &info, WEXITED);
      if (waited != 0 && errno == EINTR) continue;
      reaped = true;
      std::lock_guard<std::mutex> hold(mutex_);
      exit_ = Exit{};  // neither code nor signal: the end could not be learnt
      // CLD_EXITED carries the exit status in si_status; for a child killed by a signal
      // (CLD_KILLED, CLD_DUMPED) si_status is the signal number.
      if (waited == 0 && info.si_code == CLD_EXITED) {
        exit_->code = info.si_status;
      } else if (waited == 0) {
        exit_->signal = info.si_status;
      }
      // Set under the same lock after the final drains, so a reader that sees the end also sees
      // all the output.
      exit_complete_ = true;
      changed_.notify_all();
    }
  }
}

std::optional<std::size_t> BundleRun::wait_for_line(
    Stream stream, const std::function<bool(const std::string&)>& matches,
    std::chrono::milliseconds timeout, std::size_t from) const {
  // `next` persists across wake-ups, so each line is tested at most once, and the wait ends once
  // the stream or the child has ended, when no more lines can come.
  std::unique_lock<std::mutex> hold(mutex_);
  std::size_t next = from;
  std::optional<std::size_t> found;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const Captured& source = captured(stream);
    for (; next < source.lines.size(); ++next) {
      if (matches(source.lines[next])) return next;
    }
    if (source.ended || exit_complete_) return std::nullopt;
    // wait_until against a fixed deadline, so spurious wake-ups never lengthen the total wait.
    if (changed_.wait_until(hold, deadline) == std::cv_status::timeout) {
      // One last look at what came with the final wake-up.
      for (; next < source.lines.size(); ++next) {
        if (matches(source.lines[next])) return next;
      }
      return std::nullopt;
    }
  }
}

std::optional<std::size_t> BundleRun::wait_for_line(Stream stream, const std::string& text,
                                                    std::chrono::milliseconds timeout,
                                                    std::size_t from) const {
  // `text` is captured by reference; it lives for the whole call.
  return wait_for_line(
      stream, [&](const std::string& line) { return line == text; }, timeout, from);
}

std::vector<std::string> BundleRun::lines(Stream stream) const {
  std::lock_guard<std::mutex> hold(mutex_);
  // Copies, so the caller holds nothing that the watcher goes on changing.
  return captured(stream).lines;
}

std::string BundleRun::text(Stream stream) const {
  std::lock_guard<std::mutex> hold(mutex_);
  return captured(stream).text;
}

std::optional<BundleRun::Clock::time_point> BundleRun::read_at(Stream stream,
                                                               std::size_t line) const {
  std::lock_guard<std::mutex> hold(mutex_);
  const Captured& source = captured(stream);
  // read_at holds one entry per line, so this bound matches lines().
  if (line >= source.read_at.size()) return std::nullopt;
  return source.read_at[line];
}

// The watcher reads this atomic flag when it next polls; from then on the pipe fills up.
void BundleRun::stop_reading(Stream stream) {
  (stream == Stream::out ? out_unread_ : err_unread_).store(true);
}

bool BundleRun::send_signal(int signal) const {
  std::lock_guard<std::mutex> hold(mutex_);
  // exit_ is set only once the child has been reaped, and no signal is sent to an ended child.
  if (pidfd_ < 0 || exit_) return false;
  return signal_pidfd(pidfd_, signal) == 0;
}

pid_t BundleRun::pid() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return pid_;
}

BundleRun::Clock::time_point BundleRun::started_at() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return started_at_;
}

std::optional<BundleRun::Exit> BundleRun::wait_exit(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> hold(mutex_);
  // Before a successful start there is no child to wait for.
  if (pidfd_ < 0) return std::nullopt;
  // The predicate form ignores spurious wake-ups and gives false when `timeout` passes.
  if (!changed_.wait_for(hold, timeout, [&] { return exit_complete_; })) return std::nullopt;
  return exit_;
}

}  // namespace pelloro::test
