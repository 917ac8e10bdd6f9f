// Lower-casing of UTF-8 text.
#pragma once

#include <string>
#include <string_view>

namespace pelloro {

// Every character of `text` lower-cased by its simple case mapping; a byte that begins no
// valid UTF-8 sequence is kept as it is.
std::string to_lower(std::string_view text);

}  // namespace pelloro
