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

}  // namespace

struct HotkeyListener::State {
  State(platform::Platform* p, std::vector<Hotkey> hotkeys)
      : platform(p), matcher(std::move(hotkeys)) {}

  platform::Platform* const platform;
  Matcher matcher;  // the thread's alone

  mutable std::mutex mutex;
  std::condition_variable ended_changed;
  bool starting = false;              // start() was called and did not fail
  bool started = false;               // start() succeeded
  bool begun = false;                 // the thread runs: stop() acts from now on
  bool running = false;               // the running flag
  bool stopped = false;               // stop() acted
  bool ended = false;                 // the thread has ended
  platform::EventTap* tap = nullptr;  // live while set
  std::exception_ptr failure;         // what stopped the listener before any stop()

  // Clears the running flag and stops the run loop. Caller holds `mutex`.
  void halt() {
    running = false;
    if (tap != nullptr) tap->stop();
  }

  void fail(std::exception_ptr error) {
    std::lock_guard<std::mutex> hold(mutex);
    if (!stopped && !failure) failure = std::move(error);
    halt();
  }

  bool keep_running() const {
    std::lock_guard<std::mutex> hold(mutex);
    return running;
  }
};

HotkeyListener::HotkeyListener(platform::Platform* platform, const HotkeyTable& table)
    : state_(std::make_shared<State>(platform, parse_table(table))) {}

void HotkeyListener::start() {
  {
    std::lock_guard<std::mutex> hold(state_->mutex);
    if (state_->starting) throw std::runtime_error("threads can only be started once");
    state_->starting = true;
  }
  try {
    // The thread holds the state, so it may outlive this object; it never keeps the
    // process alive.
    std::thread(run, state_).detach();
  } catch (const std::system_error& e) {
    std::lock_guard<std::mutex> hold(state_->mutex);
    state_->starting = false;
    throw std::runtime_error(std::string("can't start new thread: ") + e.what());
  }
  std::lock_guard<std::mutex> hold(state_->mutex);
  state_->started = true;
}

void HotkeyListener::stop() {
  std::lock_guard<std::mutex> hold(state_->mutex);
  if (!state_->begun || state_->ended) return;
  state_->stopped = true;
  state_->halt();
}

void HotkeyListener::join() {
  std::unique_lock<std::mutex> hold(state_->mutex);
  if (!state_->started) throw std::runtime_error("cannot join thread before it is started");
  state_->ended_changed.wait(hold, [this] { return state_->ended; });
  if (state_->failure) std::rethrow_exception(state_->failure);
}

bool HotkeyListener::is_alive() const {
  std::lock_guard<std::mutex> hold(state_->mutex);
  return state_->started && !state_->ended;
}

void HotkeyListener::run(const std::shared_ptr<State>& state) {
  {
    std::lock_guard<std::mutex> hold(state->mutex);
    state->begun = true;
    state->running = true;
  }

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

  {
    std::lock_guard<std::mutex> hold(state->mutex);
    state->running = false;
    state->ended = true;
  }
  state->ended_changed.notify_all();
}

}  // namespace pelloro::hotkeys
