// The hotkey-string parser: "<ctrl>+<alt>+h" -> the keys ctrl, alt and 'h'.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "hotkeys/key.h"

namespace pelloro::hotkeys {

// An invalid hotkey string. text() is the offending text alone: the whole string, or the
// part that could not be read, as written. what() gives the same text only up to its first
// NUL character.
class InvalidHotkey : public std::runtime_error {
 public:
  explicit InvalidHotkey(const std::string& text)
      : std::runtime_error(text), text_(std::make_shared<const std::string>(text)) {}

  const std::string& text() const noexcept { return *text_; }

 private:
  std::shared_ptr<const std::string> text_;  // shared, so that copies cannot throw
};

// The keys of `hotkey` in the order written. Throws InvalidHotkey. Keeps no state; safe
// on any thread.
std::vector<Key> parse_hotkey(std::string_view hotkey);

}  // namespace pelloro::hotkeys
