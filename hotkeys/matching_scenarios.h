// Key sequences typed at a listener and the hotkeys they must fire, run against any platform
// that delivers events to taps: the in-memory fake and the simulated session.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "hotkeys/listener.h"
#include "platform/platform.h"
#include "tools/post/keyboard.h"

namespace pelloro::hotkeys::testing {

using Events = std::vector<platform::KeyEvent>;

// Joins event lists. The elements of a braced list are evaluated in order, so the keyboard
// sees the key strokes in the order written.
inline Events seq(std::initializer_list<Events> parts) {
  Events all;
  for (const Events& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A platform whose taps the test can feed.
class EventDriver {
 public:
  virtual ~EventDriver() = default;
  virtual platform::Platform* platform() = 0;
  // Waits until a tap listens; false after `timeout`.
  virtual bool wait_for_tap(std::chrono::milliseconds timeout) = 0;
  // Delivers the events, in order, to the listening tap.
  virtual void send(const Events& events) = 0;
};

// The hotkeys that fired, in order, written by the listener thread.
class FiredLog {
 public:
  void add(const std::string& hotkey) {
    std::lock_guard<std::mutex> hold(mutex_);
    fired_.push_back(hotkey);
    changed_.notify_all();
  }
  bool wait_for(const std::string& hotkey, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, timeout, [&] {
      for (const auto& h : fired_) {
        if (h == hotkey) return true;
      }
      return false;
    });
  }
  std::vector<std::string> fired() {
    std::lock_guard<std::mutex> hold(mutex_);
    return fired_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> fired_;
};

struct Scenario {
  const char* name;
  std::vector<std::string> hotkeys;  // in table order
  std::function<Events(post::Keyboard& keyboard)> type;
  std::vector<std::string> fired;
};

inline void PrintTo(const Scenario& s, std::ostream* os) {
  *os << s.name;
}

// Typed after every scenario; once it fires, every event before it has been handled.
inline constexpr const char* kSentinel = "<f19>";

// Builds a listener from the scenario's hotkeys, types its keys and returns the hotkeys
// that fired, in order.
inline std::vector<std::string> run_scenario(EventDriver& driver, const Scenario& scenario) {
  FiredLog log;
  HotkeyTable table;
  for (const std::string& hotkey : scenario.hotkeys) {
    table.emplace_back(hotkey, [&log, hotkey] { log.add(hotkey); });
  }
  table.emplace_back(kSentinel, [&log] { log.add(kSentinel); });

  HotkeyListener listener(driver.platform(), table);
  listener.start();
  EXPECT_TRUE(driver.wait_for_tap(std::chrono::seconds(10)));
  post::Keyboard keyboard;
  Events events = scenario.type(keyboard);
  driver.send(seq({events, keyboard.tap("f19")}));
  EXPECT_TRUE(log.wait_for(kSentinel, std::chrono::seconds(10)));
  listener.stop();
  listener.join();

  std::vector<std::string> fired = log.fired();
  if (!fired.empty() && fired.back() == kSentinel) fired.pop_back();
  return fired;
}

inline Events posted(Events events) {
  for (auto& event : events) event.pid = 4242;
  return events;
}

inline const std::vector<Scenario>& matching_scenarios() {
  using K = post::Keyboard;
  static const auto* scenarios = new std::vector<Scenario>{
      {"ChordModifiersFirst",
       {"<cmd>+<shift>+x"},
       [](K& k) { return k.chord("cmd+shift+x"); },
       {"<cmd>+<shift>+x"}},
      {"ChordLetterFirst",
       {"<cmd>+<shift>+x"},
       [](K& k) { return k.chord("x+shift+cmd"); },
       {"<cmd>+<shift>+x"}},
      {"ChordShiftLast",
       {"<cmd>+<shift>+x"},
       [](K& k) { return k.chord("cmd+x+shift"); },
       {"<cmd>+<shift>+x"}},
      {"HeldAndRepeatingFiresOnce",
       {"<cmd>+<shift>+x"},
       [](K& k) {
         return seq({k.down("cmd"), k.down("shift"), k.down("x"), k.down("x"), k.down("x"),
                     k.up("x"), k.up("shift"), k.up("cmd")});
       },
       {"<cmd>+<shift>+x"}},
      {"RefiresAfterOneKeyIsReleased",
       {"<cmd>+<shift>+x"},
       [](K& k) {
         return seq({k.down("cmd"), k.down("shift"), k.down("x"), k.up("x"), k.down("x"),
                     k.up("shift"), k.down("shift"), k.up("x"), k.up("shift"), k.up("cmd")});
       },
       {"<cmd>+<shift>+x", "<cmd>+<shift>+x", "<cmd>+<shift>+x"}},
      {"OtherHeldKeyDoesNotPrevent",
       {"<cmd>+x"},
       [](K& k) {
         return seq({k.down("z"), k.chord("cmd+x"), k.up("z")});
       },
       {"<cmd>+x"}},
      {"KeysShareAcrossHotkeys",
       {"a", "a+b", "b+c"},
       [](K& k) {
         return seq({k.chord("a+b"), k.chord("c+b")});
       },
       {"a", "a+b", "b+c"}},
      {"GenericModifierByEitherKey",
       {"<cmd>+h", "<ctrl>+<shift>+<alt>+k"},
       [](K& k) {
         return seq({k.chord("cmd_r+h"), k.chord("cmd+h"), k.chord("ctrl_r+shift_r+alt_r+k")});
       },
       {"<cmd>+h", "<cmd>+h", "<ctrl>+<shift>+<alt>+k"}},
      {"RightHandNamesNeverFire",
       {"<cmd_r>+h", "<alt_r>+h", "<ctrl_r>+h", "<shift_r>+h"},
       [](K& k) {
         return seq(
             {k.chord("cmd_r+h"), k.chord("alt_r+h"), k.chord("ctrl_r+h"), k.chord("shift_r+h")});
       },
       {}},
      {"ControlByKeyPosition",
       {"<ctrl>+h", "<ctrl>+\\"},
       [](K& k) {
         return seq({k.chord("ctrl+h"), k.chord("ctrl_r+backslash")});
       },
       {"<ctrl>+h", "<ctrl>+\\"}},
      {"ShiftOneGivesExclamationMark",
       {"<shift>+!", "<shift>+1"},
       [](K& k) { return k.chord("shift+1"); },
       {"<shift>+!"}},
      {"ShiftedLetterMatchesLowerCase",
       {"<shift>+a"},
       [](K& k) { return k.chord("shift+a"); },
       {"<shift>+a"}},
      {"SpaceBarIsNamedNotBlank",
       {"<space>", " "},
       [](K& k) { return k.tap("space"); },
       {"<space>"}},
      {"NumberLikeNamedKey",
       {"<36>", "<enter>"},
       [](K& k) { return k.tap("enter"); },
       {"<36>", "<enter>"}},
      {"CodeZeroOnVolumeUpOnly",
       {"<0>", "<media_volume_up>"},
       [](K& k) {
         return seq({k.tap("a"), k.tap("media_volume_up")});
       },
       {"<0>", "<media_volume_up>"}},
      {"MediaKeys",
       {"<media_next>", "<media_play_pause>", "<cmd>+<media_volume_mute>"},
       [](K& k) {
         return seq({k.tap("media_play_pause"), k.tap("media_next"), k.tap("media_play_pause"),
                     k.chord("cmd+media_volume_mute")});
       },
       {"<media_play_pause>", "<media_next>", "<media_play_pause>", "<cmd>+<media_volume_mute>"}},
      {"CapsLockFiresAtEveryToggle",
       {"<caps_lock>"},
       [](K& k) {
         return seq({k.tap("caps_lock"), k.tap("caps_lock")});
       },
       {"<caps_lock>", "<caps_lock>"}},
      {"CapsLockChordOnlyWhileLetterHeld",
       {"<caps_lock>+a"},
       [](K& k) {
         return seq({k.down("a"), k.tap("caps_lock"), k.up("a"), k.tap("caps_lock"), k.tap("a")});
       },
       {"<caps_lock>+a"}},
      {"PostedEventsNeitherPressNorRelease",
       {"<cmd>+x"},
       [](K& k) {
         K other;
         other.set_source_pid(4242);
         // Then held for real: a posted release and press of X must not refire it.
         return seq({other.chord("cmd+x"), k.down("cmd"), k.down("x"), posted(k.up("x")),
                     posted(k.down("x")), k.up("x"), k.down("x"), k.up("x"), k.up("cmd")});
       },
       {"<cmd>+x", "<cmd>+x"}},
      {"OneChordFiresInTableOrder",
       {"<ctrl>+a", "a+<ctrl>"},
       [](K& k) { return k.chord("ctrl+a"); },
       {"<ctrl>+a", "a+<ctrl>"}},
      {"OneChordFiresInTableOrderReversed",
       {"a+<ctrl>", "<ctrl>+a"},
       [](K& k) { return k.chord("ctrl+a"); },
       {"a+<ctrl>", "<ctrl>+a"}},
      // Shift goes up before 1: the key-up reports "1", so "!" stays held and pressing Shift
      // again completes the hotkey once more.
      {"CharsChangeBetweenDownAndUp",
       {"<shift>+!"},
       [](K& k) {
         return seq({k.down("shift"), k.down("1"), k.up("shift"), k.up("1"), k.down("shift"),
                     k.up("shift")});
       },
       {"<shift>+!", "<shift>+!"}},
  };
  return *scenarios;
}

}  // namespace pelloro::hotkeys::testing
