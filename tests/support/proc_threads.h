// The threads of another process as /proc shows them: the system call each is blocked in.
// A test waits on these for a state that the process announces in no other way, such as its
// main thread asleep in the main loop.
//
//   ASSERT_TRUE(wait_for_threads(pid, main_thread_asleep, "the main thread asleep", 10s));
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pelloro::test {

// One thread, from /proc/<pid>/task/<tid>/syscall.
struct ThreadCall {
  pid_t tid = 0;
  // The number of the system call the thread is blocked in (SYS_* of <sys/syscall.h>), and
  // its arguments; nothing while the thread runs or waits outside a system call.
  std::optional<long> syscall;
  std::array<unsigned long long, 6> args{};
};

using ThreadsReady = std::function<bool(const std::vector<ThreadCall>&)>;

// The threads of process `pid`, the main thread (whose id is the process id) first; a thread
// that ends while they are read, or refuses the look for a moment, is left out. Throws
// std::runtime_error naming the file and the reason when the main thread's file (no
// permission to look, say), or another's for another reason, cannot be read.
std::vector<ThreadCall> thread_calls(pid_t pid);

// Polls thread_calls(pid) every few milliseconds until `ready` holds for them. Fails at once
// when they cannot be read, and when `timeout` passes; the failure says that `what` was
// awaited and what the threads showed last.
::testing::AssertionResult wait_for_threads(pid_t pid, const ThreadsReady& ready,
                                            const std::string& what,
                                            std::chrono::milliseconds timeout);

// The main thread blocked in nanosleep or clock_nanosleep.
bool main_thread_asleep(const std::vector<ThreadCall>& threads);

// How many of `threads` are blocked in `syscall`, with `first_arg` as the first argument when
// one is given.
std::size_t count_in(const std::vector<ThreadCall>& threads, long syscall,
                     std::optional<unsigned long long> first_arg = std::nullopt);

}  // namespace pelloro::test
