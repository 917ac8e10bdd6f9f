// Integers beyond 64 bits, kept exactly as the digits written.
//
// The JSON library holds integers in 64 bits and turns a longer one into a double, which
// would send and show another number than the one written. The reader keeps such an
// integer as its text instead, in a binary value marked with BIG_INTEGER_SUBTYPE: JSON text
// yields no binary value otherwise, so the mark cannot be forged. The writer and the renderer
// print the digits unchanged.
#pragma once

#include <cstdint>
#include <string_view>

#include "daemon/daemon.h"

namespace pelloro {

inline constexpr std::uint64_t BIG_INTEGER_SUBTYPE = 0x1A7E6E4;

// `digits`: an optional minus sign and decimal digits, as the JSON text wrote them.
Json big_integer(std::string_view digits);

bool is_big_integer(const Json& value);

// The digits of a value for which is_big_integer holds.
std::string_view big_integer_digits(const Json& value);

// The JSON kind of `value` for descriptions: "number" for a big integer, else the library's
// name ("object", "array", "string", "number", "boolean", "null").
const char* json_type_name(const Json& value);

}  // namespace pelloro
