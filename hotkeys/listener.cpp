#include "hotkeys/listener.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "hotkeys/event_key.h"
#include "hotkeys/parser.h"
#include "platform/platform.h"

namespace pelloro::hotkeys {
namespace {

// The thread looks at its running flag at least this often.
constexpr std::chrono::milliseconds kSlice{1000};

constexpr const char* kUntrustedNote =
    "This process is not trusted! Input event monitoring will not be possible until it is "
    "added to accessibility clients.\n";

std::vector<Hotkey> parse_table(const HotkeyTable& table) {
  std::vector<Hotkey> hotkeys;
  hotkeys.reserve(table.size());
  for (const auto& [hotkey, callback] : table) {
    hotkeys.push_back(Hotkey{parse_hotkey(hotkey), callback});
  }
  return hotkeys;
}

std::string describe(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

// One write per report, so that lines of other threads do not cut into it. Never throws: it
// runs while a failure is being handled.
void report(const char* first_line, const std::exception_ptr& failure) noexcept {
  try {
    std::string text = std::string(first_line) + "\n" + describe(failure) + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
  } catch (...) {
    std::fputs(first_line, stderr);
    std::fputs("\n", stderr);
  }
  std::fflush(stderr);
}

// The listener's life is one phase, and each operation reads only the phase:
//   new       built, not started: start() may run, once
//   starting  the thread exists but has not begun running: stop() has no effect yet
//   running   the running flag is set: stop() or a failure moves it on to stopping
//   stopping  the flag is cleared and the run loop told to stop: the thread is ending
//   ended     the thread has ended, however it ended
// is_alive() is true from starting until ended; join() fails in new and otherwise waits for
// ended. A failure is kept beside the phase only when it is what took the listener from
// running to stopping, so after a stop() a later failure is reported but join() returns.
enum class Phase { kNew, kStarting, kRunning, kStopping, kEnded };

}  // namespace

struct HotkeyListener::State {
  State(platform::Platform* p, std::vector<Hotkey> hotkeys)
      : platform(p), matcher(std::move(hotkeys)) {}

  platform::Platform* const platform;
  Matcher matcher;  // the thread's alone

  mutable std::mutex mutex;
  std::condition_variable ended;
  Phase phase = Phase::kNew;
  std::exception_ptr failure;         // what stopped the listener before any stop()
  platform::EventTap* tap = nullptr;  // live while set

  // running -> stopping: clears the running flag and stops the run loop. Caller holds
  // `mutex`. False in any other phase.
  bool halt() {
    if (phase != Phase::kRunning) return false;
    phase = Phase::kStopping;
    if (tap != nullptr) tap->stop();
    return true;
  }

  void fail(std::exception_ptr error) {
    std::lock_guard<std::mutex> hold(mutex);
    if (halt()) failure = std::move(error);
  }

  bool keep_running() const {
    std::lock_guard<std::mutex> hold(mutex);
    return phase == Phase::kRunning;
  }

  void enter(Phase next) {
    {
      std::lock_guard<std::mutex> hold(mutex);
      phase = next;
    }
    if (next == Phase::kEnded) ended.notify_all();
  }
};

HotkeyListener::HotkeyListener(platform::Platform* platform, const HotkeyTable& table)
    : state_(std::make_shared<State>(platform, parse_table(table))) {}

void HotkeyListener::start() {
  // Held while the thread is made, so that nobody sees a listener whose thread may yet fail
  // to start; the thread waits for it before it begins running.
  std::lock_guard<std::mutex> hold(state_->mutex);
  if (state_->phase != Phase::kNew) throw std::runtime_error("threads can only be started once");
  try {
    // The thread holds the state, so it may outlive this object; it never keeps the
    // process alive.
    std::thread(run, state_).detach();
  } catch (const std::system_error& e) {
    throw std::runtime_error(std::string("can't start new thread: ") + e.what());
  }
  state_->phase = Phase::kStarting;
}

void HotkeyListener::stop() {
  std::lock_guard<std::mutex> hold(state_->mutex);
  state_->halt();
}

void HotkeyListener::join() {
  std::unique_lock<std::mutex> hold(state_->mutex);
  if (state_->phase == Phase::kNew) {
    throw std::runtime_error("cannot join thread before it is started");
  }
  state_->ended.wait(hold, [this] { return state_->phase == Phase::kEnded; });
  if (state_->failure) std::rethrow_exception(state_->failure);
}

bool HotkeyListener::is_alive() const {
  std::lock_guard<std::mutex> hold(state_->mutex);
  return state_->phase != Phase::kNew && state_->phase != Phase::kEnded;
}

void HotkeyListener::run(const std::shared_ptr<State>& state) {
  state->enter(Phase::kRunning);

  bool handling_failed = false;
  auto on_event = [&state, &handling_failed](const platform::KeyEvent& event) {
    if (handling_failed) return;  // the listener is stopping; the rest of the slice is moot
    try {
      auto action = key_of_event(event);
      if (!action) return;
      if (action->transition != Transition::kRelease) state->matcher.press(action->key);
      if (action->transition != Transition::kPress) state->matcher.release(action->key);
    } catch (...) {
      handling_failed = true;
      auto failure = std::current_exception();
      report("Unhandled exception in listener callback", failure);
      state->fail(failure);
    }
  };

  try {
    platform::Platform* platform = state->platform;
    if (platform != nullptr && platform->has_accessibility_api() &&
        !platform->is_process_trusted()) {
      std::fputs(kUntrustedNote, stderr);
      std::fflush(stderr);
    }
    std::unique_ptr<platform::EventTap> tap;
    if (platform != nullptr) tap = platform->create_event_tap();
    if (tap) {
      // Unpublishes the tap before it is destroyed, whichever way the loop ends.
      struct Published {
        State& state;
        Published(State& s, platform::EventTap* tap) : state(s) {
          std::lock_guard<std::mutex> hold(state.mutex);
          state.tap = tap;
        }
        ~Published() {
          std::lock_guard<std::mutex> hold(state.mutex);
          state.tap = nullptr;
        }
      } published(*state, tap.get());

      tap->enable();
      while (state->keep_running()) {
        if (tap->run_slice(kSlice, on_event) != platform::SliceResult::kTimedOut) break;
      }
    }
  } catch (...) {
    auto failure = std::current_exception();
    report("Hotkey listener failed", failure);
    state->fail(failure);
  }

  // The hotkeys (a table may hold very many) go with the thread, before join returns: this
  // thread may otherwise drop the last reference to them after the joiner has moved on.
  state->matcher = Matcher(std::vector<Hotkey>{});
  state->enter(Phase::kEnded);
}

}  // namespace pelloro::hotkeys
