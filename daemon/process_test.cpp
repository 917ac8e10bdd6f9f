// What an error escaping a background thread ends.
#include "daemon/process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "daemon/daemon.h"
#include "platform/session/scratch_folder.h"

namespace pelloro {
namespace {

// Exit status of a child still alive after its wait, meaning the thread's error did not end the
// process.
constexpr int kStillRunning = 42;

// Each death test starts with a pid file in a scratch folder, so the test can see whether the
// child's ending removed it.
class BackgroundThreadDeathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Forked where it stands: the child removes the pid file that the test looks at.
    GTEST_FLAG_SET(death_test_style, "fast");
    PID_PATH = folder_.path() + "/daemon.pid";
    // Only the file's existence is checked afterwards, not its content.
    std::ofstream(PID_PATH) << "12345";
  }
  platform::ScratchFolder folder_;
};

struct EscapeCase {
  const char* name;
  OnError on_error;
  bool throws_std_exception;
  int status;
  const char* report;
};

class BackgroundThreadEscape : public BackgroundThreadDeathTest,
                               public ::testing::WithParamInterface<EscapeCase> {};

TEST_P(BackgroundThreadEscape, IsReportedAndEndsWhatItShould) {
  const EscapeCase& c = GetParam();
  // In the child the thread throws at once, while the main thread sleeps five seconds and then
  // exits with kStillRunning. Status 1 therefore means the thread ended the process, and
  // kStillRunning means it ended alone.
  EXPECT_EXIT(
      {
        start_background_thread(
            "keymap watcher",
            [&c] {
              if (c.throws_std_exception) throw std::runtime_error("disk on fire");
              // Not a std::exception, so it takes the catch-all path and its "unknown error"
              // report.
              throw 7;
            },
            c.on_error);
        std::this_thread::sleep_for(std::chrono::seconds(5));
        std::_Exit(kStillRunning);
      },
      ::testing::ExitedWithCode(c.status), c.report);
  // The process's own ending removes the pid file; a thread's ending leaves it.
  EXPECT_EQ(std::filesystem::exists(PID_PATH), c.status == kStillRunning);
}

// Each report pattern is anchored at both ends, so stderr must hold that one report and nothing
// else.
INSTANTIATE_TEST_SUITE_P(
    Threads, BackgroundThreadEscape,
    ::testing::Values(EscapeCase{"SupervisionThreadEndsTheProcess", OnError::end_process, true, 1,
                                 "^Exception in thread keymap watcher:\ndisk on fire\n$"},
                      EscapeCase{"SupervisionThreadEndsTheProcessOnAnyError", OnError::end_process,
                                 false, 1, "^Exception in thread keymap watcher: unknown error\n$"},
                      EscapeCase{"SenderThreadEndsAlone", OnError::end_thread, true, kStillRunning,
                                 "^Exception in thread keymap watcher:\ndisk on fire\n$"}),
    [](const ::testing::TestParamInfo<EscapeCase>& info) { return info.param.name; });

// A body that returns writes no report and ends nothing but its thread, even under end_process.
TEST_F(BackgroundThreadDeathTest, BodyThatReturnsEndsItsThreadAlone) {
  EXPECT_EXIT(
      {
        start_background_thread(
            "health monitor", [] {}, OnError::end_process);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::_Exit(kStillRunning);
      },
      ::testing::ExitedWithCode(kStillRunning), "^$");
  EXPECT_TRUE(std::filesystem::exists(PID_PATH));
}

}  // namespace
}  // namespace pelloro
