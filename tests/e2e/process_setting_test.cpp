// The process in a setting that is not a friendly terminal: signals that were ignored when it
// started, a parent that stops reading its output, a working folder without a name, and the
// order in which the set-up makes its threads.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/daemon_harness.h"

namespace pelloro::test {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;
using Stream = BundleRun::Stream;
using namespace std::chrono_literals;

// Long enough for a signal that was acted on to have ended the process.
constexpr auto STILL_RUNNING_AFTER = 1s;

// ---- Signals ignored at the start. --------------------------------------------------------

struct IgnoredCase {
  const char* name;
  bool list_mode;           // else the daemon in its main loop
  int ignored;              // ignored when the process starts
  int sent;                 // sent once it is under way
  bool ends_by_the_signal;  // else it runs on and ends its own way
};

void PrintTo(const IgnoredCase& c, std::ostream* os) {
  *os << c.name;
}

class IgnoredAtStart : public ::testing::TestWithParam<IgnoredCase> {};

TEST_P(IgnoredAtStart, StaysIgnoredUnlessTheDaemonTakesItOver) {
  const IgnoredCase& c = GetParam();
  DaemonRun run;
  run.bundle().ignore_at_start({c.ignored});
  if (c.list_mode) {
    // The list request hangs until its 5 s time-out, which is when the signal comes.
    run.peer().on("GET", "/api/actions", [&](const PeerRequest&) {
      PeerReply reply;
      reply.hang = true;
      return reply;
    });
    run.write_bindings("{}");
    run.start({"--list"});
    ASSERT_TRUE(run.peer().wait_for_request(0, 10s));
  } else {
    run.write_bindings(R"({"<f5>": "x.five"})");
    run.start();
    ASSERT_TRUE(run.wait_line(READY));
    ASSERT_TRUE(run.wait_main_loop());
  }

  ASSERT_TRUE(run.bundle().send_signal(c.sent));
  if (c.ends_by_the_signal) {
    EXPECT_EQ(run.bundle().wait_exit(10s), exited(0));
    EXPECT_EQ(run.pid_file(), std::nullopt);
    return;
  }
  EXPECT_EQ(run.bundle().wait_exit(STILL_RUNNING_AFTER), std::nullopt);
  if (c.list_mode) {
    EXPECT_EQ(run.bundle().wait_exit(10s), exited(1));
    EXPECT_THAT(run.out(), ElementsAre(StartsWith(COULD_NOT_REACH)));
  } else {
    EXPECT_TRUE(run.pid_file().has_value());
    ASSERT_TRUE(run.bundle().send_signal(SIGTERM));
    EXPECT_EQ(run.bundle().wait_exit(10s), exited(0));
  }
  EXPECT_THAT(run.err(), ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Signals, IgnoredAtStart,
    ::testing::Values(IgnoredCase{"DaemonCtrlC", false, SIGINT, SIGINT, false},
                      // The daemon's own SIGTERM handler takes over the ignored signal.
                      IgnoredCase{"DaemonSigterm", false, SIGTERM, SIGTERM, true},
                      IgnoredCase{"ListCtrlC", true, SIGINT, SIGINT, false},
                      IgnoredCase{"ListSigterm", true, SIGTERM, SIGTERM, false}),
    [](const ::testing::TestParamInfo<IgnoredCase>& info) { return info.param.name; });

// ---- A parent that stops reading. ---------------------------------------------------------

class StalledOutput : public ::testing::TestWithParam<int> {};

// Sender threads block writing their long outcome lines into the full pipe, holding the
// stream's lock; the ending must not wait for it.
TEST_P(StalledOutput, EndingInTheMainLoopIsImmediate) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer's own _exit flushes standard output";
#endif
  DaemonRun run;
  run.peer().on("POST", "/api/actions/*",
                Peer::json(R"({"ok": true, "result": ")" + std::string(100000, 'x') + R"("})"));
  run.write_bindings(R"({"<f5>": "x.five"})");
  run.start();
  ASSERT_TRUE(run.wait_line(READY));
  ASSERT_TRUE(run.wait_for_tap());
  ASSERT_TRUE(run.wait_main_loop());
  run.bundle().stop_reading(Stream::out);
  for (int press = 0; press < 3; ++press) ASSERT_EQ(run.press("f5"), 1u);
  ASSERT_TRUE(run.peer().wait_for_request(2, 10s));
  // One line fills the pipe: its sender blocks writing it, holding the stream's lock, and the
  // two others wait for that lock.
  ASSERT_TRUE(run.wait_threads(
      [](const std::vector<ThreadCall>& threads) {
        return count_in(threads, SYS_write, STDOUT_FILENO) == 1 &&
               count_in(threads, SYS_futex) >= 2;
      },
      "one sender blocked writing its line and two waiting for the stream"));

  ASSERT_TRUE(run.bundle().send_signal(GetParam()));
  EXPECT_EQ(run.bundle().wait_exit(10s), exited(0));
  EXPECT_EQ(run.pid_file(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Signals, StalledOutput, ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGINT ? "CtrlC" : "Sigterm");
                         });

// ---- A working folder without a name. -----------------------------------------------------

// Makes `levels` folders of long names one inside the other below `top`, each through the
// one above it, so that their path grows past what getcwd can give; returns the innermost.
int deep_folder(const std::string& top, int levels) {
  int fd = ::open(top.c_str(), O_DIRECTORY | O_CLOEXEC);
  const std::string name(250, 'd');
  for (int level = 0; level < levels && fd >= 0; ++level) {
    ::mkdirat(fd, name.c_str(), 0700);
    int inner = ::openat(fd, name.c_str(), O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = inner;
  }
  return fd;
}

// Started by a relative path from a folder whose path is longer than getcwd can give, the
// process keeps the relative form: its key map is the one beside the bundle, not /keymap.json.
TEST(NamelessWorkingFolder, RelativeStartReadsTheKeymapBesideTheBundle) {
  DaemonRun run;
  run.peer().on("GET", "/api/actions",
                Peer::json(R"({"actions": [{"id": "x.five", "label": "Five"}]})"));
  run.write_bindings("{}");
  int deep = deep_folder(run.bundle().dir(), 20);  // about 5000 bytes of path
  ASSERT_GE(deep, 0);
  int top = ::open(run.bundle().dir().c_str(), O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(top, 0);
  ASSERT_EQ(::renameat(top, "Pelloro.app", deep, "Pelloro.app"), 0);
  ASSERT_EQ(::renameat(top, "keymap.json", deep, "keymap.json"), 0);
  ::close(top);

  run.bundle().start_in(deep);
  run.start({"--list"}, {}, "Pelloro.app/Contents/MacOS/pelloro");
  EXPECT_EQ(run.bundle().wait_exit(10s), exited(0));
  EXPECT_THAT(run.out(), ElementsAre("x.five" + std::string(30, ' ') + " Five"));
  ::close(deep);
}

// ---- The set-up's order. ------------------------------------------------------------------

// Standard output is made line-buffered while the main thread is the only one, before the
// signal thread or any other can touch the stream.
TEST(SetUp, LineBuffersStandardOutputBeforeAnyOtherThreadExists) {
  DaemonRun run;
  run.write_bindings("{}");
  const std::string log = run.bundle().path("setvbuf.log");
  const char* asan = std::getenv("ASAN_OPTIONS");
  // A sanitizer's runtime wants to come first among the libraries; the probe comes before.
  const std::string asan_options = std::string(asan != nullptr ? asan : "") +
                                   (asan != nullptr && *asan ? ":" : "") +
                                   "verify_asan_link_order=0";
  run.start({}, {{"LD_PRELOAD", PELLORO_SETVBUF_PROBE},
                 {"PELLORO_SETVBUF_PROBE_LOG", log},
                 {"ASAN_OPTIONS", asan_options}});
  ASSERT_TRUE(run.wait_line(READY));
  ASSERT_TRUE(run.bundle().send_signal(SIGTERM));
  EXPECT_EQ(run.bundle().wait_exit(10s), exited(0));
  EXPECT_EQ(read_file(log), "threads=1\n");
}

}  // namespace
}  // namespace pelloro::test
