// The permission gate against a fake platform: its lines, its requests, its wait and its end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "daemon/daemon.h"
#include "platform/fake/fake_platform.h"
#include "tests/support/stdout_capture.h"

namespace pelloro {
namespace {

using test::StdoutCapture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const char* const WAITING_90 =
    "Waiting for Input Monitoring permission — grant it to the parent app in System Settings -> "
    "Privacy & Security -> Input Monitoring (up to 90s)...";
const char* const GRANTED = "Input Monitoring granted — starting hotkeys";
const char* const NOT_GRANTED =
    "Input Monitoring not granted — exiting. Grant it to Ableton Live (Privacy & Security -> "
    "Input Monitoring) and restart.";

class PermissionGateTest : public ::testing::Test {
 protected:
  platform::FakePlatform session_;
};

TEST_F(PermissionGateTest, AlreadyGrantedDoesNothing) {
  session_.set_listen_access(true);
  StdoutCapture capture;
  _ensure_accessibility(session_);
  EXPECT_THAT(capture.lines(), IsEmpty());
  EXPECT_EQ(session_.listen_requests(), 0);
  EXPECT_THAT(session_.started_openers(), IsEmpty());
}

TEST_F(PermissionGateTest, WithoutTheListenAccessCallsItReturnsAtOnce) {
  session_.set_listen_access(false);
  session_.set_has_listen_access_api(false);
  StdoutCapture capture;
  _ensure_accessibility(session_, 0);  // would end the process if it got as far as the wait
  EXPECT_THAT(capture.lines(), IsEmpty());
  EXPECT_EQ(session_.listen_requests(), 0);
}

TEST_F(PermissionGateTest, GrantedDuringTheWaitRequestsOpensSettingsAndReturns) {
  session_.set_listen_access(false);
  StdoutCapture capture;
  std::thread grant([&] {
    ASSERT_TRUE(capture.wait_for("Waiting for Input Monitoring", std::chrono::seconds(10)));
    session_.set_listen_access(true);
  });
  _ensure_accessibility(session_);
  grant.join();
  EXPECT_THAT(capture.lines(), ElementsAre(WAITING_90, GRANTED));
  EXPECT_EQ(session_.listen_requests(), 1);
  EXPECT_THAT(session_.started_openers(), ElementsAre(INPUT_MONITORING_ADDRESS));
}

TEST_F(PermissionGateTest, TheSleepThatEndsPastTheDeadlineIsStillFollowedByATest) {
  // One second of time-out, two-second sleeps: the only test comes after the deadline.
  session_.set_listen_access(false);
  StdoutCapture capture;
  std::thread grant([&] {
    ASSERT_TRUE(capture.wait_for("Waiting for Input Monitoring", std::chrono::seconds(10)));
    session_.set_listen_access(true);
  });
  _ensure_accessibility(session_, 1);
  grant.join();
  std::vector<std::string> lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], ::testing::HasSubstr("(up to 1s)..."));
  EXPECT_EQ(lines[1], GRANTED);
}

class PermissionGateDeathTest : public PermissionGateTest {
 protected:
  void SetUp() override {
    PermissionGateTest::SetUp();
    char folder[] = "/tmp/pelloro-gate-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    dir_ = folder;
    PID_PATH = dir_ + "/daemon.pid";
    std::ofstream(PID_PATH) << "12345";
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    PermissionGateTest::TearDown();
  }
  std::string dir_;
};

TEST_F(PermissionGateDeathTest, TimeoutZeroEndsWithStatusThreeWithoutATest) {
  session_.set_listen_access(false);
  StdoutCapture capture;  // the child writes into the same pipe
  EXPECT_EXIT(_ensure_accessibility(session_, 0), ::testing::ExitedWithCode(3), "");
  EXPECT_THAT(
      capture.lines(),
      ElementsAre("Waiting for Input Monitoring permission — grant it to the parent app in System "
                  "Settings -> Privacy & Security -> Input Monitoring (up to 0s)...",
                  NOT_GRANTED));
  EXPECT_FALSE(std::filesystem::exists(PID_PATH));
}

TEST_F(PermissionGateDeathTest, NeverGrantedEndsAfterTheLastTest) {
  session_.set_listen_access(false);
  StdoutCapture capture;
  auto started = std::chrono::steady_clock::now();
  EXPECT_EXIT(_ensure_accessibility(session_, 2), ::testing::ExitedWithCode(3), "");
  // One sleep of 2 s at least: the wait is not skipped.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  std::vector<std::string> lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], NOT_GRANTED);
  EXPECT_FALSE(std::filesystem::exists(PID_PATH));
}

// ---- the Accessibility note -------------------------------------------------------------------

struct NoteCase {
  const char* name;
  bool has_api;
  bool trusted;
  bool printed;
};

class AccessibilityNote : public PermissionGateTest,
                          public ::testing::WithParamInterface<NoteCase> {};

TEST_P(AccessibilityNote, IsPrintedOnlyWhenNotTrusted) {
  session_.set_has_accessibility_api(GetParam().has_api);
  session_.set_trusted(GetParam().trusted);
  StdoutCapture capture;
  _note_accessibility(session_);
  if (GetParam().printed) {
    EXPECT_THAT(capture.lines(),
                ElementsAre("Note: Accessibility is not granted to the parent app — the hotkey "
                            "listener may warn \"This process is not trusted!\", which is "
                            "harmless when Input Monitoring is granted."));
  } else {
    EXPECT_THAT(capture.lines(), IsEmpty());
  }
}

INSTANTIATE_TEST_SUITE_P(PermissionGate, AccessibilityNote,
                         ::testing::Values(NoteCase{"NotTrusted", true, false, true},
                                           NoteCase{"Trusted", true, true, false},
                                           NoteCase{"NoApi", false, false, false}),
                         [](const ::testing::TestParamInfo<NoteCase>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace pelloro
