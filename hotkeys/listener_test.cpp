// The listener's lifecycle: start, stop, join and is-alive, tap failures and failures while an
// event is handled.
#include "hotkeys/listener.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/fake/fake_platform.h"
#include "platform/platform.h"

namespace pelloro::hotkeys {
namespace {

using namespace std::chrono_literals;
using platform::KeyEvent;
using platform::SliceResult;

// Printed once to stderr when the platform reports the process as untrusted; the listener still
// goes on listening.
constexpr const char* kUntrusted =
    "This process is not trusted! Input event monitoring will not be possible until it is "
    "added to accessibility clients.\n";

// Builds a key-down with the given keycode and characters; flags and every other field keep their
// defaults.
KeyEvent key_down(std::int64_t code, std::string chars) {
  KeyEvent event;
  event.type = platform::kKeyDown;
  event.keycode = code;
  event.chars = std::move(chars);
  return event;
}

// Counts callback runs and lets the test wait for them.
class Counter {
 public:
  // The lambda captures `this`, so the Counter must outlive every listener thread that may still
  // call it.
  Callback callback() {
    return [this] {
      std::lock_guard<std::mutex> hold(mutex_);
      ++count_;
      changed_.notify_all();
    };
  }
  // Waits up to 10 s for at least `count` runs. False means the callback did not run in time,
  // which the tests turn into a failure instead of a hang.
  bool wait_for(int count) {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, 10s, [&] { return count_ >= count; });
  }
  int count() {
    std::lock_guard<std::mutex> hold(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

// Bounds a test that would otherwise hang in join() when the thread never ends.
bool wait_until_ended(const Listener& listener) {
  // 1000 polls of 10 ms give the thread about 10 s to end.
  for (int i = 0; i < 1000 && listener.is_alive(); ++i) std::this_thread::sleep_for(10ms);
  return !listener.is_alive();
}

// Fixture members are built before the test body and destroyed after it, so they outlive each
// listener declared in it.
class ListenerTest : public ::testing::Test {
 protected:
  platform::FakePlatform fake_;
  Counter counter_;
};

// With taps not creatable, the thread ends on its own: join does not throw, is_alive is false and
// stderr stays empty.
TEST_F(ListenerTest, TapFailureEndsThreadSilently) {
  fake_.set_taps_creatable(false);
  HotkeyListener listener(&fake_, {{"a", counter_.callback()}});
  ::testing::internal::CaptureStderr();
  listener.start();
  EXPECT_NO_THROW(listener.join());
  EXPECT_FALSE(listener.is_alive());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(ListenerTest, WithoutPlatformObservesNothing) {
  HotkeyListener listener(nullptr, {{"a", counter_.callback()}});
  listener.start();
  EXPECT_NO_THROW(listener.join());
  EXPECT_FALSE(listener.is_alive());
}

// is_alive turns true in start itself, before the tap exists. It stays true while events are
// handled and turns false after join, by which time the tap must be gone.
TEST_F(ListenerTest, AliveFromStartUntilThreadEnds) {
  HotkeyListener listener(&fake_, {{"a", counter_.callback()}});
  EXPECT_FALSE(listener.is_alive());
  listener.start();
  EXPECT_TRUE(listener.is_alive());
  ASSERT_TRUE(fake_.wait_for_taps(1, 10s));
  fake_.push(key_down(0, "a"));
  EXPECT_TRUE(counter_.wait_for(1));
  EXPECT_TRUE(listener.is_alive());
  listener.stop();
  listener.join();
  EXPECT_FALSE(listener.is_alive());
  EXPECT_EQ(fake_.live_taps(), 0u);
}

// Being untrusted only costs the warning: the tap is still made and hotkeys still fire.
TEST_F(ListenerTest, UntrustedProcessWarnsAndStillListens) {
  fake_.set_trusted(false);
  HotkeyListener listener(&fake_, {{"a", counter_.callback()}});
  ::testing::internal::CaptureStderr();
  listener.start();
  ASSERT_TRUE(fake_.wait_for_taps(1, 10s));
  fake_.push(key_down(0, "a"));
  EXPECT_TRUE(counter_.wait_for(1));
  listener.stop();
  listener.join();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), kUntrusted);
}

// A stop before start is not remembered, so the later start listens normally.
TEST_F(ListenerTest, StopBeforeStartHasNoEffect) {
  HotkeyListener listener(&fake_, {{"a", counter_.callback()}});
  listener.stop();
  listener.start();
  ASSERT_TRUE(fake_.wait_for_taps(1, 10s));
  fake_.push(key_down(0, "a"));
  EXPECT_TRUE(counter_.wait_for(1));
  EXPECT_TRUE(listener.is_alive());
  listener.stop();
  listener.join();
  EXPECT_FALSE(listener.is_alive());
}

// join needs a started thread, and a stop in between does not change that.
TEST_F(ListenerTest, JoinOfNeverStartedListenerThrows) {
  HotkeyListener listener(&fake_, {{"a", counter_.callback()}});
  EXPECT_THROW(listener.join(), std::runtime_error);
  listener.stop();
  EXPECT_THROW(listener.join(), std::runtime_error);
}

// A listener can be started only once: neither a running nor a finished thread can be started
// again.
TEST_F(ListenerTest, SecondStartThrows) {
  HotkeyListener listener(&fake_, {{"a", counter_.callback()}});
  listener.start();
  EXPECT_THROW(listener.start(), std::runtime_error);
  ASSERT_TRUE(fake_.wait_for_taps(1, 10s));
  listener.stop();
  listener.join();
  EXPECT_THROW(listener.start(), std::runtime_error);
}

// 4 threads × 3 stops gives 12 concurrent stops. Afterwards join may be called twice, and stop
// once more, without throwing.
TEST_F(ListenerTest, StopFromManyThreadsManyTimes) {
  HotkeyListener listener(&fake_, {{"a", counter_.callback()}});
  listener.start();
  ASSERT_TRUE(fake_.wait_for_taps(1, 10s));
  std::vector<std::thread> stoppers;
  for (int i = 0; i < 4; ++i) {
    stoppers.emplace_back([&listener] {
      for (int j = 0; j < 3; ++j) listener.stop();
    });
  }
  for (auto& t : stoppers) t.join();
  EXPECT_NO_THROW(listener.join());
  EXPECT_NO_THROW(listener.join());
  listener.stop();
  EXPECT_FALSE(listener.is_alive());
}

TEST_F(ListenerTest, KeepsListeningAcrossSlices) {
  HotkeyListener listener(&fake_, {{"a", counter_.callback()}});
  listener.start();
  ASSERT_TRUE(fake_.wait_for_taps(1, 10s));
  // 1200 ms puts the event after the first 1000 ms slice has timed out, so the listener must have
  // entered another slice to see it.
  std::this_thread::sleep_for(1200ms);  // past the first one-second slice
  fake_.push(key_down(0, "a"));
  EXPECT_TRUE(counter_.wait_for(1));
  listener.stop();
  listener.join();
}

// The thread shares its state with the listener object, so destroying the object neither stops the
// thread nor blocks, and the callback still fires.
TEST(ListenerLifetimeTest, ObjectMayGoWhileThreadRuns) {
  // Leaked: the thread outlives the test and keeps using it.
  static auto* fake = new platform::FakePlatform;
  static auto* counter = new Counter;
  auto listener = std::make_shared<HotkeyListener>(fake, HotkeyTable{{"a", counter->callback()}});
  listener->start();
  ASSERT_TRUE(fake->wait_for_taps(1, 10s));
  // Drops the only owner while the thread is listening.
  listener.reset();
  fake->push(key_down(0, "a"));
  EXPECT_TRUE(counter->wait_for(1));
}

// A failure while an event is handled: reported on stderr, the listener stops, and join
// rethrows it.
struct FailureCase {
  // Also the expected what() of join's rethrow and the test-name suffix.
  const char* name;
  std::function<void()> fail;
  const char* report;
};

// Makes gtest print only the case name in messages, instead of the struct's bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class CallbackFailureTest : public ::testing::TestWithParam<FailureCase> {
 protected:
  platform::FakePlatform fake_;
  Counter counter_;
};

TEST_P(CallbackFailureTest, ReportsStopsAndJoinRethrows) {
  // One chord completes both; the second must not run once the first has failed.
  HotkeyListener listener(&fake_, {{"<ctrl>+a", GetParam().fail},
                                   {"a+<ctrl>", counter_.callback()},
                                   {"b", counter_.callback()}});
  ::testing::internal::CaptureStderr();
  listener.start();
  ASSERT_TRUE(fake_.wait_for_taps(1, 10s));
  // The Control press arrives as a flags-changed event carrying the control flag, not as a
  // key-down.
  KeyEvent ctrl;
  ctrl.type = platform::kFlagsChanged;
  ctrl.keycode = 59;
  ctrl.flags = platform::kFlagControl;
  fake_.push(ctrl);
  // The A key-down carries the control flag too, so after the event above it completes both chord
  // hotkeys at once.
  KeyEvent a = key_down(0, "\x01");
  a.flags = platform::kFlagControl;
  fake_.push(a);
  // Sent after the failure; the count staying at 0 below shows that the thread stopped handling
  // events.
  fake_.push(key_down(11, "b"));
  // Waits for the thread's own end before join, so a hang shows up as a failed assertion.
  ASSERT_TRUE(wait_until_ended(listener));
  listener.stop();  // a stop after the failure does not hide it

  // Catches both thrown types so that the comparison below can tell which one join rethrew.
  std::string thrown;
  try {
    listener.join();
    ADD_FAILURE() << "join returned normally";
  } catch (const std::runtime_error& e) {
    thrown = e.what();
  } catch (int) {
    thrown = "int";
  }
  EXPECT_FALSE(listener.is_alive());
  // Zero runs: neither the second chord hotkey nor "b" fired.
  EXPECT_EQ(counter_.count(), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), GetParam().report);
  EXPECT_EQ(thrown, std::string(GetParam().name));
  EXPECT_ANY_THROW(listener.join());  // every join reports it
}

// Covers a std::runtime_error, whose what() is reported, and a thrown int, which is reported as
// "unknown exception".
INSTANTIATE_TEST_SUITE_P(
    Failures, CallbackFailureTest,
    ::testing::Values(FailureCase{"boom", [] { throw std::runtime_error("boom"); },
                                  "Unhandled exception in listener callback\nboom\n"},
                      FailureCase{"int", [] { throw 42; },
                                  "Unhandled exception in listener callback\nunknown exception\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The callback calls stop before it throws: the failure is still printed, but join returns
// normally.
TEST(CallbackFailureAfterStopTest, JoinReturnsNormally) {
  platform::FakePlatform fake;
  // The callback needs the listener, which exists only after construction. The pointer is set
  // before start, so it is non-null at the first event.
  HotkeyListener* self = nullptr;
  HotkeyListener listener(&fake, {{"a", [&self] {
                                     self->stop();
                                     throw std::runtime_error("late");
                                   }}});
  self = &listener;
  ::testing::internal::CaptureStderr();
  listener.start();
  ASSERT_TRUE(fake.wait_for_taps(1, 10s));
  fake.push(key_down(0, "a"));
  ASSERT_TRUE(wait_until_ended(listener));
  EXPECT_NO_THROW(listener.join());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Unhandled exception in listener callback\nlate\n");
}

// A platform whose tap plays back a script of slice results.
class ScriptedPlatform : public platform::Platform {
 public:
  // Records the tap calls made from the listener thread under a mutex; calls() hands the test
  // thread a copy.
  struct Log {
    std::mutex mutex;
    std::vector<std::string> calls;
    void add(std::string call) {
      std::lock_guard<std::mutex> hold(mutex);
      calls.push_back(std::move(call));
    }
  };

  // When `throw_on_create` is set, create_event_tap throws instead of returning a tap.
  ScriptedPlatform(std::vector<SliceResult> script, bool throw_on_create)
      : script_(std::move(script)), throw_on_create_(throw_on_create) {}

  bool preflight_listen_event_access() override { return true; }
  void request_listen_event_access() override {}
  bool is_process_trusted() override { return true; }
  void open_url(const std::string&) override {}
  void start_settings_opener(const std::string&) override {}
  // Each tap gets its own copy of the script and writes to the shared log.
  std::unique_ptr<platform::EventTap> create_event_tap() override {
    if (throw_on_create_) throw std::runtime_error("session unusable");
    return std::make_unique<Tap>(script_, log_);
  }

  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> hold(log_.mutex);
    return log_.calls;
  }

 private:
  class Tap : public platform::EventTap {
   public:
    Tap(std::vector<SliceResult> script, Log& log) : script_(std::move(script)), log_(log) {}
    ~Tap() override { log_.add("destroyed"); }
    void enable() override { log_.add("enable"); }
    // Logs the requested slice length and returns the next scripted result; at() throws
    // std::out_of_range if more slices run than were scripted.
    SliceResult run_slice(std::chrono::milliseconds slice,
                          const std::function<void(const KeyEvent&)>&) override {
      log_.add("slice " + std::to_string(slice.count()));
      SliceResult result = script_.at(next_++);
      return result;
    }
    void stop() override { log_.add("stop"); }

   private:
    std::vector<SliceResult> script_;
    std::size_t next_ = 0;
    Log& log_;
  };

  std::vector<SliceResult> script_;
  bool throw_on_create_;
  Log log_;
};

// After two timeouts comes kFinished or kStopped. The listener enables the tap once, runs exactly
// three 1000 ms slices and destroys the tap without calling its stop.
TEST(ListenerSliceTest, RunsOneSecondSlicesUntilOneDoesNotTimeOut) {
  for (SliceResult last : {SliceResult::kFinished, SliceResult::kStopped}) {
    ScriptedPlatform scripted({SliceResult::kTimedOut, SliceResult::kTimedOut, last}, false);
    HotkeyListener listener(&scripted, {{"a", [] {}}});
    listener.start();
    EXPECT_NO_THROW(listener.join());
    EXPECT_FALSE(listener.is_alive());
    EXPECT_THAT(scripted.calls(), ::testing::ElementsAre("enable", "slice 1000", "slice 1000",
                                                         "slice 1000", "destroyed"));
  }
}

// An exception from create_event_tap ends the thread, is printed under "Hotkey listener failed"
// and is rethrown by join.
TEST(ListenerSliceTest, PlatformFailureEndsThreadAndJoinReportsIt) {
  ScriptedPlatform scripted({}, true);
  HotkeyListener listener(&scripted, {{"a", [] {}}});
  ::testing::internal::CaptureStderr();
  listener.start();
  EXPECT_THROW(listener.join(), std::runtime_error);
  EXPECT_FALSE(listener.is_alive());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Hotkey listener failed\nsession unusable\n");
}

}  // namespace
}  // namespace pelloro::hotkeys
