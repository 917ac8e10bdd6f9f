// Characters written as escapes, so that a text stays on one line of a report.
#pragma once

#include <string>
#include <string_view>

namespace pelloro {

// Appends `code_point` as an escape: \n, \r or \t for those three, otherwise \xNN (below
// U+0100), \uNNNN (below U+10000) or \UNNNNNNNN in lower-case hexadecimal.
void append_escape(std::string& out, char32_t code_point);

// `text` as it may stand in a report line: C0 controls (NUL included), DEL, C1 controls and
// the line and paragraph separators U+2028 and U+2029 written as \n, \r, \t, \xNN or \uNNNN,
// a byte that begins no UTF-8 character as \xNN; every other character, the backslash
// included, unchanged. The result is valid UTF-8 and holds no character that could end a
// line or drive a terminal.
std::string escape_controls(std::string_view text);

}  // namespace pelloro
