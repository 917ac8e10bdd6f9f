// The pid file and the daemon's own endings.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

#include "daemon/daemon.h"
#include "platform/session/scratch_folder.h"

namespace pelloro {
namespace {

// Reads the file's bytes unchanged; a missing or unreadable file gives an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each case points the process-wide PID_PATH into its own fresh scratch folder, so no case touches
// a real pid file.
class PidFileTest : public ::testing::Test {
 protected:
  void SetUp() override { PID_PATH = dir_ + "/daemon.pid"; }
  // A case may have made the folder read-only; its removal needs the write permission back.
  void TearDown() override { ::chmod(dir_.c_str(), 0700); }
  platform::ScratchFolder folder_;
  // Initialised after folder_ because it is declared after it, so the folder exists when its path
  // is taken.
  const std::string dir_ = folder_.path();
};

TEST_F(PidFileTest, WriteReplacesAnyContentWithTheBareProcessId) {
  // The stale text is longer than any pid, so an equal result shows the file was emptied before
  // the write.
  std::ofstream(PID_PATH) << "99999999 stale content\nsecond line\n";
  _write_pidfile();
  EXPECT_EQ(read_file(PID_PATH), std::to_string(::getpid()));
}

TEST_F(PidFileTest, WriteCreatesTheFileWithDefaultPermissions) {
  // With the mask fixed at 022, the 0666 creation mode yields 0644; the old mask is put back
  // before any check can fail.
  mode_t mask = ::umask(022);
  _write_pidfile();
  ::umask(mask);
  EXPECT_EQ(read_file(PID_PATH), std::to_string(::getpid()));
  struct stat status {};
  ASSERT_EQ(::stat(PID_PATH.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0644u);
}

// One way to make the pid path unusable: a case name, a set-up run on the test folder, and the
// path then used.
struct Unwritable {
  const char* name;
  void (*prepare)(const std::string& dir);
  const char* pid_name;  // relative to the test folder
};

class PidFileFailures : public PidFileTest, public ::testing::WithParamInterface<Unwritable> {};

// The second removal meets a path already gone or never made; none of the three calls may print
// anything.
TEST_P(PidFileFailures, AreIgnoredSilently) {
  GetParam().prepare(dir_);
  PID_PATH = dir_ + "/" + GetParam().pid_name;
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  _write_pidfile();
  _remove_pidfile();
  _remove_pidfile();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// Each case's name field becomes its test name.
INSTANTIATE_TEST_SUITE_P(
    PidFile, PidFileFailures,
    ::testing::Values(
        Unwritable{"FolderMissing", [](const std::string&) {}, "missing/daemon.pid"},
        Unwritable{"PathIsAFolder",
                   [](const std::string& dir) { std::filesystem::create_directory(dir + "/d"); },
                   "d"},
        Unwritable{"FolderReadOnly", [](const std::string& dir) { ::chmod(dir.c_str(), 0500); },
                   "daemon.pid"},
        // Nobody reads it: opening it for writing would wait for a reader forever.
        Unwritable{"FifoAtThePath",
                   [](const std::string& dir) { ::mkfifo((dir + "/fifo").c_str(), 0600); },
                   "fifo"}),
    [](const ::testing::TestParamInfo<Unwritable>& info) { return info.param.name; });

// With a reader the FIFO would open at once; it is still no pid file and gets nothing.
TEST_F(PidFileTest, WriteRefusesAFifoThatHasAReader) {
  ASSERT_EQ(::mkfifo(PID_PATH.c_str(), 0600), 0);
  // Non-blocking, so opening the reader does not wait for a writer to appear.
  const int reader = ::open(PID_PATH.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  _write_pidfile();
  char byte = 0;
  EXPECT_EQ(::read(reader, &byte, 1), 0);  // end of file: no writer came, nothing was written
  ::close(reader);
}

TEST_F(PidFileTest, RemoveLeavesAFolderAtThePathAlone) {
  std::filesystem::create_directory(PID_PATH);
  _remove_pidfile();
  EXPECT_TRUE(std::filesystem::is_directory(PID_PATH));
}

TEST_F(PidFileTest, RemoveDeletesTheFileWhateverItHolds) {
  std::ofstream(PID_PATH) << "1";
  _remove_pidfile();
  EXPECT_FALSE(std::filesystem::exists(PID_PATH));
}

// ---- endings ------------------------------------------------------------------------------

using EndingsDeathTest = PidFileTest;

// Each round writes the file in this process, and the child's _quit must delete it; the last call
// checks that the default status is 0.
TEST_F(EndingsDeathTest, QuitRemovesThePidFileAndEndsWithItsStatus) {
  for (int code : {0, 1, 3}) {
    _write_pidfile();
    EXPECT_EXIT(_quit(code), ::testing::ExitedWithCode(code), "") << code;
    EXPECT_FALSE(std::filesystem::exists(PID_PATH)) << code;
  }
  EXPECT_EXIT(_quit(), ::testing::ExitedWithCode(0), "");
}

TEST_F(EndingsDeathTest, EndKeepsThePidFileAndEndsWithItsStatus) {
  for (int code : {0, 1, 130}) {
    _write_pidfile();
    EXPECT_EXIT(_end(code), ::testing::ExitedWithCode(code), "") << code;
    // The file still holds this process's pid, written before the child ran and left untouched by
    // its _end.
    EXPECT_EQ(read_file(PID_PATH), std::to_string(::getpid())) << code;
  }
}

TEST_F(EndingsDeathTest, QuitWithoutAPidFileKeepsItsStatus) {
  EXPECT_EXIT(_quit(1), ::testing::ExitedWithCode(1), "");
}

TEST_F(EndingsDeathTest, SigtermHandlerEndsWithStatusZero) {
  _write_pidfile();
  // Called directly, as the signal thread would call it, not through a delivered signal.
  EXPECT_EXIT(_on_sigterm(), ::testing::ExitedWithCode(0), "");
  EXPECT_FALSE(std::filesystem::exists(PID_PATH));
}

TEST_F(EndingsDeathTest, NoEndingWaitsForAThreadThatHoldsStandardOutput) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer's own _exit flushes standard output";
#endif
  // The threadsafe style runs the statement in a freshly started copy of the test binary rather
  // than a plain fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A helper thread takes standard output's stdio lock and keeps it; the ending is called only
  // once the lock is held, so an ending that flushed or locked standard output would never exit.
  auto hold_stdout_then_end = [](void (*ending)(int)) {
    std::mutex mutex;
    std::condition_variable held;
    bool locked = false;
    std::thread([&] {
      ::flockfile(stdout);
      {
        std::lock_guard<std::mutex> hold(mutex);
        locked = true;
      }
      held.notify_all();
      for (;;) ::pause();
    }).detach();
    std::unique_lock<std::mutex> hold(mutex);
    held.wait(hold, [&] { return locked; });
    ending(1);
  };
  // The unary plus turns each captureless lambda into a plain function pointer, so both fit one
  // list.
  for (void (*end)(int) : {+[](int code) { _quit(code); }, +[](int code) { _end(code); }}) {
    EXPECT_EXIT(hold_stdout_then_end(end), ::testing::ExitedWithCode(1), "");
  }
}

}  // namespace
}  // namespace pelloro
