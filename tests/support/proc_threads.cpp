/*
 * Reads /proc/<pid>/task/<tid>/syscall for each thread of another process and turns each file into
 * a ThreadCall. thread_calls lists the task folder with the main thread first, reads each file
 * with read_proc_file and parses it with parse_syscall_line. wait_for_threads calls thread_calls
 * again and again until a predicate such as main_thread_asleep, or one built on count_in, holds.
 * On time-out it uses describe to show the last snapshot. Nothing is kept between calls: each poll
 * is a fresh read.
 */
#include "tests/support/proc_threads.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace pelloro::test {
namespace {

namespace fs = std::filesystem;

// The whole of a small /proc file; nothing with `error` set when it cannot be read.
std::optional<std::string> read_proc_file(const std::string& path, int& error) {
  // open and read are called directly so that their errno reaches the caller through `error`,
  // which thread_calls uses to tell an ended thread (ENOENT, ESRCH) from a refused look (EACCES,
  // EPERM).
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return std::nullopt;
  }
  std::string text;
  char chunk[512];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    // A read interrupted by a signal is retried, not reported.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      ::close(fd);
      return std::nullopt;
    }
    // Zero bytes is end of file; chunks are appended until then, so text longer than 512 bytes
    // still arrives whole.
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// "running", "-1 sp pc" (waiting outside a system call), or "nr a1 a2 a3 a4 a5 a6 sp pc".
ThreadCall parse_syscall_line(pid_t tid, const std::string& text) {
  ThreadCall call;
  call.tid = tid;
  std::istringstream fields(text);
  std::string nr;
  // An empty file or "running" leaves `syscall` empty and every argument 0.
  if (!(fields >> nr) || nr == "running") return call;
  const long number = std::strtol(nr.c_str(), nullptr, 10);
  // A negative number ("-1 sp pc") means blocked outside a system call, which is reported like
  // running.
  if (number < 0) return call;
  call.syscall = number;
  // Base 0 reads the kernel's "0x..." fields as hex; the sp and pc fields after the six arguments
  // are not read, and missing fields stay 0. For "230 0x1 0x0 0x7ffc 0x0 0x0 0x0 0x7ffd 0x4a" this
  // gives syscall 230, args[0] 1 and args[2] 0x7ffc.
  for (unsigned long long& arg : call.args) {
    std::string field;
    if (!(fields >> field)) break;
    arg = std::strtoull(field.c_str(), nullptr, 0);
  }
  return call;
}

// One line per thread for a failure message; std::dec after each argument puts the next thread id
// back in decimal.
std::string describe(const std::vector<ThreadCall>& threads) {
  std::ostringstream text;
  for (const ThreadCall& thread : threads) {
    text << "\n  thread " << thread.tid << ": ";
    if (!thread.syscall) {
      text << "running";
      continue;
    }
    text << "system call " << *thread.syscall << " (";
    for (std::size_t i = 0; i < thread.args.size(); ++i) {
      text << (i == 0 ? "" : ", ") << "0x" << std::hex << thread.args[i] << std::dec;
    }
    text << ")";
  }
  return text.str();
}

}  // namespace

std::vector<ThreadCall> thread_calls(pid_t pid) {
  const std::string task = "/proc/" + std::to_string(pid) + "/task";
  // The main thread's id is the pid, so it is put first and skipped in the listing;
  // main_thread_asleep relies on front() being it.
  std::vector<pid_t> tids{pid};
  std::error_code listing;
  for (const auto& entry : fs::directory_iterator(task, listing)) {
    // A name that is not a number parses as 0 and is dropped by the check below.
    const pid_t tid = static_cast<pid_t>(std::strtol(entry.path().filename().c_str(), nullptr, 10));
    if (tid > 0 && tid != pid) tids.push_back(tid);
  }
  // The error_code overload of directory_iterator sets `listing` instead of throwing; ENOENT here
  // means the whole process is gone.
  if (listing) {
    throw std::runtime_error(
        "cannot list " + task + ": " + listing.message() +
        (listing == std::errc::no_such_file_or_directory ? " (the process has ended)" : ""));
  }
  std::vector<ThreadCall> threads;
  for (pid_t tid : tids) {
    const std::string path = task + "/" + std::to_string(tid) + "/syscall";
    int error = 0;
    std::optional<std::string> text = read_proc_file(path, error);
    if (text) {
      threads.push_back(parse_syscall_line(tid, *text));
      continue;
    }
    const bool ended = error == ENOENT || error == ESRCH;
    // A thread that is starting or ending can refuse a look for a moment even to its owner;
    // the main thread's file says whether looking is allowed at all.
    const bool refused = error == EACCES || error == EPERM;
    // Only the main thread's read errors are fatal, so a returned vector always starts with the
    // main thread.
    if ((ended || refused) && tid != pid) continue;
    throw std::runtime_error("cannot read " + path + ": " + std::strerror(error) +
                             (ended ? " (the process has ended)"
                                    : " (looking at another process's system calls needs the "
                                      "right to trace it)"));
  }
  return threads;
}

::testing::AssertionResult wait_for_threads(pid_t pid, const ThreadsReady& ready,
                                            const std::string& what,
                                            std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<ThreadCall> threads;
  for (;;) {
    try {
      // A read error ends the wait at once: an ended process or a missing permission will not
      // change by polling again.
      threads = thread_calls(pid);
    } catch (const std::exception& e) {
      return ::testing::AssertionFailure() << "waiting for " << what << ": " << e.what();
    }
    if (ready(threads)) return ::testing::AssertionSuccess();
    if (std::chrono::steady_clock::now() >= deadline) {
      return ::testing::AssertionFailure()
             << "waited " << timeout.count() << " ms in vain for " << what
             << "; the threads of process " << pid << " showed last:" << describe(threads);
    }
    // Another process's state, which nothing signals: a short poll.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool main_thread_asleep(const std::vector<ThreadCall>& threads) {
  // An empty snapshot or a running main thread counts as not asleep.
  if (threads.empty() || !threads.front().syscall) return false;
  const long call = *threads.front().syscall;
  return call == SYS_nanosleep || call == SYS_clock_nanosleep;
}

std::size_t count_in(const std::vector<ThreadCall>& threads, long syscall,
                     std::optional<unsigned long long> first_arg) {
  return static_cast<std::size_t>(
      std::count_if(threads.begin(), threads.end(), [&](const ThreadCall& thread) {
        // An empty optional compares unequal to any number, so a running thread is never counted;
        // with no `first_arg` the arguments are not checked.
        return thread.syscall == syscall && (!first_arg || thread.args[0] == *first_arg);
      }));
}

}  // namespace pelloro::test
