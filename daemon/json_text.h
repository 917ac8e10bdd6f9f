// The JSON reader: strict UTF-8 first, then one JSON text.
#pragma once

#include <cstddef>
#include <string_view>

#include "daemon/daemon.h"

namespace pelloro {

// Deeper nesting is refused, so that the recursive writers and renderers downstream cannot
// run out of stack on hostile input.
inline constexpr std::size_t MAX_JSON_DEPTH = 512;

// Decodes `bytes` strictly as UTF-8 (a leading byte-order mark makes the text invalid JSON)
// and parses one JSON value with white space around it. Integers stay exact, other numbers
// are doubles, member order is kept and a repeated member keeps its last value in its first
// position. Throws Error with a one-line description that says what and where: the first bad
// byte and its offset (from 0) for UTF-8, line and column (from 1, in code points) for JSON.
Json parse_json_text(std::string_view bytes);

}  // namespace pelloro
