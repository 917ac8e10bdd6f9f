// The JSON reader: strict UTF-8 first, then one JSON text.
#pragma once

#include <string_view>

#include "daemon/daemon.h"

namespace pelloro {

// Decodes `bytes` strictly as UTF-8 (a leading byte-order mark makes the text invalid JSON)
// and parses one JSON value with white space around it. Integers stay exact, other numbers
// are doubles, member order is kept and a repeated member keeps its last value in its first
// position. Throws Error with a one-line description that says what and where.
Json parse_json_text(std::string_view bytes);

}  // namespace pelloro
