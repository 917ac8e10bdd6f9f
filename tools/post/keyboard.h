// A US keyboard as a person types on it: tracks the held modifiers and Caps Lock, and turns
// presses and releases of physical keys into the events a macOS event tap would see.
#pragma once

#include <cstdint>
#include <set>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "tools/post/us_layout.h"

namespace pelloro::post {

class Keyboard {
 public:
  // Events carry `pid` as their source process id; 0 (the default) is the keyboard itself.
  void set_source_pid(std::int64_t pid) { source_pid_ = pid; }

  // Each throws std::invalid_argument naming the key when a name is unknown, and then
  // changes nothing. Caps Lock gives an event on its press only.
  std::vector<platform::KeyEvent> down(std::string_view key);
  std::vector<platform::KeyEvent> up(std::string_view key);
  std::vector<platform::KeyEvent> down(const PhysicalKey& key);
  std::vector<platform::KeyEvent> up(const PhysicalKey& key);
  // Press and release.
  std::vector<platform::KeyEvent> tap(std::string_view key);
  // "cmd+shift+x": presses the keys in order and releases them in reverse. A key named twice
  // or an empty name is an error.
  std::vector<platform::KeyEvent> chord(std::string_view keys);

  // The flags events carry now: the masks of the held modifiers and Caps Lock when it is on.
  std::uint64_t flags() const;

 private:
  platform::KeyEvent character_event(const PhysicalKey& key, int type) const;
  // A flags-changed event of a modifier or Caps Lock, with the flags as they are now.
  platform::KeyEvent flags_event(const PhysicalKey& key) const;
  // A system-defined media key event; `state` 0x0A is down, 0x0B up.
  platform::KeyEvent media_event(const PhysicalKey& key, int state) const;

  std::int64_t source_pid_ = 0;
  std::set<int> held_modifiers_;  // key codes
  bool caps_lock_ = false;
};

// The keys of a chord string, in order. Throws std::invalid_argument.
std::vector<const PhysicalKey*> parse_chord(std::string_view keys);

}  // namespace pelloro::post
