// Strict UTF-8 decoding, one code point at a time, with the place and kind of each fault.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pelloro {

enum class Utf8Fault {
  none,
  invalid_start,         // a continuation byte or 0xF5..0xFF where a sequence should begin
  invalid_continuation,  // a byte that cannot continue the sequence begun before it
  overlong,              // a longer form than the code point needs
  surrogate,             // U+D800..U+DFFF
  too_large,             // above U+10FFFF
  truncated,             // the text ends inside a sequence
};

struct Utf8Step {
  char32_t code_point = 0;  // valid only when fault is none
  std::size_t length = 1;   // bytes taken; 1 for a fault, so that callers can skip the byte
  Utf8Fault fault = Utf8Fault::none;
};

// Decodes the sequence that begins at `at` (which must be below text.size()).
Utf8Step decode_utf8(std::string_view text, std::size_t at);

// A short phrase for a fault, such as "invalid start byte".
const char* describe_utf8_fault(Utf8Fault fault);

// `bytes` read as ISO-8859-1 (each byte the code point of the same value), as UTF-8.
std::string latin1_to_utf8(std::string_view bytes);

// Code points in `text`; a byte that begins no valid sequence counts as one.
std::size_t count_code_points(std::string_view text);

// The first `count` code points of `text`, counted as count_code_points does.
std::string_view first_code_points(std::string_view text, std::size_t count);

}  // namespace pelloro
