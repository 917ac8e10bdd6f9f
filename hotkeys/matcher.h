// Decides when hotkeys fire: each hotkey tracks which of its keys are held, and fires when
// all of them are. Not thread-safe: one listener thread owns a Matcher.
#pragma once

#include <cstddef>
#include <unordered_map>
#include <vector>

#include "hotkeys/backend.h"
#include "hotkeys/key.h"

namespace pelloro::hotkeys {

struct Hotkey {
  std::vector<Key> keys;  // distinct, as the parser gives them
  Callback callback;
};

class Matcher {
 public:
  // `hotkeys` in table order: a key event reaches them, and fires them, in this order.
  explicit Matcher(std::vector<Hotkey> hotkeys);

  // Adds `key` to the held set of every hotkey that has it and does not hold it yet; a
  // hotkey whose keys are then all held fires at once, before the next hotkey sees the key.
  // A callback's exception passes out, leaving the later hotkeys unvisited.
  void press(const Key& key);
  // Removes `key` from every held set that has it.
  void release(const Key& key);

  std::size_t size() const { return hotkeys_.size(); }

 private:
  struct Slot {
    std::size_t hotkey;    // index into hotkeys_
    std::size_t position;  // index into that hotkey's keys
  };
  struct State {
    Hotkey hotkey;
    std::vector<bool> held;  // by key position
    std::size_t held_count = 0;
  };

  std::vector<State> hotkeys_;
  // Key -> the hotkeys that have it, in table order, so an event costs only as much as the
  // hotkeys it concerns.
  std::unordered_map<Key, std::vector<Slot>> index_;
};

}  // namespace pelloro::hotkeys
