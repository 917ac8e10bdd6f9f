// The listener's start-up against the simulated session's permission files.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "hotkeys/listener.h"
#include "platform/session/scratch_folder.h"
#include "platform/session/session.h"

namespace pelloro::hotkeys {
namespace {

using namespace std::chrono_literals;

// The exact stderr line for an untrusted process; the second test expects it once for each started
// listener.
constexpr const char* kUntrusted =
    "This process is not trusted! Input event monitoring will not be possible until it is "
    "added to accessibility clients.\n";

// Creates or truncates the file at `path` and writes one newline; the simulated session is given
// its permission files this way.
void touch(const std::string& path) {
  std::ofstream(path).put('\n');
}

// Only the accessibility file exists, so the process is trusted but lacks input monitoring. The
// thread must end with nothing on stderr, and the poll below allows it up to 1000 × 10 ms = 10 s.
TEST(SessionListenerTest, WithoutInputMonitoringThreadEndsSilently) {
  platform::ScratchFolder folder;
  touch(folder.path() + "/accessibility");
  platform::SimulatedSession session(folder.path());
  HotkeyListener listener(&session, {{"a", [] {}}});
  ::testing::internal::CaptureStderr();
  listener.start();
  for (int i = 0; i < 1000 && listener.is_alive(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(listener.is_alive());
  EXPECT_NO_THROW(listener.join());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// With no permission files at all, each of the two listeners prints the untrusted note, so stderr
// holds it twice.
TEST(SessionListenerTest, UntrustedWarnsAtEveryStart) {
  platform::ScratchFolder folder;
  platform::SimulatedSession session(folder.path());
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 2; ++i) {
    HotkeyListener listener(&session, {{"a", [] {}}});
    listener.start();
    listener.join();  // no input monitoring either: the thread ends after the note
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), std::string(kUntrusted) + kUntrusted);
}

}  // namespace
}  // namespace pelloro::hotkeys
