// The global hotkey listener: a background thread that observes the session's key events
// through a listen-only event tap and fires the hotkeys of its table.
#pragma once

#include <memory>

#include "hotkeys/backend.h"
#include "hotkeys/matcher.h"

namespace pelloro::platform {
class Platform;
}

namespace pelloro::hotkeys {

class HotkeyListener : public Listener {
 public:
  // Parses every hotkey string of `table` in order; the first invalid one throws
  // InvalidHotkey (a std::runtime_error) whose what() is its description. `platform` may be
  // nullptr: the listener then observes nothing, like one without a tap.
  HotkeyListener(platform::Platform* platform, const HotkeyTable& table);
  // The thread, if any, runs on: it shares its state with this object.
  ~HotkeyListener() override = default;

  void start() override;
  void stop() override;
  void join() override;
  bool is_alive() const override;

 private:
  struct State;
  static void run(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
};

}  // namespace pelloro::hotkeys
