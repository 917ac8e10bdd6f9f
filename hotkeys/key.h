// A key of a hotkey, and of a key event once it is in canonical form: a character key, a
// code key (a virtual key code or media code) or one of the four generic modifiers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace pelloro::hotkeys {

enum class Modifier { kAlt, kCmd, kCtrl, kShift };

class Key {
 public:
  enum class Kind { kChar, kCode, kModifier };

  // A character key: `text` is UTF-8, compared exactly (callers lower-case it).
  static Key character(std::string text);
  // A code key.
  static Key code(std::int64_t code);
  // A code key for a number outside the range of key codes: `digits` is its canonical
  // decimal form. It equals only the same number and never matches a key event.
  static Key big_code(std::string digits);
  static Key modifier(Modifier modifier);

  Kind kind() const { return kind_; }
  // The characters of a character key, the digits of a big code key, empty otherwise.
  const std::string& text() const { return text_; }
  std::int64_t code_value() const { return code_; }
  Modifier modifier_value() const { return static_cast<Modifier>(code_); }

  friend bool operator==(const Key& a, const Key& b) = default;

  std::size_t hash() const;

  // A readable form for test messages: 'a', code 36, <ctrl>.
  std::string debug_string() const;

 private:
  Key(Kind kind, std::int64_t code, std::string text)
      : kind_(kind), code_(code), text_(std::move(text)) {}

  Kind kind_;
  std::int64_t code_;  // the code, or the Modifier's value
  std::string text_;
};

}  // namespace pelloro::hotkeys

template <>
struct std::hash<pelloro::hotkeys::Key> {
  std::size_t operator()(const pelloro::hotkeys::Key& key) const noexcept { return key.hash(); }
};
