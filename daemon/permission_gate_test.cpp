// The permission gate against a fake platform: its lines, its requests, its wait and its end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "daemon/daemon.h"
#include "daemon/permission_gate.h"
#include "platform/fake/fake_platform.h"
#include "platform/session/scratch_folder.h"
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

// A short poll, so that a wait of many tests takes little time.
constexpr std::chrono::milliseconds kPoll{20};

// Counts the tests of the permission and grants it from the n-th test on, so that a test
// knows which of the gate's tests saw the grant.
class ScriptedPermission : public platform::FakePlatform {
 public:
  explicit ScriptedPermission(int granted_from_test) : granted_from_test_(granted_from_test) {}
  int tests() const { return tests_; }
  bool preflight_listen_event_access() override { return ++tests_ >= granted_from_test_; }

 private:
  const int granted_from_test_;
  int tests_ = 0;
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

TEST(PermissionGateWait, GrantedDuringTheWaitRequestsOpensSettingsAndReturns) {
  // The first test comes before the request; the grant arrives between the second and third.
  ScriptedPermission session(3);
  StdoutCapture capture;
  const auto started = std::chrono::steady_clock::now();
  _ensure_accessibility(session, 90, kPoll);
  // Seen at the next test after the grant, each test after a sleep.
  EXPECT_EQ(session.tests(), 3);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 2 * kPoll);
  EXPECT_THAT(capture.lines(), ElementsAre(WAITING_90, GRANTED));
  EXPECT_EQ(session.listen_requests(), 1);
  EXPECT_THAT(session.started_openers(), ElementsAre(INPUT_MONITORING_ADDRESS));
}

TEST(PermissionGateWait, TheSleepThatEndsPastTheDeadlineIsStillFollowedByATest) {
  // One second of time-out, longer sleeps: the only test after the request comes after the
  // deadline, and it sees the grant.
  constexpr std::chrono::milliseconds kLongPoll{1200};
  ScriptedPermission session(2);
  StdoutCapture capture;
  const auto started = std::chrono::steady_clock::now();
  _ensure_accessibility(session, 1, kLongPoll);
  EXPECT_GE(std::chrono::steady_clock::now() - started, kLongPoll);  // tested after the sleep
  std::vector<std::string> lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], ::testing::HasSubstr("(up to 1s)..."));
  EXPECT_EQ(lines[1], GRANTED);
  EXPECT_EQ(session.tests(), 2);
}

// The daemon's own form waits at the built-in poll for a grant from another thread.
TEST_F(PermissionGateTest, ThePlainFormWaitsForAGrantAtTheBuiltInPoll) {
  session_.set_listen_access(false);
  StdoutCapture capture;
  std::thread grant([&] {
    ASSERT_TRUE(capture.wait_for("Waiting for Input Monitoring", std::chrono::seconds(10)));
    session_.set_listen_access(true);
  });
  const auto started = std::chrono::steady_clock::now();
  _ensure_accessibility(session_);
  grant.join();
  EXPECT_GE(std::chrono::steady_clock::now() - started, PERMISSION_POLL);
  EXPECT_THAT(capture.lines(), ElementsAre(WAITING_90, GRANTED));
  EXPECT_EQ(session_.listen_requests(), 1);
  EXPECT_THAT(session_.started_openers(), ElementsAre(INPUT_MONITORING_ADDRESS));
}

class PermissionGateDeathTest : public PermissionGateTest {
 protected:
  void SetUp() override {
    PermissionGateTest::SetUp();
    PID_PATH = folder_.path() + "/daemon.pid";
    std::ofstream(PID_PATH) << "12345";
  }
  platform::ScratchFolder folder_;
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
  EXPECT_EXIT(_ensure_accessibility(session_, 1, kPoll), ::testing::ExitedWithCode(3), "");
  // The whole time-out at least: the wait is not cut short by its many tests.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  std::vector<std::string> lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], ::testing::HasSubstr("(up to 1s)..."));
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
