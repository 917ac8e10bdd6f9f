/*
 * Starts a command as a child through posix_spawnp and reaps it. SpawnSetup owns the spawn file
 * actions and attributes and destroys only those whose init succeeded. configure must run before
 * the spawn; it gives the child an empty signal mask, default handling for a fixed set of signals,
 * /dev/null on whichever standard streams are asked for, and every descriptor from 3 up closed.
 * spawn_command builds the null-terminated argument array, spawns, and returns the pid or -1.
 * wait_for_child retries waitpid across interrupting signals.
 */
#include "platform/session/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace pelloro::platform {
namespace {

class SpawnSetup {
 public:
  // The flags are declared after the objects, so the objects are value-initialized before init
  // runs on them, and the flags record which ones configure may use and the destructor must
  // destroy.
  SpawnSetup()
      : actions_ok_(::posix_spawn_file_actions_init(&actions_) == 0),
        attributes_ok_(::posix_spawnattr_init(&attributes_) == 0) {}
  // A copy would destroy the same spawn objects twice.
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    if (actions_ok_) ::posix_spawn_file_actions_destroy(&actions_);
    if (attributes_ok_) ::posix_spawnattr_destroy(&attributes_);
  }

  bool configure(const ChildStdio& stdio) {
    if (!actions_ok_ || !attributes_ok_) return false;
    // The daemon blocks SIGINT and SIGTERM in all its threads; its children must not.
    sigset_t empty;
    sigemptyset(&empty);
    sigset_t defaults;
    sigemptyset(&defaults);
    // Handlers of these signals are reset to the default in the child, so a signal this process
    // ignores does not stay ignored after exec.
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD})
      sigaddset(&defaults, signal);
    // The mask and default set take effect only with both flags set.
    if (::posix_spawnattr_setsigmask(&attributes_, &empty) != 0 ||
        ::posix_spawnattr_setsigdefault(&attributes_, &defaults) != 0 ||
        ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) !=
            0) {
      return false;
    }
    // Each requested stream adds an open action on its descriptor; failing to add one refuses the
    // whole spawn.
    if ((stdio.null_stdin && !null_at(0, O_RDONLY)) ||
        (stdio.null_stdout && !null_at(1, O_WRONLY)) ||
        (stdio.null_stderr && !null_at(2, O_WRONLY))) {
      return false;
    }
    // Descriptors that some library opened without close-on-exec stay with this process.
    return ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3) == 0;
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  bool null_at(int fd, int flags) {
    // Mode 0 is unused, since O_CREAT is not passed.
    return ::posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", flags, 0) == 0;
  }

  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attributes_{};
  bool actions_ok_;
  bool attributes_ok_;
};

}  // namespace

pid_t spawn_command(const std::vector<std::string>& argv, const ChildStdio& stdio) {
  // Without argv[0] there is no command to look up.
  if (argv.empty()) return -1;
  SpawnSetup setup;
  if (!setup.configure(stdio)) return -1;
  std::vector<char*> words;
  words.reserve(argv.size() + 1);
  // posix_spawnp takes non-const char pointers; the strings stay owned by argv, which outlives the
  // call.
  for (const std::string& word : argv) words.push_back(const_cast<char*>(word.c_str()));
  words.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp returns an error number rather than -1; any non-zero result becomes -1 here.
  if (::posix_spawnp(&pid, words[0], setup.actions(), setup.attributes(), words.data(), environ) !=
      0) {
    return -1;
  }
  return pid;
}

void wait_for_child(pid_t pid) {
  int status = 0;
  // Only EINTR repeats the wait; any other error, such as no such child, ends it, and the exit
  // status is discarded.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace pelloro::platform
