/*
 * Builds keys through factories that set kind, code and text, which defaulted equality and hash()
 * both cover; debug_string renders them for test messages.
 */
#include "hotkeys/key.h"

#include <utility>

namespace pelloro::hotkeys {

Key Key::character(std::string text) {
  return Key(Kind::kChar, 0, std::move(text));
}

Key Key::code(std::int64_t code) {
  return Key(Kind::kCode, code, {});
}

// Code 0 with digits as text, so it never equals code(0), whose text is empty.
Key Key::big_code(std::string digits) {
  return Key(Kind::kCode, 0, std::move(digits));
}

Key Key::modifier(Modifier modifier) {
  return Key(Kind::kModifier, static_cast<std::int64_t>(modifier), {});
}

std::size_t Key::hash() const {
  std::size_t h = std::hash<std::string>{}(text_);
  h ^= std::hash<std::int64_t>{}(code_) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h * 3 + static_cast<std::size_t>(kind_);
}

std::string Key::debug_string() const {
  switch (kind_) {
    case Kind::kChar:
      return "'" + text_ + "'";
    case Kind::kCode:
      return "code " + (text_.empty() ? std::to_string(code_) : text_);
    case Kind::kModifier:
      break;
  }
  static constexpr const char* kNames[] = {"<alt>", "<cmd>", "<ctrl>", "<shift>"};
  // The modifier's value indexes these names in enum order.
  return kNames[code_];
}

}  // namespace pelloro::hotkeys
