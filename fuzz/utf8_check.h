// Text properties that the oracles check, written independently of the code under test.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace pelloro::fuzz {

// The number of code points of `text` when it is well-formed UTF-8 (shortest forms, no
// surrogates, nothing above U+10FFFF); nothing otherwise.
std::optional<std::size_t> utf8_length(std::string_view text);

inline bool is_valid_utf8(std::string_view text) {
  return utf8_length(text).has_value();
}

// Whether `text` is well-formed UTF-8 that can stand in one report line: no C0 control (NUL
// and the line end included), DEL, C1 control, U+2028 or U+2029.
bool is_one_line_text(std::string_view text);

// Whether every byte of `text` is printable ASCII (0x20 to 0x7E).
bool is_printable_ascii(std::string_view text);

}  // namespace pelloro::fuzz
