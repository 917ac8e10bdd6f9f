// How values from JSON and from the key map appear in report lines.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "daemon/daemon.h"

namespace pelloro {

// The truth rule: set unless false, null, a number equal to zero, "", [] or {}. A missing
// member (nullptr) is not set.
bool is_set(const Json* value);

// A `%s` field filled with a value: strings bare, None/True/False, numbers, and arrays and
// objects in literal form. nullptr stands for a missing member and renders as "None".
std::string render(const Json* value);
std::string render(const Json& value);

// A value inside an array or object: strings quoted and escaped.
std::string literal(const Json& value);

// The shortest decimal that reads back as `value`, ".0" after an integral value without an
// exponent, exponent form below 1e-4 and from 1e16. Non-finite values give inf, -inf, nan.
std::string format_double(double value);

// A JSON number: an integer in decimal digits (one beyond 64 bits as written), any other
// number as format_double.
std::string format_number(const Json& number);

// `text` padded with blanks on the right to `width` characters (code points); never cut.
std::string pad_right(const std::string& text, std::size_t width);

}  // namespace pelloro
