/*
 * Tests the event tap that a simulated session hands out: a Unix socket under the session's taps/
 * folder that takes posted JSON datagrams and passes the decoded KeyEvents to a callback while
 * run_slice runs. Every fixture test starts with the input-monitoring file in a fresh scratch
 * folder, so create_event_tap succeeds. A test then creates a tap, enables it, posts through the
 * post helpers, and drains with a short slice. The order matters: the socket exists only from
 * enable on, so a post made before it reaches nothing. Further tests cover stop, time-outs,
 * callback exceptions, bind failures, leftover files and paths too long for a socket address.
 */
#include "platform/session/session_tap.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/session/scratch_folder.h"
#include "platform/session/session.h"
#include "tools/post/keyboard.h"
#include "tools/post/post.h"

namespace pelloro::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A granted session in a scratch folder.
class TapTest : public testing::Test {
 protected:
  // The empty file stands for the Input Monitoring grant; without it create_event_tap returns
  // null, as session_test shows.
  void SetUp() override { std::ofstream(scratch_.path() + "/input-monitoring"); }

  // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning
  // void; a null tap still fails the test here, and callers then dereference it.
  std::unique_ptr<EventTap> make_tap() {
    auto tap = session_.create_event_tap();
    EXPECT_NE(tap, nullptr);
    return tap;
  }

  // An absent taps/ folder gives an empty list rather than a directory_iterator exception; the
  // order of names is whatever the directory yields.
  std::vector<std::string> sockets() const {
    std::vector<std::string> names;
    if (!fs::exists(scratch_.path() + "/taps")) return names;
    for (const auto& entry : fs::directory_iterator(scratch_.path() + "/taps")) {
      names.push_back(entry.path().filename());
    }
    return names;
  }

  // Runs one short slice and returns the events it delivered.
  static std::vector<KeyEvent> drain(EventTap& tap) {
    std::vector<KeyEvent> events;
    // Datagrams posted before this call are already waiting on the socket, so the 100 ms slice
    // delivers them in posting order.
    tap.run_slice(100ms, [&](const KeyEvent& event) { events.push_back(event); });
    return events;
  }

  ScratchFolder scratch_;
  SimulatedSession session_{scratch_.path()};
};

TEST_F(TapTest, SocketExistsFromEnableUntilDestruction) {
  auto tap = make_tap();
  EXPECT_TRUE(sockets().empty());  // events can only arrive once the tap is enabled
  // post_datagram returns how many taps it reached: zero before enable, one right after.
  EXPECT_EQ(post::post_datagram(scratch_.path(), "{}"), 0u);
  tap->enable();
  // socket_name belongs to SessionTap, so this cast relies on the simulated session creating that
  // type.
  const std::string name = static_cast<SessionTap&>(*tap).socket_name();
  EXPECT_EQ(sockets(), std::vector<std::string>{name});
  // rfind at position 0 is a prefix test: with pid 1234 the name must start with "1234-".
  EXPECT_EQ(name.rfind(std::to_string(::getpid()) + "-", 0), 0u) << name;
  EXPECT_EQ(post::post_datagram(scratch_.path(), "{}"), 1u);

  auto second = make_tap();
  second->enable();
  EXPECT_EQ(sockets().size(), 2u);  // every tap of a process has a name of its own
  // Destroying each tap removes its own socket, leaving taps/ empty.
  tap.reset();
  second.reset();
  EXPECT_TRUE(sockets().empty());
}

// Whoever may write to the socket may send it key events, so it is the user's alone, whatever
// the umask; it stays reachable by the user's own posters.
TEST_F(TapTest, SocketIsTheUsersAloneWhateverTheUmask) {
  // 0277 even masks the owner's write bit, so a mode taken from the umask would not give 0600; the
  // socket mode must be set whatever the umask is.
  for (const mode_t umask : {0000, 0022, 0077, 0277}) {
    auto tap = make_tap();
    // The umask is process-wide, so it is put back straight after enable and touches only the
    // socket's creation.
    const mode_t before = ::umask(umask);
    tap->enable();
    ::umask(before);
    struct stat info {};
    const std::string path =
        scratch_.path() + "/taps/" + static_cast<SessionTap&>(*tap).socket_name();
    ASSERT_EQ(::lstat(path.c_str(), &info), 0) << std::oct << umask;
    EXPECT_TRUE(S_ISSOCK(info.st_mode)) << std::oct << umask;
    // The 07777 mask keeps the set-id and sticky bits, so none of them may be set either.
    EXPECT_EQ(info.st_mode & 07777, 0600u) << std::oct << umask;
    // The tap of the previous pass was destroyed at the end of its loop body, so exactly one
    // socket is expected each time.
    EXPECT_EQ(sockets().size(), 1u) << std::oct << umask;  // nothing else is left in taps/
    EXPECT_EQ(post::post_datagram(scratch_.path(), "{}"), 1u) << std::oct << umask;
  }
}

TEST_F(TapTest, PostedKeyStrokesArriveDecoded) {
  auto tap = make_tap();
  tap->enable();
  post::Keyboard keyboard;
  const std::vector<KeyEvent> sent = keyboard.chord("ctrl+h");
  std::vector<KeyEvent> media = keyboard.tap("media_volume_up");
  EXPECT_EQ(post::post_events(scratch_.path(), sent), 1u);
  EXPECT_EQ(post::post_events(scratch_.path(), media), 1u);
  const std::vector<KeyEvent> received = drain(*tap);
  ASSERT_EQ(received.size(), sent.size() + media.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(received[i].type, sent[i].type);
    EXPECT_EQ(received[i].keycode, sent[i].keycode);
    EXPECT_EQ(received[i].flags, sent[i].flags);
    EXPECT_EQ(received[i].chars, sent[i].chars);
    // Posted events carry no pid here and decode with pid 0.
    EXPECT_EQ(received[i].pid, 0);
  }
  // Ctrl with h yields the control character 0x08 as the event's chars.
  EXPECT_EQ(received[1].chars, "\x08");
  EXPECT_EQ(received[4].subtype, kMediaKeysSubtype);
  // Only the first sent.size() events are compared field by field; the media-key event is checked
  // by its index.
  EXPECT_EQ(received[4].data1, 0x0A00);
}

TEST_F(TapTest, DropsWhatIsNoListenedEvent) {
  auto tap = make_tap();
  tap->enable();
  // A well-formed event padded past 70000 bytes, meant to be dropped for its size alone.
  const std::string oversized = R"({"type": 10, "x": ")" + std::string(70000, 'x') + "\"}";
  // Each datagram reaches the socket (count 1) yet all but the last fail decoding: no JSON, a type
  // given as a string, an unknown type, no type, the oversized one, and an invalid UTF-8 byte in
  // chars.
  for (const std::string& datagram :
       {std::string("not json"), std::string(R"({"type": "10"})"), std::string(R"({"type": 99})"),
        std::string(R"({"keycode": 4})"), oversized,
        std::string("{\"type\": 10, \"chars\": \"\xff\"}"),
        std::string(R"({"type": 11, "keycode": 4, "pid": 7})")}) {
    EXPECT_EQ(post::post_datagram(scratch_.path(), datagram), 1u);
  }
  const std::vector<KeyEvent> received = drain(*tap);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].type, kKeyUp);
  EXPECT_EQ(received[0].pid, 7);
}

TEST_F(TapTest, StopWakesARunningSlice) {
  auto tap = make_tap();
  tap->enable();
  // The slice runs on another thread with a 60 s limit, so only stop can end it within the 10 s
  // wait.
  auto slice =
      std::async(std::launch::async, [&] { return tap->run_slice(60s, [](const KeyEvent&) {}); });
  // Gives the slice time to start waiting, so stop meets a running slice rather than a pending
  // one.
  std::this_thread::sleep_for(100ms);
  tap->stop();
  ASSERT_EQ(slice.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(slice.get(), SliceResult::kStopped);
}

TEST_F(TapTest, AStopBeforeTheSliceIsNotLostAndCountsOnce) {
  auto tap = make_tap();
  tap->stop();
  tap->enable();
  // A stop issued before enable and before any slice is kept, and the first slice returns kStopped
  // at once.
  EXPECT_EQ(tap->run_slice(60s, [](const KeyEvent&) {}), SliceResult::kStopped);
  // The kept stop was used up by the first slice, so the next one runs out its 50 ms.
  EXPECT_EQ(tap->run_slice(50ms, [](const KeyEvent&) {}), SliceResult::kTimedOut);
}

TEST_F(TapTest, SliceTimesOutAfterItsTime) {
  auto tap = make_tap();
  tap->enable();
  const auto start = Clock::now();
  EXPECT_EQ(tap->run_slice(200ms, [](const KeyEvent&) {}), SliceResult::kTimedOut);
  // The steady clock shows the slice did not return early.
  EXPECT_GE(Clock::now() - start, 200ms);
}

TEST_F(TapTest, EventsArriveWhileASliceWaits) {
  auto tap = make_tap();
  tap->enable();
  std::promise<KeyEvent> first;
  auto slice = std::async(std::launch::async, [&] {
    bool seen = false;
    return tap->run_slice(60s, [&](const KeyEvent& event) {
      // The seen flag makes set_value run once; a second call on the promise would throw.
      if (!seen) first.set_value(event);
      seen = true;
      // Stop called from inside the callback, on the slice's own thread, ends that slice.
      tap->stop();
    });
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(post::post_datagram(scratch_.path(), R"({"type": 10, "keycode": 49, "chars": " "})"),
            1u);
  auto arrived = first.get_future();
  ASSERT_EQ(arrived.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(arrived.get().keycode, 49);
  EXPECT_EQ(slice.get(), SliceResult::kStopped);
}

TEST_F(TapTest, ACallbackFailureLeavesTheTapWorking) {
  auto tap = make_tap();
  tap->enable();
  // Two events wait on the socket before the slice starts.
  post::post_datagram(scratch_.path(), R"({"type": 10, "keycode": 1})");
  post::post_datagram(scratch_.path(), R"({"type": 10, "keycode": 2})");
  // The exception leaves run_slice; the event whose callback threw is used up and not delivered
  // again.
  EXPECT_THROW(tap->run_slice(1s, [](const KeyEvent&) { throw std::runtime_error("callback"); }),
               std::runtime_error);
  const std::vector<KeyEvent> rest = drain(*tap);
  // The second event is still queued and comes with the next slice.
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].keycode, 2);
}

TEST_F(TapTest, FinishesWhenItsSocketCannotBeBound) {
  auto tap = make_tap();
  // create_event_tap made taps/; removing it leaves enable nothing to bind in, and enable reports
  // no error.
  fs::remove(scratch_.path() + "/taps");
  tap->enable();
  // With no socket the slice reports kFinished rather than a stop or a time-out.
  EXPECT_EQ(tap->run_slice(10s, [](const KeyEvent&) {}), SliceResult::kFinished);
}

TEST_F(TapTest, ReplacesASocketLeftUnderItsNameByAnEarlierProcess) {
  auto tap = make_tap();
  // The name is known before enable, so a regular file can be placed where the socket will go.
  const std::string name = static_cast<SessionTap&>(*tap).socket_name();
  std::ofstream(scratch_.path() + "/taps/" + name) << "left over";
  tap->enable();
  EXPECT_EQ(post::post_datagram(scratch_.path(), R"({"type": 10})"), 1u);
  // enable replaced the leftover file with its socket, which the post reached.
  EXPECT_EQ(drain(*tap).size(), 1u);
}

TEST(LongSessionPath, TapIsReachedThroughItsFolderDescriptor) {
  ScratchFolder scratch;
  std::string deep = scratch.path();
  while (deep.size() < 150) deep += "/a-rather-long-folder-name";
  fs::create_directories(deep);
  // Set explicitly, because the session refuses folders that the group or others may write.
  fs::permissions(deep, fs::perms::owner_all);
  std::ofstream(deep + "/input-monitoring");
  SimulatedSession session(deep);
  auto tap = session.create_event_tap();
  ASSERT_NE(tap, nullptr);
  tap->enable();
  EXPECT_EQ(post::post_datagram(deep, R"({"type": 10, "keycode": 3})"), 1u);
  std::vector<KeyEvent> events;
  tap->run_slice(100ms, [&](const KeyEvent& event) { events.push_back(event); });
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].keycode, 3);
}

}  // namespace
}  // namespace pelloro::platform
