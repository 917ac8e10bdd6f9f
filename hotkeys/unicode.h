// UTF-8 text as the hotkey code sees it: a sequence of code points. A byte that does not
// start a valid UTF-8 sequence counts as one character of its own, so no input is ever
// refused or mangled.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pelloro::hotkeys {

// One character of a UTF-8 text: its bytes, and its code point (-1 for an invalid byte).
struct Utf8Char {
  std::string_view bytes;
  long code_point;
};

// The first character of `text` (which must not be empty).
Utf8Char first_char(std::string_view text);

// The number of characters of `text`.
std::size_t char_count(std::string_view text);

// The first `count` characters of `text`.
std::string_view first_chars(std::string_view text, std::size_t count);

// Every character lower-cased (simple case mapping); invalid bytes unchanged.
std::string to_lower(std::string_view text);

// Whether every character is printable: none is in the Unicode categories Other or
// Separator, except the ASCII space. Invalid bytes are not printable.
bool is_printable(std::string_view text);

}  // namespace pelloro::hotkeys
