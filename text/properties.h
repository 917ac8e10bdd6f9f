// What a character is, as the Unicode database tells: printable, or white space.
#pragma once

#include <string_view>

namespace pelloro {

// Printable: the ASCII space, or a character in no category of Other (controls, formats,
// surrogates, private use, unassigned) or Separator.
bool is_printable(char32_t code_point);

// Whether every character of `text` is printable; a byte that begins no valid UTF-8 sequence
// is not.
bool is_printable(std::string_view text);

// White space as a text's strip() knows it: category Zs, or a bidirectional class of white
// space, paragraph or segment separator (this covers \t \n \v \f \r, \x1c-\x1f, \x85).
bool is_white_space(char32_t code_point);

}  // namespace pelloro
