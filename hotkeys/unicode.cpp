/*
 * Reads UTF-8 one code point at a time through utf8proc, with first_char as the single step every
 * other function loops over. A byte that does not decode is consumed alone with code point -1.
 * Every loop therefore advances at least one byte and ends on any input.
 */
#include "hotkeys/unicode.h"

#include <utf8proc.h>

namespace pelloro::hotkeys {

// Precondition: `text` is not empty. A zero or negative result from utf8proc_iterate takes one
// byte, so "\xff" gives bytes "\xff" and code point -1.
Utf8Char first_char(std::string_view text) {
  utf8proc_int32_t code_point = -1;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                            static_cast<utf8proc_ssize_t>(text.size()), &code_point);
  if (n <= 0) return {text.substr(0, 1), -1};
  return {text.substr(0, static_cast<std::size_t>(n)), code_point};
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  while (!text.empty()) {
    text.remove_prefix(first_char(text).bytes.size());
    ++count;
  }
  return count;
}

std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  // Stops at the end of `text` even when `count` is larger, and whole characters are kept: "é"
  // (two bytes) with count 1 returns both bytes.
  for (std::size_t i = 0; i < count && end < text.size(); ++i) {
    end += first_char(text.substr(end)).bytes.size();
  }
  return text.substr(0, end);
}

std::string to_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    Utf8Char c = first_char(text);
    text.remove_prefix(c.bytes.size());
    // Invalid bytes are copied unchanged rather than dropped or replaced.
    if (c.code_point < 0) {
      out.append(c.bytes);
      continue;
    }
    // Four bytes hold any UTF-8 encoded code point.
    utf8proc_uint8_t buffer[4];
    auto lower = utf8proc_tolower(static_cast<utf8proc_int32_t>(c.code_point));
    auto n = utf8proc_encode_char(lower, buffer);
    out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
  }
  return out;
}

bool is_printable(std::string_view text) {
  while (!text.empty()) {
    Utf8Char c = first_char(text);
    text.remove_prefix(c.bytes.size());
    // The ASCII space is accepted before the category test, which would reject it as a space
    // separator. Empty text returns true.
    if (c.code_point == ' ') continue;
    if (c.code_point < 0) return false;
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(c.code_point))) {
      case UTF8PROC_CATEGORY_CN:
      case UTF8PROC_CATEGORY_CC:
      case UTF8PROC_CATEGORY_CF:
      case UTF8PROC_CATEGORY_CS:
      case UTF8PROC_CATEGORY_CO:
      case UTF8PROC_CATEGORY_ZS:
      case UTF8PROC_CATEGORY_ZL:
      case UTF8PROC_CATEGORY_ZP:
        return false;
      default:
        break;
    }
  }
  return true;
}

}  // namespace pelloro::hotkeys
