/*
 * Turns key presses and releases into hotkey callbacks by keeping, for each hotkey, which of its
 * keys are held. The constructor maps each key to the (hotkey, position) slots that use it, so
 * press and release visit only the hotkeys containing that key. press fires a hotkey at the moment
 * its held count reaches its key count.
 */
#include "hotkeys/matcher.h"

#include <utility>

namespace pelloro::hotkeys {

Matcher::Matcher(std::vector<Hotkey> hotkeys) {
  hotkeys_.reserve(hotkeys.size());
  for (std::size_t i = 0; i < hotkeys.size(); ++i) {
    State state{std::move(hotkeys[i]), {}, 0};
    state.held.assign(state.hotkey.keys.size(), false);
    for (std::size_t p = 0; p < state.hotkey.keys.size(); ++p) {
      index_[state.hotkey.keys[p]].push_back(Slot{i, p});
    }
    hotkeys_.push_back(std::move(state));
  }
}

void Matcher::press(const Key& key) {
  auto found = index_.find(key);
  if (found == index_.end()) return;
  for (const Slot& slot : found->second) {
    State& state = hotkeys_[slot.hotkey];
    // Skipping a slot that is already held keeps a repeated key-down from firing the hotkey again.
    if (state.held[slot.position]) continue;
    state.held[slot.position] = true;
    ++state.held_count;
    // Fires only on the step to all-held; the hotkey fires again only after a release lowers
    // held_count.
    if (state.held_count == state.held.size() && state.hotkey.callback) state.hotkey.callback();
  }
}

void Matcher::release(const Key& key) {
  auto found = index_.find(key);
  if (found == index_.end()) return;
  for (const Slot& slot : found->second) {
    State& state = hotkeys_[slot.hotkey];
    if (!state.held[slot.position]) continue;
    state.held[slot.position] = false;
    --state.held_count;
  }
}

}  // namespace pelloro::hotkeys
